// Byte sinks and sources for the property-list writers and readers.
//
// Writer and Reader follow the usual stream contract: Write reports how many
// bytes it took and an error when it took fewer than all; Read fills part of
// the buffer and reports kEOF once the source is exhausted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace common::plist {

// The count of bytes a read or a write moved, and its error (empty on success).
struct IOResult {
  size_t n = 0;
  base::Error err;
};

// Reported by a Reader at the end of its source.
inline const base::Error kEOF = base::New("EOF");

class Writer {
 public:
  virtual ~Writer() = default;
  virtual IOResult Write(std::string_view p) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to p.size() bytes; n == 0 comes with an error (kEOF at the end).
  virtual IOResult Read(std::span<char> p) = 0;
};

// Seek origins.
enum class Whence { kStart, kCurrent, kEnd };

class ReadSeeker : public Reader {
 public:
  virtual base::Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
};

// Appends everything written to a string it owns.
class StringWriter final : public Writer {
 public:
  IOResult Write(std::string_view p) override {
    buf_.append(p);
    return {p.size(), {}};
  }
  const std::string& str() const { return buf_; }
  std::string Take() { return std::move(buf_); }

 private:
  std::string buf_;
};

// Reads from a byte string that the caller keeps alive.
class BytesReader final : public ReadSeeker {
 public:
  explicit BytesReader(std::string_view data) : data_(data) {}
  IOResult Read(std::span<char> p) override;
  base::Result<int64_t> Seek(int64_t offset, Whence whence) override;
  // The bytes not read yet.
  std::string_view Remaining() const { return data_.substr(pos_); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// A write buffer of a fixed size over a destination. Flush writes out what is
// buffered; the first error of the destination sticks and is reported by every
// later Write and Flush.
class BufferedWriter final : public Writer {
 public:
  explicit BufferedWriter(Writer& dest, size_t size = 4096) : dest_(dest), size_(size) { buf_.reserve(size); }
  IOResult Write(std::string_view p) override;
  base::Error WriteString(std::string_view s) { return Write(s).err; }
  base::Error WriteByte(char c) { return Write(std::string_view(&c, 1)).err; }
  base::Error Flush();
  size_t Size() const { return size_; }

 private:
  Writer& dest_;
  size_t size_;
  std::string buf_;
  base::Error err_;
};

// Reads a source to its end. A read error ends the reading; the bytes read
// before it are kept and the error is reported beside them.
struct ReadAllResult {
  std::string data;
  base::Error err;
};
ReadAllResult ReadAll(Reader& r);

}  // namespace common::plist
