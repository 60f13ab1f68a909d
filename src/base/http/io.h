// Byte streams for request bodies, uploaded files and served content.
//
// A Reader hands out its bytes once, from start to end: Read fills part of a
// buffer and gives the count, and a count of 0 for a non-empty buffer means
// the end of the stream. A ReadSeeker can also move its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::http {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes into buf; 0 means the end of the stream.
  virtual Result<std::size_t> Read(std::span<char> buf) = 0;
};

enum class Whence { kStart, kCurrent, kEnd };

class ReadSeeker : public Reader {
 public:
  // Moves the position; gives the new offset from the start. A negative
  // resulting offset fails.
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
};

// A reader over bytes it owns.
class StringReader : public ReadSeeker {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> Read(std::span<char> buf) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  std::size_t Len() const { return data_.size() - pos_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// The error of a read beyond a byte limit (LimitedReadAll, request bodies
// past their cap): "http: request body too large".
struct MaxBytesError : ErrorImpl {
  explicit MaxBytesError(int64_t limit) : limit(limit) {}
  int64_t limit;
  std::string Message() const override { return "http: request body too large"; }
};

// Reads the whole stream. With a limit, a stream longer than limit bytes
// fails with a MaxBytesError after reading at most limit + 1 bytes.
Result<std::string> ReadAll(Reader& r, int64_t limit = std::numeric_limits<int64_t>::max());

// A reader that fails with a MaxBytesError once more than limit bytes have
// been read through it.
std::shared_ptr<Reader> MaxBytesReader(std::shared_ptr<Reader> r, int64_t limit);

}  // namespace base::http
