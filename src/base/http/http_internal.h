// Pieces shared by the files of this package; not part of its interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/http/http.h"

namespace base::http::detail {

// Reads a multipart/form-data body (bounded by the caller) into a form.
Result<std::shared_ptr<MultipartForm>> ReadMultipartForm(io::Reader& body, std::string_view boundary,
                                                         int64_t max_memory, const FormLimits& limits);

// The response writer servers hand to handlers; see adapter.h. Also used by
// Record of recorder.h.
class ServerWriter;

}  // namespace base::http::detail

namespace base::http {

// The private folder of one request's spilled upload files, removed with
// everything in it when the last holder lets go (or on RemoveAll).
class TempStore {
 public:
  TempStore() = default;
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;
  ~TempStore();

  // Creates a new empty file (mode 0600) in the folder, making the folder
  // (mode 0700) on first use. Gives the open descriptor and the path.
  Result<std::pair<int, std::string>> Create();
  base::Error RemoveAll();
  bool removed() const { return removed_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  int next_ = 0;
  bool removed_ = false;
};

}  // namespace base::http
