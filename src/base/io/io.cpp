#include "base/io/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"

namespace base::io {

const Error ErrEOF = New("EOF");
const Error ErrUnexpectedEOF = New("unexpected EOF");
const Error ErrShortWrite = New("short write");

Result<std::string> ReadAll(Reader& r) {
  if (auto* br = dynamic_cast<BytesReader*>(&r)) {
    std::string out(br->Remaining());
    (void)br->Seek(0, Whence::kEnd);
    return out;
  }
  // Read through a buffer of its own and appended: the string's spare room
  // is never written, so that a large input costs the memory of what it
  // holds, not of the room it grew to (a 32 MiB body had 64 MiB written).
  // Past a mebibyte the bytes go into pieces of a mebibyte, joined once at
  // the end and each freed as soon as it is copied: a string that grows by
  // doubling holds its old and its new room while it copies, twice the
  // input at its last growth.
  constexpr size_t kPiece = 1 << 20;
  std::vector<std::string> pieces(1);
  char buf[16 << 10];
  while (true) {
    IOResult res = r.Read(std::span<char>(buf, sizeof buf));
    for (std::string_view rest(buf, res.n); !rest.empty();) {
      if (pieces.back().size() >= kPiece) pieces.emplace_back().reserve(kPiece);
      std::string& piece = pieces.back();
      size_t take = std::min(rest.size(), kPiece - piece.size());
      piece.append(rest.substr(0, take));
      rest.remove_prefix(take);
    }
    if (res.err == ErrEOF) break;
    if (res.err) return std::unexpected(res.err);
  }
  if (pieces.size() == 1) return std::move(pieces.front());
  size_t total = 0;
  for (const std::string& piece : pieces) total += piece.size();
  std::string all;
  all.resize_and_overwrite(total, [&](char* dst, size_t) {
    for (std::string& piece : pieces) {
      std::memcpy(dst, piece.data(), piece.size());
      dst += piece.size();
      std::string().swap(piece);
    }
    return total;
  });
  return all;
}

Writer& Discard() {
  class Discarder final : public Writer {
   public:
    IOResult Write(std::string_view p) override { return {p.size(), {}}; }
  };
  static Discarder* d = new Discarder();
  return *d;
}

Result<int64_t> Copy(Writer& dst, Reader& src) {
  char buf[32 * 1024];
  int64_t written = 0;
  while (true) {
    IOResult rd = src.Read(buf);
    if (rd.n > 0) {
      IOResult wr = dst.Write(std::string_view(buf, rd.n));
      written += static_cast<int64_t>(wr.n);
      if (wr.err) return std::unexpected(wr.err);
      if (wr.n != rd.n) return std::unexpected(ErrShortWrite);
    }
    if (rd.err == ErrEOF) return written;
    if (rd.err) return std::unexpected(rd.err);
  }
}

IOResult LimitedReader::Read(std::span<char> p) {
  if (n_ <= 0) return {0, ErrEOF};
  if (static_cast<int64_t>(p.size()) > n_) p = p.first(static_cast<size_t>(n_));
  IOResult res = r_.Read(p);
  n_ -= static_cast<int64_t>(res.n);
  return res;
}

IOResult BytesReader::Read(std::span<char> p) {
  if (p.empty()) return {};
  if (pos_ >= data_.size()) return {0, ErrEOF};
  size_t n = std::min(p.size(), data_.size() - pos_);
  std::memcpy(p.data(), data_.data() + pos_, n);
  pos_ += n;
  return {n, {}};
}

Result<int64_t> BytesReader::Seek(int64_t offset, Whence whence) {
  int64_t from = 0;
  if (whence == Whence::kCurrent) from = static_cast<int64_t>(pos_);
  if (whence == Whence::kEnd) from = static_cast<int64_t>(data_.size());
  int64_t abs = from + offset;
  if (abs < 0) return std::unexpected(New("seek: negative position"));
  pos_ = static_cast<size_t>(abs);
  return abs;
}

namespace {

class nopCloser final : public ReadCloser {
 public:
  explicit nopCloser(std::shared_ptr<Reader> r) : r_(std::move(r)) {}
  IOResult Read(std::span<char> p) override { return r_->Read(p); }
  Error Close() override { return {}; }

 private:
  std::shared_ptr<Reader> r_;
};

}  // namespace

std::shared_ptr<ReadCloser> NopCloser(std::shared_ptr<Reader> r) { return std::make_shared<nopCloser>(std::move(r)); }

IOResult FdWriter::Write(std::string_view p) {
  size_t done = 0;
  while (done < p.size()) {
    ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {done, OsError("write", Sprintf("/dev/fd/%d", fd_), errno)};
    if (n == 0) return {done, ErrShortWrite};
    done += static_cast<size_t>(n);
  }
  return {done, {}};
}

}  // namespace base::io
