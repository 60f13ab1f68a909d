/*
 * Exercises the streams through small fake readers and writers that split their data, return
 * nothing without an error, attach the final error to the last bytes or take less than they are
 * given. Each fake keeps its own position, so the calls within a test build on each other and
 * their order matters. The file test works on a real folder in the temporary directory, named by
 * process id so that parallel runs do not collide.
 */
#include "base/io/io.h"
#include "base/io/bufio.h"
#include "base/io/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base::io {
namespace {

// Gives its pieces one per read; the last piece comes with the final error,
// as Go's readers may do.
class piecesReader : public Reader {
 public:
  piecesReader(std::vector<std::string> pieces, Error end) : pieces_(std::move(pieces)), end_(std::move(end)) {}
  IOResult Read(std::span<char> p) override {
    if (i_ >= pieces_.size()) return {0, end_};
    std::string_view s = std::string_view(pieces_[i_]).substr(at_);
    size_t n = std::min(s.size(), p.size());
    std::copy_n(s.begin(), n, p.begin());
    at_ += n;
    // An empty piece gets here at once and makes a read of 0 bytes, with no error unless it is the
    // last piece.
    if (at_ == pieces_[i_].size()) {
      ++i_;
      at_ = 0;
    }
    return {n, i_ == pieces_.size() ? end_ : Error()};
  }

 private:
  std::vector<std::string> pieces_;
  Error end_;
  size_t i_ = 0;
  size_t at_ = 0;
};

// Takes at most max bytes a write, failing with err when it takes fewer.
class shortWriter : public Writer {
 public:
  shortWriter(size_t max, Error err) : max_(max), err_(std::move(err)) {}
  IOResult Write(std::string_view p) override {
    size_t n = std::min(p.size(), max_);
    got.append(p.substr(0, n));
    // With an empty err_ this is a short count without any reason, which the caller can notice by
    // comparing counts alone.
    return {n, n < p.size() ? err_ : Error()};
  }
  std::string got;

 private:
  size_t max_;
  Error err_;
};

TEST(IO, WriteFileCreatesWithItsModeAndTruncates) {
  const std::string dir = std::filesystem::temp_directory_path() / ("qk-io-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/f";
  const auto read = [&] {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // The length is explicit because a plain literal would end at its first NUL. The 21 bytes are 9
  // + 1 + 10 and the literal's own closing NUL.
  ASSERT_FALSE(WriteFile(path, std::string("long text\0with a NUL", 21), 0600));
  EXPECT_EQ(read(), std::string("long text\0with a NUL", 21));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0600 grants nothing to group or others, so the usual umasks 022 and 077 leave it unchanged.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Shorter than the first text on purpose: without truncation the file would begin with
  // "shorttext".
  ASSERT_FALSE(WriteFile(path, "short", 0600));
  EXPECT_EQ(read(), "short");
  // The open creates the file but not its folder, so the failure is the open's and names the path.
  Error err = WriteFile(dir + "/missing/f", "x", 0600);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("open " + dir + "/missing/f")) << err.Message();
  std::filesystem::remove_all(dir);
}

TEST(IO, ReadAllKeepsBytesThatComeWithTheEnd) {
  // The empty middle piece is a read of nothing without an error, which must not end the loop;
  // "cd" arrives in the same result as ErrEOF.
  piecesReader r({"ab", "", "cd"}, ErrEOF);
  EXPECT_EQ(ReadAll(r), Result<std::string>("abcd"));
  // Past the end, a reader keeps giving the end.
  char buf[4];
  EXPECT_EQ(r.Read(buf).err, ErrEOF);

  const Error broken = New("broken");
  piecesReader bad({"ab", "cd"}, broken);
  EXPECT_EQ(ReadAll(bad), Result<std::string>(std::unexpected(broken)));
}

TEST(IO, ReadAllOfALongStream) {
  std::vector<std::string> pieces(300, std::string(100, 'x'));
  piecesReader r(pieces, ErrEOF);
  EXPECT_EQ(ReadAll(r).value(), std::string(30000, 'x'));

  // Several mebibytes, kept in parts and joined at the end: every byte in
  // its place, and an error past the first part still fails the call.
  std::vector<std::string> varied;
  std::string want;
  // 500 times 7001 is 3,500,500 bytes, which ReadAll spreads over four parts of up to 1,048,576.
  // As 7001 does not divide that size, pieces straddle the borders: the 150th puts 5427 bytes in
  // the first part and 1574 in the second. Changing letters make misplaced bytes show.
  for (int i = 0; i < 500; ++i) {
    varied.push_back(std::string(7001, static_cast<char>('a' + i % 26)));
    want += varied.back();
  }
  piecesReader big(varied, ErrEOF);
  std::string got = ReadAll(big).value();
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  const Error broken = New("broken");
  piecesReader bad(varied, broken);
  EXPECT_EQ(ReadAll(bad), Result<std::string>(std::unexpected(broken)));
}

TEST(IO, CopyCountsAndStopsAtTheFirstFailure) {
  piecesReader r({"hello", " world"}, ErrEOF);
  StringWriter w;
  // The count is 5 + 6; " world" comes together with ErrEOF and must be written before Copy stops.
  EXPECT_EQ(Copy(w, r), Result<int64_t>(11));
  EXPECT_EQ(w.str(), "hello world");

  piecesReader r2({"hello", " world"}, ErrEOF);
  shortWriter sw(3, {});  // a short write without a reason
  // The writer took 3 of 5 bytes and gave no error, so Copy supplies ErrShortWrite itself.
  EXPECT_EQ(Copy(sw, r2), Result<int64_t>(std::unexpected(ErrShortWrite)));
  EXPECT_EQ(sw.got, "hel");

  const Error full = New("disk full");
  piecesReader r3({"hello"}, ErrEOF);
  shortWriter fw(2, full);
  // Here the count is short too, but the writer's own error takes precedence over ErrShortWrite.
  EXPECT_EQ(Copy(fw, r3), Result<int64_t>(std::unexpected(full)));
}

TEST(IO, LimitReaderEndsAtItsLimit) {
  StringReader src("abcdef");
  LimitedReader r = LimitReader(src, 4);
  // ReadAll offers a 16 KiB buffer, which the limit cuts to 4 bytes; the next read ends without
  // touching src.
  EXPECT_EQ(ReadAll(r), Result<std::string>("abcd"));
  EXPECT_EQ(r.Remaining(), 0);
  // The rest stays in the source.
  EXPECT_EQ(ReadAll(src), Result<std::string>("ef"));
  StringReader none("abc");
  // A negative limit behaves like zero: the first read gives the end.
  LimitedReader zero = LimitReader(none, -1);
  char buf[2];
  EXPECT_EQ(zero.Read(buf).err, ErrEOF);
}

TEST(IO, BytesReaderReadsAndSeeks) {
  BytesReader r("hello");
  char buf[3];
  IOResult got = r.Read(buf);
  EXPECT_EQ(std::string_view(buf, got.n), "hel");
  EXPECT_FALSE(got.err);
  EXPECT_EQ(r.Read(std::span<char>()).n, 0u);  // an empty read is no end
  EXPECT_FALSE(r.Read(std::span<char>()).err);

  struct Case {
    int64_t offset;
    Whence whence;
    Result<int64_t> want;
    std::string_view rest;
  };
  // Run in order on one reader of 5 bytes, so each kCurrent case starts from the case before: 1,
  // then 1 + 2 = 3, 5 - 1 = 4, 5 + 3 = 8, and 8 - 9 = -1, which fails.
  const Case cases[] = {
      {1, Whence::kStart, 1, "ello"},
      {2, Whence::kCurrent, 3, "lo"},
      {-1, Whence::kEnd, 4, "o"},
      {3, Whence::kEnd, 8, ""},  // past the end reads as the end
      {-9, Whence::kCurrent, std::unexpected(New("seek: negative position")), ""},
  };
  for (const Case& c : cases) {
    Result<int64_t> at = r.Seek(c.offset, c.whence);
    ASSERT_EQ(at.has_value(), c.want.has_value()) << c.offset;
    if (!at) continue;
    EXPECT_EQ(*at, *c.want);
    EXPECT_EQ(r.Remaining(), c.rest) << c.offset;
  }
  // The failed seek left the position at 8, past the end.
  EXPECT_EQ(r.Read(buf).err, ErrEOF);
}

TEST(IO, NopCloserPassesReadsThrough) {
  std::shared_ptr<ReadCloser> rc = NopCloser(std::make_shared<StringReader>("data"));
  EXPECT_FALSE(rc->Close());
  // Reading still works after the Close above, since that Close does not reach the wrapped reader.
  EXPECT_EQ(ReadAll(*rc), Result<std::string>("data"));
}

}  // namespace
}  // namespace base::io

