// Reading a sequence of JSON values from a stream, in the shape of Go's
// json.Decoder: values follow one another, separated by white space or not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io/io.h"
#include "base/json/json.h"

namespace base::json {

// The max_value of a stream this process wrote itself (its own files, its
// daemon's replies), whose values are as long as it made them.
inline constexpr size_t kNoValueLimit = SIZE_MAX;

class Decoder {
 public:
  // A value longer than max_value bytes fails the stream: the caller names
  // the longest value it reads. Each value decodes within opts' budget,
  // the default one sized to the value's own text.
  Decoder(std::shared_ptr<io::Reader> r, size_t max_value, DecodeOptions opts = {})
      : r_(std::move(r)), max_(max_value), opts_(opts) {}

  // Decodes the next value into target (over what it holds, as Unmarshal
  // does). The stream's end before a value is io::ErrEOF, inside one
  // io::ErrUnexpectedEOF; a syntax or read error ends the stream for good.
  Error Decode(reflect::Ref target);
  template <class T>
  Error Decode(T& target) {
    return Decode(reflect::Ref::Of(target));
  }

 private:
  Error readMore();

  std::shared_ptr<io::Reader> r_;
  size_t max_;
  DecodeOptions opts_;
  std::string buf_;
  // How far the value at the start of buf_ was scanned for its end, and
  // what the scan had seen there, so that each read scans only what it
  // added (a long value arrives in many reads).
  size_t scanned_ = 0;
  int depth_ = 0;
  bool inString_ = false;
  bool eof_ = false;
  Error err_;
};

}  // namespace base::json
