// The tool over the framed protocol, against a scripted daemon: requests
// and replies, statuses, authentication, connection schemes, and (in a
// network namespace of their own) daemons found by DNS service discovery.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/io/io.h"
#include "base/log.h"
#include "cmd/tool.h"
#include "cmd/tool/net/qk/client.h"
#include "cmd/tool/net/qk/qk_testing.h"
#include "cmd/tool_internal.h"
#include "common/discovery/zeroconf/zeroconf.h"

namespace cmd::framedtest {
namespace {

using ::testing::HasSubstr;
using tool::net::qk::Message;
using tool::net::qk::testing::Dict;
using tool::net::qk::testing::List;
using tool::net::qk::testing::Reply;
using tool::net::qk::testing::RequestName;
using tool::net::qk::testing::ScriptedServer;
namespace qk = tool::net::qk;

// A reply that carries a status and no value. The parameter is signed because the script answers
// with negative codes such as -404 and -500.
Dict status(int64_t s) { return Dict{{"status", s}}; }
// A success: status zero with the value under "response", the key that status() leaves out.
Dict ok(base::reflect::Any v) { return Dict{{"status", uint64_t{0}}, {"response", std::move(v)}}; }

// What one run leaves behind: the error, false on success, and the text on standard output.
// Standard error is not kept, so messages have to be looked for in the log.
struct ToolRun {
  base::Error err;
  std::string out;
};

// A daemon answering "build.version", "authenticator.*" with a PAM
// conversation that wants a login and a password, and whatever the test
// scripts for other names.
class FramedTool : public ::testing::Test {
 protected:
  // Each test works in a directory of its own, so sockets, netrc files and the authority's
  // certificate of two tests cannot collide.
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qk-tool-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    caFile_ = dir_ + "/ca.pem";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before a run of the tool reads it.
    std::ofstream(caFile_) << ca_.pem;
  }
  // The standard log into log_ (a run without -verbose discards it).
  void capture() {
    // The sink holds a pointer to this fixture, so TearDown has to replace it before the fixture
    // goes. Lines are appended and nothing clears them: log_ covers all the runs of a test.
    base::SetLogOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_ += line;
      return base::Error();
    });
  }
  void TearDown() override {
    // The sink and the timeouts are global. Left as they are, a later test would log through a
    // dead fixture or inherit a request limit of 200 milliseconds.
    base::SetLogOutput(base::StderrWriter());
    ToolTimeouts.Set(ToolLimits{});
    std::filesystem::remove_all(dir_);
  }

  // Answers by the request's name. A reply carries the ID of the request it answers;
  // authentication adds requests in the other direction, from the daemon to the tool, with the IDs
  // 7 and 8.
  ScriptedServer::Out answer(const Message& m) {
    std::string name = RequestName(m);
    if (name == "build.version") {
      std::lock_guard lock(mu_);
      // The queued statuses are used up one for each request, front first. With {-500, 0} the
      // first build.version is refused and the second gets the version, since a zero taken from
      // the queue and an empty queue both fall through to the success below.
      if (!versionStatuses_.empty()) {
        int64_t s = versionStatuses_.front();
        versionStatuses_.erase(versionStatuses_.begin());
        if (s != 0) return {{Reply(m.ID, status(s))}};
      }
      return {{Reply(m.ID, ok(std::string("1.2.3")))}};
    }
    if (name == "build.revision") return {{Reply(m.ID, status(0))}};  // no response value
    if (name == "authenticator.methods") return {{Reply(m.ID, ok(List{std::string("PAM")}))}};
    if (name == "authenticator.authenticate") {
      Dict login{{"type", uint64_t{1}}, {"message", std::string("login:")}};
      Dict password{{"type", uint64_t{1}}, {"message", std::string("Password:")}, {"echo", false}};
      // Two messages for one request: the acknowledgement, then the daemon's own question, which
      // asks for login and password together.
      return {{Reply(m.ID, status(0)),
               qk::testing::PeerRequest(
                   7, Dict{{"request", std::string("authenticator.converse")},
                           {"parameters", Dict{{"items", List{login, password}}}}})}};
    }
    // The tool's answers arrive as the parameters of this request and are kept as printed text, so
    // that a test can compare a whole conversation with one string. The question sent back has no
    // items: nothing is left to ask, and the tool sends no further converse request.
    if (name == "authenticator.converse") {
      std::lock_guard lock(mu_);
      answers_.push_back(base::Sprintf("%v", m.Contents.As<Dict>()->at("parameters")));
      return {{Reply(m.ID, status(0)),
               qk::testing::PeerRequest(8, Dict{{"request", std::string("authenticator.converse")},
                                                {"parameters", Dict{{"items", List{}}}}})}};
    }
    // No message at all: the request stays open until the tool's own request limit ends it.
    if (name == "silence") return {};
    return {{Reply(m.ID, status(-404))}};
  }
  // The function calls back into this fixture, so a server that uses it has to go first. The tests
  // keep their servers as locals of the test body, which ends before TearDown.
  ScriptedServer::Script script() {
    return [this](const Message& m) { return answer(m); };
  }

  // Runs the tool in this process, without standard input. The sink is installed anew for each
  // call, because an earlier run without -verbose has dropped it.
  ToolRun Tool(std::vector<std::string> args) {
    capture();
    base::io::StringWriter out, err;
    common::application::core::FileTree legal;
    ToolRun r;
    r.err = cmd::Tool(base::Background(), "1.2.3", legal, args, ToolStreams{nullptr, &out, &err});
    r.out = out.str();
    return r;
  }
  // The names in the order Received() lists them, for tests that check the sequence of a whole
  // exchange.
  std::vector<std::string> Names(ScriptedServer& s) {
    std::vector<std::string> out;
    for (const auto& m : s.Received()) out.push_back(RequestName(m));
    return out;
  }
  std::string Log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  std::vector<std::string> Answers() {
    std::lock_guard lock(mu_);
    return answers_;
  }

  // The same authority is given to the servers and, as caFile_, to the tool. Only a run with
  // -ca-certificate knows it.
  network::http::testing::Authority ca_ = network::http::testing::Authority::Make("qk test authority");
  std::string dir_, caFile_;
  // Held by the script and the log sink while they use the fields below, and by Log() and
  // Answers(), which hand out copies.
  std::mutex mu_;
  std::string log_;
  std::vector<int64_t> versionStatuses_;
  std::vector<std::string> answers_;
};

