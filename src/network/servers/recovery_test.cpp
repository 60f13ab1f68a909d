/*
 * Runs wrapped handlers against a recorder and compares the status and the captured log lines for
 * a normal return, an exception, and an exception after the response began.
 */
#include "network/servers/recovery.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/http/recorder.h"
#include "base/log.h"

namespace network::servers {
namespace {

// Log lines kept as "LEVEL msg key=value..." texts.
struct Lines {
  std::vector<std::string> got;
  // The handler keeps a pointer to this object, so a Lines must stay where it was built. The level
  // is debug because served requests are logged at that level and would otherwise be dropped.
  base::Logger logger{base::NewTextHandler(
      [this](std::string_view l) -> base::Error {
        got.emplace_back(l);
        return {};
      },
      base::TextHandlerOptions{base::Level::kDebug})};
};

TEST(RecoveryHandler, LogsServedRequestsAndContainsFailures) {
  struct Case {
    std::string name;
    std::string connection;
    bool fail;
    int want_code;
  } cases[] = {
      {"normal", "", false, 200},
      {"failure", "", true, 500},
      {"failure on an upgrade", "Upgrade", true, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines access, error;
    auto h = RecoveryHandler(
        [&](base::http::ResponseWriter& w, base::http::Request&) {
          if (c.fail) throw std::runtime_error("index out of range");
          (void)w.Write("ok");
        },
        access.logger, error.logger);
    auto r = base::http::NewTestRequest("GET", "/assist?x=1");
    ASSERT_TRUE(r);
    if (!c.connection.empty()) r->header.Set("Connection", c.connection);
    base::http::ResponseRecorder w;
    h(w, *r);
    // The recorder's code is 200 until a status is written, which is why the upgrade case wants
    // 200: the wrapper logs the failure but writes nothing.
    EXPECT_EQ(w.code, c.want_code);
    if (c.fail) {
      EXPECT_TRUE(access.got.empty());
      ASSERT_EQ(error.got.size(), 1u);
      EXPECT_NE(error.got[0].find("level=ERROR msg=\"recovery from panic\" url=\"/assist?x=1\" panic=\"index out of range\""),
                std::string::npos)
          << error.got[0];
    } else {
      EXPECT_TRUE(error.got.empty());
      ASSERT_EQ(access.got.size(), 1u);
      // The line is matched up to "time=", as the duration differs from run to run.
      EXPECT_NE(access.got[0].find("level=DEBUG msg=served url=\"/assist?x=1\" addr=192.0.2.1:1234 time="),
                std::string::npos)
          << access.got[0];
    }
  }
}

TEST(RecoveryHandler, AStartedResponseKeepsItsStatus) {
  Lines access, error;
  auto h = RecoveryHandler(
      [](base::http::ResponseWriter& w, base::http::Request&) {
        w.WriteHeader(202);
        // An int matches none of the typed catch clauses, so the log carries the fallback text;
        // the 500 that follows comes too late to replace the 202.
        throw 7;
      },
      access.logger, error.logger);
  auto r = base::http::NewTestRequest("GET", "/x");
  ASSERT_TRUE(r);
  base::http::ResponseRecorder w;
  h(w, *r);
  EXPECT_EQ(w.code, 202);
  ASSERT_EQ(error.got.size(), 1u);
  EXPECT_NE(error.got[0].find("panic=\"unknown exception\""), std::string::npos) << error.got[0];
}

}  // namespace
}  // namespace network::servers
