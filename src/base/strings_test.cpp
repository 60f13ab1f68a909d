// The text helpers against a golden table written by Go's strings package
// (tools/golden/strings_golden.go), and the ASCII forms against their
// Unicode counterparts.
#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/golden_testing.h"
#include "base/hex.h"
#include "base/testdata_testing.h"
#include "base/utf8.h"

namespace base {
namespace {

// Hex-codes each piece, so a comma inside a piece cannot be mistaken for the separator.
std::string List(const std::vector<std::string_view>& parts) {
  std::string out = "[";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ',';
    out += HexEncode(parts[i]);
  }
  return out + "]";
}

// Rows hold the function, two hex-coded arguments and the expected result. Both arguments are
// decoded in every row, though functions such as TrimSpace use only the first.
TEST(Strings, MatchGoldenTable) {
  const std::string path = std::string(base::testdata::kFolder) + "/strings.txt";
  int rows = 0;
  for (const auto& f : golden::ReadTable(path)) {
    const std::string line = Sprintf("%v", f);
    // Stops before a short row is indexed.
    ASSERT_EQ(f.size(), 4u) << line;
    rows++;
    const std::string a = HexDecode(f[1]).value();
    const std::string b = HexDecode(f[2]).value();
    std::string got;
    if (f[0] == "TrimSpace") got = HexEncode(TrimSpace(a));
    else if (f[0] == "Fields") got = List(Fields(a));
    else if (f[0] == "Trim") got = HexEncode(Trim(a, b));
    else if (f[0] == "TrimLeft") got = HexEncode(TrimLeft(a, b));
    else if (f[0] == "TrimRight") got = HexEncode(TrimRight(a, b));
    else if (f[0] == "Split") got = List(Split(a, b));
    else if (f[0] == "EqualFold") got = EqualFold(a, b) ? "true" : "false";
    else if (f[0] == "ToLower") got = HexEncode(ToLower(a));
    else if (f[0] == "ToUpper") got = HexEncode(ToUpper(a));
    else FAIL() << line;
    EXPECT_EQ(got, f[3]) << f[0] << " \"" << a << "\" \"" << b << "\"";
  }
  // Fails when the table is cut short, which the loop alone would not notice.
  EXPECT_GT(rows, 80);
}

TEST(Strings, ASCIIFormsLeaveOtherBytesAlone) {
  // U+00A0 is Unicode space but not ASCII space; U+00C4 has a lower case.
  EXPECT_EQ(TrimSpaceASCII("\v\f \xc2\xa0x\xc2\xa0\r\n"), "\xc2\xa0x\xc2\xa0");
  // The same input as above, but here the no-break spaces go too.
  EXPECT_EQ(TrimSpace("\v\f \xc2\xa0x\xc2\xa0\r\n"), "x");
  EXPECT_EQ(ToLowerASCII("ÄB\xff"), "Äb\xff");
  EXPECT_TRUE(EqualFoldASCII("Content-TYPE", "content-type"));
  // Both letters take two bytes, so the length check passes and the differing second byte decides.
  EXPECT_FALSE(EqualFoldASCII("Ä", "ä"));
  EXPECT_FALSE(EqualFoldASCII("ab", "abc"));
  EXPECT_TRUE(EqualFold("Ä", "ä"));
}

TEST(Strings, Letters) {
  // Covers all five letter categories, among them title case (ǅ), modifier (ʰ) and caseless (中).
  for (char32_t r : {U'a', U'Z', U'Ä', U'ß', U'ǅ', U'ʰ', U'中', U'Σ'}) EXPECT_TRUE(IsLetter(r)) << static_cast<int>(r);
  for (char32_t r : {U'0', U'٣', U' ', U'_', U'@', U'\u00a0', U'\u0301', kRuneError}) {
    EXPECT_FALSE(IsLetter(r)) << static_cast<int>(r);
  }
  // Decimal digits, a letter-like numeral (Ⅻ) and other numbers (½, ²) stand for the three
  // categories.
  for (char32_t r : {U'0', U'٣', U'Ⅻ', U'½', U'²'}) EXPECT_TRUE(IsNumber(r)) << static_cast<int>(r);
  for (char32_t r : {U'a', U'.', U'(', U' ', U'-', kRuneError}) EXPECT_FALSE(IsNumber(r)) << static_cast<int>(r);
}

TEST(Strings, HexDigitValues) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) {
    // From index 16 on the digits are upper case: "A" at 16 has the value 10, hence i - 6.
    EXPECT_EQ(HexDigitValue(static_cast<unsigned char>(digits[i])), static_cast<int>(i < 16 ? i : i - 6)) << digits[i];
  }
  // Mostly the direct neighbours of the accepted ranges, such as "/" before "0" and ":" after "9",
  // to catch bounds that are off by one.
  for (char32_t c : {U'g', U'G', U'/', U':', U'@', U'`', U' ', U'\0', U'٣'}) EXPECT_EQ(HexDigitValue(c), -1);
}

}  // namespace
}  // namespace base
