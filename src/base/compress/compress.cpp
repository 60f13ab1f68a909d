/*
 * Compresses and decompresses byte streams by driving zlib's deflate and inflate over base::io
 * writers and readers. A writer goes through Init, optionally SetName, then its writes and a
 * Close; Write and Close share the pump loop, which passes compressed bytes to the sink. The
 * reader refills its buffer from the source, inflates straight into the caller's span and, for
 * gzip, goes on to the next member. Once running, both keep a stream failure in err_ and answer
 * later calls with it. Both hold plain references, so the sink or source must outlive them.
 */
#include "base/compress/compress.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/io/bufio.h"

namespace base::compress {

namespace {

// zlib's window bits: 15 for a zlib wrapper, 15 + 16 for gzip.
constexpr int kZlibBits = 15;
constexpr int kGzipBits = 15 + 16;
constexpr size_t kChunk = 64 * 1024;

// zlib leaves msg null when it has no detail to give; zError then supplies the general text for
// the code.
Error zlibError(std::string_view kind, const z_stream& z, int code) {
  const char* why = z.msg ? z.msg : zError(code);
  return Errorf("%s: %s", kind, why);
}

class deflateWriter final : public CompressWriter {
 public:
  deflateWriter(io::Writer& sink, std::string_view kind) : sink_(sink), kind_(kind), out_(kChunk) {}
  ~deflateWriter() override {
    // open_ is true only between a successful Init and Close, so deflateEnd runs once at most.
    if (open_) deflateEnd(&z_);
  }

  Error Init(int level, int bits) {
    if (level < kDefaultCompression || level > kBestCompression)
      return Errorf("zlib: invalid compression level: %d", level);
    if (int rc = deflateInit2(&z_, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY); rc != Z_OK)
      return zlibError(kind_, z_, rc);
    open_ = true;
    return {};
  }

  // A gzip header naming a file (time 0); before the first write.
  Error SetName(std::string name) {
    // zlib keeps pointers to the header and the name instead of copying them, so both live in
    // members, and name_ must not change until the header is written.
    name_ = std::move(name);
    header_.name = reinterpret_cast<Bytef*>(name_.data());
    header_.os = 3;  // what zlib writes without a header: Unix
    if (int rc = deflateSetHeader(&z_, &header_); rc != Z_OK) return zlibError(kind_, z_, rc);
    return {};
  }

  io::IOResult Write(std::string_view p) override {
    if (err_) return {0, err_};
    if (!open_) return {0, Errorf("%s: write after close", kind_)};
    // zlib counts in 32 bits: a larger write goes in parts.
    for (std::string_view rest = p; !rest.empty();) {
      // For example, 2.5 GiB goes as parts of 1 GiB, 1 GiB and 0.5 GiB, each of which fits uInt.
      size_t n = std::min<size_t>(rest.size(), size_t{1} << 30);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      z_.avail_in = static_cast<uInt>(n);
      // Success means pump has consumed the whole part, so nothing points into p after Write
      // returns.
      if (Error e = pump(Z_NO_FLUSH)) return {0, e};
      rest.remove_prefix(n);
    }
    return {p.size(), {}};
  }

  Error Close() override {
    // After a failure Close repeats the error and writes no trailer; a Close after a successful
    // one does nothing.
    if (err_) return err_;
    if (!open_) return {};
    z_.next_in = nullptr;
    z_.avail_in = 0;
    Error e = pump(Z_FINISH);
    deflateEnd(&z_);
    open_ = false;
    return e;
  }

  int64_t Written() const override { return written_; }

 private:
  // Compresses what is pending and hands every full output buffer on.
  Error pump(int flush) {
    while (true) {
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      int rc = deflate(&z_, flush);
      // Z_BUF_ERROR is let through: it only says there was nothing left to do, as when the
      // previous round filled the buffer exactly. That round then yields no bytes and the loop
      // ends below.
      if (rc == Z_STREAM_ERROR) return err_ = zlibError(kind_, z_, rc);
      size_t have = out_.size() - z_.avail_out;
      if (have > 0) {
        io::IOResult w = sink_.Write(std::string_view(out_.data(), have));
        // Counted before the error checks, so bytes of a partial write are included.
        written_ += static_cast<int64_t>(w.n);
        if (w.err) return err_ = w.err;
        if (w.n != have) return err_ = io::ErrShortWrite;
      }
      // Finishing takes as many rounds as Z_STREAM_END needs. Otherwise, room left in the buffer
      // shows that zlib holds back no output for lack of space; a completely filled buffer
      // (avail_out 0) means another round.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return {};
    }
  }

  io::Writer& sink_;
  std::string kind_;
  std::vector<char> out_;
  z_stream z_{};
  std::string name_;    // the header points into it until the header is out
  gz_header header_{};
  bool open_ = false;
  int64_t written_ = 0;
  Error err_;
};

class inflateReader final : public DecompressReader {
 public:
  inflateReader(io::Reader& src, int bits, std::string_view kind, bool multi)
      : src_(src), bits_(bits), kind_(kind), multi_(multi), in_(kChunk) {
    // A constructor has no result to return, so a failed setup waits in err_ for the first Read.
    if (int rc = inflateInit2(&z_, bits_); rc != Z_OK) err_ = zlibError(kind_, z_, rc);
    else open_ = true;
  }
  ~inflateReader() override {
    if (open_) inflateEnd(&z_);
  }

