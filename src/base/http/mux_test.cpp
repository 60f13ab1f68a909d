/*
 * Drives the multiplexer, middleware chaining, redirects and prefix stripping with in-memory
 * requests, without opening a socket. The fixture registers eight patterns before a test body
 * runs, and its handlers echo their own name plus path values, so a response body shows both which
 * pattern won and what the wildcards captured. Routed requests go through Record and so show the
 * final response, with Content-Length and with the body dropped for HEAD. The chain and redirect
 * tests call their handler code directly on a ResponseRecorder, which keeps the header as the
 * handler left it.
 */
#include <gtest/gtest.h>

#include "base/http/http.h"
#include "base/http/recorder.h"

namespace base::http {
namespace {

// A handler that answers with its own name and the path values it sees.
Handler Named(std::string name, std::vector<std::string> keys = {}) {
  // Name and keys are captured by copy because the handler outlives this call. Keys print in the
  // order given, and one the pattern did not fill prints as "id=" with nothing after it.
  return [name, keys](ResponseWriter& w, Request& r) {
    std::string out = name;
    for (const auto& k : keys) out += " " + k + "=" + r.PathValue(k);
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(out);
  };
}

class MuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Handle returns an error that tests true on failure, so a pattern refused here stops the test
    // before its body runs.
    ASSERT_FALSE(mux.Handle("GET /uii/{uii...}", Named("uii", {"uii"})));
    ASSERT_FALSE(mux.Handle("GET /uii/special", Named("special")));
    // Without a method this takes what the POST pattern below does not: PUT /items/7 lands here,
    // POST /items/7 goes to post-item.
    ASSERT_FALSE(mux.Handle("/items/{id}", Named("item", {"id"})));
    ASSERT_FALSE(mux.Handle("POST /items/{id}", Named("post-item", {"id"})));
    ASSERT_FALSE(mux.Handle("/static/", Named("static")));
    // {$} limits the pattern to the path "/" itself. A bare "GET /" would cover the whole tree and
    // turn the expected 404s into 200s.
    ASSERT_FALSE(mux.Handle("GET /{$}", Named("root")));
    ASSERT_FALSE(mux.Handle("POST /api/scheduler/setenabled", Named("setenabled")));
    ASSERT_FALSE(mux.Handle("GET /api/client/localhostname", Named("hostname")));
  }

  Recorded Serve(std::string_view method, std::string_view target) {
    auto r = NewTestRequest(method, target);
    EXPECT_TRUE(r.has_value());
    // A bad target yields a Recorded with code 0, so the caller's status check fails too instead
    // of an empty result being dereferenced.
    if (!r) return {};
    return Record(mux.AsHandler(), *r);
  }

  // GoogleTest builds a new fixture for each test, so patterns added in one test are not seen by
  // another.
  ServeMux mux;
};

TEST_F(MuxTest, MostSpecificPatternWinsAndFillsWildcards) {
  struct Case {
    // Values arrive decoded: %2F does not split a segment during matching but shows up as a slash
    // in the value. A trailing {uii...} also accepts an empty rest.
    std::string method, target, body;
  } cases[] = {
      {"GET", "/uii/a/b%2Fc/d", "uii uii=a/b/c/d"},
      {"GET", "/uii/special", "special"},
      {"GET", "/uii/", "uii uii="},
      {"GET", "/items/a%20b", "item id=a b"},
      {"PUT", "/items/7", "item id=7"},
      {"POST", "/items/7", "post-item id=7"},
      {"GET", "/static/css/site.css", "static"},
      {"GET", "/static/", "static"},
      {"GET", "/", "root"},
  };
  for (const auto& c : cases) {
    auto rec = Serve(c.method, c.target);
    EXPECT_EQ(rec.code, 200) << c.method << " " << c.target;
    EXPECT_EQ(rec.body, c.body) << c.method << " " << c.target;
  }
}

TEST_F(MuxTest, RecorderShowsExactStatusHeadersAndBody) {
  auto rec = Serve("GET", "/items/42");
  EXPECT_EQ(rec.code, 200);
  // "item id=42" is 10 bytes long, and the length is filled in by the serving code, not by the
  // handler.
  EXPECT_EQ(rec.header, (Header{{"Content-Type", "text/plain"}, {"Content-Length", "10"}}));
  EXPECT_EQ(rec.body, "item id=42");
}

TEST_F(MuxTest, HeadOnGetRouteHasNoBody) {
  auto rec = Serve("HEAD", "/api/client/localhostname");
  EXPECT_EQ(rec.code, 200);
  EXPECT_EQ(rec.body, "");
  // The length is that of the body GET would send, "hostname" with 8 bytes, though none is sent.
  EXPECT_EQ(rec.header.Get("Content-Length"), "8");
  EXPECT_EQ(rec.header.Get("Content-Type"), "text/plain");
}

TEST_F(MuxTest, WrongMethodIs405WithAllow) {
  auto rec = Serve("DELETE", "/api/client/localhostname");
  EXPECT_EQ(rec.code, 405);
  // HEAD is listed because a GET pattern answers it as well.
  EXPECT_EQ(rec.header.Get("Allow"), "GET, HEAD");
  EXPECT_EQ(rec.body, "Method Not Allowed\n");
  EXPECT_EQ(rec.header.Get("X-Content-Type-Options"), "nosniff");

  rec = Serve("GET", "/api/scheduler/setenabled");
  EXPECT_EQ(rec.code, 405);
  EXPECT_EQ(rec.header.Get("Allow"), "POST");
}

