/*
 * Runs the client's side of a PAM login as a state machine. Start supplies the first request;
 * after that Next takes a message from the daemon, checks it against the stage in expect and
 * returns the message to send, or nothing. Prompts go through answer, which uses the stored
 * credentials or reads a line from input, by way of readHidden when the echo must be off. The end
 * is told over complete: closed without a value is success, a value before the close is failure.
 * The terminal state kept for the signal handler is shared by the process, so only one hidden read
 * may run at a time.
 */
#include "cmd/tool/net/qk/auth.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "base/strings.h"

namespace cmd::tool::net::qk {

namespace {

using base::reflect::Any;
using Dictionary = std::map<std::string, Any>;
using List = std::vector<Any>;

const base::Error ErrMalformed = base::New("malformed auth reply");
const base::Error ErrRejected = base::New("rejected auth reply");
const base::Error ErrUnsupported = base::New("unsupported auth methods");

std::string typeOf(const Any& v) { return v.HasValue() ? v.GetType()->name : "<nil>"; }

// The value under key as a T: a missing key or a value of another type is
// a failure that names both.
template <class T>
base::Result<const T*> get(const Dictionary& d, const std::string& key) {
  auto it = d.find(key);
  if (it == d.end()) return std::unexpected(base::Errorf("missing %q", key));
  // The type must match exactly: an int64_t 0 is not accepted as a uint64_t. The pointer returned
  // leads into d and is valid only while that entry lives.
  const T* v = it->second.template As<T>();
  if (v == nullptr) {
    return std::unexpected(
        base::Errorf("%q is %s, not %s", key, typeOf(it->second), base::reflect::TypeOf<T>()->name));
  }
  return v;
}

template <class T>
base::Result<const T*> as(const Any& v, std::string_view what) {
  const T* p = v.As<T>();
  if (p == nullptr) {
    return std::unexpected(base::Errorf("%s is %s, not %s", what, typeOf(v), base::reflect::TypeOf<T>()->name));
  }
  return p;
}

Message request(std::string name, std::optional<Dictionary> parameters) {
  Dictionary contents;
  contents["request"] = std::move(name);
  if (parameters) contents["parameters"] = std::move(*parameters);
  Message m;
  m.Contents = std::move(contents);
  return m;
}

Message authenticate(std::string token) { return request("authenticator.authenticate", Dictionary{{"token", token}}); }

// One line from fd, byte by byte (nothing after the line is consumed);
// the line end is kept. EOF before any byte is io's EOF.
base::Result<std::string> readLine(int fd, bool hidden) {
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    // A visible read goes on after a signal. A hidden one gives up, because restoreEcho may have
    // turned the echo back on and further typing would show.
    if (n < 0 && errno == EINTR && !hidden) continue;
    if (n < 0) return std::unexpected(base::MakeErrno(errno));
    if (n == 0) {
      if (line.empty()) return std::unexpected(base::io::ErrEOF);
      return line;
    }
    line.push_back(c);
    if (c == '\n') return line;
  }
}

// Without one line end, "\n" or "\r\n" (a last line without one stays whole).
std::string trimLineEnd(std::string line) {
  if (line.ends_with('\n')) {
    line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
  }
  return line;
}

// The terminal whose echo a hidden read turned off, for the stop signals'
// handler: it turns the echo back on, then lets the signal do what it did
// before.
volatile sig_atomic_t hiddenFd = -1;
termios hiddenSaved;
struct sigaction hiddenPrevious[2];
constexpr int kStopSignals[2] = {SIGINT, SIGTERM};

// The signal is blocked while its own handler runs, so the one raised here arrives on return,
// under the disposition just put back. By default it ends the process; if it was ignored before,
// the interrupted read returns with an error instead.
extern "C" void restoreEcho(int sig) {
  if (hiddenFd >= 0) ::tcsetattr(hiddenFd, TCSANOW, &hiddenSaved);
  hiddenFd = -1;
  for (int i = 0; i < 2; i++) {
    if (kStopSignals[i] == sig) ::sigaction(sig, &hiddenPrevious[i], nullptr);
  }
  ::raise(sig);
}

}  // namespace

base::Result<std::string> readHidden(int fd) {
  termios saved;
  if (::tcgetattr(fd, &saved) != 0) return std::unexpected(base::MakeErrno(errno));
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  // Line mode, signal keys and the mapping of carriage return to newline are forced on: readLine
  // needs the "\n" that Enter then yields, and the interrupt key must still raise its signal.
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;

  hiddenSaved = saved;
  struct sigaction sa {};
  sa.sa_handler = restoreEcho;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 2; i++) ::sigaction(kStopSignals[i], &sa, &hiddenPrevious[i]);
  hiddenFd = fd;
  auto restore = [&] {
    hiddenFd = -1;
    ::tcsetattr(fd, TCSANOW, &saved);
    for (int i = 0; i < 2; i++) ::sigaction(kStopSignals[i], &hiddenPrevious[i], nullptr);
  };
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) {
    base::Error err = base::MakeErrno(errno);
    restore();
    return std::unexpected(err);
  }
  auto line = readLine(fd, true);
  restore();
  if (!line) return line;
  return trimLineEnd(std::move(*line));
}

// The reply to this first request is judged by Next in the stage pamstageMethods. Neither expect
// nor complete is reset here, so an object serves one conversation.
Auth::Started pamCredentialsAuth::Start(Client&, LogFunc logger) {
  log = std::move(logger);
  return {request("authenticator.methods", std::nullopt), complete};
}

void pamCredentialsAuth::logPrintf(const std::string& line) const {
  if (log) log(line);
}

