#include "base/http/io.h"

#include <algorithm>
#include <cstring>

namespace base::http {

Result<std::size_t> StringReader::Read(std::span<char> buf) {
  std::size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<int64_t> StringReader::Seek(int64_t offset, Whence whence) {
  int64_t base = 0;
  switch (whence) {
    case Whence::kStart:
      base = 0;
      break;
    case Whence::kCurrent:
      base = static_cast<int64_t>(pos_);
      break;
    case Whence::kEnd:
      base = static_cast<int64_t>(data_.size());
      break;
  }
  int64_t target = base + offset;
  if (target < 0) return std::unexpected(New("seek: negative position"));
  pos_ = static_cast<std::size_t>(std::min<int64_t>(target, static_cast<int64_t>(data_.size())));
  return target;
}

Result<std::string> ReadAll(Reader& r, int64_t limit) {
  std::string out;
  char buf[32 * 1024];
  while (true) {
    auto n = QK_TRY(r.Read(buf));
    if (n == 0) return out;
    if (static_cast<int64_t>(out.size() + n) > limit) return std::unexpected(MakeError<MaxBytesError>(limit));
    out.append(buf, n);
  }
}

namespace {

class LimitedReader : public Reader {
 public:
  LimitedReader(std::shared_ptr<Reader> r, int64_t limit) : r_(std::move(r)), left_(limit), limit_(limit) {}

  Result<std::size_t> Read(std::span<char> buf) override {
    if (failed_) return std::unexpected(MakeError<MaxBytesError>(limit_));
    if (buf.empty()) return 0;
    // Ask for one byte past the limit so an over-long body is noticed.
    std::size_t want = buf.size();
    if (static_cast<int64_t>(want) > left_ + 1) want = static_cast<std::size_t>(left_ + 1);
    auto n = QK_TRY(r_->Read(buf.first(want)));
    if (static_cast<int64_t>(n) > left_) {
      failed_ = true;
      return std::unexpected(MakeError<MaxBytesError>(limit_));
    }
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  std::shared_ptr<Reader> r_;
  int64_t left_;
  int64_t limit_;
  bool failed_ = false;
};

}  // namespace

std::shared_ptr<Reader> MaxBytesReader(std::shared_ptr<Reader> r, int64_t limit) {
  return std::make_shared<LimitedReader>(std::move(r), std::max<int64_t>(limit, 0));
}

}  // namespace base::http
