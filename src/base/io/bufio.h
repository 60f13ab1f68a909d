// Buffered reading, in the shape of Go's bufio.Reader, and reading an exact
// number of bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io/io.h"

namespace base::io {

// Fills p entirely. Fewer bytes: ErrEOF when none came, ErrUnexpectedEOF
// when some did (another read error is given as it is); n counts them.
IOResult ReadFull(Reader& r, std::span<char> p);

// Reads from r through a buffer of the given size. It asks r for more only
// when its buffer is empty, so a reader that answers in pieces (a pipe) is
// never asked for more than the caller needs to finish what it reads.
class BufferedReader final : public Reader {
 public:
  explicit BufferedReader(Reader& r, size_t size = 4096) : r_(&r), buf_(size) {}

  IOResult Read(std::span<char> p) override;
  // One byte, or the read error (ErrEOF at the end).
  Result<char> ReadByte();
  // Everything up to and including the first delim, or the read error
  // before it (the bytes read up to then are dropped).
  Result<std::string> ReadString(char delim);

 private:
  // Refills an empty buffer; false with err_ set when nothing came.
  bool fill();

  Reader* r_;
  std::vector<char> buf_;
  size_t start_ = 0, end_ = 0;
  Error err_;
};

}  // namespace base::io