TEST_F(FramedTool, SchemesReachTheirSockets) {
  // Both servers run the same script, so the replies look alike and only the count of received
  // requests tells which one a URL reached.
  ScriptedServer unix(dir_ + "/qkd", ca_, script());
  ScriptedServer tcp(ca_, script());
  // The first case has neither host nor path in its URL and falls back to this setting.
  qk::DefaultSocketPath.Set(dir_ + "/qkd");
  struct Case {
    std::vector<std::string> args;
    ScriptedServer* server;
  };
  // A scheme the tool does not know still reaches the socket named by the URL's path, whatever its
  // query; a scheme in capitals counts as its lower case form.
  for (const Case& c : std::vector<Case>{
           {{"-url", "qk://"}, &unix},
           {{"-url", "qk://" + dir_ + "/qkd"}, &unix},
           {{"-url", "other://" + dir_ + "/qkd?x=1"}, &unix},
           {{"-url", "https://" + tcp.Address() + "/x", "-ca-certificate", caFile_}, &tcp},
           {{"-url", "QK://" + tcp.Address(), "-ca-certificate", caFile_}, &tcp},
       }) {
    SCOPED_TRACE(base::Sprintf("%q", c.args));
    // The servers live through all the cases, so each case compares with the count before it.
    // Exactly one more request also shows that no authentication or repeat took place.
    size_t before = c.server->Received().size();
    auto args = c.args;
    args.insert(args.end(), {"-format", "json", "build.version"});
    ToolRun r = Tool(args);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.out, "\"1.2.3\"\n");
    EXPECT_EQ(c.server->Received().size(), before + 1);
  }
  // TearDown does not touch this setting, and dir_ is about to be removed, so the test moves the
  // path away itself.
  qk::DefaultSocketPath.Set("/var/tmp/kivo.tarnwick/qkd");
  // Over TCP the server's certificate is verified: the system's roots do
  // not know the test authority, the handshake fails and no reply comes.
  ToolTimeouts.Set(ToolLimits{.resolve = 30 * base::Second, .browse = 30 * base::Second,
                              .request = 500 * base::Millisecond});
  ToolRun r = Tool({"-url", "qk://" + tcp.Address(), "build.version"});
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Message(), HasSubstr("invalid send: "));
}

