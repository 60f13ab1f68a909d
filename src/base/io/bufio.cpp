/*
 * Reads exact byte counts, single bytes and delimited text from a Reader that may answer in
 * pieces. The buffered reads share one window of buf_, from start_ to end_: each has fill make it
 * non-empty, then takes from its front.
 */
#include "base/io/bufio.h"

#include <algorithm>
#include <cstring>

namespace base::io {

IOResult ReadFull(Reader& r, std::span<char> p) {
  size_t n = 0;
  while (n < p.size()) {
    auto [got, err] = r.Read(p.subspan(n));
    n += got;
    // Tested before the error, since the last bytes may come together with ErrEOF: a filled p is a
    // success.
    if (n == p.size()) break;
    if (err) {
      if (err == ErrEOF && n > 0) return {n, ErrUnexpectedEOF};
      return {n, err};
    }
  }
  return {n, Error()};
}

bool BufferedReader::fill() {
  if (start_ < end_) return true;
  start_ = end_ = 0;
  // A reader giving nothing and no error many times over is broken.
  for (int i = 0; i < 100; ++i) {
    // An error that came along with bytes surfaces here, once those bytes are used up.
    if (err_) return false;
    auto [n, err] = r_->Read(std::span<char>(buf_.data(), buf_.size()));
    end_ = n;
    err_ = err;
    if (n > 0) return true;
  }
  err_ = New("multiple Read calls return no data or error");
  return false;
}

IOResult BufferedReader::Read(std::span<char> p) {
  if (p.empty()) return {};
  if (!fill()) {
    Error err = err_;
    // Given once and then cleared, so the next call asks r_ again.
    err_ = Error();
    return {0, err};
  }
  size_t n = std::min(p.size(), end_ - start_);
  std::memcpy(p.data(), buf_.data() + start_, n);
  start_ += n;
  return {n, Error()};
}

Result<char> BufferedReader::ReadByte() {
  if (!fill()) {
    Error err = err_;
    err_ = Error();
    return std::unexpected(err);
  }
  return buf_[start_++];
}

Result<std::string> BufferedReader::ReadString(char delim) {
  std::string out;
  for (;;) {
    if (!fill()) {
      Error err = err_;
      err_ = Error();
      return std::unexpected(err);
    }
    const char* begin = buf_.data() + start_;
    const char* found = static_cast<const char*>(std::memchr(begin, delim, end_ - start_));
    // With "cd;" in the window and ';' sought, found - begin is 2 and n is 3, delimiter included.
    size_t n = found ? static_cast<size_t>(found - begin) + 1 : end_ - start_;
    out.append(begin, n);
    start_ += n;
    if (found) return out;
  }
}

}  // namespace base::io
