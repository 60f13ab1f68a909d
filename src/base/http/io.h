// Request bodies capped in size. Streams themselves are base::io's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io/io.h"

namespace base::http {

// The error of a read beyond a byte limit (ReadAll with a limit, request
// bodies past their cap): "http: request body too large".
struct MaxBytesError : ErrorImpl {
  explicit MaxBytesError(int64_t limit) : limit(limit) {}
  int64_t limit;
  std::string Message() const override { return "http: request body too large"; }
};

// Reads the whole stream; a stream longer than limit bytes fails with a
// MaxBytesError after reading at most limit + 1 bytes.
Result<std::string> ReadAll(io::Reader& r, int64_t limit);

// A reader that fails with a MaxBytesError once more than limit bytes have
// been read through it.
std::shared_ptr<io::Reader> MaxBytesReader(std::shared_ptr<io::Reader> r, int64_t limit);

}  // namespace base::http
