/*
 * Compares the writer's output with the format field by field, then has the system's cpio read an
 * archive back. The offsets rest on a header of 76 bytes: a magic of 6, eight fields of 6 and two
 * of 11. The name with its NUL and the body follow without padding. The last test needs
 * /usr/bin/cpio and a writable /tmp.
 */
#include "common/cpio/cpio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/exec/exec.h"
#include "base/os.h"

namespace common::cpio {
namespace {

using base::FileMode;

// Inode 1, as no entry came before; mode 0 becomes the regular-file 100000; the name size 000013
// is octal for 11, ten characters and the NUL.
const std::string kTrailer = std::string("070707") + "000000" + "000001" + "100000" + "000000" + "000000" + "000000" +
                             "000000" + "00000000000" + "000013" + "00000000000" + "TRAILER!!!" + '\0';

TEST(Cpio, EmptyArchiveIsTheTrailerAlone) {
  base::io::StringWriter out;
  Writer w(out);
  EXPECT_FALSE(w.Close());
  EXPECT_EQ(out.str(), kTrailer);
  // 76 bytes of header and 11 of name.
  EXPECT_EQ(out.str().size(), 87u);
}

// One header's fields after the magic, cut into the widths of the format.
std::vector<std::string> Fields(std::string_view header) {
  std::vector<std::string> out;
  size_t at = 6;
  for (size_t width : {6, 6, 6, 6, 6, 6, 6, 11, 6, 11}) {
    // Whatever follows the header is ignored, so a tail of the whole archive can be passed. Text
    // that ends before a field starts makes substr throw.
    out.emplace_back(header.substr(at, width));
    at += width;
  }
  return out;
}

TEST(Cpio, HeadersOfEachKind) {
  base::io::StringWriter out;
  Writer w(out);
  // The setuid bit is there to be dropped: the mode must read 040755. The group 80 is octal 120.
  ASSERT_FALSE(w.WriteDirectory("a", 0755 | FileMode::kSetuid, 0, 80, {}));
  ASSERT_FALSE(w.WriteSymlink("a/l", "../b", 0777 | FileMode::kSticky, 1, 2, base::Unix(60, 0)));
  // Unlike the two calls above, WriteHeader keeps the setuid bit, giving 104700. 262143 is the
  // largest number that six octal digits hold.
  ASSERT_FALSE(w.WriteHeader("a/s", 0700 | FileMode::kSetuid, 262143, 0, base::Unix(1, 0), 0));
  ASSERT_FALSE(w.Close());
  const std::string& s = out.str();
  using V = std::vector<std::string>;
  EXPECT_EQ(Fields(s), (V{"000000", "000001", "040755", "000000", "000120", "000000", "000000", "00000000000",
                          "000002", "00000000000"}));
  // The directory's header and its name "a" with the NUL; it has no body.
  size_t link = 76 + 2;
  // 60 seconds is octal 74, and the size 4 is the length of "../b".
  EXPECT_EQ(Fields(s.substr(link)), (V{"000000", "000002", "120777", "000001", "000002", "000000", "000000",
                                       "00000000074", "000004", "00000000004"}));
  // The length is given because the literal holds a NUL, where the string would otherwise end.
  EXPECT_EQ(s.substr(link + 76, 4 + 4), std::string("a/l\0../b", 8));
  size_t special = link + 76 + 4 + 4;
  EXPECT_EQ(Fields(s.substr(special)), (V{"000000", "000003", "104700", "777777", "000000", "000000", "000000",
                                          "00000000001", "000004", "00000000000"}));
  // The trailer takes the next inode number.
  EXPECT_EQ(Fields(s.substr(special + 76 + 4))[1], "000004");
  EXPECT_EQ(s.size(), special + 76 + 4 + 87);
}

// The last two rows set a type bit that selects no type by itself, so not even the regular-file
// code is added; kCharDevice matters only beside kDevice.
TEST(Cpio, ModeConversion) {
  struct Case {
    uint32_t in;
    uint32_t want;
  } cases[] = {
      {0644, 0100644},
      {0755 | FileMode::kDir, 040755},
      {0777 | FileMode::kSymlink, 0120777},
      {0600 | FileMode::kDevice | FileMode::kCharDevice, 020600},
      {0600 | FileMode::kDevice, 060600},
      {0600 | FileMode::kNamedPipe, 010600},
      {0600 | FileMode::kSocket, 0140600},
      {0755 | FileMode::kSetuid | FileMode::kSetgid | FileMode::kSticky, 0107755},
      {FileMode::kDir | FileMode::kSymlink, 040000},  // the first type wins
      {0644 | FileMode::kIrregular, 0644},
      {0644 | FileMode::kCharDevice, 0644},
  };
  for (const Case& c : cases) EXPECT_EQ(FromFileMode(c.in), c.want) << std::oct << c.in;
}

TEST(Cpio, BodySizesAndMisuse) {
  base::io::StringWriter out;
  Writer w(out);
  EXPECT_EQ(w.Write("x").err, ErrInvalidArgument);
  ASSERT_FALSE(w.WriteHeader("f", 0644, 0, 0, {}, 5));
  // Refused whole: five of the six bytes would fit, but none is sent and all five stay owed.
  base::io::IOResult tooLong = w.Write("123456");
  EXPECT_EQ(tooLong.err, ErrWriteTooLong);
  EXPECT_EQ(tooLong.n, 0u);
  EXPECT_FALSE(w.Write("123").err);
  // Three of five bytes are in. Close and the next header both fail before writing anything, so
  // "45" continues the same body.
  EXPECT_EQ(w.Close(), base::io::ErrShortWrite);
  EXPECT_EQ(w.WriteHeader("g", 0644, 0, 0, {}, 0), base::io::ErrShortWrite);
  EXPECT_FALSE(w.Write("45").err);
  EXPECT_FALSE(w.Close());
  EXPECT_EQ(out.str().substr(76 + 2, 5), "12345");
  EXPECT_EQ(w.Close(), ErrWriteAfterClose);
  // Even an empty write fails, because the closed check comes before the size checks.
  EXPECT_EQ(w.Write("").err, ErrWriteAfterClose);
  EXPECT_EQ(w.WriteDirectory("d", 0755, 0, 0, {}), ErrWriteAfterClose);
  EXPECT_EQ(w.WriteSymlink("l", "t", 0755, 0, 0, {}), ErrWriteAfterClose);
  EXPECT_EQ(w.WriteHeader("h", 0644, 0, 0, {}, 0), ErrWriteAfterClose);
}

// 262144 is 2^18 and needs seven octal digits where the owner fields have six; 2^33 needs twelve
// where time and size have eleven.
TEST(Cpio, NumbersThatDoNotFit) {
  struct Case {
    uint32_t uid, gid;
    base::Time mtime;
    int64_t size;
  } cases[] = {
      {262144, 0, {}, 0},
      {0, 262144, {}, 0},
      {0, 0, base::Unix(-1, 0), 0},
      {0, 0, base::Unix(int64_t{1} << 33, 0), 0},
      {0, 0, {}, -1},
      {0, 0, {}, int64_t{1} << 33},
  };
  for (const Case& c : cases) {
    base::io::StringWriter out;
    Writer w(out);
    EXPECT_EQ(w.WriteHeader("n", 0644, c.uid, c.gid, c.mtime, c.size), ErrValueTooLarge);
  }
  base::io::StringWriter out;
  Writer w(out);
  // 2^33 - 1 is eleven sevens in octal, the largest time and size that fit. The body is only
  // declared, so the writer is left unclosed: Close would give ErrShortWrite.
  EXPECT_FALSE(w.WriteHeader("n", 0644, 0, 0, base::Unix((int64_t{1} << 33) - 1, 0), (int64_t{1} << 33) - 1));
}

// GNU cpio reads the archive back: names, modes, owners and sizes, and the
// extracted bytes.
TEST(Cpio, GnuCpioReadsItBack) {
  // mkdtemp replaces the X's in place, so the name must be a writable array.
  char dir[] = "/tmp/qk-cpio-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string archive = std::string(dir) + "/a.cpio";
  base::io::StringWriter out;
  Writer w(out);
  ASSERT_FALSE(w.WriteDirectory("./d", 0750, 501, 20, base::Unix(1700000000, 0)));
  ASSERT_FALSE(w.WriteHeader("./d/f", 0640, 501, 20, base::Unix(1700000000, 0), 6));
  ASSERT_FALSE(w.Write("body\n!").err);
  ASSERT_FALSE(w.WriteSymlink("./d/l", "f", 0777, 501, 20, {}));
  ASSERT_FALSE(w.Close());
  {
    FILE* f = fopen(archive.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Written by length, as the archive holds NUL bytes.
    fwrite(out.str().data(), 1, out.str().size(), f);
    fclose(f);
  }
  // The listing's dates in UTC and English, whatever the machine's zone and
  // language.
  auto list = base::exec::Command("/usr/bin/cpio", {"-itv", "-F", archive, "--numeric-uid-gid", "--quiet"});
  // 1700000000 is 22:13:20 UTC on 14 November 2023, already the 15th in a zone two hours ahead.
  list.Env = std::vector<std::string>{"TZ=UTC"};
  auto listing = list.Output();
  ASSERT_TRUE(listing) << listing.error().Message();
  // The 0 after each mode is the link count as written. The link was given the zero time, hence
  // 1970, and its size 1 is the length of "f".
  EXPECT_THAT(*listing, ::testing::MatchesRegex("drwxr-x---   0 501      20              0 Nov 14  2023 \\./d\n"
                                                "-rw-r-----   0 501      20              6 Nov 14  2023 \\./d/f\n"
                                                "lrwxrwxrwx   0 501      20              1 Jan  1  1970 \\./d/l -> f\n"));
  std::string into = std::string(dir) + "/x";
  ASSERT_EQ(mkdir(into.c_str(), 0700), 0);
  auto cmd = base::exec::Command("/usr/bin/cpio", {"-idm", "--quiet", "-F", archive});
  // The archive's names are relative, so the files land below the working directory.
  cmd.Dir = into;
  ASSERT_FALSE(cmd.Run());
  EXPECT_EQ(base::ReadFile(into + "/d/f").value(), "body\n!");
  EXPECT_FALSE(base::exec::Command("/bin/rm", {"-rf", dir}).Run());
}

}  // namespace
}  // namespace common::cpio