void pamCredentialsAuth::show(std::string_view text) {
  base::io::FdWriter standardOut(STDOUT_FILENO);
  base::io::Writer& out = output ? *output : standardOut;
  (void)out.Write(text);
}

std::optional<Message> pamCredentialsAuth::Next(const Message& message) {
  // Every failure inside the step, named or not, ends the conversation the
  // same way.
  base::Error failure;
  try {
    // QK_TRY and the returns leave only this lambda, so its errors all come out in outcome and
    // share the ending below. A success without a message means there is nothing to send now.
    auto outcome = [&]() -> base::Result<std::optional<Message>> {
      const auto* contents = QK_TRY(as<Dictionary>(message.Contents, "contents"));
      if (message.Reply) {
        // A reply may omit status; if present it must be an unsigned 0. Requests are not checked
        // for it.
        if (auto it = contents->find("status"); it != contents->end()) {
          const auto* status = QK_TRY(as<uint64_t>(it->second, "status"));
          if (*status != 0) return std::unexpected(ErrRejected);
        }
      }
      switch (expect) {
        case pamstageMethods: {
          const auto* methods = QK_TRY(get<List>(*contents, "response"));
          bool certificate = false, pam = false;
          // Names are compared exactly and entries that are not strings are passed over: {3,
          // "PAM"} selects PAM, {"pam", 1} selects nothing. The whole list is read before
          // choosing, so the certificate wins wherever it stands.
          for (const Any& m : *methods) {
            const auto* s = m.As<std::string>();
            if (s == nullptr) continue;
            certificate = certificate || *s == "certificate";
            pam = pam || *s == "PAM";
          }
          if (certificate) {
            expect = pamstageCertificate;
            return authenticate("certificate");
          }
          if (pam) {
            expect = pamstageAuthenticate;
            return authenticate("PAM");
          }
          return std::unexpected(ErrUnsupported);
        }
        case pamstageAuthenticate:
          expect = pamstageConverse;
          return std::nullopt;
        case pamstageConverse: {
          if (message.Reply) return std::nullopt;
          const auto* name = QK_TRY(get<std::string>(*contents, "request"));
          if (*name != "authenticator.converse") return std::unexpected(ErrMalformed);
          const auto* params = QK_TRY(get<Dictionary>(*contents, "parameters"));
          const auto* items = QK_TRY(get<List>(*params, "items"));
          // An empty item list is how the daemon reports success.
          if (items->empty()) {
            logPrintf("[PAMAuthentication] Success");
            complete.Close();
            return std::nullopt;
          }
          List answers;
          for (const Any& item : *items) {
            // Items without an answer leave no entry, so the list sent can be shorter than the one
            // received, or empty; it is sent all the same.
            auto a = QK_TRY(answer(item));
            if (a) answers.push_back(Dictionary{{"message", Any(std::move(*a))}});
          }
          return request("authenticator.converse", Dictionary{{"items", std::move(answers)}});
        }
        case pamstageCertificate:
          logPrintf("[PAMAuthentication] Assuming success");
          complete.Close();
          return std::nullopt;
      }
      return std::nullopt;
    }();
    if (outcome) return std::move(*outcome);
    failure = outcome.error();
  } catch (const std::exception& e) {
    failure = base::New(e.what());
  }
  // The cause stays in the log line. complete gets the general error, and gets it before the
  // close, since a channel closed while empty would read as success.
  logPrintf(base::Sprintf("[PAMAuthentication] Error: %v", failure));
  (void)complete.TrySend(ErrMalformed);
  complete.Close();
  return std::nullopt;
}

base::Result<std::optional<std::string>> pamCredentialsAuth::answer(const Any& item) {
  const auto* d = QK_TRY(as<Dictionary>(item, "item"));
  const auto* type = QK_TRY(get<uint64_t>(*d, "type"));
  switch (*type) {
    case kItemPrompt: {
      if (autofill) {
        const auto* text = QK_TRY(get<std::string>(*d, "message"));
        std::string prompt = base::ToLowerASCII(*text);
        // The match is a substring of the lowercased text: "Login:" and "Username:" give the
        // username, while "User Name" contains neither word and gets no answer.
        if (prompt.find("username") != std::string::npos || prompt.find("login") != std::string::npos) {
          return username;
        }
        if (prompt.find("password") != std::string::npos) return password;
        return std::nullopt;
      }
      auto it = d->find("message");
      show(it != d->end() ? base::Sprintf("%v", it->second) : std::string());
      // Echo stays on unless the daemon sends the boolean false; a value of another type changes
      // nothing.
      bool echo = true;
      if (auto e = d->find("echo"); e != d->end()) {
        if (const bool* b = e->second.As<bool>()) echo = *b;
      }
      if (!echo) {
        auto line = readHidden(input);
        if (!line) return std::unexpected(line.error());
        // The user's Enter was not echoed, so the line break is shown here.
        show("\n");
        return std::move(*line);
      }
      auto line = QK_TRY(readLine(input, false));
      return trimLineEnd(std::move(line));
    }
    case kItemInfo: {
      auto it = d->find("message");
      std::string text = it != d->end() ? base::Sprintf("%v", it->second) : std::string();
      logPrintf(base::Sprintf("[PAMAuthentication] Message: %v", text));
      if (!text.empty()) show(text + "\n");
      return std::nullopt;
    }
    case kItemError: {
      if (auto it = d->find("message"); it != d->end()) show(base::Sprintf("%v", it->second) + "\n");
      // Ends the conversation at once: later items are not looked at, and answers already gathered
      // are not sent.
      return std::unexpected(ErrRejected);
    }
    default: return std::nullopt;
  }
}

}  // namespace cmd::tool::net::qk
