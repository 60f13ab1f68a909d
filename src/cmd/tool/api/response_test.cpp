#include "cmd/tool/api/response.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/plist/unmarshal.h"

namespace cmd::tool::api {
namespace {

using base::reflect::Any;
using Dict = std::map<std::string, Any>;
using List = std::vector<Any>;

TEST(NewResponse, StatusConversions) {
  struct {
    std::string name;
    Any status;
    int64_t value;
    std::string text;
  } ok[] = {
      {"text", std::string("-404"), -404, "Missing Parameter"},
      {"octal text", std::string("010"), 8, "Unknown"},
      {"hex text", std::string("0x10"), 16, "Unknown"},
      {"underscores", std::string("-1_000"), -1000, "Invalid Response"},
      {"real truncated", -400.7, -400, "Request Failed"},
      {"boolean", true, 1, "Unknown"},
      {"unsigned", uint64_t{0}, 0, "Success"},
      {"signed", int64_t{-500}, -500, "Authentication Required"},
      {"small unsigned", uint32_t{7}, 7, "Unknown"},
      {"nothing held", Any(), 0, "Success"},
  };
  for (auto& c : ok) {
    auto r = NewResponse(Any(Dict{{"status", c.status}}));
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->Status.value, c.value) << c.name;
    EXPECT_EQ(r->Status.String(), c.text) << c.name;
    EXPECT_FALSE(r->Value.HasValue()) << c.name;
    EXPECT_FALSE(r->Detail) << c.name;
  }

  struct {
    std::string name;
    Any contents;
    std::string err;
  } bad[] = {
      {"real as text", Dict{{"status", std::string("-400.7")}},
       R"(unexpected type for status 'string': unable to cast "-400.7" of type string to int)"},
      {"above the signed range", Dict{{"status", uint64_t{1} << 63}},
       "unexpected type for status 'uint64': range overflow: uint64 (9223372036854775808) to int64"},
      {"a list status", Dict{{"status", List{}}},
       "unexpected type for status '[]interface {}': unable to cast [] of type []interface {} to int"},
      {"detail a list", Dict{{"status", uint64_t{0}}, {"detail", List{std::string("x")}}},
       "unexpected type for detail: []interface {}"},
      {"detail without value", Dict{{"status", uint64_t{0}}, {"detail", Any()}}, "unexpected type for detail: <nil>"},
      {"list root", List{std::string("a")}, R"(unexpected type at root: ["a"])"},
      {"text root", std::string("status"), R"(unexpected type at root: "status")"},
      {"no status", Dict{{"response", std::string("x")}}, R"(missing required status: map["response":"x"])"},
  };
  for (auto& c : bad) {
    auto r = NewResponse(c.contents);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.err) << c.name;
  }
}

TEST(NewResponse, ReadsDecodedReply) {
  // As a reply arrives: integers decode as unsigned 64-bit.
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>status</key><integer>0</integer>
  <key>response</key><array><string>PAM</string></array>
  <key>detail</key><dict><key>why</key><string>because</string></dict>
  <key>other</key><true/>
</dict></plist>)";
  Any contents;
  ASSERT_FALSE(common::plist::Unmarshal(xml, contents).err);
  auto r = NewResponse(contents);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Status.value, 0);
  ASSERT_NE(r->Value.As<List>(), nullptr);
  EXPECT_EQ(*r->Value.As<List>()->at(0).As<std::string>(), "PAM");
  ASSERT_TRUE(r->Detail);
  EXPECT_EQ(*r->Detail->at("why").As<std::string>(), "because");
}

}  // namespace
}  // namespace cmd::tool::api
