// UTF-8, base64, hex, random bytes and version-7 UUIDs.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/golden_testing.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/testdata_testing.h"
#include "base/utf8.h"
#include "base/uuid.h"

namespace base {
namespace {

// Table inputs are hexadecimal so that a row can hold any byte; a malformed cell makes value()
// throw, which fails the test.
std::string Unhex(const std::string& s) { return HexDecode(s).value(); }

// A row is operation, encoding, input in hexadecimal and expected text. Any operation but "encode"
// and "hexdecode" is taken as a base64 decode, and an encoding name missing from the map makes
// at() throw.
TEST(Encoding, MatchesTheGoldenTable) {
  const std::string path = std::string(base::testdata::kFolder) + "/encoding.txt";
  const std::map<std::string, Base64Encoding> encodings = {{"std", Base64Encoding::kStd},
                                                           {"url", Base64Encoding::kURL},
                                                           {"rawstd", Base64Encoding::kRawStd},
                                                           {"rawurl", Base64Encoding::kRawURL}};
  int rows = 0;
  for (const auto& f : golden::ReadTable(path)) {
    const std::string line = Sprintf("%v", f);
    ASSERT_EQ(f.size(), 4u) << line;
    rows++;
    std::string input = Unhex(f[2]);
    if (f[0] == "encode") {
      EXPECT_EQ(Base64Encode(input, encodings.at(f[1])), f[3]) << line;
      // Starting from a non-empty string shows that AppendBase64 adds to the text it is given
      // instead of replacing it.
      std::string appended = "<";
      AppendBase64(appended, input, encodings.at(f[1]));
      EXPECT_EQ(appended, "<" + f[3]) << line;
      continue;
    }
    Result<std::string> got = f[0] == "hexdecode" ? HexDecode(input) : Base64Decode(input, encodings.at(f[1]));
    // Success and failure share one text form, so the table pins the exact error messages as well
    // as the decoded bytes.
    std::string text = got ? "ok " + HexEncode(*got) : "err " + got.error().Message();
    EXPECT_EQ(text, f[3]) << line;
  }
  // A table that was cut short or read as empty would otherwise pass without checking anything.
  EXPECT_GT(rows, 150);
}

TEST(Encoding, RawURLDecoderSkipsLineBreaksAndRefusesPadding) {
  // The breaks split "Zm9v" (foo), "YmFy" (bar) and "Yg" (b); the last group has two characters
  // and needs no padding here.
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy\nYg", Base64Encoding::kRawURL).value(), "foobarb");
  EXPECT_FALSE(Base64Decode("Zm9vYg==", Base64Encoding::kRawURL).has_value());
  // The bits of fb ff fall into groups 62, 63 and 60, which the URL alphabet writes as "-", "_"
  // and "8".
  EXPECT_EQ(Base64Encode("\xfb\xff", Base64Encoding::kRawURL), "-_8");
}

TEST(UTF8, DecodeAndValidate) {
  struct Case {
    std::string_view s;
    char32_t rune;
    size_t size;
  };
  // The size tells a failure from a genuine U+FFFD: both give kRuneError, but a malformed sequence
  // takes one byte and the real character three. Empty input takes none.
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xc3\xa9", U'é', 2},
      {"\xe2\x82\xac", U'€', 3},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"\xef\xbf\xbd", kRuneError, 3},   // a genuine U+FFFD
      {"\xc0\xaf", kRuneError, 1},       // overlong
      {"\xe0\x80\xaf", kRuneError, 1},   // overlong
      {"\xed\xa0\x80", kRuneError, 1},   // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\x80", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},  // cut short
  };
  for (const Case& c : cases) {
    DecodedRune r = DecodeRune(c.s);
    EXPECT_EQ(r.rune, c.rune) << ::testing::PrintToString(c.s);
    EXPECT_EQ(r.size, c.size) << ::testing::PrintToString(c.s);
    // Each row holds at most one rune, so its text is invalid exactly when one byte was taken and
    // that byte is not ASCII. The empty row has size 0, which settles the test before s[0] is
    // read.
    EXPECT_EQ(ValidUTF8(c.s), c.size != 1 || c.s[0] > 0) << ::testing::PrintToString(c.s);
  }
  EXPECT_EQ(DecodeLastRune("a\xc3\xa9").rune, U'é');
  EXPECT_EQ(DecodeLastRune("a\xa9").size, 1u);
  // One for "a", one for the two-byte é and one for the stray byte.
  EXPECT_EQ(RuneCount("a\xc3\xa9\xff"), 3u);
}

