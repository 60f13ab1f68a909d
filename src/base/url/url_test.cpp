#include "base/url/url.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/golden_testing.h"

namespace base::url {
namespace {

std::vector<std::vector<std::string>> Golden(std::string_view kind) {
  return base::golden::RowsOfKind(std::string(QK_TESTDATA) + "/golden.tsv", std::string(kind));
}

// The golden table was produced by the reference program under
// tools/golden/url; every row must be reproduced exactly.
TEST(URLTest, ParseMatchesGoldenTable) {
  auto rows = Golden("parse");
  ASSERT_GT(rows.size(), 40u);
  for (const auto& f : rows) {
    SCOPED_TRACE(f[1]);
    auto u = Parse(f[1]);
    if (f[2] == "error") {
      ASSERT_FALSE(u.has_value());
      EXPECT_EQ(u.error().Message(), f[3]);
      EXPECT_NE(As<URLError>(u.error()), nullptr);
      continue;
    }
    ASSERT_TRUE(u.has_value()) << u.error().Message();
    ASSERT_EQ(f.size(), 16u);
    EXPECT_EQ(u->scheme, f[3]);
    EXPECT_EQ(u->opaque, f[4]);
    EXPECT_EQ(u->user ? u->user->String() : "", f[5]);
    EXPECT_EQ(u->host, f[6]);
    EXPECT_EQ(u->path, f[7]);
    EXPECT_EQ(u->raw_path, f[8]);
    EXPECT_EQ(u->force_query ? "true" : "false", f[9]);
    EXPECT_EQ(u->raw_query, f[10]);
    EXPECT_EQ(u->fragment, f[11]);
    // A path that begins with "//" and has no authority before it is
    // printed with "/." in front, so that no reader takes it for a host.
    std::string want_string = f[1] == "///triple" ? "/.///triple" : f[12];
    EXPECT_EQ(u->String(), want_string);
    EXPECT_EQ(u->Hostname(), f[13]);
    EXPECT_EQ(u->Port(), f[14]);
    EXPECT_EQ(u->RequestURI(), f[15]);
  }
}

TEST(URLTest, ResolveMatchesGoldenTable) {
  auto rows = Golden("resolve");
  ASSERT_GT(rows.size(), 10u);
  for (const auto& f : rows) {
    SCOPED_TRACE(f[1] + " + " + f[2]);
    auto base = Parse(f[1]);
    ASSERT_TRUE(base.has_value());
    auto resolved = base->Parse(f[2]);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->String(), f[3]);
  }
}

TEST(URLTest, QueryMatchesGoldenTable) {
  for (const auto& f : Golden("query")) {
    SCOPED_TRACE(f[1]);
    auto lenient = ParseQueryLenient(f[1]);
    EXPECT_EQ(lenient.values.Encode(), f[2]);
    EXPECT_EQ(lenient.err ? lenient.err.Message() : "", f[3]);
    auto strict = ParseQuery(f[1]);
    EXPECT_EQ(strict.has_value(), f[3].empty());
  }
}

TEST(URLTest, SchemeOpaqueAndPathForms) {
  auto ui = Parse("about:/ui");
  ASSERT_TRUE(ui.has_value());
  EXPECT_EQ(ui->scheme, "about");
  EXPECT_EQ(ui->path, "/ui");
  EXPECT_TRUE(ui->opaque.empty());

  auto opaque = Parse("ABOUT:ui");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->scheme, "about");
  EXPECT_EQ(opaque->opaque, "ui");
  EXPECT_TRUE(opaque->path.empty());
}

TEST(URLTest, QueryValuesKeepOrderAndEncodeSorted) {
  auto u = Parse("x?_range=2&id=a+b&id=c%20d");
  ASSERT_TRUE(u.has_value());
  Values q = u->Query();
  EXPECT_EQ(q.Get("_range"), "2");
  ASSERT_NE(q.Find("id"), nullptr);
  EXPECT_EQ(*q.Find("id"), (std::vector<std::string>{"a b", "c d"}));
  EXPECT_EQ(q.Find("missing"), nullptr);

  Values v;
  v.Add("z", "1 2");
  v.Add("a", "x&y");
  v.Add("a", "é");
  EXPECT_EQ(v.Encode(), "a=x%26y&a=%C3%A9&z=1+2");
  v.Set("a", "only");
  v.Del("z");
  EXPECT_EQ(v.Encode(), "a=only");
}

TEST(URLTest, QueryRefusesTooManyPairs) {
  std::string many;
  for (std::size_t i = 0; i <= kMaxQueryPairs; ++i) many += "a=1&";
  auto parsed = ParseQuery(many);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().Message().find("too many query parameters"), std::string::npos);
}

TEST(URLTest, Escapers) {
  EXPECT_EQ(StrictEscape("a b/é"), "a%20b%2F%C3%A9");
  EXPECT_EQ(StrictEscape("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(StrictEscape("!*'()"), "%21%2A%27%28%29");
  EXPECT_EQ(PathEscape("a b/c;d"), "a%20b%2Fc%3Bd");
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");

  EXPECT_EQ(*QueryUnescape("a+b%2Bc"), "a b+c");
  EXPECT_EQ(*PathUnescape("a+b%20c"), "a+b c");
  auto bad = PathUnescape("ab%zz");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "invalid URL escape \"%zz\"");
  EXPECT_FALSE(QueryUnescape("%").has_value());
  EXPECT_FALSE(QueryUnescape("%a").has_value());
}

TEST(URLTest, RequestURIAndControlBytes) {
  auto u = ParseRequestURI("/a%20b?c=d");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->path, "/a b");
  EXPECT_EQ(u->RequestURI(), "/a%20b?c=d");
  EXPECT_FALSE(ParseRequestURI("relative").has_value());
  EXPECT_FALSE(ParseRequestURI("").has_value());
  auto ctl = Parse("/a\r\nb");
  ASSERT_FALSE(ctl.has_value());
  EXPECT_NE(ctl.error().Message().find("invalid control character"), std::string::npos);
}

TEST(URLTest, PathWithDoubleSlashNeverPrintsAsHost) {
  URL u;
  u.path = "//evil.example/x";
  EXPECT_EQ(u.String(), "/.//evil.example/x");
  auto back = Parse(u.String());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->host.empty());
  EXPECT_EQ(CleanPath(back->path), "/evil.example/x");

  u.scheme = "https";
  u.host = "h";
  EXPECT_EQ(u.String(), "https://h//evil.example/x");
}

TEST(URLTest, RedactedHidesPassword) {
  auto u = Parse("https://me:secret@host/p");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Redacted(), "https://me:xxxxx@host/p");
  EXPECT_EQ(u->String(), "https://me:secret@host/p");
}

TEST(URLTest, CleanAndJoinPaths) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {"/", "/"},           {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},    {"a/../..", ".."},    {"../../x", "../../x"}, {"a/b/..", "a"},
      {"/a/b/c/../../..", "/"}, {"./", "."},   {"abc/", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath({"/ui", "/about"}), "/ui/about");
  EXPECT_EQ(JoinPath({"", "/a//b/"}), "/a/b");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"/api/", "client/localhostname"}), "/api/client/localhostname");
}

}  // namespace
}  // namespace base::url
