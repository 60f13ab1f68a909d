/*
 * Runs the fetcher against a local HTTPS server and checks what it delivers, logs and refuses. The
 * fixture serves a document, redirect chains, oversized bodies and answers that never finish, and
 * Run takes one fetch through start, notification and collection. The fetcher gets its limits when
 * it is made, so a test that changes them has to call Remake before the next fetch.
 */
#include "sources/fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io/io.h"
#include "broadcast/looped_testing.h"
#include "internal/log_testing.h"
#include "sources/https_server_testing.h"

namespace sources {
namespace {

using ::testing::HasSubstr;
using testing::HTTPSServer;
using testing::TLSStream;

constexpr std::string_view kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><dict><key>name</key><string>from the source</string></dict></array></plist>)";

class FetchTest : public ::testing::Test {
 protected:
  FetchTest() {
    server.Handle("/events", [](HTTPSServer&, TLSStream& s) {
      HTTPSServer::Respond(s, 200, std::string(kDocument), {"Content-Type: application/x-plist"});
    });
    // "/redirect/N" takes N+1 redirects to the document.
    for (int n = 0; n <= 10; ++n) {
      // "/redirect/0" leads to the document, so "/redirect/9" takes ten redirects, just within the
      // limit, and "/redirect/10" takes eleven.
      std::string next = n == 0 ? "/events" : "/redirect/" + std::to_string(n - 1);
      server.Handle("/redirect/" + std::to_string(n), [next](HTTPSServer& srv, TLSStream& s) {
        HTTPSServer::Respond(s, 302, "", {"Location: " + srv.URL(next)});
      });
    }
    server.Handle("/tohttp", [](HTTPSServer& srv, TLSStream& s) {
      std::string url = srv.URL("/events");
      // Dropping the five characters of "https" leaves "://" and the rest, which turns the address
      // into plain http.
      HTTPSServer::Respond(s, 302, "", {"Location: http" + url.substr(5)});
    });
    // One byte over the cap of 1024 set below.
    server.Handle("/big", [](HTTPSServer&, TLSStream& s) { HTTPSServer::Respond(s, 200, std::string(1025, 'x')); });
    server.Handle("/bigchunked", [](HTTPSServer&, TLSStream& s) {
      // 600 is 258 in hex, the size line of each chunk. The first chunk fits and the second makes
      // 1200, and as no length is declared, the excess shows only while the body is read.
      std::string chunk(600, 'x');
      HTTPSServer::Respond(s, 200, "258\r\n" + chunk + "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n",
                           {"Transfer-Encoding: chunked"});
    });
    server.Handle("/silent", [](HTTPSServer& srv, TLSStream&) { srv.Hold(); });
    // Promises 100 bytes, sends 3 and then goes quiet, so the fetch is stuck in the body and not
    // in the headers.
    server.Handle("/stall", [](HTTPSServer& srv, TLSStream& s) {
      boost::system::error_code ec;
      testing::asio::write(s, testing::asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc")),
                           ec);
      srv.Hold();
    });
    // Lets the fetcher accept the test server's certificate; set before Remake, which hands the
    // limits over.
    limits.caFile = server.CAFile();
    limits.maxBytes = 1024;
    Remake();
  }
  // A new fetcher with the limits as they are now.
  void Remake() {
    fetch = std::make_unique<Fetch>(looped.controller(), lines.Logger(), "tarnwick-test/1", limits);
    // The broadcaster is the fetcher's own address, so each new fetcher needs to be observed
    // afresh.
    looped.OnLoop([&] { looped.Observe(fetch->Broadcaster()); });
  }
  // Ends the tasks while the controller and the log they use still exist.
  ~FetchTest() override { fetch.reset(); }

  // Fetches url to its end and collects the outcome.
  Finished Run(const std::string& url) {
    // Counted before the start, because the notification may arrive before FetchWithURL has
    // returned.
    size_t before = looped.Got().size();
    auto id = fetch->FetchWithURL(url);
    EXPECT_TRUE(id.has_value()) << id.error().Message();
    if (!id) return {};
    EXPECT_TRUE(looped.Await(before + 1));
    // After a failed wait, back() could be called on an empty list or give an earlier fetch's
    // notification.
    if (looped.Got().size() <= before) return {};
    auto posted = looped.Got().back();
    EXPECT_EQ(posted.name, "fetch.didfinish");
    const auto* got = posted.info.Get<std::string>("fetch.uuid");
    EXPECT_TRUE(got != nullptr && *got == *id);
    return fetch->DataWithFinishedID(*id);
  }

