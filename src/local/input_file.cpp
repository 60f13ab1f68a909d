#include "local/input_file.h"

namespace local {

KIVOQKLInputFile::KIVOQKLInputFile(std::string filename, std::string contentType, std::string data)
    : filename_(std::move(filename)),
      contentType_(contentType.empty() ? std::string(KIVOQKLExtensionsContentTypeOctetStream) : std::move(contentType)),
      data_(std::move(data)) {}

std::shared_ptr<KIVOQKLInputFile> KIVOQKLInputFile::newWithFilename(std::string filename, std::string contentType,
                                                                   std::string data) {
  return std::make_shared<KIVOQKLInputFile>(std::move(filename), std::move(contentType), std::move(data));
}

std::string KIVOQKLInputFile::filename() const {
  std::lock_guard lock(mu_);
  return filename_;
}
std::string KIVOQKLInputFile::contentType() const {
  std::lock_guard lock(mu_);
  return contentType_;
}
std::string KIVOQKLInputFile::data() const {
  std::lock_guard lock(mu_);
  return data_;
}
void KIVOQKLInputFile::setFilename(std::string filename) {
  std::lock_guard lock(mu_);
  filename_ = std::move(filename);
}
void KIVOQKLInputFile::setContentType(std::string contentType) {
  std::lock_guard lock(mu_);
  contentType_ = std::move(contentType);
}
void KIVOQKLInputFile::setData(std::string data) {
  std::lock_guard lock(mu_);
  data_ = std::move(data);
}

}  // namespace local
