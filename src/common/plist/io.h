// The buffered writer the property-list writers share; the streams
// themselves are base::io's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io/io.h"

namespace common::plist {

// A write buffer of a fixed size over a destination. Flush writes out what is
// buffered; the first error of the destination sticks and is reported by every
// later Write and Flush.
class BufferedWriter final : public base::io::Writer {
 public:
  explicit BufferedWriter(base::io::Writer& dest, size_t size = 4096) : dest_(dest), size_(size) { buf_.reserve(size); }
  base::io::IOResult Write(std::string_view p) override;
  base::Error WriteString(std::string_view s) { return Write(s).err; }
  base::Error WriteByte(char c) { return Write(std::string_view(&c, 1)).err; }
  base::Error Flush();
  size_t Size() const { return size_; }

 private:
  base::io::Writer& dest_;
  size_t size_;
  std::string buf_;
  base::Error err_;
};

}  // namespace common::plist
