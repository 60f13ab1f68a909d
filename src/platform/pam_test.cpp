#include "platform/pam.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <atomic>

#include "base/hex.h"
#include "base/client_lines_testing.h"
#include "base/clock.h"
#include "base/http/http.h"
#include "platform/platform_testing.h"

namespace platform {
namespace {

using testing::LogCapture;

// Framing helpers for what the executable writes.
std::string Group(int64_t count) { return "\x1d" + std::to_string(count) + "\x1e"; }
// The length is the byte count of the text alone: Message("USER", "alice") gives USER, 0x1F, 5,
// 0x1F, alice, 0x1E. Cases that need a false length write the frame by hand instead.
std::string Message(std::string_view style, std::string_view text) {
  return std::string(style) + "\x1f" + std::to_string(text.size()) + "\x1f" + std::string(text) + "\x1e";
}
// The count 0 ends the conversation, and the group of one after it carries the name.
std::string End(std::string_view user) { return Group(0) + Group(1) + Message("USER", user); }

// The outcome of one run. On failure user is empty and err holds the message; on success err is
// empty.
struct Conversation {
  std::string user;
  std::string err;
  std::string written;
  std::vector<std::vector<PAM>> groups;  // what the callback saw
};

// Runs one conversation to its end without a process. The callback gives the same replies to each
// group it is handed, or the error named by fail when that is not empty.
Conversation Converse(const std::string& output, std::vector<std::string> replies, std::string fail = "") {
  Conversation c;
  base::io::StringReader out(output);
  base::io::StringWriter in;
  auto got = pamConversation(base::Background(), in, out,
                             [&](const base::Context&, const std::vector<PAM>& group)
                                 -> base::Result<std::vector<std::string>> {
                               // Recorded before the failure check, so a group shows up here even
                               // when the callback goes on to refuse it.
                               c.groups.push_back(group);
                               if (!fail.empty()) return std::unexpected(base::New(fail));
                               return replies;
                             });
  c.user = got ? *got : "";
  c.err = got ? "" : got.error().Message();
  c.written = in.str();
  return c;
}

TEST(PAMFraming, Conversations) {
  // written is compared on failures too, since it shows how far the conversation got: "no end
  // group" sends its reply and only then meets EOF.
  struct Case {
    std::string name;
    std::string output;
    std::vector<std::string> replies;
    std::string user, err, written;
  };
  const std::string prompt = Group(1) + Message("PROMPT/OFF", "Password:");
  // String literals are split after an escape such as "\x1d" "b" because a hex escape swallows
  // every hex digit that follows it. The numbers in the errors are byte values: 29 and 30 are the
  // separators 0x1D and 0x1E, 65 is 'A', 88 is 'X' and 100 is 'd'. The bounds are tested one past
  // the limit, with 33 messages against 32 and a style of 65 bytes against 64, and far past it
  // with 2^40.
  const std::vector<Case> cases = {
      {"end at once", End("alice"), {}, "alice", "", ""},
      {"separators inside a text", Group(1) + Message("INFO", "a\x1e\x1f\x1d" "b") + End("alice"), {"ok"}, "alice",
       "", "2\x1fok\x1e"},
      {"two prompts, two replies", Group(2) + Message("PROMPT/ON", "login:") + Message("PROMPT/OFF", "Password:") +
           End("alice"), {"alice", "pw"}, "alice", "", "5\x1f" "alice\x1e" "2\x1fpw\x1e"},
      {"a reply of 0 bytes", prompt + End("alice"), {""}, "alice", "", "0\x1f\x1e"},
      {"small-letter style", Group(1) + Message("prompt/off", "Password:"), {"x"}, "", R"(unknown style: "prompt/off")",
       ""},
      {"end group of count 2", Group(0) + Group(2), {}, "", "expect 1 post conversation entry, got 2", ""},
      {"closing style", Group(0) + Group(1) + Message("INFO", "alice"), {}, "", R"(unknown: "INFO")", ""},
      {"after the end group a header failure is unwrapped", Group(0) + "X", {}, "", "expect separator 29, got 88", ""},
      {"no end group", prompt, {"pw"}, "", "EOF", "2\x1fpw\x1e"},
      {"ends inside a header", "\x1d" "1", {}, "", "EOF", ""},
      {"wrong separator", "A", {}, "", "entries: expect separator 29, got 65", ""},
      {"count not a number", "\x1dx\x1e", {}, "", R"(entries: strconv.ParseInt: parsing "x": invalid syntax)", ""},
      {"count -1", Group(-1), {}, "", "entries: count -1 out of range", ""},
      {"count 2^40", Group(int64_t{1} << 40), {}, "", "entries: count 1099511627776 out of range", ""},
      {"count 33", Group(33), {}, "", "entries: count 33 out of range", ""},
      {"length -1", Group(1) + "INFO\x1f-1\x1f", {}, "", "message: length -1 out of range", ""},
      {"length 2^40", Group(1) + "INFO\x1f" "1099511627776\x1f", {}, "", "message: length 1099511627776 out of range",
       ""},
      {"a long style", Group(1) + std::string(65, 'S') + "\x1f", {}, "", "message: field longer than 64 bytes", ""},
      {"text shorter than its length", Group(1) + "INFO\x1f" "9\x1f" "abc", {}, "", "message: unexpected EOF", ""},
      {"text not closed", Group(1) + "INFO\x1f" "3\x1f" "abcd", {}, "", "message: expect separator 30, got 100", ""},
      {"no replies", prompt, {}, "", "conversation: empty reply", ""},
  };
  for (const Case& c : cases) {
    Conversation got = Converse(c.output, c.replies);
    EXPECT_EQ(got.user, c.user) << c.name;
    EXPECT_EQ(got.err, c.err) << c.name;
    EXPECT_EQ(got.written, c.written) << c.name;
  }

  // The table checks only what is written back; this checks that the callback gets the separators
  // inside a text unchanged.
  Conversation intact = Converse(Group(1) + Message("INFO", "a\x1e\x1f" "b") + End("alice"), {"ok"});
  ASSERT_EQ(intact.groups.size(), 1u);
  EXPECT_EQ(intact.groups[0][0].Message, "a\x1e\x1f" "b");
  EXPECT_TRUE(Converse(End("alice"), {}).groups.empty()) << "no callback for the end";
  EXPECT_EQ(Converse(prompt, {}, "boom").err, "conversation: boom");
}

// Cancellation while a reply is awaited must fail the call with base::Canceled, and the call may
// return only after the callback has.
TEST(PAMFraming, ContextEndsWhileTheCallbackRuns) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Atomic because the callback runs on a task of the conversation, not on the test's own thread.
  std::atomic<bool> finished = false;
  base::io::StringReader out(Group(1) + Message("PROMPT/OFF", "Password:"));
  base::io::StringWriter in;
  // The callback blocks until its context ends, as a person who never
  // answers would, then gives up with the context's error. Whichever the
  // conversation sees first, the end of the context or that error, it
  // fails with the cancellation.
  auto got = pamConversation(ctx, in, out,
                             [&finished, cancel](const base::Context& c, const std::vector<PAM>&)
                                 -> base::Result<std::vector<std::string>> {
                               // Cancelling from inside the callback makes certain that it is
                               // already running when the context ends, without any sleep.
                               cancel();
                               c.Done().Wait();
                               finished = true;
                               return std::unexpected(c.Err());
                             });
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::Canceled)) << got.error().Message();
  // The callback's task has been joined: nothing of it outlives the call.
  EXPECT_TRUE(finished);
  // The prompt was read but never answered, so no reply frame may have been started.
  EXPECT_EQ(in.str(), "");
}

