/*
 * Checks the name-to-path mapping and the requests built on it, decoding the body again with the
 * property-list reader so that values are compared and not encoded bytes.
 */
#include "network/qk/convert/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "base/io/io.h"
#include "common/plist/unmarshal.h"

namespace network::qk::convert {
namespace {

// The last two cases hold the edges: doubled, trailing and leading dots become empty path
// elements, which the cleaning drops. The first two show that the base works with or without its
// final slash.
TEST(Convert, PathFromName) {
  struct {
    const char* base;
    const char* name;
    const char* want;
  } cases[] = {
      {"/api/", "scheduler.setenabled", "/api/scheduler/setenabled"},
      {"/api", "events", "/api/events"},
      {"/api/", "a..b.", "/api/a/b"},
      {"/api/", "..x", "/api/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(PatternFromRequest(c.base, c.name), c.want) << c.name;
}

TEST(Convert, ParametersBecomeABinaryPropertyList) {
  std::map<std::string, base::reflect::Any> parameters{{"enabled", base::reflect::Any(true)},
                                                       {"count", base::reflect::Any(int64_t{3})}};
  auto r = RequestFor(base::Background(), "/api/", "scheduler.setenabled", parameters);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->url.String(), "/api/scheduler/setenabled");
  EXPECT_EQ(r->header.Get("Content-Type"), "application/x-plist");
  EXPECT_EQ(r->header.Get("X-Content-Type-Options"), "nosniff");
  // The body is a pointer that is null without parameters, so it is checked before it is read.
  ASSERT_TRUE(r->body);
  auto bytes = base::io::ReadAll(*r->body);
  ASSERT_TRUE(bytes.has_value());
  // rfind from position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(bytes->rfind("bplist00", 0), 0u);
  std::map<std::string, base::reflect::Any> back;
  ASSERT_FALSE(common::plist::Unmarshal(*bytes, back).err);
  ASSERT_EQ(back.size(), 2u);
  // As gives null when the value holds another type; the assertion ends the test before the
  // dereference below.
  ASSERT_NE(back["enabled"].As<bool>(), nullptr);
  EXPECT_TRUE(*back["enabled"].As<bool>());
  // The reader gives a non-negative integer as unsigned.
  ASSERT_NE(back["count"].As<uint64_t>(), nullptr);
  EXPECT_EQ(*back["count"].As<uint64_t>(), 3u);
}

TEST(Convert, NoParametersNoBodyNoHeaders) {
  auto r = RequestFor(base::Background(), "/api/", "scheduler.restart", {});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->body);
  EXPECT_EQ(r->header.Get("Content-Type"), "");
  EXPECT_EQ(r->header.Get("X-Content-Type-Options"), "");
}

TEST(Convert, EmptyNameIsMalformed) {
  auto r = RequestFor(base::Background(), "/api/", "", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "malformed request");
}

}  // namespace
}  // namespace network::qk::convert
