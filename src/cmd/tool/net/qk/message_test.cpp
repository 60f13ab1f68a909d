#include "cmd/tool/net/qk/message.h"

#include <gtest/gtest.h>

#include <map>

#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace cmd::tool::net::qk {
namespace {

using base::reflect::Any;
using Dict = std::map<std::string, Any>;

std::string header(uint32_t signature, uint8_t version, uint32_t headerSize, uint64_t bodySize) {
  std::string h;
  for (int i = 3; i >= 0; i--) h.push_back(static_cast<char>(signature >> (8 * i)));
  h.push_back(static_cast<char>(version));
  for (int i = 3; i >= 0; i--) h.push_back(static_cast<char>(headerSize >> (8 * i)));
  for (int i = 7; i >= 0; i--) h.push_back(static_cast<char>(bodySize >> (8 * i)));
  return h;
}

Message methods() {
  Message m;
  m.ID = 1;
  m.Contents = Dict{{"request", std::string("authenticator.methods")}};
  return m;
}

TEST(Message, EncodesHeaderAndBinaryBody) {
  auto frame = methods().Bytes();
  ASSERT_TRUE(frame) << frame.error().Message();
  ASSERT_GT(frame->size(), kHeaderSize);
  std::string body = frame->substr(kHeaderSize);
  EXPECT_EQ(frame->substr(0, kHeaderSize), header(0x7D5, 1, 17, body.size()));
  EXPECT_EQ(body.substr(0, 8), "bplist00");
  Dict decoded;
  ASSERT_FALSE(common::plist::Unmarshal(body, decoded).err);
  EXPECT_EQ(decoded.size(), 3u);
  EXPECT_EQ(*decoded.at("id").As<uint64_t>(), 1u);
  EXPECT_EQ(*decoded.at("reply").As<bool>(), false);
  EXPECT_EQ(*decoded.at("contents").As<Dict>()->at("request").As<std::string>(), "authenticator.methods");

  EXPECT_EQ(*MessageSize(*frame), frame->size());
  auto back = NewMessageBytes(*frame);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->ID, 1);
  EXPECT_FALSE(back->Reply);
}

TEST(Message, LengthsAndShortFrames) {
  // The length field counts the body only.
  EXPECT_EQ(*MessageSize(header(0x7D5, 1, 17, 40)), 57u);
  EXPECT_EQ(*MessageSize(header(0x7D5, 1, 20, 40)), 60u);
  std::string sixteen = header(0x7D5, 1, 17, 0).substr(0, 16);
  EXPECT_EQ(MessageSize(sixteen).error().Message(), "short header");
  EXPECT_EQ(NewMessageBytes(sixteen).error().Message(), "short header");
  std::string ninetyNine = header(0x7D5, 1, 17, 100) + std::string(99, 'x');
  EXPECT_EQ(NewMessageBytes(ninetyNine).error().Message(), "short message");
  // A length at the top of its range does not wrap around.
  EXPECT_EQ(NewMessageBytes(header(0x7D5, 1, 17, ~uint64_t{0}) + "xx").error().Message(), "short message");
}

TEST(Message, DecodesWhateverHeaderAndBodyForm) {
  auto body = common::plist::Marshal(methods(), common::plist::Format::kBinary);
  ASSERT_TRUE(body);
  // Signature and version are not looked at.
  auto odd = NewMessageBytes(header(0, 9, 17, body->size()) + *body);
  ASSERT_TRUE(odd) << odd.error().Message();
  EXPECT_EQ(odd->ID, 1);
  // A longer header's extra bytes are skipped.
  auto longer = NewMessageBytes(header(0x7D5, 1, 20, body->size()) + "abc" + *body);
  ASSERT_TRUE(longer) << longer.error().Message();
  EXPECT_EQ(longer->ID, 1);
  // An XML body, as a peer may send, with a reply's status.
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>id</key><integer>7</integer><key>reply</key><true/>
<key>contents</key><dict><key>status</key><integer>0</integer></dict></dict></plist>)";
  auto reply = NewMessageBytes(header(0x7D5, 1, 17, xml.size()) + xml);
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(reply->ID, 7);
  EXPECT_TRUE(reply->Reply);
  const auto* status = reply->Contents.As<Dict>()->at("status").As<uint64_t>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(*status, 0u);
  // A body that is no property list fails with the decoder's error.
  EXPECT_FALSE(NewMessageBytes(header(0x7D5, 1, 17, 3) + "abc"));
}

TEST(Message, WithoutContentsIsNoMessage) {
  Message m;
  m.ID = 2;
  auto frame = m.Bytes();
  ASSERT_FALSE(frame);
  EXPECT_TRUE(frame.error().Message().starts_with("message encoding: ")) << frame.error().Message();
}

}  // namespace
}  // namespace cmd::tool::net::qk