// Through Linux-PAM: the stand-in holds the conversation with a service of
// the test's own, whose password check is the stand-in's "pam-check".
class PAMTest : public ::testing::Test {
 protected:
  // Both accounts have the same password and differ in their groups: alice is in "admin" and bob
  // is not. A refusal of bob with the right password can therefore come only from the membership
  // check.
  void SetUp() override {
    // With expose_authtok, pam_exec.so hands the password to the command on its standard input,
    // and the command's exit status decides. pam_permit.so lets the account step pass, so the
    // password alone settles the log-in.
    Service("tarnwick", "auth required pam_exec.so expose_authtok quiet " + machine_.File("pam-check") +
                            "\naccount required pam_permit.so\n");
    std::string digest = Digest("correct horse");
    ASSERT_FALSE(machine_.ToolWithInput(
        {"write", "accounts.json"},
        R"([{"name":"alice","uid":501,"gid":20,"home":"/Users/alice","groups":["staff","admin"],"environment":[],"passwordSHA256":")" +
            digest + R"("},{"name":"bob","uid":502,"gid":20,"home":"/Users/bob","groups":["staff"],"environment":[],"passwordSHA256":")" +
            digest + R"("}])"));
  }
  void Service(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // later run reads it. An existing service of that name is replaced.
    std::ofstream(machine_.File("pam.d/" + name)) << text;
  }
  static std::string Digest(std::string_view password) {
    // sha256sum prints 64 hex digits followed by a file name; the digits are kept. A failed run
    // gives an empty digest.
    auto out = base::exec::Command("/usr/bin/sha256sum");
    out.Stdin = std::string(password);
    auto text = out.Output();
    return text ? text->substr(0, 64) : "";
  }
  // Answers the user prompt with user and password prompts with password.
  PAMConversationFunc Answer(std::string user, std::string password) {
    // The strings are captured by copy because the callback outlives this call; styles_ is reached
    // through the fixture, which must outlive the conversation.
    return [=, this](const base::Context&, const std::vector<PAM>& group) -> base::Result<std::vector<std::string>> {
      std::vector<std::string> replies;
      for (const PAM& m : group) {
        styles_.push_back(m.Style);
        // INFO and ERROR messages get an empty reply, so there is one reply for each message of
        // the group.
        replies.push_back(m.Style == "PROMPT/ON" ? user : m.Style == "PROMPT/OFF" ? password : "");
      }
      return replies;
    };
  }

  testing::StandInMachine machine_;
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  base::Logger logger_{log_};
  std::vector<std::string> styles_;
};

