// A file uploaded inside a form: its name, content type and bytes, each
// read and set whole under the object's lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace local {

inline constexpr std::string_view KIVOQKLExtensionsContentTypeOctetStream = "application/octet-stream";

class KIVOQKLInputFile {
 public:
  // initWithFilename:contentType:data:  an empty content type is
  // "application/octet-stream".
  KIVOQKLInputFile(std::string filename, std::string contentType, std::string data);
  virtual ~KIVOQKLInputFile() = default;
  // +newWithFilename:contentType:data:  as an input's value.
  static std::shared_ptr<KIVOQKLInputFile> newWithFilename(std::string filename, std::string contentType,
                                                           std::string data);

  std::string filename() const;
  std::string contentType() const;
  std::string data() const;
  void setFilename(std::string filename);
  void setContentType(std::string contentType);
  void setData(std::string data);

 private:
  mutable std::mutex mu_;
  std::string filename_, contentType_, data_;
};

}  // namespace local
