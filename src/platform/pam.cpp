/*
 * Authenticates administrators through the "pam" executable and confirms their group with the
 * "membership" executable. In an interactive sign-in, pamConversation reads framed groups of
 * messages from the program, hands them to a callback and writes the replies back, until the
 * program names the user. That name counts only once the program has also exited successfully and
 * verifyUsername has found it in the admin group. VerifyWithPAM needs no conversation: it checks
 * the group first and then passes the user in the environment. The caller's context bounds each of
 * these programs.
 */
#include "platform/pam.h"

#include <unistd.h>

#include <climits>
#include <thread>

#include "base/chan.h"
#include "base/format.h"
#include "base/http/http.h"
#include "base/strconv.h"
#include "platform/exec.h"
#include "platform/external/external.h"

namespace platform {
namespace {

// A group is 1D, count, 1E, followed by its messages, each being style, 1F, length, 1F, text, 1E.
// One password prompt reads 1D "1" 1E "PROMPT/OFF" 1F "9" 1F "Password:" 1E.
constexpr char kGroupStart = 0x1D;
constexpr char kRecordEnd = 0x1E;
constexpr char kFieldEnd = 0x1F;
constexpr std::string_view kAdminGroup = "admin";

const base::Error ErrUnknownCredentials = base::New("unknown user, group, or credentials");
const base::Error ErrEmptyReply = base::New("conversation: empty reply");

// "USER" is missing on purpose: it is accepted only in the closing group, so it can't pass as a
// message for the callback.
bool knownStyle(std::string_view style) {
  return style == "INFO" || style == "ERROR" || style == "PROMPT/ON" || style == "PROMPT/OFF";
}

std::vector<std::string> rhostEnv() {
  // Zeroed and filled to one byte less than its size, so the name is terminated even if
  // gethostname cuts it short.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return {};
  return {"kivo_pam_rhost=" + std::string(host)};
}

// How the executable ended, for the "exited" record.
void logExited(const base::Context& ctx, const base::Logger& log, const base::exec::Cmd& cmd) {
  // Without a recorded state there is nothing to report about the program's end.
  const auto& st = cmd.State();
  if (!st) return;
  if (base::http::SignInLine(ctx, log, "exited")) {
    log.Info(ctx, "exited", "success", st->Success(), "user time", st->user_time, "system time", st->system_time);
  }
}

}  // namespace

// Takes the delimiter off the stream without returning it. The limit stops a field that has no
// end: with max 4, "abcd" and its delimiter pass, while the fifth byte of "abcde" is an error.
base::Result<std::string> pamReadTo(base::io::BufferedReader& r, char delim, size_t max) {
  std::string out;
  for (;;) {
    char c = QK_TRY(r.ReadByte());
    if (c == delim) return out;
    if (out.size() == max) return std::unexpected(base::Errorf("field longer than %d bytes", static_cast<int64_t>(max)));
    out += c;
  }
}

base::Result<int64_t> pamReadInt(base::io::BufferedReader& r, char delim) {
  return base::ParseInt(QK_TRY(pamReadTo(r, delim)), 10, 64);
}

base::Error pamReadSeparator(base::io::BufferedReader& r, char expected) {
  char got = QK_TRY(r.ReadByte());
  if (got != expected) {
    // Converted through unsigned char so that a byte from 0x80 up is printed as 128 to 255 and not
    // as a negative number.
    return base::Errorf("expect separator %d, got %d", static_cast<int64_t>(static_cast<unsigned char>(expected)),
                        static_cast<int64_t>(static_cast<unsigned char>(got)));
  }
  return base::Error();
}

base::Result<int64_t> pamReadGroup(base::io::BufferedReader& r) {
  // An end of input here is passed on unchanged, which lets the conversation tell it from a
  // malformed group.
  QK_RETURN_IF_ERROR(pamReadSeparator(r, kGroupStart));
  int64_t count = QK_TRY(pamReadInt(r, kRecordEnd));
  // Zero is valid and announces the closing group.
  if (count < 0 || count > kMaxPAMEntries) return std::unexpected(base::Errorf("count %d out of range", count));
  return count;
}

base::Result<PAM> pamReadMessage(base::io::BufferedReader& r) {
  PAM m;
  m.Style = QK_TRY(pamReadTo(r, kFieldEnd));
  int64_t length = QK_TRY(pamReadInt(r, kFieldEnd));
  // Checked before the resize, where a negative length would turn into an enormous size and a
  // large one would reserve memory on the program's word.
  if (length < 0 || length > kMaxPAMLength) return std::unexpected(base::Errorf("length %d out of range", length));
  m.Message.resize(static_cast<size_t>(length));
  // The text is read by length and not up to a delimiter, so it may contain the separator bytes
  // itself.
  auto [n, err] = base::io::ReadFull(r, m.Message);
  // ReadFull reports a plain end of input when no byte came. Inside a message that means a
  // truncated one, and it must not look like an orderly end.
  if (err) return std::unexpected(err == base::io::ErrEOF ? base::io::ErrUnexpectedEOF : err);
  QK_RETURN_IF_ERROR(pamReadSeparator(r, kRecordEnd));
  return m;
}

base::Result<std::string> pamConversation(const base::Context& ctx, base::io::Writer& in, base::io::Reader& out,
                                          const PAMConversationFunc& conversation) {
  base::io::BufferedReader r(out, 4096);
  for (;;) {
    auto count = pamReadGroup(r);
    if (!count) {
      // Returned without wrapping, so that a caller can still compare it with ErrEOF directly.
      if (count.error() == base::io::ErrEOF) return std::unexpected(count.error());
      return std::unexpected(base::Errorf("entries: %w", count.error()));
    }
    // An empty group ends the questions, and exactly one "USER" message has to follow: 1D "0" 1E
    // 1D "1" 1E "USER" 1F "5" 1F "guest" 1E returns "guest".
    if (*count == 0) {
      int64_t n = QK_TRY(pamReadGroup(r));
      if (n != 1) return std::unexpected(base::Errorf("expect 1 post conversation entry, got %d", n));
      PAM user = QK_TRY(pamReadMessage(r));
      if (user.Style != "USER") return std::unexpected(base::Errorf("unknown: %q", user.Style));
      return user.Message;
    }

    std::vector<PAM> group;
    for (int64_t i = 0; i < *count; ++i) {
      auto m = pamReadMessage(r);
      if (!m) return std::unexpected(base::Errorf("message: %w", m.error()));
      // One unknown style rejects the whole group before the callback has seen any of it.
      if (!knownStyle(m->Style)) return std::unexpected(base::Errorf("unknown style: %q", m->Style));
      group.push_back(std::move(*m));
    }

    // The callback runs on a task of its own, so that the conversation can
    // give up when ctx ends; the task is joined on the way out (the callback
    // returns once ctx has ended). Its result has room on the queue, so that
    // one finishing after the conversation gave up completes without
    // blocking.
    base::Chan<base::Result<std::vector<std::string>>> result(1);
    // The callback is captured by reference, which holds only because the task is joined before
    // this function can return.
    std::jthread task([ctx, &conversation, group = std::move(group), result]() mutable {
      (void)result.Send(conversation(ctx, group));
    });
    auto got = result.Receive(ctx);
    task.join();
    if (!got) return std::unexpected(ctx.Err() ? ctx.Err() : base::New("conversation: no result"));
    if (!*got) return std::unexpected(base::Errorf("conversation: %w", got->error()));
    // Without replies nothing would be written, and the loop would go back to reading from a
    // program that has had no answer.
    if ((*got)->empty()) return std::unexpected(ErrEmptyReply);
    for (const std::string& reply : **got) {
      // Replies are framed by length like messages: "abc" goes out as "3" 1F "abc" 1E.
      QK_RETURN_IF_ERROR(in.Write(std::to_string(reply.size()) + kFieldEnd).err);
      QK_RETURN_IF_ERROR(in.Write(reply + kRecordEnd).err);
    }
  }
}

// How long a check's output is waited for once its program has ended: a
// copy of the pipe that another process holds (seen at a stop, the program
// reaped and its output's reader still waiting) must not hold the check,
// nor a stop waiting for it.
constexpr base::Duration kVerifyWaitDelay = base::Second;

base::exec::Cmd pamExecutable(const base::Context& ctx) {
  auto cmd = external::CommandContext(ctx, "pam");
  // Env is set only when there is a host name to pass. VerifyWithPAM therefore has to cope with an
  // unset Env.
  if (auto env = rhostEnv(); !env.empty()) cmd.Env = std::move(env);
  return cmd;
}

base::Result<std::string> AuthenticateWithPAM(const base::Context& ctx, const base::Logger& logger,
                                              const PAMConversationFunc& conversation) {
  // A context of its own lets a failed conversation stop the program without ending the caller's.
  // The guard below cancels it on each way out, including the early returns of QK_TRY.
  auto [pctx, cancel] = base::WithCancel(ctx);
  struct Canceller {
    base::CancelFunc f;
    ~Canceller() { f(); }
  } canceller{cancel};

  auto cmd = pamExecutable(pctx);
  cmd.WaitDelay = kPAMWaitDelay;
  auto in = QK_TRY(cmd.StdinPipe());
  auto out = QK_TRY(cmd.StdoutPipe());
  auto errOut = QK_TRY(cmd.StderrPipe());
  QK_RETURN_IF_ERROR(cmd.Start());
  base::Logger log = logger.With("cmd", cmd.Args, "pid", static_cast<int64_t>(cmd.Pid()));
  if (base::http::SignInLine(ctx, log, "started")) log.Info(ctx, "started");
  taskGroup stderrLog;
  // Read on a separate task, because a program blocked on a full error pipe would stall the
  // conversation.
  writeToLog(ctx, stderrLog, log, "exec", errOut);

  auto user = pamConversation(ctx, *in, *out, conversation);
  // The program may still be waiting for a reply that will not come, so it has to be stopped
  // before Wait.
  if (!user) cancel();
  // The exit status outweighs the conversation: a program that named a user and then failed has
  // authenticated nobody. If both failed, both errors are reported.
  if (base::Error werr = cmd.Wait()) {
    logExited(ctx, log, cmd);
    return std::unexpected(user ? werr : base::Join({user.error(), werr}));
  }
  stderrLog.Wait();
  // A conversation can fail although the program ended with success, so this has to be checked as
  // well.
  if (!user) return std::unexpected(user.error());
  QK_RETURN_IF_ERROR(verifyUsername(ctx, logger, *user));
  return *user;
}

base::Error verifyUsername(const base::Context& ctx, const base::Logger& logger, std::string_view user) {
  auto cmd = external::CommandContext(ctx, "membership");
  cmd.WaitDelay = kVerifyWaitDelay;
  cmd.Env = std::vector<std::string>{"kivo_user=" + std::string(user), "kivo_group=" + std::string(kAdminGroup)};
  auto out = cmd.CombinedOutput();
  // A failed run gives no output of its own, so the text for the log comes from what was captured.
  std::string text = out ? *out : cmd.CapturedStdout();
  // Stopped at ctx's end, the executable said neither yes nor no.
  if (!out && ctx.Err()) {
    if (base::http::SignInLine(ctx, logger, "executable error")) logger.Error(ctx, "executable error", "error", ctx.Err());
    return std::unexpected(ctx.Err());
  }
  // An ExitError means that the program ran and answered no, which is handled further down. Any
  // other error means that there was no answer, and it must not be reported as a missing
  // membership.
  if (!out && !base::As<base::exec::ExitError>(out.error())) {
    if (base::http::SignInLine(ctx, logger, "executable error"))
      logger.Error(ctx, "executable error", "error", out.error(), "output", text);
    return out.error();
  }
  if (!text.empty()) logger.Debug(ctx, "executable output", "output", text);
  if (!out) return base::Errorf("%q is not in %q group", user, kAdminGroup);
  // Asked for each request of an administrator whose session is not kept.
  if (base::http::SignInLine(ctx, logger, "membership confirmed"))
    logger.Info(ctx, "membership confirmed", "user", std::string(user), "group", std::string(kAdminGroup));
  return base::Error();
}

// Has three outcomes: true for accepted, false when the program refused, and an error when no
// answer was reached. A user outside the admin group is an error, not false.
base::Result<bool> VerifyWithPAM(const base::Context& ctx, const base::Logger& logger, std::string_view user) {
  // An empty name is turned away before any program is started.
  if (user.empty()) return std::unexpected(ErrUnknownCredentials);
  QK_RETURN_IF_ERROR(verifyUsername(ctx, logger, user));
  auto cmd = pamExecutable(ctx);
  cmd.WaitDelay = kVerifyWaitDelay;
  // Added to what pamExecutable has set, so that the host name is kept.
  std::vector<std::string> env = cmd.Env.value_or(std::vector<std::string>{});
  env.push_back("kivo_pam_verify=" + std::string(user));
  env.push_back("kivo_pam_service=login");
  cmd.Env = std::move(env);
  auto out = cmd.CombinedOutput();
  std::string text = out ? *out : cmd.CapturedStdout();
  // Stopped at ctx's end, the executable said neither yes nor no.
  if (!out && ctx.Err()) {
    if (base::http::SignInLine(ctx, logger, "executable error")) logger.Error(ctx, "executable error", "error", ctx.Err());
    return std::unexpected(ctx.Err());
  }
  if (!out && !base::As<base::exec::ExitError>(out.error())) {
    if (base::http::SignInLine(ctx, logger, "executable error")) logger.Error(ctx, "executable error", "error", out.error());
    return std::unexpected(out.error());
  }
  if (!text.empty()) logger.Debug(ctx, "executable output", "output", text);
  // Only a success or an exit with failure gets this far, so the presence of output is the answer
  // itself.
  return static_cast<bool>(out);
}

}  // namespace platform
