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
  Decoder d(std::make_shared<OneByte>(" {\"a\":1}{\"b\":22}\n\n{\"c\":3}  "));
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

TEST(StreamDecoder, CutShortAndSyntaxErrorsEndTheStream) {
  Decoder cut(std::make_shared<OneByte>("{\"a\":1}{\"b\":"));
  Values v;
  EXPECT_FALSE(cut.Decode(v));
  EXPECT_EQ(cut.Decode(v), io::ErrUnexpectedEOF);
  EXPECT_EQ(cut.Decode(v), io::ErrUnexpectedEOF);

  Decoder bad(std::make_shared<OneByte>("{\"a\":x}{\"b\":1}"));
  Error err = bad.Decode(v);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("syntax error"), std::string::npos) << err.Message();
  EXPECT_EQ(bad.Decode(v).Message(), err.Message());

  Decoder longValue(std::make_shared<OneByte>("[" + std::string(10000, ' ') + "]"), 100);
  std::vector<int> list;
  EXPECT_EQ(longValue.Decode(list).Message(), "json: value too long");
}

}  // namespace
}  // namespace base::json