TEST(UTF8, ReplaceAndAppend) {
  // Each bad byte gets its own U+FFFD: two for ff fe, three for the encoded surrogate. The literal
  // is split before "b" because a hex escape would take that letter as another digit.
  EXPECT_EQ(ReplaceInvalidUTF8("a\xff\xfe" "b\xc3\xa9\xed\xa0\x80"),
            "a\xef\xbf\xbd\xef\xbf\xbd" "b\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  std::string out;
  AppendRune(out, U'é');
  // A surrogate is no valid rune, so U+FFFD is appended in its place.
  AppendRune(out, 0xD800);
  AppendRune(out, U'\U0001F600');
  EXPECT_EQ(out, "\xc3\xa9\xef\xbf\xbd\xf0\x9f\x98\x80");
}

TEST(Random, FillsAndDiffers) {
  std::string a = RandomBytes(32), b = RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(RandomBytes(0).empty());
}

TEST(UUID, Version7InATightLoop) {
  std::vector<std::string> made;
  made.reserve(10000);
  std::set<std::string> distinct;
  // The text checks wait until after this loop, so that many UUIDs fall within one millisecond and
  // their order cannot come from the clock alone.
  for (int i = 0; i < 10000; i++) {
    UUID u = NewUUIDv7();
    ASSERT_EQ(u.Version(), 7);
    ASSERT_EQ(u.bytes[8] >> 6, 2);  // RFC variant
    made.push_back(u.String());
  }
  for (size_t i = 0; i < made.size(); i++) {
    ASSERT_EQ(made[i].size(), 36u);
    // Eight digits, a dash, four digits and a dash come first, so index 14 is the version digit.
    ASSERT_EQ(made[i][14], '7');
    if (i > 0) {
      ASSERT_LT(made[i - 1], made[i]) << i;
    }
    distinct.insert(made[i]);
  }
  EXPECT_EQ(distinct.size(), made.size());
}

TEST(UUID, CarriesTheClockTime) {
  // Later than any UUID this process has made, since they only go up.
  FakeClock clock(Date(2099, Month::kJanuary, 1, 0, 0, 0, 0, UTC()));
  UUID a = NewUUIDv7(clock);
  UUID b = NewUUIDv7(clock);  // the clock stands still: still later
  EXPECT_LT(a, b);
  // 2099-01-01T00:00:00Z is 4070908800000 ms = 0x03b3d512ac00.
  EXPECT_EQ(a.String().substr(0, 13), "03b3d512-ac00");
  // The clock falls behind the last UUID by decades, and the next one must still sort after it.
  clock.Set(Date(2020, Month::kJanuary, 1, 0, 0, 0, 0, UTC()));  // back in time
  EXPECT_LT(b, NewUUIDv7(clock));
}

TEST(UUID, Version4IsRandomButForItsMarks) {
  std::set<std::string> distinct;
  for (int i = 0; i < 1000; i++) {
    UUID u = NewUUIDv4();
    ASSERT_EQ(u.Version(), 4);
    ASSERT_EQ(u.bytes[8] >> 6, 2);  // RFC variant
    std::string text = u.String();
    ASSERT_EQ(text.size(), 36u);
    ASSERT_EQ(text[14], '4');
    distinct.insert(text);
  }
  EXPECT_EQ(distinct.size(), 1000u);
}

}  // namespace
}  // namespace base
