#include "api/http.h"

#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "common/specification/runtime/web/web_interface.h"

namespace api {
namespace {

namespace rt = ::common::specification::runtime;
namespace http = ::base::http;

// A route whose API handler answers with its tag and writes one log line.
rt::web::Route route(std::string name, std::string tag) {
  rt::web::Route r;
  r.Name = name;
  r.Patterns = {"/" + name};
  r.Methods = std::vector<std::string>{"GET", "POST"};
  r.APIHandler = [tag](http::ResponseWriter& w, http::Request& req, const rt::LineLoggerPtr& log) {
    rt::Printf(log, "%s %s\n", tag, req.method);
    (void)w.Write(tag);
  };
  return r;
}

struct Mounted {
  std::vector<std::string> patterns;
  http::ServeMux mux;
  std::vector<std::string> lines;
  std::shared_ptr<base::FakeClock> clock =
      std::make_shared<base::FakeClock>(base::Date(2026, base::Month::kMarch, 1, 0, 0, 0, 0, base::UTC()),
                                        base::FakeClock::Options{.monotonic = true});
  // As many lines a second as the tests of what a line holds write.
  int perSecond = 100;
  std::unique_ptr<base::ClientLines> limit;

  base::Error mount(const rt::web::Router& router, std::string_view prefix, base::Level level) {
    base::TextHandlerOptions options;
    options.level = level;
    base::Logger logger(base::NewTextHandler(
        [this](std::string_view line) -> base::Error {
          lines.emplace_back(line);
          return {};
        },
        options));
    limit = std::make_unique<base::ClientLines>(base::ClientLines::Options{.perSecond = perSecond, .clock = clock});
    return Mount(
        router, prefix, logger.WithGroup("localapirequest"),
        [this](std::string_view pattern, http::Handler h) {
          patterns.emplace_back(pattern);
          EXPECT_FALSE(mux.Handle(pattern, std::move(h))) << pattern;
        },
        limit.get());
  }
  http::Recorded serve(std::string_view method, std::string_view path, std::string principal = "") {
    http::Request r = http::NewTestRequest(method, path).value();
    if (!principal.empty()) r = r.WithContext(http::WithPrincipal(r.Context(), principal));
    return http::Record(mux.AsHandler(), r);
  }
};

TEST(MountTest, OnePatternPerMethodInTableOrder) {
  rt::web::WebInterface table;
  table.AppendRoute({route("client.localhostname", "host"), route("log.setfilterlevel", "level")});
  Mounted m;
  ASSERT_FALSE(m.mount(table, "/api/", base::Level::kDebug));
  EXPECT_EQ(m.patterns, (std::vector<std::string>{"GET /api/client/localhostname", "POST /api/client/localhostname",
                                                  "GET /api/log/setfilterlevel", "POST /api/log/setfilterlevel"}));

  // GET, HEAD and POST all reach the API handler; its lines are information
  // records of the mount's logger group, without their line ends.
  EXPECT_EQ(m.serve("POST", "/api/log/setfilterlevel").body, "level");
  EXPECT_EQ(m.serve("GET", "/api/client/localhostname").body, "host");
  http::Recorded head = m.serve("HEAD", "/api/client/localhostname");
  EXPECT_EQ(head.code, 200);
  EXPECT_EQ(head.body, "");
  ASSERT_EQ(m.lines.size(), 3u);
  EXPECT_NE(m.lines[0].find("level=INFO msg=\"level POST\""), std::string::npos) << m.lines[0];
  EXPECT_NE(m.lines[2].find("msg=\"host HEAD\""), std::string::npos) << m.lines[2];
  EXPECT_EQ(m.lines[0].find('\n'), m.lines[0].size() - 1);

  // Only the dotted name is served: the HTML side's hyphenated paths and
  // other methods are the multiplexer's 404 and 405.
  EXPECT_EQ(m.serve("GET", "/api/client/local-host-name").code, 404);
  EXPECT_EQ(m.serve("PUT", "/api/client/localhostname").code, 405);
}

TEST(MountTest, RoutesAreCopiedAtMount) {
  rt::web::WebInterface table;
  table.AppendRoute(route("keepalive.ping", "old"));
  Mounted m;
  ASSERT_FALSE(m.mount(table, "/api/", base::Level::kWarn));
  ASSERT_FALSE(table.ReplaceRoute(route("keepalive.ping", "new")));
  EXPECT_EQ(m.serve("GET", "/api/keepalive/ping").body, "old");
  // Above information, the handler's lines produce nothing.
  EXPECT_TRUE(m.lines.empty());
}

// A line may quote what a client sent (a body's value that failed to
// decode): it reaches the log cut.
TEST(MountTest, LongLinesAreCut) {
  rt::web::WebInterface table;
  table.AppendRoute(route("log.setfilterlevel", std::string(5000, 'x')));
  Mounted m;
  ASSERT_FALSE(m.mount(table, "/api/", base::Level::kInfo));
  m.serve("POST", "/api/log/setfilterlevel");
  ASSERT_EQ(m.lines.size(), 1u);
  EXPECT_NE(m.lines[0].find("...(cut from 5005 bytes)"), std::string::npos) << m.lines[0];
  EXPECT_LT(m.lines[0].size(), 1200u);
}

// A client decides how many lines its requests cause: each principal's
// lines pass at two a second, and one line counts those left out.
TEST(MountTest, LinesAreCountedPerPrincipal) {
  rt::web::WebInterface table;
  table.AppendRoute(route("scheduler.setenabled", "refused"));
  Mounted m;
  m.perSecond = 2;
  ASSERT_FALSE(m.mount(table, "/api/", base::Level::kInfo));
  for (int i = 0; i < 10; ++i) m.serve("POST", "/api/scheduler/setenabled");
  // The lines of a user who is not the flood's pass beside it.
  m.serve("POST", "/api/scheduler/setenabled", "uid 501");
  ASSERT_EQ(m.lines.size(), 3u) << testing::PrintToString(m.lines);
  m.clock->Advance(base::Second);
  ASSERT_EQ(m.lines.size(), 4u) << testing::PrintToString(m.lines);
  EXPECT_NE(m.lines[3].find("level=INFO msg=\"client lines left out\" localapirequest.principal=anonymous "
                            "localapirequest.lines=8"),
            std::string::npos)
      << m.lines[3];
  // Every request was served.
  EXPECT_EQ(m.serve("POST", "/api/scheduler/setenabled").body, "refused");
}

TEST(MountTest, EmptyTableMountsNothing) {
  rt::web::WebInterface table;
  Mounted m;
  EXPECT_FALSE(m.mount(table, "/api/", base::Level::kDebug));
  EXPECT_TRUE(m.patterns.empty());
}

TEST(PatternFromRequestTest, DotsBecomeSlashesAndThePathIsCleaned) {
  struct Case {
    std::string prefix, name, want;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/", "client.localhostname", "/api/client/localhostname"},
           {"/api/", "softwareupdate.setautomatic", "/api/softwareupdate/setautomatic"},
           {"/api", "client.localhostname", "/api/client/localhostname"},
           {"/api/", "a.b.c", "/api/a/b/c"},
           {"/api//", "x..y", "/api/x/y"},
           {"/api/v1/../", "keepalive.ping", "/api/keepalive/ping"},
       }) {
    EXPECT_EQ(patternFromRequest(c.prefix, c.name), c.want) << c.prefix << " " << c.name;
  }
}

}  // namespace
}  // namespace api