  io::IOResult Read(std::span<char> p) override {
    if (p.empty()) return {};
    while (true) {
      if (err_) return {0, err_};
      if (done_) return {0, io::ErrEOF};
      // in_ is refilled only once zlib has used it up, since a read overwrites it from the start.
      // The byte count is taken before the error is looked at, because the last bytes may arrive
      // together with ErrEOF.
      if (z_.avail_in == 0 && !src_eof_) {
        io::IOResult r = src_.Read(in_);
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(r.n);
        if (r.err == io::ErrEOF) src_eof_ = true;
        else if (r.err) return {0, err_ = r.err};
      }
      z_.next_out = reinterpret_cast<Bytef*>(p.data());
      z_.avail_out = static_cast<uInt>(std::min<size_t>(p.size(), UINT32_MAX));
      uInt before_in = z_.avail_in;
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t n = std::min<size_t>(p.size(), UINT32_MAX) - z_.avail_out;
      if (rc == Z_STREAM_END) {
        if (!multi_ || !nextMember()) done_ = true;
      } else if (rc == Z_BUF_ERROR || (rc == Z_OK && n == 0 && before_in == z_.avail_in)) {
        // No progress: more input is needed, and there is none.
        if (src_eof_ && z_.avail_in == 0) err_ = io::ErrUnexpectedEOF;
      } else if (rc != Z_OK) {
        err_ = zlibError(kind_, z_, rc);
      }
      // Output comes before any error met in the same step; the next call reports what err_ or
      // done_ now holds.
      if (n > 0) return {n, {}};
    }
  }

  Error Close() override { return {}; }
  bool Done() const override { return done_; }
  size_t Buffered() const override { return z_.avail_in; }

 private:
  // After a gzip member: whether another one follows (then reading goes on
  // with it). Reads the source for the next member's first byte.
  bool nextMember() {
    if (z_.avail_in == 0 && !src_eof_) {
      // One byte is enough to tell whether anything follows, and inflate takes the rest through
      // the normal refill. No byte at all is a normal end unless the source failed.
      io::IOResult r = io::ReadFull(src_, std::span<char>(in_.data(), 1));
      if (r.n == 0) {
        src_eof_ = true;
        if (r.err && r.err != io::ErrEOF) err_ = r.err;
        return false;
      }
      z_.next_in = reinterpret_cast<Bytef*>(in_.data());
      z_.avail_in = 1;
    }
    if (z_.avail_in == 0) return false;
    // The reset keeps the window bits and the pending input. Whatever follows must be a gzip
    // header, or the next inflate fails. If the reset itself fails, Read finds err_ on its next
    // round.
    if (int rc = inflateReset(&z_); rc != Z_OK) err_ = zlibError(kind_, z_, rc);
    return true;
  }

  io::Reader& src_;
  int bits_;
  std::string kind_;
  bool multi_;
  std::vector<char> in_;
  z_stream z_{};
  bool open_ = false;
  bool src_eof_ = false;
  bool done_ = false;
  Error err_;
};

Result<std::unique_ptr<CompressWriter>> newWriter(io::Writer& sink, int level, int bits, std::string_view kind) {
  auto w = std::make_unique<deflateWriter>(sink, kind);
  QK_RETURN_IF_ERROR(w->Init(level, bits));
  return std::unique_ptr<CompressWriter>(std::move(w));
}

}  // namespace

Result<std::unique_ptr<CompressWriter>> NewZlibWriter(io::Writer& sink, int level) {
  return newWriter(sink, level, kZlibBits, "zlib");
}

Result<std::unique_ptr<CompressWriter>> NewGzipWriter(io::Writer& sink, int level) {
  return newWriter(sink, level, kGzipBits, "gzip");
}

Result<std::unique_ptr<CompressWriter>> NewGzipWriter(io::Writer& sink, int level, std::string name) {
  // The header stores the name with a terminating NUL, so an embedded one would cut it short.
  if (name.find('\0') != std::string::npos) return std::unexpected(New("gzip: file name holds a NUL byte"));
  auto w = std::make_unique<deflateWriter>(sink, "gzip");
  QK_RETURN_IF_ERROR(w->Init(level, kGzipBits));
  // The header can be set only on an initialised stream, and before deflate writes anything.
  QK_RETURN_IF_ERROR(w->SetName(std::move(name)));
  return std::unique_ptr<CompressWriter>(std::move(w));
}

std::unique_ptr<DecompressReader> NewZlibReader(io::Reader& src) {
  return std::make_unique<inflateReader>(src, kZlibBits, "zlib", false);
}

std::unique_ptr<DecompressReader> NewGzipReader(io::Reader& src) {
  return std::make_unique<inflateReader>(src, kGzipBits, "gzip", true);
}

}  // namespace base::compress