  HTTPSServer server;
  internal::testing::Lines lines;
  broadcast::testing::Looped looped;
  Limits limits;
  std::unique_ptr<Fetch> fetch;
};

TEST_F(FetchTest, FetchesTheDocument) {
  Finished got = Run(server.URL("/events"));
  ASSERT_FALSE(got.err) << got.err.Message();
  ASSERT_TRUE(got.data);
  EXPECT_EQ(*base::io::ReadAll(*got.data), kDocument);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].accept, "application/x-plist, application/xml, text/xml");
  EXPECT_EQ(requests[0].userAgent, "tarnwick-test/1");

  // IDs count up; an outcome is collected once.
  got = Run(server.URL("/redirect/9"));  // ten redirects are followed
  ASSERT_FALSE(got.err) << got.err.Message();
  ASSERT_EQ(looped.Got().size(), 2u);
  EXPECT_EQ(*looped.Got()[1].info.Get<std::string>("fetch.uuid"), "2");
  // Run has already collected "2", so the table no longer holds it, and that shows as neither data
  // nor error.
  Finished again = fetch->DataWithFinishedID("2");
  EXPECT_FALSE(again.data);
  EXPECT_FALSE(again.err);
}

TEST_F(FetchTest, FailuresEndTheFetch) {
  struct {
    std::string target;
    std::string want;  // part of the failure's message
    bool logged;       // a failure of the exchange, logged as "get"
  } cases[] = {
      {"/missing", "Not Found", false},
      {"/tohttp", ": require https on redirection", true},
      {"/redirect/10", ": stopped after 10 redirects", true},
      {"/big", "response body larger than 1024 bytes", true},
      {"/bigchunked", "response body larger than 1024 bytes", true},
  };
  for (const auto& c : cases) {
    // The log lines of earlier cases stay, so each case compares with the count before it.
    size_t logged = lines.With("msg=get").size();
    Finished got = Run(server.URL(c.target));
    EXPECT_FALSE(got.data) << c.target;
    EXPECT_THAT(got.err.Message(), HasSubstr(c.want)) << c.target;
    EXPECT_EQ(lines.With("msg=get").size(), logged + (c.logged ? 1 : 0)) << c.target;
  }
  // A status failure has just the status text as its message, without the "Get" and address that
  // failures of the exchange carry.
  EXPECT_EQ(Run(server.URL("/missing")).err.Message(), "Not Found");
}

TEST_F(FetchTest, OnlyHTTPSWithATrustedCertificate) {
  for (std::string url : {"http" + server.URL("/events").substr(5), std::string("ftp://127.0.0.1/x")}) {
    auto id = fetch->FetchWithURL(url);
    ASSERT_FALSE(id.has_value()) << url;
    EXPECT_THAT(id.error().Message(), HasSubstr("unsupported protocol scheme")) << url;
  }
  EXPECT_FALSE(fetch->FetchWithURL("https://[::1"));  // unparsable
  // These URLs are refused within the call, before a task starts, so there is no late notification
  // to wait for.
  EXPECT_TRUE(looped.Got().empty());

  // The system's authorities do not know the test CA.
  limits.caFile.clear();
  Remake();
  Finished got = Run(server.URL("/events"));
  EXPECT_FALSE(got.data);
  EXPECT_TRUE(got.err);
}

// The body is read on the request's task: a server that stalls mid-body
// holds up nobody, and its fetch ends at the time-out, as does a silent
// server's.
TEST_F(FetchTest, SilentAndStallingServersTimeOut) {
  limits.totalTimeout = base::Second;
  Remake();
  Finished silent = Run(server.URL("/silent"));
  EXPECT_FALSE(silent.data);
  // This is libcurl's wording; the fetcher's own "timeout awaiting response" appears only when the
  // time is used up before a hop starts.
  EXPECT_THAT(silent.err.Message(), HasSubstr("timed out"));
  // Makes the Await(1) below count the second fetch alone.
  looped.Clear();

  // Started without Run, which would wait for the end, because the loop has to be tried while the
  // fetch is stuck.
  auto id = fetch->FetchWithURL(server.URL("/stall"));
  ASSERT_TRUE(id.has_value());
  // The silent request was the first, so a count of two means that the stalling one has reached
  // the server.
  ASSERT_TRUE(broadcast::testing::Eventually([&] { return server.Requests().size() == 2; }));
  bool ran = false;
  // ran is a plain bool read on the next line, so this relies on OnLoop returning only after the
  // function has run.
  looped.OnLoop([&] { ran = true; });
  EXPECT_TRUE(ran);
  ASSERT_TRUE(looped.Await(1));
  Finished got = fetch->DataWithFinishedID(*id);
  EXPECT_FALSE(got.data);
  EXPECT_THAT(got.err.Message(), HasSubstr("timed out"));
}

}  // namespace
}  // namespace sources
