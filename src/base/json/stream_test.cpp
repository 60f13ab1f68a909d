#include "base/json/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace base::json {
namespace {

// Gives its text one byte per read, so that every value arrives in pieces.
class OneByte final : public io::Reader {
 public:
  explicit OneByte(std::string s) : s_(std::move(s)) {}
  io::IOResult Read(std::span<char> p) override {
    if (pos_ == s_.size()) return {0, io::ErrEOF};
    p[0] = s_[pos_++];
    return {1, Error()};
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

using Values = std::map<std::string, int64_t>;

TEST(StreamDecoder, ValuesInPiecesThenTheEnd) {
  Decoder d(std::make_shared<OneByte>(" {\"a\":1}{\"b\":22}\n\n{\"c\":3}  "), 64);
  std::vector<Values> got;
  for (;;) {
    Values v;
    Error err = d.Decode(v);
    if (err) {
      EXPECT_EQ(err, io::ErrEOF) << err.Message();
      break;
    }
    got.push_back(v);
  }
  EXPECT_EQ(got, (std::vector<Values>{{{"a", 1}}, {{"b", 22}}, {{"c", 3}}}));
}

// A value's scan goes on where the last read left it: escapes and
// brackets in strings, an escape cut from the byte it escapes, a bare value
// ended by the next read, and a long value in many reads.
TEST(StreamDecoder, ValuesScannedAcrossReads) {
  const std::string longText(300000, 'x');
  Decoder rest(std::make_shared<OneByte>("[\"a\\\"]\",\"\\\\\",\"{[\"] 17 {\"k\":[[],[1]]} \"" + longText + "\\n\" true"),
               longText.size() + 8);
  std::vector<std::string> strings;
  ASSERT_FALSE(rest.Decode(strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"a\"]", "\\", "{["}));
  int64_t n = 0;
  ASSERT_FALSE(rest.Decode(n));
  EXPECT_EQ(n, 17);
  std::map<std::string, std::vector<std::vector<int>>> nested;
  ASSERT_FALSE(rest.Decode(nested));
  EXPECT_EQ(nested["k"], (std::vector<std::vector<int>>{{}, {1}}));
  std::string text;
  ASSERT_FALSE(rest.Decode(text));
  EXPECT_EQ(text, longText + "\n");
  bool yes = false;
  ASSERT_FALSE(rest.Decode(yes));
  EXPECT_TRUE(yes);
  EXPECT_EQ(rest.Decode(yes), io::ErrEOF);
}

TEST(StreamDecoder, CutShortAndSyntaxErrorsEndTheStream) {
  Decoder cut(std::make_shared<OneByte>("{\"a\":1}{\"b\":"), 64);
  Values v;
  EXPECT_FALSE(cut.Decode(v));
  EXPECT_EQ(cut.Decode(v), io::ErrUnexpectedEOF);
  EXPECT_EQ(cut.Decode(v), io::ErrUnexpectedEOF);

  Decoder bad(std::make_shared<OneByte>("{\"a\":x}{\"b\":1}"), 64);
  Error err = bad.Decode(v);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("syntax error"), std::string::npos) << err.Message();
  EXPECT_EQ(bad.Decode(v).Message(), err.Message());

  Decoder longValue(std::make_shared<OneByte>("[" + std::string(10000, ' ') + "]"), 100);
  std::vector<int> list;
  EXPECT_EQ(longValue.Decode(list).Message(), "json: value too long");

  // Each value decodes within the stream's budget, counted afresh.
  DecodeOptions two;
  two.max_records = 2;
  Decoder counted(std::make_shared<OneByte>("[{},{}] [{}] [{},{},{}] [{}]"), 64, two);
  std::vector<Values> records;
  EXPECT_FALSE(counted.Decode(records));
  EXPECT_FALSE(counted.Decode(records));
  Error tooMany = counted.Decode(records);
  EXPECT_TRUE(Is(tooMany, ErrTooLarge)) << tooMany.Message();
}

}  // namespace
}  // namespace base::json