TEST_F(FramedTool, RepliesByStatus) {
  ScriptedServer server(dir_ + "/qkd", ca_, script());
  std::string url = "qk://" + server.Address();
  // A reply without value stores nothing; a repeated name keeps the later
  // reply and says so.
  ToolRun r = Tool({"-verbose", "-url", url, "-format", "json", "build.version", "build.revision", "build.version"});
  ASSERT_FALSE(r.err) << r.err.Message();
  // build.revision stored nothing and both build.version replies share one name, so a single
  // result is left and is printed bare, not as a dictionary by name.
  EXPECT_EQ(r.out, "\"1.2.3\"\n");
  EXPECT_THAT(Log(), HasSubstr("duplicate request: build.version"));

  // "silence" gets no reply, so each of the next two runs lasts as long as this request limit.
  ToolTimeouts.Set(ToolLimits{.resolve = 30 * base::Second, .browse = 30 * base::Second,
                              .request = 200 * base::Millisecond});
  r = Tool({"-url", url, "silence"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "invalid send: context deadline exceeded");
  // A bare path is dialled as the framed protocol's socket, and the
  // failure says which URLs the tool reads.
  r = Tool({"-url", server.Address(), "silence"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "invalid send: context deadline exceeded (a URL without a scheme is taken as qk, the "
                             "framed protocol at " + server.Address() + "; the tool reads notary:, qk:, https: and "
                             "dnssd: URLs, this daemon's as notary:///path/to/notary)");
}

TEST_F(FramedTool, AuthenticatesOnceOnDemand) {
  ScriptedServer server(dir_ + "/qkd", ca_, script());
  std::string netrc = dir_ + "/netrc";
  // The machine entry is for another host, so the default entry applies and supplies ada and
  // s3cret.
  std::ofstream(netrc) << "machine elsewhere login x password y\ndefault login ada password s3cret\n";
  // Refuse once, then accept. The tool sends build.version, is refused, holds the conversation and
  // sends build.version again, which makes the five requests expected below.
  versionStatuses_ = {-500, 0};
  ToolRun r = Tool({"-verbose", "-netrc", netrc, "-url", "qk://" + server.Address(), "-format", "json", "build.version"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.out, "\"1.2.3\"\n");
  EXPECT_EQ(Names(server), (std::vector<std::string>{"build.version", "authenticator.methods",
                                                     "authenticator.authenticate", "authenticator.converse",
                                                     "build.version"}));
  // One answer for both items, in the order the daemon asked: login first, then password.
  EXPECT_EQ(Answers(), (std::vector<std::string>{"map[items:[map[message:ada] map[message:s3cret]]]"}));
  EXPECT_THAT(Log(), HasSubstr("authentication required for build.version"));
  EXPECT_THAT(Log(), HasSubstr("using credentials from netrc file: " + netrc));
  // The password went through the conversation, yet the verbose log must not show it.
  EXPECT_EQ(Log().find("s3cret"), std::string::npos) << Log();

  // Refused again after authenticating: the status's text.
  versionStatuses_ = {-500, -500};
  // The two statuses are spent before and after the conversation. A third try would find the queue
  // empty and succeed, so the error also shows that the tool stops after the second refusal.
  r = Tool({"-netrc", netrc, "-url", "qk://" + server.Address(), "build.version"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "authorization required: Authentication Required");
}

TEST_F(FramedTool, CredentialsFromNetrcBeforeTheURL) {
  ScriptedServer server(ca_, script());
  std::string host = server.Address();
  std::string netrc = dir_ + "/netrc";
  // The entry for this host comes after the default one and is still the one used, ahead of the
  // URL's bob and secret.
  std::ofstream(netrc) << "default login other password other\nmachine " << host << " login ada password pw\n";
  // No request is named: the flag alone starts the conversation.
  ToolRun r = Tool({"-verbose", "-authenticate-on-connect", "-netrc", netrc, "-ca-certificate", caFile_, "-url",
                "qk://bob:secret@" + host});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(Answers(), (std::vector<std::string>{"map[items:[map[message:ada] map[message:pw]]]"}));
  EXPECT_THAT(Log(), HasSubstr("using authentication from url; see RFC 2396 why this is not recommended. use -netrc"));
  EXPECT_THAT(Log(), HasSubstr("searching netrc for machine: " + host));

  // The URL's credentials alone; a netrc file that cannot be read.
  r = Tool({"-authenticate-on-connect", "-ca-certificate", caFile_, "-url", "qk://bob:secret@" + host});
  ASSERT_FALSE(r.err) << r.err.Message();
  // answers_ grows over the runs of a test, so the newest conversation is at the back.
  EXPECT_EQ(Answers().back(), "map[items:[map[message:bob] map[message:secret]]]");
  r = Tool({"-authenticate-on-connect", "-netrc", dir_ + "/none", "-ca-certificate", caFile_, "-url", "qk://" + host});
  ASSERT_TRUE(r.err);
  // A netrc file that was asked for and cannot be read fails the run; the tool does not go on
  // without credentials.
  EXPECT_THAT(r.err.Message(), ::testing::StartsWith("invalid netrc file at \"" + dir_ + "/none\": "));
}

TEST_F(FramedTool, OtherStatusEndsTheProcess) {
  ScriptedServer server(dir_ + "/qkd", ca_, script());
  // This status ends the whole process, which would take the test with it, so the built program
  // runs as a child.
  auto tool = base::exec::Command(QK_QKD, {"tool", "-verbose", "-url", "qk://" + server.Address(), "missing.thing"});
  tool.Stderr = base::exec::Redirect::kCapture;
  tool.Stdout = base::exec::Redirect::kCapture;
  base::Error err = tool.Run();
  ASSERT_TRUE(err);
  // A program that could not be started gives an error as well; only an exit error shows that it
  // ran and chose its status.
  auto* exit = base::As<base::exec::ExitError>(err);
  ASSERT_NE(exit, nullptr) << err.Message();
  EXPECT_EQ(exit->state.ExitCode(), 1);
  EXPECT_THAT(tool.CapturedStderr(), HasSubstr("response error: Missing Parameter\n"));
  EXPECT_EQ(tool.CapturedStdout(), "");
}

// A final dot makes the last label the domain: "a.b.example." loses its dot and splits at the last
// one left, into "a.b" and "example". "office." has no dot left to split at and gets "local.".
// Names come out in lower case.
TEST(DNSSD, HostNamesSplitIntoNameAndDomain) {
  struct {
    std::string host, name, domain;
  } cases[] = {
      {"Office-Mac", "office-mac", "local."},
      {"Office-Mac.example.", "office-mac", "example"},
      {"office.", "office", "local."},
      {"a.b.example.", "a.b", "example"},
      {"office-mac.local", "office-mac.local", "local."},  // no final dot: all of it is the name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dnssdName(c.host), std::pair(c.name, c.domain)) << c.host;
  }
}

// Daemons found by DNS service discovery, inside the network namespace of
// scripts/netns-test; elsewhere these skip.
class Namespace : public FramedTool {
 protected:
  void SetUp() override {
    // Skipping here comes before the directory is made. TearDown still runs, and with dir_ empty
    // it finds nothing to remove.
    if (std::getenv("QK_NETNS") == nullptr) GTEST_SKIP() << "needs scripts/netns-test";
    FramedTool::SetUp();
  }
};

TEST_F(Namespace, BrowseThenResolveAPrintedHost) {
  // A fixed host name in place of the machine's own, so that the printed URL is known beforehand.
  common::discovery::zeroconf::Platform p;
  p.Hostname = []() -> base::Result<std::string> { return std::string("studio"); };
  common::discovery::zeroconf::SetPlatform(p);
  // Two services on one host: the browse prints a line for each service, so the same host appears
  // twice.
  auto one = common::discovery::zeroconf::Register("one", "_qk._tcp", "", 4242, {}, {});
  auto two = common::discovery::zeroconf::Register("two", "_qk._tcp", "", 4242, {}, {});
  ASSERT_TRUE(one && two);
  ToolTimeouts.Set(ToolLimits{.resolve = 10 * base::Second, .browse = 3 * base::Second, .request = 5 * base::Second});
  ToolRun r = Tool({"-browse"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.out, "dnssd://studio.local.\ndnssd://studio.local.\n");

  // Given back, the line names the host: its first address is dialled
  // (nobody serves there).
  r = Tool({"-verbose", "-url", "dnssd://studio.local.", "build.version"});
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Message(), ::testing::StartsWith("invalid connection: dial tcp 192.0.2."));
  EXPECT_THAT(Log(), HasSubstr("connecting to: 192.0.2."));
  (*one)->Shutdown();
  (*two)->Shutdown();
  // The platform is global; without this, later tests would go on being called "studio".
  common::discovery::zeroconf::SetPlatform({});
}

TEST_F(Namespace, HostWithoutUsableAddress) {
  // The helper advertises the host with loopback and link-local addresses alone. The tool uses
  // none of them, and its error ends at the colon, without a reason.
  auto py = base::exec::Command("/usr/bin/python3", {std::string(QK_SOURCE_DIR) + "/src/cmd/tool/net/mdns/testdata/advertise.py",
                                                      "inward", "inward.local.", "4243", "127.0.0.1", "169.254.7.7",
                                                      "fe80::2"});
  auto in = *py.StdinPipe();
  auto out = *py.StdoutPipe();
  ASSERT_FALSE(py.Start());
  // Read byte by byte up to the newline, so that the tool runs only once the helper has reported
  // ready. If the helper ends early the loop stops too, and the check below shows what came.
  std::string line;
  char c;
  while (!line.ends_with('\n') && out->Read(std::span<char>(&c, 1)).n == 1) line.push_back(c);
  ASSERT_EQ(line, "ready\n");
  ToolTimeouts.Set(ToolLimits{.resolve = 10 * base::Second, .browse = 3 * base::Second, .request = 5 * base::Second});
  ToolRun r = Tool({"-url", "dnssd://Inward", "build.version"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "network service unavailable: ");
  // A host nobody advertises: the resolver's reason.
  ToolTimeouts.Set(ToolLimits{.resolve = 1 * base::Second, .browse = 3 * base::Second, .request = 5 * base::Second});
  r = Tool({"-url", "dnssd://nobody.example.", "build.version"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "network service unavailable: context deadline exceeded");
  (void)in->Close();
  // With its input closed the helper ends by itself, and it has to end without an error.
  EXPECT_FALSE(py.Wait());
}

}  // namespace
}  // namespace cmd::framedtest
