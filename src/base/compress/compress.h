// Streaming zlib (RFC 1950) and gzip (RFC 1952) compression over base::io
// streams.
//
//   auto gz = QK_TRY(base::compress::NewGzipWriter(sink, base::compress::kBestCompression));
//   QK_TRY(base::io::Copy(*gz, source));
//   QK_RETURN_IF_ERROR(gz->Close());   // the trailer; sink stays open
//
// The gzip header names no file and carries the time 0, so equal input at
// an equal level gives equal bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io/io.h"

namespace base::compress {

inline constexpr int kNoCompression = 0;
inline constexpr int kBestSpeed = 1;
inline constexpr int kBestCompression = 9;
inline constexpr int kDefaultCompression = -1;

// A compressing stream: Write compresses into the sink as the buffer fills;
// Close ends the stream (flushes and writes the trailer) and never closes
// the sink. Writes after Close fail.
class CompressWriter : public io::WriteCloser {
 public:
  // Compressed bytes the sink has taken so far.
  virtual int64_t Written() const = 0;
};

// A level outside kDefaultCompression..kBestCompression fails with
// "zlib: invalid compression level: %d".
Result<std::unique_ptr<CompressWriter>> NewZlibWriter(io::Writer& sink, int level);
Result<std::unique_ptr<CompressWriter>> NewGzipWriter(io::Writer& sink, int level);
// A gzip stream whose header names the file it holds (time still 0).
Result<std::unique_ptr<CompressWriter>> NewGzipWriter(io::Writer& sink, int level, std::string name);

// A decompressing stream over src. A zlib stream ends at its trailer (ErrEOF);
// a gzip source may hold several members one after the other, read as one
// stream. A source that ends inside a stream gives ErrUnexpectedEOF; corrupt
// input gives "zlib: ..." or "gzip: ..." with the reason.
class DecompressReader : public io::ReadCloser {
 public:
  // Whether the end of the (last) stream was reached.
  virtual bool Done() const = 0;
  // Bytes read from src but not part of the stream: after Done, what
  // followed its end within the last read.
  virtual size_t Buffered() const = 0;
};

std::unique_ptr<DecompressReader> NewZlibReader(io::Reader& src);
std::unique_ptr<DecompressReader> NewGzipReader(io::Reader& src);

}  // namespace base::compress
