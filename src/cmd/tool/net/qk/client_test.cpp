/*
 * Runs the client end to end over real sockets: each scripted server answers a request with the
 * frames its lambda returns, and the test checks what comes out of the reply queues, the error
 * queue and the log. Results arrive on the client's own threads, so the tests block on a queue
 * with a deadline from limit, or poll through eventually. Helper objects that the client calls
 * into are declared before it, so that they are destroyed after it. Dial can succeed over TCP
 * before the server has been verified, which is why the certificate tests look at the handshake
 * after a send.
 */
#include "cmd/tool/net/qk/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/exec/exec.h"
#include "cmd/tool/net/qk/qk_testing.h"

namespace cmd::tool::net::qk::clienttest {
namespace {

using network::http::testing::Authority;
using testing::Dict;
using testing::List;
using testing::Reply;
using testing::ScriptedServer;

// A temporary folder, removed at the end.
struct TempDir {
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place and returns a pointer
    // to this same buffer; path then copies it.
    char tmpl[] = "/tmp/qk-client-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name, const std::string& content) const {
    std::string p = path + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the content is
    // on disk before the caller gets the path.
    std::ofstream(p) << content;
    return p;
  }
  std::string path;
};

// Log lines of a client, kept for the test.
struct Lines {
  std::mutex mu;
  std::string text;
  // The returned function holds a pointer to this object and is called from the client's threads,
  // hence the lock here and in Get.
  LogFunc Func() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu);
      text += std::string(line) + "\n";
    };
  }
  std::string Get() {
    std::lock_guard lock(mu);
    return text;
  }
};

Dict ok(base::reflect::Any response) { return Dict{{"status", uint64_t{0}}, {"response", std::move(response)}}; }

// Returns a context that expires after d. The cancel function is kept because the context is used
// after this function has returned; the lock is needed because an ErrorWaiter thread and the
// test's own thread can call this at the same time.
base::Context limit(base::Duration d = 10 * base::Second) {
  // The test's contexts end with the process.
  static std::mutex mu;
  static std::vector<base::CancelFunc> cancels;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), d);
  std::lock_guard lock(mu);
  cancels.push_back(cancel);
  return ctx;
}

// Waits for a condition that another thread makes true.
template <class F>
bool eventually(F f) {
  auto ctx = limit();
  while (!f()) {
    // Sleeps 10 ms between checks and wakes early at the deadline. The condition is then tried one
    // last time, so a change during the final sleep still counts.
    if (ctx.Done().WaitFor(10 * base::Millisecond)) return f();
  }
  return true;
}

// Waits on a client's error queue for the first real error (empty probes
// are skipped). Ready once a probe got through: the waiter is back at the
// queue long before a frame makes its round trip.
class ErrorWaiter {
 public:
  explicit ErrorWaiter(Client& c) : c_(c) {
    thread_ = std::thread([this] {
      auto ctx = limit();
      // An empty error is a probe and keeps the loop going; a real one is stored and ends the
      // thread. When the deadline passes, Receive fails and got_ stays empty, so a waiter cannot
      // hang the test.
      while (auto e = c_.Error.Receive(ctx)) {
        if (*e) {
          got_ = *e;
          return;
        }
      }
    });
    // The client offers a failure just to a receiver that is already waiting, so a test that sent
    // its request before this point could lose the error.
    EXPECT_TRUE(eventually([&] { return c_.Error.TrySend(base::Error()); }));
  }
  // Call once, since it joins the thread. The join also makes got_ readable without a lock, as the
  // writer has finished by then.
  base::Error Get() {
    thread_.join();
    return got_;
  }

 private:
  Client& c_;
  std::thread thread_;
  base::Error got_;
};

// One line the child wrote (its pieces may come apart).
inline std::string ReadLine(base::io::Reader& r) {
  std::string line;
  char c;
  while (line.empty() || line.back() != '\n') {
    // Takes a single byte at a time so that nothing past the newline is consumed; the next call
    // then finds the following line whole. At end of input the partial line is returned without a
    // newline.
    auto got = r.Read(std::span<char>(&c, 1));
    if (got.n == 0) break;
    line.push_back(c);
  }
  return line;
}

