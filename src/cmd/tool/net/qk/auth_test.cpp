/*
 * Tests the conversation in two settings. In the first, Next is called directly with hand-made
 * messages, and the tests compare what it sends, shows and logs; Input and Pty supply what the
 * user types, through a pipe and through a terminal. In the second, a client dials a scripted
 * server and runs the whole exchange, so the order in which replies and requests arrive counts as
 * well. Messages are compared in their text form.
 */
#include "cmd/tool/net/qk/auth.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/io/io.h"
#include "cmd/tool/net/qk/qk_testing.h"

namespace cmd::tool::net::qk::authtest {
namespace {

using base::reflect::Any;
using testing::Dict;
using testing::List;

Message reply(Dict contents) { return testing::Reply(1, std::move(contents)); }
Message converse(List items) {
  return testing::PeerRequest(
      5, Dict{{"request", std::string("authenticator.converse")}, {"parameters", Dict{{"items", std::move(items)}}}});
}
// Echo is left out of the item unless given, so a test can tell an absent value from false and
// from one of the wrong type.
Dict prompt(std::string text, std::optional<Any> echo = std::nullopt) {
  Dict d{{"type", uint64_t{1}}, {"message", std::move(text)}};
  if (echo) d["echo"] = *echo;
  return d;
}
Dict item(uint64_t type, std::string text) { return Dict{{"type", type}, {"message", std::move(text)}}; }

// The answers a conversation request carries ("" for none sent).
std::string answers(const std::optional<Message>& m) {
  if (!m) return "";
  // The text form lists map keys in sorted order, which is why "parameters" comes before "request"
  // in the expected strings.
  return base::Sprintf("%v", m->Contents);
}

// A conversation already at its conversing stage, with the lines it logs.
struct Conversation {
  Conversation() {
    auth.output = &out;
    // The logger holds this, so a Conversation must stay where it was built.
    auth.log = [this](std::string_view line) { log += std::string(line) + "\n"; };
    auth.expect = pamstageConverse;
  }
  // Closed empty: success; a value: the failure; none: still running.
  std::optional<std::string> Outcome() {
    // The value is looked for first: a failed conversation both sends one and closes the channel,
    // and would pass for a success if the close were checked first.
    if (auto e = auth.complete.TryReceive()) return e->Message();
    if (auth.complete.Closed()) return std::string();
    return std::nullopt;
  }
  pamCredentialsAuth auth;
  base::io::StringWriter out;
  std::string log;
};

TEST(PamConversation, ChoosesMethod) {
  // An empty sent means that no message goes out, and an outcome without a value means that the
  // conversation is still running.
  struct {
    std::string name;
    Dict contents;
    std::string sent;
    pamstage stage;
    std::optional<std::string> outcome, logged;
  } cases[] = {
      {"certificate wins", Dict{{"status", uint64_t{0}}, {"response", List{std::string("PAM"), std::string("certificate")}}},
       "map[parameters:map[token:certificate] request:authenticator.authenticate]", pamstageCertificate, std::nullopt,
       std::nullopt},
      {"PAM alone", Dict{{"response", List{int64_t{3}, std::string("PAM")}}},
       "map[parameters:map[token:PAM] request:authenticator.authenticate]", pamstageAuthenticate, std::nullopt,
       std::nullopt},
      {"nothing known", Dict{{"status", uint64_t{0}}, {"response", List{std::string("pam"), int64_t{1}}}}, "",
       pamstageMethods, "malformed auth reply", "[PAMAuthentication] Error: unsupported auth methods"},
      {"empty list", Dict{{"response", List{}}}, "", pamstageMethods, "malformed auth reply",
       "[PAMAuthentication] Error: unsupported auth methods"},
      {"rejected", Dict{{"status", uint64_t{3}}, {"response", List{std::string("PAM")}}}, "", pamstageMethods,
       "malformed auth reply", "[PAMAuthentication] Error: rejected auth reply"},
      {"signed status", Dict{{"status", int64_t{0}}, {"response", List{std::string("PAM")}}}, "", pamstageMethods,
       "malformed auth reply", "[PAMAuthentication] Error: status is int64, not uint64"},
      {"no list", Dict{{"response", std::string("PAM")}}, "", pamstageMethods, "malformed auth reply", std::nullopt},
  };
  for (auto& c : cases) {
    Conversation conv;
    // Conversation starts in the conversing stage, while the choice of a method is made in the
    // first one.
    conv.auth.expect = pamstageMethods;
    EXPECT_EQ(answers(conv.auth.Next(reply(c.contents))), c.sent) << c.name;
    EXPECT_EQ(conv.auth.expect, c.stage) << c.name;
    EXPECT_EQ(conv.Outcome(), c.outcome) << c.name;
    // A case without a logged text leaves the cause open and checks only the outcome.
    if (c.logged) {
      EXPECT_NE(conv.log.find(*c.logged), std::string::npos) << c.name << ": " << conv.log;
    }
  }
}

TEST(PamConversation, AutofillAnswersNamedPrompts) {
  Conversation conv;
  conv.auth.autofill = true;
  conv.auth.username = "ada";
  conv.auth.password = "s3cret";
  // Seven items give three answers: "User Name" and "Code:" match no stored credential, and the
  // two information items never get an answer.
  auto sent = conv.auth.Next(converse({prompt("Login:"), prompt("Username:"), prompt("PASSWORD", false),
                                       prompt("User Name"), prompt("Code:"), item(2, "Welcome"), item(2, "")}));
  EXPECT_EQ(answers(sent),
            "map[parameters:map[items:[map[message:ada] map[message:ada] map[message:s3cret]]] "
            "request:authenticator.converse]");
  // Autofill shows no prompts, and the empty information item adds no blank line.
  EXPECT_EQ(conv.out.str(), "Welcome\n");
  EXPECT_EQ(conv.Outcome(), std::nullopt);
  EXPECT_EQ(conv.log.find("s3cret"), std::string::npos) << conv.log;
  // Only information: an empty list of answers.
  EXPECT_EQ(answers(conv.auth.Next(converse({item(2, "note")}))),
            "map[parameters:map[items:[]] request:authenticator.converse]");
  // The daemon's acknowledgement gets no answer; an empty item list ends it.
  EXPECT_EQ(answers(conv.auth.Next(reply(Dict{{"status", uint64_t{0}}}))), "");
  EXPECT_EQ(answers(conv.auth.Next(converse({}))), "");
  // An empty string is success here; a conversation still running gives no value, as checked
  // above.
  EXPECT_EQ(conv.Outcome(), "");
  EXPECT_NE(conv.log.find("[PAMAuthentication] Success"), std::string::npos);
}

TEST(PamConversation, FailuresEndAsMalformed) {
  // The cause in logged differs from case to case, while the outcome the client would see stays
  // the same.
  struct {
    std::string name;
    Message message;
    std::string shown, logged;
  } cases[] = {
      {"error item", converse({item(2, "hello"), item(3, "Sorry")}), "hello\nSorry\n", "rejected auth reply"},
      {"other request", testing::PeerRequest(5, Dict{{"request", std::string("authenticator.other")}}), "",
       "malformed auth reply"},
      {"item not a dictionary", converse({std::string("x")}), "", "item is string, not map[string]interface {}"},
      {"signed type", converse({Dict{{"type", int64_t{1}}}}), "", "\"type\" is int64, not uint64"},
      {"no items", testing::PeerRequest(5, Dict{{"request", std::string("authenticator.converse")}}), "",
       "missing \"parameters\""},
  };
  for (auto& c : cases) {
    Conversation conv;
    conv.auth.autofill = true;
    EXPECT_EQ(answers(conv.auth.Next(c.message)), "") << c.name;
    EXPECT_EQ(conv.Outcome(), "malformed auth reply") << c.name;
    EXPECT_EQ(conv.out.str(), c.shown) << c.name;
    EXPECT_NE(conv.log.find("[PAMAuthentication] Error: " + c.logged), std::string::npos) << c.name << ": " << conv.log;
  }
}

// A pipe whose read end stands for standard input.
struct Input {
  // The text is written before anyone reads, so it must fit in the pipe's buffer. Closing the
  // write end gives the reader an end of file after the text; left open, the empty case would
  // block.
  explicit Input(std::string text) {
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
  }
  ~Input() { ::close(fds[0]); }
  int fds[2];
};

TEST(PamConversation, PromptsReadStandardInput) {
  // Echo absent or not a boolean is on: the line loses one line end.
  for (std::optional<Any> echo : {std::optional<Any>(), std::optional<Any>(Any(std::string("no")))}) {
    Conversation conv;
    // Two lines are given and one is taken: "typed\r\n" loses both end characters, and "next"
    // stays unread in the pipe.
    Input in("typed\r\nnext\n");
    conv.auth.input = in.fds[0];
    EXPECT_EQ(answers(conv.auth.Next(converse({prompt("Name: ", echo)}))),
              "map[parameters:map[items:[map[message:typed]]] request:authenticator.converse]");
    EXPECT_EQ(conv.out.str(), "Name: ");
  }
  // Input at its end before a character: the conversation fails.
  Conversation ended;
  Input empty("");
  ended.auth.input = empty.fds[0];
  EXPECT_EQ(answers(ended.auth.Next(converse({prompt("Name: ")}))), "");
  EXPECT_EQ(ended.Outcome(), "malformed auth reply");
  EXPECT_NE(ended.log.find("[PAMAuthentication] Error: EOF"), std::string::npos) << ended.log;
  // A hidden prompt needs a terminal.
  Conversation noTerminal;
  Input piped("secret\n");
  // Asking a pipe for its terminal settings fails, so the line is never read.
  noTerminal.auth.input = piped.fds[0];
  EXPECT_EQ(answers(noTerminal.auth.Next(converse({prompt("Password:", false)}))), "");
  EXPECT_EQ(noTerminal.Outcome(), "malformed auth reply");
}

// A pseudo-terminal: the master end plays the user's keyboard and screen.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    // The slave end can be opened only after both of these calls.
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }
  // The settings belong to the terminal and not to one descriptor or process, so this also sees a
  // change made by a child process.
  bool Echo() const {
    termios t;
    ::tcgetattr(slave, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  // Waits until the terminal's echo is off: the read has begun.
  void AwaitSilence() const {
    // Looks every 5 milliseconds and gives up after 10 seconds without failing, so a caller that
    // needs certainty has to ask Echo again.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * base::Second);
    while (Echo() && !ctx.Done().WaitFor(5 * base::Millisecond)) {
    }
    cancel();
  }
  // What the terminal has shown so far.
  std::string Screen() const {
    std::string out;
    char buf[256];
    // Reading is made non-blocking for the moment, so that the loop ends when nothing is left
    // instead of waiting for more; the old flags are put back after it.
    int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::fcntl(master, F_SETFL, flags);
    return out;
  }
  int master = -1, slave = -1;
};

TEST(PamConversation, HiddenPromptIsNotEchoed) {
  Pty pty;
  ASSERT_TRUE(pty.Echo());
  Conversation conv;
  conv.auth.input = pty.slave;
  std::optional<Message> sent;
  std::thread user([&] {
    // Typing before the echo is off would let the terminal itself put the password on the screen
    // and fail the test.
    pty.AwaitSilence();
    // The newline matters: in line mode the reader gets nothing until the line is complete.
    ASSERT_EQ(::write(pty.master, "hunter2\n", 8), 8);
  });
  sent = conv.auth.Next(converse({prompt("Password:", false)}));
  user.join();
  EXPECT_EQ(answers(sent), "map[parameters:map[items:[map[message:hunter2]]] request:authenticator.converse]");
  // The line break comes from the conversation, since the typed one is not echoed.
  EXPECT_EQ(conv.out.str(), "Password:\n");
  EXPECT_EQ(pty.Screen().find("hunter2"), std::string::npos);
  EXPECT_TRUE(pty.Echo());
}

TEST(PamConversation, EchoBackAfterInterrupt) {
  Pty pty;
  // The interrupt ends the process that reads, so a child does the reading while the parent
  // watches the same terminal.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The interrupt's default action, which the reader hands it back to: a
    // test started in the background inherits the signal ignored.
    ::signal(SIGINT, SIG_DFL);
    (void)readHidden(pty.slave);
    ::_exit(0);
  }
  // readHidden installs its handlers before it turns the echo off, so once the terminal is silent
  // the signal finds them in place.
  pty.AwaitSilence();
  ASSERT_FALSE(pty.Echo());
  ASSERT_EQ(::kill(child, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Death by the signal itself shows that the handler passed it on; a plain return from readHidden
  // would give exit status 0.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(pty.Echo());
}

// Conversations run by the client against a scripted daemon.
class AuthTest : public ::testing::Test {
 protected:
  network::http::testing::Authority ca = network::http::testing::Authority::Make("qk test authority");
  std::string dir = [] {
    char tmpl[] = "/tmp/qk-auth-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  // The server is local to the test body, so it is gone before its directory is removed.
  ~AuthTest() override { std::filesystem::remove_all(dir); }
};

TEST_F(AuthTest, CertificateOffered) {
  testing::ScriptedServer server(dir + "/qkd", ca, [](const Message& m) -> testing::ScriptedServer::Out {
    if (testing::RequestName(m) == "authenticator.methods") {
      return {{testing::Reply(m.ID, Dict{{"status", uint64_t{0}},
                                         {"response", List{std::string("PAM"), std::string("certificate")}}})}};
    }
    return {{testing::Reply(m.ID, Dict{{"status", uint64_t{0}}})}};
  });
  auto c = Dial(server.Address(), nullptr);
  ASSERT_TRUE(c);
  pamCredentialsAuth conv;
  EXPECT_FALSE((*c)->Auth(conv));
  EXPECT_TRUE((*c)->Authenticated());
  auto seen = server.Received();
  // The question for the methods and the choice are all that is sent: with the certificate no
  // conversation follows.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(base::Sprintf("%v", seen[1].Contents),
            "map[parameters:map[token:certificate] request:authenticator.authenticate]");
}

TEST_F(AuthTest, PamConversation) {
  std::mutex mu;
  std::vector<std::string> answered;
  testing::ScriptedServer server(dir + "/qkd", ca, [&](const Message& m) -> testing::ScriptedServer::Out {
    std::string name = testing::RequestName(m);
    if (name == "authenticator.methods") {
      return {{testing::Reply(m.ID, Dict{{"status", uint64_t{0}}, {"response", List{std::string("PAM")}}})}};
    }
    if (name == "authenticator.authenticate") {
      // The reply and the first conversation request leave together, and the client must keep
      // their order. If the request came first it would be taken for the awaited reply, and the
      // conversation would then wait for items that never come again.
      return {{testing::Reply(m.ID, Dict{{"status", uint64_t{0}}}),
               converse({item(2, "Hello"), prompt("login:"), prompt("Password:", false)})}};
    }
    // What gets here is the answer to the prompts. The empty conversation request sent after the
    // reply tells the client that it has succeeded.
    std::lock_guard lock(mu);
    answered.push_back(base::Sprintf("%v", m.Contents));
    return {{testing::Reply(m.ID, Dict{{"status", uint64_t{0}}}), converse({})}};
  });
  auto c = Dial(server.Address(), nullptr);
  ASSERT_TRUE(c);
  pamCredentialsAuth conv;
  base::io::StringWriter out;
  conv.output = &out;
  conv.autofill = true;
  conv.username = "ada";
  conv.password = "pw";
  EXPECT_FALSE((*c)->Auth(conv));
  EXPECT_TRUE((*c)->Authenticated());
  EXPECT_EQ(out.str(), "Hello\n");
  std::lock_guard lock(mu);
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0], "map[parameters:map[items:[map[message:ada] map[message:pw]]] request:authenticator.converse]");
}

TEST_F(AuthTest, ErrorItemFailsTheConversation) {
  testing::ScriptedServer server(dir + "/qkd", ca, [&](const Message& m) -> testing::ScriptedServer::Out {
    if (testing::RequestName(m) == "authenticator.methods") {
      // This reply has no status, which counts as accepted.
      return {{testing::Reply(m.ID, Dict{{"response", List{std::string("PAM")}}})}};
    }
    return {{testing::Reply(m.ID, Dict{{"status", uint64_t{0}}}), converse({item(3, "Authentication failure")})}};
  });
  auto c = Dial(server.Address(), nullptr);
  ASSERT_TRUE(c);
  pamCredentialsAuth conv;
  base::io::StringWriter out;
  conv.output = &out;
  // The daemon's own text goes to the output, while the caller gets only the general error.
  EXPECT_EQ((*c)->Auth(conv).Message(), "malformed auth reply");
  EXPECT_FALSE((*c)->Authenticated());
  EXPECT_EQ(out.str(), "Authentication failure\n");
}

}  // namespace
}  // namespace cmd::tool::net::qk::authtest