TEST_F(MuxTest, UnknownPathIs404) {
  // "/items/1/2" misses because {id} covers exactly one segment.
  for (const char* target : {"/nothing", "/api/client/local-host-name", "/items/1/2", "/uii"}) {
    auto rec = Serve("GET", target);
    if (std::string_view(target) == "/uii") {
      // Only the subtree exists: redirected to it.
      EXPECT_EQ(rec.code, 301);
      EXPECT_EQ(rec.header.Get("Location"), "/uii/");
      continue;
    }
    EXPECT_EQ(rec.code, 404) << target;
    EXPECT_EQ(rec.body, "404 page not found\n") << target;
    EXPECT_EQ(rec.header.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(MuxTest, UncleanPathsAreRedirected) {
  // ".." removes "static", leaving /items/3, and the query survives the redirect.
  auto rec = Serve("GET", "/static/../items/3?x=1");
  EXPECT_EQ(rec.code, 301);
  EXPECT_EQ(rec.header.Get("Location"), "/items/3?x=1");
  rec = Serve("GET", "//items/3");
  EXPECT_EQ(rec.code, 301);
  EXPECT_EQ(rec.header.Get("Location"), "/items/3");
}

TEST_F(MuxTest, ConflictsAndBadPatternsAreRefused) {
  EXPECT_TRUE(mux.Handle("GET /uii/{uii...}", Named("again")));     // same pattern
  EXPECT_TRUE(mux.Handle("/items/{other}", Named("same shape")));    // equivalent
  // GET /items/x would match both patterns, while each also matches requests the other does not,
  // so neither is more specific.
  EXPECT_TRUE(mux.Handle("GET /{a}/x", Named("a")));                 // overlaps /items/{id}
  // In turn: a rest wildcard before the end, a repeated name, a wildcard filling part of a
  // segment, no path, and a method with a character that is not allowed.
  EXPECT_TRUE(mux.Handle("/a/{x...}/b", Named("bad")));
  EXPECT_TRUE(mux.Handle("/a/{x}/{x}", Named("bad")));
  EXPECT_TRUE(mux.Handle("/a/b{x}", Named("bad")));
  EXPECT_TRUE(mux.Handle("no-slash", Named("bad")));
  EXPECT_TRUE(mux.Handle("G(T /a", Named("bad")));
  // The extra segment keeps this apart from /items/{id}, so it is accepted.
  EXPECT_FALSE(mux.Handle("GET /items/{id}/history", Named("history", {"id"})));

  auto err = mux.Handle("/items/{other}", Named("x"));
  EXPECT_EQ(err.Message(),
            "pattern \"/items/{other}\" conflicts with pattern \"/items/{id}\": they match the same requests");
}

TEST_F(MuxTest, HandlerForReportsPattern) {
  auto r = NewTestRequest("HEAD", "/uii/x");
  ASSERT_TRUE(r.has_value());
  // The pattern comes back as registered, with its GET, even though the request is a HEAD.
  auto [h, pattern] = mux.HandlerFor(*r);
  EXPECT_TRUE(h);
  EXPECT_EQ(pattern, "GET /uii/{uii...}");
}

TEST(ChainTest, FirstMiddlewareRunsOutermost) {
  std::string trace;
  // The trace is shared by reference and must outlive the handlers, whereas name is a parameter
  // and has to be copied into them.
  auto mw = [&trace](std::string name) -> Middleware {
    return [&trace, name](Handler next) -> Handler {
      return [&trace, name, next](ResponseWriter& w, Request& r) {
        trace += name + "(";
        next(w, r);
        trace += ")";
      };
    };
  };
  // The first entry wraps the second, which wraps the handler, so "a" opens first and closes last.
  Handler h = Chain([&trace](ResponseWriter&, Request&) { trace += "h"; }, {mw("a"), mw("b")});
  auto r = NewTestRequest("GET", "/");
  ASSERT_TRUE(r.has_value());
  ResponseRecorder rec;
  h(rec, *r);
  EXPECT_EQ(trace, "a(b(h))");
}

TEST(RedirectTest, RelativeTargetsAndBody) {
  auto r = NewTestRequest("GET", "/a/b/c");
  ASSERT_TRUE(r.has_value());
  ResponseRecorder rec;
  // Relative to /a/b/c the base directory is /a/b/, and ".." leads to /a/, giving /a/d. Location
  // keeps the angle brackets, while the HTML body escapes them.
  Redirect(rec, *r, "../d?x=<1>", kStatusFound);
  EXPECT_EQ(rec.code, 302);
  EXPECT_EQ(rec.sent_header.Get("Location"), "/a/d?x=<1>");
  EXPECT_EQ(rec.body, "<a href=\"/a/d?x=&lt;1&gt;\">Found</a>.\n\n");

  auto post = NewTestRequest("POST", "/a/");
  ASSERT_TRUE(post.has_value());
  ResponseRecorder rec2;
  // The two UTF-8 bytes of é are percent-encoded in Location, and a POST gets no HTML body.
  Redirect(rec2, *post, "https://example.org/é", kStatusSeeOther);
  EXPECT_EQ(rec2.sent_header.Get("Location"), "https://example.org/%C3%A9");
  EXPECT_EQ(rec2.body, "");
}

TEST(StripPrefixTest, ServesRestOr404) {
  Handler h = StripPrefix("/ui", [](ResponseWriter& w, Request& r) { (void)w.Write(r.url.path); });
  auto r = NewTestRequest("GET", "/ui/about");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Record(h, *r).body, "/about");
  auto other = NewTestRequest("GET", "/api/x");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(Record(h, *other).code, 404);
}

}  // namespace
}  // namespace base::http