class ClientTest : public ::testing::Test {
 protected:
  Authority ca = Authority::Make("qk test authority");
  TempDir dir;
  // Must stay below ca and dir: members are initialised in order of declaration, and this one
  // writes the authority's certificate into the folder.
  std::string caFile = dir.File("ca.pem", ca.pem);
};

TEST_F(ClientTest, IdentifiersInOrderRepliesToTheirQueues) {
  std::mutex mu;
  // The second request is answered first, then the first; and a reply for
  // no pending message comes in between.
  ScriptedServer server(ca, [&](const Message& m) -> ScriptedServer::Out {
    // Nothing is answered to the first request, so it is still pending when the second brings the
    // replies in the order 2, 99, 1.
    if (m.ID == 1) return {};
    return {{Reply(2, ok(std::string("second"))), Reply(99, ok(std::string("stray"))),
             Reply(1, ok(std::string("first")))}};
  });
  Lines lines;  // outlives the client, which logs into it
  auto c = Dial(server.Address(), nullptr, {.caFile = caFile, .serverName = ""});
  ASSERT_TRUE(c) << c.error().Message();
  (*c)->SetLog(lines.Func());
  base::Chan<Message> a, b;
  ASSERT_FALSE((*c)->Send("build.version", std::nullopt, a));
  ASSERT_FALSE((*c)->Send("build.revision", Parameters{{"x", int64_t{1}}}, b));
  auto ra = a.Receive(limit());
  auto rb = b.Receive(limit());
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->ID, 1);
  EXPECT_EQ(*ra->Contents.As<Dict>()->at("response").As<std::string>(), "first");
  EXPECT_EQ(rb->ID, 2);
  EXPECT_EQ(*rb->Contents.As<Dict>()->at("response").As<std::string>(), "second");
  // Polled, because the replies to 1 and 2 reach their queues independently of the moment the line
  // for 99 is written.
  EXPECT_TRUE(eventually([&] { return lines.Get().find("[routeReply] Discarded: {ID:99") != std::string::npos; }))
      << lines.Get();

  auto seen = server.Received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].ID, 1);
  EXPECT_EQ(seen[1].ID, 2);
  // Without parameters the contents hold the request alone.
  EXPECT_EQ(seen[0].Contents.As<Dict>()->size(), 1u);
  // The x:1 shows that the parameters are nested under their own key and not merged with the
  // request name.
  EXPECT_EQ(base::Sprintf("%v", seen[1].Contents), "map[parameters:map[x:1] request:build.revision]");
  // ALPN names travel with a length byte in front: 2, then the two letters of "qk".
  EXPECT_EQ(server.ALPN(), std::string("\x02qk"));

  ASSERT_FALSE((*c)->Close());
  EXPECT_EQ((*c)->Send("build.version", std::nullopt, a).Message(), "use of closed client");
}

TEST_F(ClientTest, CertificateAskedOnlyWhenTheServerAsks) {
  auto leaf = std::make_shared<network::http::TLSCertificate>(*ca.cert);
  for (bool ask : {false, true}) {
    ScriptedServer server(ca, [](const Message& m) -> ScriptedServer::Out { return {{Reply(m.ID, ok(true))}}; });
    if (ask) server.AskForCertificate();
    // Atomic because the callback may run on one of the client's threads during the handshake.
    std::atomic<int> asked = 0;
    auto c = Dial(server.Address(),
                  [&]() -> base::Result<std::shared_ptr<const network::http::TLSCertificate>> {
                    asked++;
                    return leaf;
                  },
                  {.caFile = caFile, .serverName = ""});
    ASSERT_TRUE(c) << c.error().Message();
    base::Chan<Message> r;
    ASSERT_FALSE((*c)->Send("keepalive.ping", std::nullopt, r));
    ASSERT_TRUE(r.Receive(limit())) << ask;
    // Checked after a reply has arrived, which proves that the handshake is over and the count
    // final: 0 in the first round, 1 in the second.
    EXPECT_EQ(asked, ask ? 1 : 0);
    EXPECT_EQ(server.SawCertificate(), ask);
  }
}

