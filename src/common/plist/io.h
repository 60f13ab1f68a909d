// The streams of the property-list readers and writers are base::io's; this
// header names them in the package (the names the readers and writers were
// written with) and adds the buffered writer they share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io/io.h"

namespace common::plist {

using base::io::BytesReader;
using base::io::IOResult;
using base::io::Reader;
using base::io::ReadSeeker;
using base::io::StringWriter;
using base::io::Whence;
using base::io::Writer;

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

}  // namespace common::plist