// Three log-ins on one machine: accepted, refused by the password, and refused by the group after
// a right password.
TEST_F(PAMTest, RightAndWrongPasswords) {
  auto user = AuthenticateWithPAM(base::Background(), logger_, Answer("alice", "correct horse"));
  ASSERT_TRUE(user) << user.error().Message();
  EXPECT_EQ(*user, "alice");
  EXPECT_EQ(styles_, (std::vector<std::string>{"PROMPT/ON", "PROMPT/OFF"}));
  // Counted before the next log-in, which writes to the same log.
  EXPECT_EQ(log_->With("started").size(), 1u);
  EXPECT_EQ(log_->With("membership confirmed").size(), 1u);

  auto wrong = AuthenticateWithPAM(base::Background(), logger_, Answer("alice", "battery staple"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Message().find("exit status 1"), std::string::npos) << wrong.error().Message();
  // One line after two runs: the successful log-in left no "exited" line, and this one belongs to
  // the wrong password.
  auto exited = log_->With("exited");
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0].attrs["success"], "false");
  // What the stand-in said on its error output was logged, and no reply ever was.
  EXPECT_TRUE(log_->Await("exec"));  // written by the output reader, later
  for (const auto& line : log_->Lines()) {
    for (const auto& [key, value] : line.attrs) {
      EXPECT_EQ(value.find("battery staple"), std::string::npos) << key;
      EXPECT_EQ(value.find("correct horse"), std::string::npos) << key;
    }
  }
  for (const auto& entry : machine_.Journal()) EXPECT_EQ(entry.find("horse"), std::string::npos) << entry;

  auto bob = AuthenticateWithPAM(base::Background(), logger_, Answer("bob", "correct horse"));
  ASSERT_FALSE(bob);
  EXPECT_EQ(bob.error().Message(), R"("bob" is not in "admin" group)");
}

