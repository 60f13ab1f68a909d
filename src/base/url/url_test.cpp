#include "base/url/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "base/golden_testing.h"
#include "base/hex.h"
#include "base/testdata_testing.h"

namespace base::url {
namespace {

std::vector<std::vector<std::string>> Golden(std::string_view kind) {
  return base::golden::RowsOfKind(std::string(base::testdata::kFolder) + "/golden.tsv", std::string(kind));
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

// Every byte through every escaping mode, both ways, as the reference
// program under tools/golden/urlescape wrote them.
TEST(URLTest, EscapingMatchesGoldenTable) {
  auto rows = base::golden::ReadTable(std::string(base::testdata::kFolder) + "/escape.tsv");
  ASSERT_EQ(rows.size(), 256u * 7 + 256u * 8 * 2);
  auto escaped = [](const std::string& mode, const std::string& b) -> std::string {
    URL u;
    if (mode == "path") {
      u.path = "x" + b;
      return u.EscapedPath();
    }
    if (mode == "segment") return PathEscape(b);
    if (mode == "query") return QueryEscape(b);
    if (mode == "host") {
      u.host = "x" + b;
      return u.String().substr(2);
    }
    if (mode == "fragment") {
      u.fragment = b;
      return u.EscapedFragment();
    }
    if (mode == "user") return User(b).String();
    return UserPassword("u", b).String();
  };
  auto parsed = [](std::string_view prefix, std::string_view in, std::string_view suffix,
                   auto field) -> Result<std::string> {
    auto u = Parse(std::string(prefix) + std::string(in) + std::string(suffix));
    if (!u) return std::unexpected(u.error());
    return field(*u);
  };
  auto unescaped = [&](const std::string& mode, const std::string& in) -> Result<std::string> {
    if (mode == "path") return parsed("/", in, "", [](const URL& u) { return u.path; });
    if (mode == "segment") return PathUnescape(in);
    if (mode == "query") return QueryUnescape(in);
    if (mode == "host") return parsed("//x", in, "", [](const URL& u) { return u.host; });
    if (mode == "zone") return parsed("//[::1%25x", in, "]", [](const URL& u) { return u.host; });
    if (mode == "fragment") return parsed("/#", in, "", [](const URL& u) { return u.fragment; });
    if (mode == "user") return parsed("//", in, "@h", [](const URL& u) { return u.user ? u.user->username : ""; });
    return parsed("//u:", in, "@h", [](const URL& u) { return u.user ? u.user->password : ""; });
  };
  for (const auto& f : rows) {
    SCOPED_TRACE(f[0] + " " + f[1] + " " + f[2] + (f.size() > 4 ? " " + f[3] : ""));
    const std::string b(1, static_cast<char>(std::stoi(f[2], nullptr, 16)));
    if (f[0] == "escape") {
      ASSERT_EQ(f.size(), 4u);
      EXPECT_EQ(escaped(f[1], b), f[3]);
      continue;
    }
    ASSERT_EQ(f.size(), 5u);
    std::string in = b;
    if (f[3] == "escaped") {
      in = "%" + f[2];
      std::transform(in.begin(), in.end(), in.begin(), [](unsigned char c) { return std::toupper(c); });
    }
    auto got = unescaped(f[1], in);
    const std::string outcome = got ? "ok " + HexEncode(*got) : "err " + got.error().Message();
    // A zone may carry a non-ASCII byte escaped, as a host name may: that
    // is how String writes such a zone, and it must read back (the
    // reference refuses it, so its own output does not parse).
    if (f[1] == "zone" && f[3] == "escaped" && b[0] & 0x80) {
      EXPECT_EQ(outcome, "ok " + HexEncode("[::1%x" + b + "]"));
      continue;
    }
    EXPECT_EQ(outcome, f[4]);
  }
}

// What String prints parses again to the same URL, zones included.
TEST(URLTest, ZonesPrintAndParseAlike) {
  for (std::string_view in : {"//[::1%25\xc3\xa9]", "//[::1%25%C3%A9]", "http://[fe80::1%25en0]:8080/",
                              "//[::1%25a%20b]", "//[::1%25%41]", "//[::1%25%2541]", "//[::1%25~x]"}) {
    SCOPED_TRACE(in);
    auto u = Parse(in);
    ASSERT_TRUE(u.has_value()) << u.error().Message();
    auto again = Parse(u->String());
    ASSERT_TRUE(again.has_value()) << u->String() << ": " << again.error().Message();
    EXPECT_EQ(again->host, u->host);
    EXPECT_EQ(again->String(), u->String());
  }
  EXPECT_EQ(Parse("//[::1%25\xc3\xa9]")->String(), "//[::1%25%C3%A9]");
  EXPECT_EQ(Parse("//[::1%25%C3%A9]")->host, "[::1%\xc3\xa9]");
  // Escapes of ASCII bytes that a host may not hold stay refused.
  EXPECT_EQ(Parse("//[::1%25%2F]").error().Message(), R"(parse "//[::1%25%2F]": invalid URL escape "%2F")");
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
  EXPECT_EQ(parsed.error().Message(), "too many query parameters (more than 10000)");
  EXPECT_TRUE(base::Is(parsed.error(), ErrTooManyQueryPairs));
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
