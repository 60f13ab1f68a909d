#include "common/plist/io.h"

#include <algorithm>
#include <cstring>

namespace common::plist {

IOResult BytesReader::Read(std::span<char> p) {
  if (pos_ >= data_.size()) return {0, kEOF};
  size_t n = std::min(p.size(), data_.size() - pos_);
  std::memcpy(p.data(), data_.data() + pos_, n);
  pos_ += n;
  return {n, {}};
}

base::Result<int64_t> BytesReader::Seek(int64_t offset, Whence whence) {
  int64_t base = 0;
  if (whence == Whence::kCurrent) base = static_cast<int64_t>(pos_);
  if (whence == Whence::kEnd) base = static_cast<int64_t>(data_.size());
  int64_t abs = base + offset;
  if (abs < 0) return std::unexpected(base::New("BytesReader.Seek: negative position"));
  pos_ = static_cast<size_t>(abs);
  return abs;
}

IOResult BufferedWriter::Write(std::string_view p) {
  if (err_) return {0, err_};
  if (buf_.size() + p.size() <= size_) {
    buf_.append(p);
    return {p.size(), {}};
  }
  if (base::Error err = Flush()) return {0, err};
  if (p.size() >= size_) {
    IOResult r = dest_.Write(p);
    if (!r.err && r.n < p.size()) r.err = base::New("short write");
    if (r.err) err_ = r.err;
    return r;
  }
  buf_.append(p);
  return {p.size(), {}};
}

base::Error BufferedWriter::Flush() {
  if (err_) return err_;
  if (buf_.empty()) return {};
  IOResult r = dest_.Write(buf_);
  if (!r.err && r.n < buf_.size()) r.err = base::New("short write");
  if (r.err) {
    err_ = r.err;
    return err_;
  }
  buf_.clear();
  return {};
}

ReadAllResult ReadAll(Reader& r) {
  ReadAllResult out;
  if (auto* br = dynamic_cast<BytesReader*>(&r)) {
    std::string_view rest = br->Remaining();
    out.data.assign(rest);
    (void)br->Seek(0, Whence::kEnd);
    return out;
  }
  size_t len = 0;
  out.data.resize(512);
  for (;;) {
    if (len == out.data.size()) out.data.resize(out.data.size() * 2);
    IOResult res = r.Read(std::span<char>(out.data.data() + len, out.data.size() - len));
    len += res.n;
    if (res.err) {
      if (res.err != kEOF) out.err = res.err;
      break;
    }
  }
  out.data.resize(len);
  return out;
}

}  // namespace common::plist