TEST_F(PAMTest, ExitWithoutEndGroup) {
  ASSERT_FALSE(machine_.Tool({"reply", "pam", "1", "", "refused\n"}));
  auto user = AuthenticateWithPAM(base::Background(), logger_, Answer("alice", "x"));
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().Message(), "EOF\nexit status 1");
  ASSERT_TRUE(log_->Await("exec"));
  // The logged text has lost its final newline.
  EXPECT_EQ(log_->With("exec")[0].attrs["exec.output"], "refused");
}

// An empty name and a user outside "admin" are errors, while a member whom the "login" service
// refuses is a plain false. The first two are checked before that service is written, so their
// messages cannot come from its rules.
TEST_F(PAMTest, Verification) {
  EXPECT_EQ(VerifyWithPAM(base::Background(), logger_, "").error().Message(), "unknown user, group, or credentials");
  EXPECT_EQ(VerifyWithPAM(base::Background(), logger_, "bob").error().Message(), R"("bob" is not in "admin" group)");

  Service("login", "account required pam_permit.so\n");
  auto ok = VerifyWithPAM(base::Background(), logger_, "alice");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_TRUE(*ok);
  auto runs = machine_.JournalWith(R"("kivo_pam_verify":"alice")");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0].find(R"("kivo_pam_service":"login")"), std::string::npos) << runs[0];
  // Exactly the run's variables, the host name first when it can be read.
  char host[256] = {};
  // The buffer starts zeroed and its last byte is never offered, so the name is terminated even if
  // it was cut.
  bool named = ::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0';
  EXPECT_NE(runs[0].find(named ? R"("env":["kivo_pam_rhost","kivo_pam_verify","kivo_pam_service"])"
                               : R"("env":["kivo_pam_verify","kivo_pam_service"])"),
            std::string::npos)
      << runs[0];

  // Replaces the permitting service, so the same user is now refused: the result holds a value,
  // and that value is false.
  Service("login", "account required pam_deny.so\n");
  auto denied = VerifyWithPAM(base::Background(), logger_, "alice");
  ASSERT_TRUE(denied) << denied.error().Message();
  EXPECT_FALSE(*denied);
  EXPECT_FALSE(log_->With("executable output").empty());
}

// A verification runs for each request of an administrator whose session
// is not kept: its lines count for the principal the context carries.
TEST_F(PAMTest, VerificationLinesAreBoundedPerPrincipal) {
  // A fake clock keeps the limit independent of how long the runs take.
  auto clock = std::make_shared<base::FakeClock>(base::Unix(1800000000, 0));
  base::testing::ClientLinesInPlace limit(1, clock);
  Service("login", "account required pam_permit.so\n");
  // The principal differs from the name verified: every run below verifies alice, so only the
  // principal can tell the lines apart.
  const base::Context alice = base::http::WithPrincipal(base::Background(), "uid 501");
  // All three runs succeed, though only the first one's line is logged; the limit drops lines, not
  // verifications.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(VerifyWithPAM(alice, logger_, "alice").value_or(false));
  EXPECT_EQ(log_->With("membership confirmed").size(), 1u);
  // Another principal has its own allowance, so the same verification is logged again and the
  // total becomes 2.
  ASSERT_TRUE(VerifyWithPAM(base::http::WithPrincipal(base::Background(), "uid 502"), logger_, "alice").value_or(false));
  EXPECT_EQ(log_->With("membership confirmed").size(), 2u);
  // Once time has moved on, a single line reports what was left out.
  clock->Advance(2 * base::Second);
  EXPECT_EQ(log_->With("client lines left out").size(), 1u);
}

}  // namespace
}  // namespace platform
