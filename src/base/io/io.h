// Byte streams: one reader and writer contract for the whole system, in the
// shape of Go's io package.
//
// Read fills part of a buffer and gives the count n and an error. At the end
// of the stream it gives ErrEOF (with n == 0, or with the last bytes: callers
// use the n bytes before they look at the error). Any other error ends the
// stream as well. Read of an empty buffer gives 0 and no error.
//
// Write takes all of p and gives n == p.size(), or fewer bytes with an error.
//
//   base::io::StringReader r("text");
//   std::string all = QK_TRY(base::io::ReadAll(r));
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::io {

// The end of a stream. Readers give it as it is (not wrapped), so a plain
// comparison suffices, though Is works too.
extern const Error ErrEOF;
// The end of a stream in the middle of something that needed more bytes.
extern const Error ErrUnexpectedEOF;
// A write that took fewer bytes than it was given, without a reason.
extern const Error ErrShortWrite;

// The bytes a read or write moved and its error; both count, as a read may
// give its last bytes together with ErrEOF.
struct [[nodiscard]] IOResult {
  size_t n = 0;
  Error err;
};

class Reader {
 public:
  // The next bytes into p.
  virtual ~Reader() = default;
  virtual IOResult Read(std::span<char> p) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual IOResult Write(std::string_view p) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  virtual Error Close() = 0;
};

enum class Whence { kStart, kCurrent, kEnd };

class Seeker {
 public:
  virtual ~Seeker() = default;
  // Moves the position to offset from whence and gives the new offset from
  // the start. A position before the start fails; one past the end is
  // allowed and reads as the end.
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
};

// Interfaces joined as Go joins them; a type may implement several of them
// and still be one Reader.
class ReadSeeker : public virtual Reader, public virtual Seeker {};
class ReadCloser : public virtual Reader, public virtual Closer {};
class WriteCloser : public virtual Writer, public virtual Closer {};

// A source that knows its whole length in bytes without reading, whatever
// has been read of it already.
class Sizer {
 public:
  virtual ~Sizer() = default;
  virtual int64_t Size() const = 0;
};

// A writer that takes every byte and keeps none (Go's io.Discard): copying a
// stream into it drains the stream.
Writer& Discard();

// The whole rest of r. ErrEOF is the normal end and not an error; any other
// error fails the call.
Result<std::string> ReadAll(Reader& r);

// Copies src to dst until src ends; gives the bytes copied. A read error
// other than ErrEOF or any write error fails the call.
Result<int64_t> Copy(Writer& dst, Reader& src);

// Reads from r, giving ErrEOF once n bytes have been read.
class LimitedReader final : public Reader {
 public:
  LimitedReader(Reader& r, int64_t n) : r_(r), n_(n) {}
  IOResult Read(std::span<char> p) override;
  // The bytes it may still give.
  int64_t Remaining() const { return n_; }

 private:
  Reader& r_;
  int64_t n_;
};
inline LimitedReader LimitReader(Reader& r, int64_t n) { return LimitedReader(r, n); }

// Reads bytes the caller keeps alive.
class BytesReader : public ReadSeeker {
 public:
  explicit BytesReader(std::string_view data) : data_(data) {}
  IOResult Read(std::span<char> p) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  // The bytes not read yet, and their count.
  std::string_view Remaining() const { return pos_ < data_.size() ? data_.substr(pos_) : std::string_view(); }
  size_t Len() const { return Remaining().size(); }

 protected:
  // Points the reader at data moved along with its owner.
  void Rebase(std::string_view data) { data_ = data; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Reads bytes it owns.
class StringReader : public BytesReader {
 public:
  explicit StringReader(std::string data) : BytesReader({}), data_(std::move(data)) { Rebase(data_); }
  StringReader(const StringReader&) = delete;
  StringReader& operator=(const StringReader&) = delete;

 private:
  std::string data_;
};

// Collects what is written to it in a string.
class StringWriter final : public Writer {
 public:
  IOResult Write(std::string_view p) override {
    buf_.append(p);
    return {p.size(), {}};
  }
  const std::string& str() const { return buf_; }
  std::string Take() { return std::move(buf_); }
  // Room for n more bytes: a writer that knows its document's size saves
  // the growing copies.
  void Reserve(size_t n) { buf_.reserve(buf_.size() + n); }

 private:
  std::string buf_;
};

// Writes to a file descriptor it does not own, retrying short writes and
// interruptions: the process's standard output and error.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  IOResult Write(std::string_view p) override;

 private:
  int fd_;
};

// r with a Close that does nothing; shares ownership of r.
std::shared_ptr<ReadCloser> NopCloser(std::shared_ptr<Reader> r);

}  // namespace base::io
