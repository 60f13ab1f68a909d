/*
 * Drives the connection hook and the request handler without a socket: a lambda stands in for
 * reading the credentials, a recorder takes the response and Kept collects the log lines. The
 * hook's cases check which credentials end up in the context and how often they were read, the
 * handler's cases which peers reach the next handler.
 */
#include "authentication/localpeer/http.h"

#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/client_lines_testing.h"

namespace authentication::localpeer {
namespace {

// The cases of this program look at the lines, not at their bound.
QK_UNBOUNDED_CLIENT_LINES();

CredentialsRef Make(std::string uid, int64_t pid) {
  auto c = std::make_shared<Credentials>();
  c->Uid = std::move(uid);
  c->Gids = {"20"};
  c->Pid = pid;
  return c;
}

// The handler's lambda holds this, so a Kept must stay where it was made; a copy's logger would
// still write into the first one's lines.
struct Kept {
  std::vector<std::string> lines;
  base::Logger logger{base::NewTextHandler(
      [this](std::string_view l) -> base::Error {
        lines.emplace_back(l);
        return {};
      },
      base::TextHandlerOptions{base::Level::kDebug})};
  bool Has(std::string_view text) const {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(WithCredentials, AttachesTheConnectionsCredentialsOnce) {
  Kept log;
  int reads = 0;
  CredentialsRef peer = Make("501", 42);
  auto hook = WithCredentials(
      [&](int fd) -> base::Result<CredentialsRef> {
        // Counts the reads, so that the test can tell a kept identity from one read again.
        ++reads;
        if (fd < 0) return std::unexpected(base::New("expect domain socket"));
        return peer;
      },
      log.logger);

  base::Context got = hook(base::Background(), 7);
  EXPECT_EQ(HasCredentials(got), peer);
  EXPECT_TRUE(log.Has("msg=\"established credentials\" credentials.uid=501 credentials.pid=42"));

  CredentialsRef earlier = Make("0", 1);
  EXPECT_EQ(HasCredentials(hook(ContextWithCredentials(base::Background(), earlier), 7)), earlier);
  EXPECT_TRUE(log.Has("msg=\"previously established credentials\""));
  // Still 1 after two hook calls: the second context already carried uid 0, pid 1, so the
  // descriptor was not read.
  EXPECT_EQ(reads, 1);

  // Descriptor -1 makes the reader fail; the hook still returns a usable context, only without
  // credentials.
  EXPECT_EQ(HasCredentials(hook(base::Background(), -1)), nullptr);
  EXPECT_TRUE(log.Has("level=WARN msg=\"credentials unavailable\" error=\"expect domain socket\""));
}

TEST(RequireCredentials, LetsOnlyTheRequiredPeerThrough) {
  struct Case {
    std::string name;
    CredentialsRef have;
    int want;
  } cases[] = {
      {"same user and process, other groups", Make("501", 42), 200},
      {"other process", Make("501", 43), 401},
      {"other user", Make("502", 42), 401},
      {"no credentials", nullptr, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kept log;
    bool called = false;
    auto h = RequireCredentials(Make("501", 42), log.logger,
                                [&](base::http::ResponseWriter&, base::http::Request&) { called = true; });
    auto r = base::http::NewTestRequest("GET", "/fullscreen");
    ASSERT_TRUE(r);
    // Without credentials the request goes in with the context it was made with, which takes the
    // handler through its null path.
    base::http::Request req = c.have ? r->WithContext(ContextWithCredentials(base::Background(), c.have)) : *r;
    base::http::ResponseRecorder w;
    h(w, req);
    EXPECT_EQ(w.code, c.want);
    // The next handler must run for 200 and must not run for 401, so a refusal that still passed
    // the request on would fail here.
    EXPECT_EQ(called, c.want == 200);
    if (c.want == 401) {
      EXPECT_EQ(w.body, "Unauthorized\n");
      EXPECT_TRUE(log.Has("level=WARN msg=\"unauthorised request\""));
    }
  }
}

}  // namespace
}  // namespace authentication::localpeer
