/*
 * Checks the zlib and gzip streams by round trips, by exact header bytes and by damaged or
 * extended input. The helpers Compress and Decompress run a whole string through a writer or
 * reader in memory, and Noise supplies repeatable data.
 */
#include "base/compress/compress.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/io/io.h"

namespace base::compress {
namespace {

std::string Compress(bool gzip, std::string_view data, int level = kBestCompression) {
  io::StringWriter out;
  auto w = (gzip ? NewGzipWriter(out, level) : NewZlibWriter(out, level)).value();
  EXPECT_FALSE(w->Write(data).err);
  EXPECT_FALSE(w->Close());
  EXPECT_EQ(w->Written(), static_cast<int64_t>(out.str().size()));
  return out.Take();
}

// Stream errors come back through ReadAll, so the failure cases can use this helper too.
Result<std::string> Decompress(bool gzip, std::string_view data) {
  io::BytesReader src(data);
  auto r = gzip ? NewGzipReader(src) : NewZlibReader(src);
  return io::ReadAll(*r);
}

// The fixed seed gives the same text in each run. Sixteen letters carry 4 bits per byte, so 200000
// bytes pack to roughly 100000, more than one 64 KiB buffer, and both the writer and the reader
// must loop.
std::string Noise(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() % 16 + 'a');
  return s;
}

TEST(Compress, RoundTripsInBothWrappers) {
  for (bool gzip : {false, true}) {
    // Size 0 covers a stream made by Close alone, since an empty Write hands nothing to zlib.
    for (size_t n : {size_t{0}, size_t{1}, size_t{200000}}) {
      std::string data = Noise(n);
      std::string packed = Compress(gzip, data);
      EXPECT_EQ(Decompress(gzip, packed).value(), data) << gzip << " " << n;
    }
  }
}

TEST(Compress, GzipHeaderHasNoNameAndTimeZero) {
  std::string a = Compress(true, "same");
  EXPECT_EQ(a, Compress(true, "same"));
  ASSERT_GE(a.size(), 10u);
  // The length is given because the literal contains a NUL, which would otherwise end the string
  // early.
  EXPECT_EQ(a.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));  // deflate, no flags (no name)
  EXPECT_EQ(a.substr(4, 4), std::string(4, '\0'));                // modification time 0
  EXPECT_EQ(a[8], '\x02');                                        // best compression
  EXPECT_EQ(Compress(false, "same").substr(0, 2), "\x78\xda");
  EXPECT_EQ(NewZlibWriter(io::Discard(), 10).error().Message(), "zlib: invalid compression level: 10");
}

TEST(Compress, GzipHeaderNamesTheFile) {
  io::StringWriter out;
  auto w = NewGzipWriter(out, kDefaultCompression, "2026-12-18-qkctl-debug.markdown").value();
  ASSERT_FALSE(w->Write("report").err);
  ASSERT_FALSE(w->Close());
  std::string a = out.Take();
  EXPECT_EQ(a.substr(0, 4), std::string("\x1f\x8b\x08\x08", 4));  // FNAME set
  EXPECT_EQ(a.substr(4, 4), std::string(4, '\0'));
  // The name starts right after the 10 fixed header bytes: 31 characters and the terminating NUL
  // make 32.
  EXPECT_EQ(a.substr(10, 32), std::string("2026-12-18-qkctl-debug.markdown\0", 32));
  EXPECT_EQ(Decompress(true, a).value(), "report");
  EXPECT_FALSE(NewGzipWriter(out, kDefaultCompression, std::string("a\0b", 3)));
}

TEST(Decompress, EndsTruncationCorruptionAndWhatFollows) {
  std::string z = Compress(false, Noise(1000));
  // What follows a zlib stream is left unread and counted.
  {
    std::string more = z + "tail";
    io::BytesReader src(more);
    auto r = NewZlibReader(src);
    EXPECT_EQ(io::ReadAll(*r).value().size(), 1000u);
    EXPECT_TRUE(r->Done());
    // The whole input fits one 64 KiB read, so the 4 bytes of "tail" are already in the reader's
    // buffer.
    EXPECT_EQ(r->Buffered(), 4u);
  }
  // This cuts into the 4-byte checksum: the data is complete, yet the stream must not pass as
  // ended.
  EXPECT_EQ(Decompress(false, z.substr(0, z.size() - 3)).error(), io::ErrUnexpectedEOF);
  EXPECT_EQ(Decompress(false, "").error(), io::ErrUnexpectedEOF);
  EXPECT_EQ(Decompress(false, "not zlib").error().Message(), "zlib: incorrect header check");
  std::string bad = z;
  // The last byte belongs to the checksum, so the data still inflates and only the final
  // comparison fails.
  bad[bad.size() - 1] ^= 1;
  EXPECT_EQ(Decompress(false, bad).error().Message(), "zlib: incorrect data check");
  // gzip members one after the other read as one stream.
  EXPECT_EQ(Decompress(true, Compress(true, "ab") + Compress(true, "cd")).value(), "abcd");
  EXPECT_EQ(Decompress(true, "plain").error().Message(), "gzip: incorrect header check");
}

}  // namespace
}  // namespace base::compress
