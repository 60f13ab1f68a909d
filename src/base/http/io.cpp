#include "base/http/io.h"

#include <algorithm>

namespace base::http {
namespace {

// Gives at most limit bytes of r; the next byte, if any, is an error.
class maxBytesReader : public io::Reader {
 public:
  maxBytesReader(io::Reader& r, int64_t limit) : r_(r), left_(limit), limit_(limit) {}

  io::IOResult Read(std::span<char> buf) override {
    if (failed_) return {0, MakeError<MaxBytesError>(limit_)};
    if (buf.empty()) return {};
    // Ask for one byte past the limit so an over-long body is noticed.
    if (static_cast<int64_t>(buf.size()) > left_ + 1) buf = buf.first(static_cast<std::size_t>(left_ + 1));
    io::IOResult res = r_.Read(buf);
    if (static_cast<int64_t>(res.n) > left_) {
      failed_ = true;
      return {static_cast<std::size_t>(left_), MakeError<MaxBytesError>(limit_)};
    }
    left_ -= static_cast<int64_t>(res.n);
    return res;
  }

 private:
  io::Reader& r_;
  int64_t left_;
  int64_t limit_;
  bool failed_ = false;
};

class ownedMaxBytesReader : public io::Reader {
 public:
  ownedMaxBytesReader(std::shared_ptr<io::Reader> r, int64_t limit) : owned_(std::move(r)), r_(*owned_, limit) {}
  io::IOResult Read(std::span<char> buf) override { return r_.Read(buf); }

 private:
  std::shared_ptr<io::Reader> owned_;
  maxBytesReader r_;
};

}  // namespace

Result<std::string> ReadAll(io::Reader& r, int64_t limit) {
  maxBytesReader limited(r, std::max<int64_t>(limit, 0));
  return io::ReadAll(limited);
}

std::shared_ptr<io::Reader> MaxBytesReader(std::shared_ptr<io::Reader> r, int64_t limit) {
  return std::make_shared<ownedMaxBytesReader>(std::move(r), std::max<int64_t>(limit, 0));
}

}  // namespace base::http