namespace base::io {
namespace {

// Gives its text a few bytes per read.
class Trickle final : public Reader {
 public:
  Trickle(std::string s, size_t step) : s_(std::move(s)), step_(step) {}
  IOResult Read(std::span<char> p) override {
    // The end comes in a read of its own, after the last bytes, unlike in piecesReader.
    if (pos_ == s_.size()) return {0, ErrEOF};
    size_t n = std::min({p.size(), step_, s_.size() - pos_});
    std::copy_n(s_.data() + pos_, n, p.data());
    pos_ += n;
    return {n, Error()};
  }

 private:
  std::string s_;
  size_t step_;
  size_t pos_ = 0;
};

TEST(ReadFull, WholeShortAndNothing) {
  char buf[4];
  Trickle whole("abcdef", 1);
  // At one byte a read, this takes four reads; the next call gets "ef" and then the end, and the
  // one after that gets nothing at all.
  auto r = ReadFull(whole, buf);
  EXPECT_EQ(r.n, 4u);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  r = ReadFull(whole, buf);
  EXPECT_EQ(r.n, 2u);
  EXPECT_EQ(r.err, ErrUnexpectedEOF);
  r = ReadFull(whole, buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err, ErrEOF);
}

TEST(BufferedReader, DelimitersBytesAndTheEnd) {
  // The literal is split because a hex escape takes in all hex digits that follow, and 'c', 'd'
  // and 'e' are such digits. In steps of 2 the source gives "ab", the delimiter with 'c', 'd' with
  // the delimiter, then "e".
  Trickle src("ab\x1e" "cd\x1e" "e", 2);
  BufferedReader r(src, 3);
  EXPECT_EQ(r.ReadString('\x1e').value_or("?"), "ab\x1e");
  // This 'c' was already buffered behind the first delimiter, so no new read is needed.
  EXPECT_EQ(r.ReadByte().value_or('?'), 'c');
  EXPECT_EQ(r.ReadString('\x1e').value_or("?"), "d\x1e");
  // A delimiter that never comes: the partial text is dropped.
  auto last = r.ReadString('\x1e');
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), ErrEOF);
  // ReadString cleared the stored error, so this asks the source again and gets the end a second
  // time.
  EXPECT_EQ(r.ReadByte().error(), ErrEOF);
}

}  // namespace
}  // namespace base::io