TEST_F(ClientTest, MalformedPeerRequestFailsAndCloses) {
  ScriptedServer server(ca, [](const Message&) -> ScriptedServer::Out {
    // An observer.observe request without "parameters" is what makes it malformed. With them, as
    // in PeerRequestOutsideAuthHoldsNoReply, the request is merely logged and dropped.
    return {{testing::PeerRequest(1, Dict{{"request", std::string("observer.observe")}})}};
  });
  auto c = Dial(server.Address(), nullptr, {.caFile = caFile, .serverName = ""});
  ASSERT_TRUE(c);
  ErrorWaiter waiter(**c);
  // No reply queue is given; the request serves to make the server send its script.
  ASSERT_FALSE((*c)->Send("build.version", std::nullopt, std::nullopt));
  EXPECT_EQ(waiter.Get().Message(), "malformed auth reply");
  // No polling here: the client must already refuse sends by the time its error has been received.
  EXPECT_EQ((*c)->Send("build.version", std::nullopt, std::nullopt).Message(), "use of closed client");
}

TEST_F(ClientTest, PeerRequestOutsideAuthHoldsNoReply) {
  // The daemon asks something of its own before it answers; nobody takes
  // peer requests outside a conversation, and the reply still arrives.
  ScriptedServer server(ca, [](const Message& m) -> ScriptedServer::Out {
    return {{testing::PeerRequest(1, Dict{{"request", std::string("authenticator.converse")}}),
             testing::PeerRequest(2, Dict{{"request", std::string("observer.observe")},
                                          {"parameters", Dict{{"variable", std::string("scheduler.enabled")}}}}),
             Reply(m.ID, ok(std::string("answer")))}};
  });
  Lines lines;  // outlives the client, which logs into it
  auto c = Dial(server.Address(), nullptr, {.caFile = caFile, .serverName = ""});
  ASSERT_TRUE(c);
  (*c)->SetLog(lines.Func());
  base::Chan<Message> r;
  ASSERT_FALSE((*c)->Send("build.version", std::nullopt, r));
  auto reply = r.Receive(limit());
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(*reply->Contents.As<Dict>()->at("response").As<std::string>(), "answer");
  // Read once without polling: both peer requests precede the reply on the wire, so their lines
  // are expected to be in the log when the reply has arrived.
  std::string log = lines.Get();
  EXPECT_NE(log.find("[routeRequest] Discarded: {ID:1 Contents:map[request:authenticator.converse]"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[routeRequest] Discarded: {ID:2"), std::string::npos) << log;
}

TEST_F(ClientTest, OversizedFrameClosesTheClient) {
  // The length is passed explicitly because the bytes contain zeros, at which a plain C string
  // would end. No payload follows, so the client has to refuse on the announced length alone: 17
  // MiB against the 16 MiB of kMaxFrameSize.
  std::string header("\x00\x00\x07\xD5\x01\x00\x00\x00\x11\x00\x00\x00\x00\x01\x10\x00\x00", 17);  // 17 MiB
  ScriptedServer server(ca, [&](const Message&) -> ScriptedServer::Out { return {{}, header}; });
  auto c = Dial(server.Address(), nullptr, {.caFile = caFile, .serverName = ""});
  ASSERT_TRUE(c);
  ErrorWaiter waiter(**c);
  ASSERT_FALSE((*c)->Send("build.version", std::nullopt, std::nullopt));
  EXPECT_EQ(waiter.Get().Message(), "frame too large");
  EXPECT_EQ((*c)->Send("build.version", std::nullopt, std::nullopt).Message(), "use of closed client");
}

TEST_F(ClientTest, ServerOfAnotherAuthorityGetsNoRequest) {
  Authority other = Authority::Make("another authority");
  ScriptedServer server(other, [](const Message& m) -> ScriptedServer::Out { return {{Reply(m.ID, ok(true))}}; });
  Lines lines;  // outlives the client, which logs into it
  auto c = Dial(server.Address(), nullptr, {.caFile = caFile, .serverName = ""});
  ASSERT_TRUE(c);
  (*c)->SetLog(lines.Func());
  base::Chan<Message> r;
  (void)(*c)->Send("authenticator.authenticate", Parameters{{"token", std::string("PAM")}}, r);
  // The result of the send above is ignored, since it may come before or after the handshake
  // fails; the server's count is the dependable sign.
  EXPECT_TRUE(eventually([&] { return server.FailedHandshakes() == 1; }));
  // A reply must not come, so this wait runs its full length when all is well; 200 ms keeps it
  // short.
  EXPECT_FALSE(r.Receive(limit(200 * base::Millisecond)));
  EXPECT_TRUE(server.Received().empty());
  EXPECT_EQ(server.BytesRead(), 0u);

  // Trusting its authority, the same server is reached.
  std::string otherFile = dir.File("other.pem", other.pem);
  auto trusted = Dial(server.Address(), nullptr, {.caFile = otherFile, .serverName = ""});
  ASSERT_TRUE(trusted);
  ASSERT_FALSE((*trusted)->Send("keepalive.ping", std::nullopt, r));
  EXPECT_TRUE(r.Receive(limit()));
  ASSERT_FALSE((*trusted)->Close());  // the server takes one connection at a time
  // The name is verified too.
  auto misnamed = Dial(server.Address(), nullptr, {.caFile = otherFile, .serverName = "elsewhere.example"});
  ASSERT_TRUE(misnamed);
  base::Chan<Message> none;
  (void)(*misnamed)->Send("keepalive.ping", std::nullopt, none);
  // The count is cumulative: 1 from the unknown authority, now 2. The authority file is the one
  // that just worked, which leaves the name as the cause.
  EXPECT_TRUE(eventually([&] { return server.FailedHandshakes() == 2; }));
}

TEST_F(ClientTest, UnixPeerMustBeRootOrOurselves) {
  // Our own socket is trusted.
  std::string ours = dir.path + "/ours.sock";
  ScriptedServer server(ours, ca, [](const Message& m) -> ScriptedServer::Out { return {{Reply(m.ID, ok(true))}}; });
  auto c = Dial(ours, nullptr);
  ASSERT_TRUE(c) << c.error().Message();
  base::Chan<Message> r;
  ASSERT_FALSE((*c)->Send("keepalive.ping", std::nullopt, r));
  EXPECT_TRUE(r.Receive(limit()));

  // Starting a child under another uid takes root, so other users stop here with the first half
  // already checked. The chmod below lets that child create its socket in the folder, which
  // mkdtemp made private to its owner.
  if (::getuid() != 0) GTEST_SKIP() << "serving as another user needs root";
  // A socket served by nobody gets not a byte.
  ::chmod(dir.path.c_str(), 0777);
  std::string theirs = dir.path + "/theirs.sock";
  // The child prints "ready" once it is listening, then the size of its first recv. Both prints
  // flush, because output to a pipe is otherwise held back and ReadLine would wait.
  auto py = base::exec::Command("/usr/bin/python3", {"-c", R"(
import socket, sys
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(1)
print("ready", flush=True)
c, _ = s.accept()
print(len(c.recv(65536)), flush=True)
)", theirs});
  py.Credential = base::exec::Credential{.Uid = 65534, .Gid = 65534, .Groups = {}, .NoSetGroups = false};
  auto out = py.StdoutPipe();
  ASSERT_TRUE(out);
  ASSERT_FALSE(py.Start());
  ASSERT_EQ(ReadLine(**out), "ready\n");
  // Unlike a certificate failure over TCP, a wrong peer uid makes Dial itself fail, as the check
  // comes before the handshake.
  auto refused = Dial(theirs, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "untrusted peer uid 65534");
  // A recv of length 0 means the client closed the connection without sending anything, not even
  // the start of a handshake.
  EXPECT_EQ(ReadLine(**out), "0\n");
  EXPECT_FALSE(py.Wait());
}

TEST(Dial, Transports) {
  // A relative path is a TCP address (and fails there); the default
  // socket is a setting.
  auto relative = Dial("sockets/a", nullptr);
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().Message().starts_with("dial tcp sockets/a: ")) << relative.error().Message();
  // The setting is shared by the whole process, so it is put back before the assertions: a failing
  // ASSERT returns at once and would leave the changed path to later tests.
  DefaultSocketPath.Set("/nonexistent/qkd");
  auto fallback = Dial("", nullptr);
  DefaultSocketPath.Set("/var/tmp/kivo.tarnwick/qkd");
  ASSERT_FALSE(fallback);
  EXPECT_TRUE(fallback.error().Message().starts_with("dial unix /nonexistent/qkd: connect: "))
      << fallback.error().Message();
}

}  // namespace
}  // namespace cmd::tool::net::qk::clienttest
