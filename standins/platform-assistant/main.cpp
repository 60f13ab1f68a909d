// The platform stand-in: answers the platform assistant's subcommands from
// the simulated machine in the folder it was started from (the folder of
// argv[0], links not resolved), and journals every run and every effect
// instead of doing it. Started as "sw_vers", "CGSession", "shutdown",
// "installer" or "open" it answers as those commands.
//
// It never signals, launches or puts to sleep anything, writes only inside
// its folder, and a long-running subcommand ends when its parent does.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <security/pam_appl.h>
#include <security/pam_modules.h>  // pam_get_user
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/json/json.h"
#include "base/os.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "machine.h"

// Main turns argv, the environment and the folder of argv[0] into one Run, and then either plays
// back a reply configured in replies.json or calls the function for that name. One-shot functions
// load records from the Machine, print or edit them and return the exit status; those that edit a
// file do so first and append an Effect to the journal after. Stream functions set up a Watcher,
// take their baseline, call Started and then loop, reading a file again when inotify names it.
// That order matters, since whoever sees the journal entry may edit at once. Separate processes
// meet through the files in the machine's folder.
extern char** environ;

namespace standin {
namespace {

// Marks the power events that PowerEventsSet replaces or removes. The owner it writes,
// "kivo.tarnwick.qkd", starts with this prefix, so the next call finds what this one stored.
constexpr std::string_view kDaemonPrefix = "kivo.tarnwick.";

base::Time Now() { return base::SystemClock()->Now(); }
std::string Stamp() { return Now().UTC().Format(base::kRFC3339Nano); }

// Writes everything to standard output; a reader that has gone ends us.
void Out(std::string_view data) {
  // A write to a pipe may take only part of the data, so the loop goes on with the rest.
  while (!data.empty()) {
    ssize_t w = ::write(1, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    // With SIGPIPE at its default a closed pipe kills the process in write; this covers the case
    // where the signal is ignored and write fails instead. The status is 0 because a reader that
    // leaves is a normal end.
    if (w < 0) ::_exit(0);
    data.remove_prefix(static_cast<size_t>(w));
  }
}
// Best effort: one write with its result dropped, so a lost diagnostic never changes the exit
// status.
void Err(std::string_view data) { (void)!::write(2, data.data(), data.size()); }

// Returns only at end of input, so the caller has to close its end of the pipe. A read error
// counts as the end and gives what came before it.
std::string ReadStdin() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Returns a copy of its own, so a temporary such as the result of ReadStdin() can be passed; a
// view into it would dangle.
std::string Trim(std::string_view s) { return std::string(base::TrimSpaceASCII(s)); }

// One invocation, passed by const reference to the handlers. The Machine is held by reference: it
// must outlive the Run, and a const Run can still edit it.
struct Run {
  Machine& m;
  std::string name;                         // subcommand or command name
  // For the assistant args[0] is the subcommand itself; for a system command it is the first real
  // argument.
  std::vector<std::string> args;            // arguments after argv[0]
  // Keys keep their prefix: kivo_user=ann is stored as kivo["kivo_user"] = "ann".
  std::map<std::string, std::string> kivo;  // kivo_ variables
  JournalEntry entry;                       // this run, journalled by Started

  // Journals the run. Streams call it once they follow the machine, so that
  // an edit made after the entry appears is never missed. A run whose entry
  // cannot be written (a full disk) still answers: its exit status is its
  // answer, and a question such as "membership" must not read as "no" for
  // want of a journal line. What a run does to the machine is journalled by
  // Effect, which fails the run when it cannot.
  void Started() const {
    if (base::Error err = m.Append("journal.jsonl", entry)) Err("journal: " + err.Message() + "\n");
  }

  // Writes a separate entry with its own time but the same run name and pid as the entry from
  // Started, so the two can be matched. The append error goes back to the caller, which decides
  // whether the run fails.
  base::Error Effect(std::string effect, std::map<std::string, std::string> detail = {}) const {
    JournalEntry e;
    e.time = Now().UTC();
    e.pid = ::getpid();
    e.run = name;
    e.effect = std::move(effect);
    e.detail = std::move(detail);
    return m.Append("journal.jsonl", e);
  }
};

// Waits for edits of the machine's files (and, when given, input on fd);
// ends the process when its parent has gone.
class Watcher {
 public:
  // The watch starts here, so build the Watcher before loading a baseline: an edit made in between
  // is then queued instead of lost. IN_MOVED_TO catches a file replaced by rename, which causes no
  // write event under its final name.
  explicit Watcher(const Machine& m) : ppid_(::getppid()), fd_(::inotify_init1(IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, m.dir().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY);
  }
  // The names of the files that changed; `input` tells whether fd is readable.
  std::set<std::string> Wait(int fd, bool* input) {
    std::set<std::string> changed;
    for (;;) {
      // A process whose parent exits is given a new parent, so a changed getppid() means the
      // starter has gone.
      if (::getppid() != ppid_) ::_exit(0);
      pollfd fds[2] = {{fd_, POLLIN, 0}, {fd, POLLIN, 0}};
      // The 200 ms timeout is there for the parent check above; it does not return to the caller.
      // A negative fd leaves only the inotify entry to poll.
      int n = ::poll(fds, fd >= 0 ? 2 : 1, 200);
      if (n < 0 && errno != EINTR) ::_exit(1);
      if (n <= 0) continue;
      if (fds[0].revents & POLLIN) {
        // The cast below needs this alignment. The size leaves room for at least one event with
        // the longest file name; a smaller buffer could make read fail.
        alignas(inotify_event) char buf[8192];
        ssize_t r = ::read(fd_, buf, sizeof buf);
        // A failed read gives r = -1, which skips the loop.
        for (ssize_t off = 0; off < r;) {
          auto* ev = reinterpret_cast<inotify_event*>(buf + off);
          // Events about the folder itself carry no name and have len 0.
          if (ev->len) changed.insert(ev->name);
          // len includes the NUL padding after the name. For "audio.json" the name takes 16 bytes
          // after the 16-byte header, so off moves by 32.
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
      // A hang-up counts as input: the caller's read then returns 0 and it learns of the end.
      // Otherwise poll would keep returning at once and this loop would spin.
      if (input) *input = fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0;
      if (!changed.empty() || (input && *input)) return changed;
    }
  }
  // Blocks until the parent goes (or a kill).
  [[noreturn]] void Hang() {
    // Leaves only through the _exit calls in Wait, or a kill.
    for (;;) Wait(-1, nullptr);
  }

 private:
  pid_t ppid_;
  int fd_;
};

// Returns the status it was given, so that a handler can report and leave in one "return
// Fail(...)".
int Fail(std::string_view message, int status = 1) {
  Err(std::string(message) + "\n");
  return status;
}

int FailOn(const base::Error& err) { return Fail(err.Message()); }

// A statement expression (a GNU extension) that yields the value moved out of the result. On
// failure it returns from the enclosing function, so it fits only functions and lambdas that
// return int.
#define STANDIN_TRY(expr)                                    \
  ({                                                         \
    auto&& standin_r_ = (expr);                              \
    if (!standin_r_) return FailOn(standin_r_.error());      \
    std::move(*standin_r_);                                  \
  })
// The do/while makes the macro a single statement, so that it works as the body of an if without
// braces.
#define STANDIN_CHECK(expr)                                  \
  do {                                                       \
    if (base::Error standin_e_ = (expr)) return FailOn(standin_e_); \
  } while (0)

// Callers need no error path: a record that cannot be read ends the process with status 1 after a
// message. That holds for streams too, in the middle of their loop.
template <class T>
T Load(const Run& r, std::string_view file) {
  T v{};
  if (base::Error err = r.m.Read(file, v)) {
    Err(err.Message() + "\n");
    ::_exit(1);
  }
  return v;
}

// Audio

int AudioQuery(const Run& r, const std::string& device, std::string_view what) {
  Audio a = Load<Audio>(r, "audio.json");
  AudioDevice* d = a.Find(device);
  if (what == "volume") {
    // The line carries the device's label, not the name it was looked up by.
    Out("volume:" + d->label + ":" + FormatVolume(d->volume) + "\n");
  } else {
    Out("mute:" + d->label + ":" + (d->muted ? "true" : "false") + "\n");
  }
  return 0;
}

int AudioSet(const Run& r, const std::string& device, std::string_view what) {
  // Input is read and checked before the edit, so a bad value leaves audio.json as it was and
  // journals no effect.
  std::string in = ReadStdin();
  if (what == "volume") {
    auto v = base::ParseFloat(in, 32);
    if (!v || *v < 0 || *v > 1) return Fail("invalid volume " + base::Quote(in));
    STANDIN_CHECK(r.m.Edit<Audio>("audio.json", [&](Audio& a) {
      a.Find(device)->volume = static_cast<float>(*v);
      return base::Error();
    }));
    // The journal keeps the text as it was sent, such as "0.30", while the file holds the parsed
    // float.
    STANDIN_CHECK(r.Effect("volume", {{"device", device}, {"value", in}}));
    return 0;
  }
  // Exactly one character is accepted: "true" or "1" with a newline fails. After this check,
  // anything other than "1" is "0".
  if (in != "0" && in != "1") return Fail("invalid mute " + base::Quote(in));
  STANDIN_CHECK(r.m.Edit<Audio>("audio.json", [&](Audio& a) {
    a.Find(device)->muted = in == "1";
    return base::Error();
  }));
  STANDIN_CHECK(r.Effect("mute", {{"device", device}, {"muted", in == "1" ? "true" : "false"}}));
  return 0;
}

int AudioStream(const Run& r) {
  Watcher w(r.m);
  // Read after the watch began and before the run is journalled, so an edit made once the entry is
  // visible differs from this baseline.
  Audio before = Load<Audio>(r, "audio.json");
  r.Started();
  for (;;) {
    // Wait also wakes for other files in the folder, journal.jsonl among them, which this run
    // itself appends to.
    if (!w.Wait(-1, nullptr).contains("audio.json")) continue;
    Audio now = Load<Audio>(r, "audio.json");
    std::string lines;
    // Changes of the input device are not reported here, though it can be queried and set.
    for (std::string_view name : {"output", "system-output"}) {
      AudioDevice* b = before.Find(name);
      AudioDevice* n = now.Find(name);
      // An exact comparison is enough, since both values were decoded from the same file. Writing
      // the same volume again gives no line.
      if (b->volume != n->volume) lines += "volume:" + n->label + ":" + FormatVolume(n->volume) + "\n";
      if (b->muted != n->muted) lines += "mute:" + n->label + ":" + (n->muted ? "true" : "false") + "\n";
    }
    // Only the net change since the last look is printed: 0.2 to 0.5 and back to 0.2 between two
    // wake-ups gives nothing.
    Out(lines);
    before = now;
  }
}

// Notifications

constexpr std::string_view kDefaultNames[] = {"power.cansystemsleep", "power.systemwillsleep",
                                              "power.systemhaspoweredon", "accounts.didchange",
                                              "clock.didchange", "timezone.didchange"};

// Follows posts.jsonl from its present end, handing each new post to relay.
class PostFollower {
 public:
  explicit PostFollower(const Machine& m) : m_(m), seen_(Count()) {}
  void Poll(const std::function<void(const Post&)>& relay) {
    auto posts = m_.ReadLines<Post>("posts.jsonl");
    // seen_ stays as it is when the read fails, so the posts missed now are relayed at the next
    // change.
    if (!posts) return;
    // With seen_ at 3 and five posts in the file, posts 3 and 4 are relayed and seen_ becomes 5.
    // If the file got shorter, nothing is relayed and counting goes on from the new end.
    for (size_t i = seen_; i < posts->size(); ++i) relay((*posts)[i]);
    seen_ = posts->size();
  }

 private:
  size_t Count() const {
    auto lines = m_.RawLines("posts.jsonl");
    return lines ? lines->size() : 0;
  }
  // Must be declared before seen_: members are initialized in this order, and Count() reads
  // through m_.
  const Machine& m_;
  size_t seen_;
};

// Serves two inputs at once: lines "+name" and "-name" on standard input choose the names to
// relay, and posts.jsonl supplies the posts.
int HostStream(const Run& r) {
  Watcher w(r.m);
  PostFollower posts(r.m);
  std::set<std::string> observed;
  // Holds the start of a command whose newline has not arrived yet.
  std::string pending;
  int in = 0;
  r.Started();
  for (;;) {
    bool input = false;
    auto changed = w.Wait(in, &input);
    if (input) {
      char buf[4096];
      ssize_t n = ::read(0, buf, sizeof buf);
      // With in at -1 Wait polls only the folder. A closed input left in the poll would report a
      // hang-up each time and keep the loop busy.
      if (n <= 0) {
        in = -1;  // no more commands; go on relaying
      } else {
        pending.append(buf, static_cast<size_t>(n));
        // From "+a\n-b" this takes "+a" and leaves "-b" until its newline comes. The erase is the
        // loop's step, so the continue below runs it too.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
          std::string line = pending.substr(0, nl);
          // A command needs a sign and at least one character of name; blank lines and a lone sign
          // are dropped without a journal entry.
          if (line.size() < 2) continue;
          if (line[0] == '+') observed.insert(line.substr(1));
          if (line[0] == '-') observed.erase(line.substr(1));
          (void)r.Effect("observation", {{"command", line}});
        }
      }
    }
    // Commands are applied first, so a "+name" that arrives in the same wake-up as a post of that
    // name already lets it through.
    if (changed.contains("posts.jsonl")) {
      posts.Poll([&](const Post& p) {
        if (observed.contains(p.name)) Out(p.time.UTC().Format(base::kRFC3339Nano) + " " + p.name + "\n");
      });
    }
  }
}

int DefaultStream(const Run& r) {
  Watcher w(r.m);
  PostFollower posts(r.m);
  r.Started();
  std::string acks;
  // One line per name in the list, sent after the follower has fixed its start. A post made after
  // the reader sees these lines is therefore relayed.
  for (auto name : kDefaultNames) acks += Stamp() + " " + std::string(name) + " registered\n";
  Out(acks);
  for (;;) {
    if (!w.Wait(-1, nullptr).contains("posts.jsonl")) continue;
    posts.Poll([&](const Post& p) {
      for (auto name : kDefaultNames) {
        if (name == p.name) Out(p.time.UTC().Format(base::kRFC3339Nano) + " " + p.name + "\n");
      }
    });
  }
}

// Power sources and events

base::Result<std::string> SourcesRecord(const Run& r) {
  auto sources = Load<std::vector<PowerSource>>(r, "power-sources.json");
  std::string payload = QK_TRY(common::plist::Marshal(sources, common::plist::Format::kXML));
  // The payload's length goes first as four bytes, highest first, so a reader can split a stream
  // of records: 300 bytes give 00 00 01 2C.
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string rec = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  return rec + payload;
}

int PowerSources(const Run& r) {
  Out(STANDIN_TRY(SourcesRecord(r)));
  return 0;
}

int PowerSourcesStream(const Run& r) {
  Watcher w(r.m);
  r.Started();
  // The first record is sent without waiting for a change, so the reader starts with the present
  // state.
  Out(STANDIN_TRY(SourcesRecord(r)));
  for (;;) {
    // Sends the whole list each time the file is written, even when its content is the same.
    if (w.Wait(-1, nullptr).contains("power-sources.json")) Out(STANDIN_TRY(SourcesRecord(r)));
  }
}

// A bare property list without the length prefix of SourcesRecord; end of output marks its end.
int PowerEvents(const Run& r) {
  auto events = Load<std::vector<PowerEvent>>(r, "power-events.json");
  Out(STANDIN_TRY(common::plist::Marshal(events, common::plist::Format::kXML)));
  return 0;
}

// With set false standard input is not read and wanted stays empty, so the same edit below only
// removes.
int PowerEventsSet(const Run& r, bool set) {
  std::vector<PowerEvent> wanted;
  if (set) {
    std::string in = ReadStdin();
    if (auto res = common::plist::Unmarshal(in, wanted); res.err) return FailOn(res.err);
  }
  std::string scheduled;
  STANDIN_CHECK(r.m.Edit<std::vector<PowerEvent>>("power-events.json", [&](std::vector<PowerEvent>& events) {
    // Dropping our earlier events first makes a set replace the schedule instead of adding to it.
    // Events of other owners stay.
    std::erase_if(events, [](const PowerEvent& e) { return e.scheduledby.starts_with(kDaemonPrefix); });
    // e is a copy, so wanted keeps the events as received, and that is what the journal gets
    // further down.
    for (auto e : wanted) {
      e.scheduledby = "kivo.tarnwick.qkd";
      // The parent is recorded as the owner because this process exits right after the edit.
      e.appPID = ::getppid();
      scheduled += "scheduled " + e.eventtype + " " + e.time.UTC().Format(base::kRFC3339) + "\n";
      events.push_back(e);
    }
    return base::Error();
  }));
  Out(set ? scheduled : "removed\n");
  std::string list = STANDIN_TRY(base::json::Marshal(wanted));
  STANDIN_CHECK(r.Effect("power events", {{"action", set ? "set" : "removeall"}, {"events", list}}));
  return 0;
}

// Queries and commands

int Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  Out(out);
  return 0;
}

int Environment(const Run& r) {
  auto user = r.kivo.find("kivo_user");
  if (user == r.kivo.end()) return Fail("kivo_user is not set");
  for (const auto& a : Load<std::vector<Account>>(r, "accounts.json")) {
    if (a.name == user->second) return Lines(a.environment);
  }
  return Fail("unknown user " + base::Quote(user->second));
}

struct Note {
  std::string notification;
  std::map<std::string, std::string> context;
};
QK_RECORD(Note, QK_FIELD(notification, "plist:\"notification\""), QK_FIELD(context, "plist:\"context\""))
QK_DEFINE_RECORD(Note)

int PostNotification(const Run& r) {
  Note note;
  std::string in = ReadStdin();
  if (auto res = common::plist::Unmarshal(in, note); res.err) return FailOn(res.err);
  std::map<std::string, std::string> detail = {{"name", note.notification}};
  // The prefix keeps a context key called "name" from clashing with the notification's own name:
  // it becomes "context.name".
  for (const auto& [k, v] : note.context) detail["context." + k] = v;
  STANDIN_CHECK(r.Effect("notification", detail));
  return 0;
}

int Notify(const Run& r) {
  std::string line = Trim(ReadStdin());
  // Splitting at the last blank lets the service name contain blanks: "my service 4101" gives "my
  // service" and "4101". Since the line was trimmed, the port is not empty.
  auto blank = line.rfind(' ');
  if (blank == std::string::npos) return Fail("expected a service name and a port");
  STANDIN_CHECK(r.Effect("port", {{"name", line.substr(0, blank)}, {"port", line.substr(blank + 1)}}));
  // The run stays alive after journalling, until its parent goes. Hang does not return, so no
  // status follows.
  Watcher(r.m).Hang();
}

struct LaunchRequest {
  std::optional<std::string> path;
};
QK_RECORD(LaunchRequest, QK_FIELD(path, "json:\"path\""))
QK_DEFINE_RECORD(LaunchRequest)

int Launch(const Run& r) {
  std::string in = ReadStdin();
  LaunchRequest req;
  STANDIN_CHECK(base::json::Unmarshal(in, req));
  STANDIN_CHECK(r.m.Edit<std::vector<Application>>("applications.json", [&](std::vector<Application>& apps) {
    // An empty list gives pid 1000; running pids 1000 and 1004 give 1005. Once the highest one has
    // quit, its pid can be given out again.
    int64_t pid = 1000;
    for (const auto& a : apps) pid = std::max(pid, a.pid + 1);
    std::string path = req.path.value_or("");
    // "/Applications/Foo.app" becomes "Foo.app" and then "Foo". Without a slash rfind gives npos,
    // and npos + 1 wraps to 0, which keeps the whole path.
    std::string local = path.substr(path.rfind('/') + 1);
    if (local.ends_with(".app")) local.resize(local.size() - 4);
    apps.push_back(Application{pid, "", local, path, "regular"});
    return base::Error();
  }));
  // The whole request is journalled, so fields that LaunchRequest does not hold can still be
  // checked there.
  STANDIN_CHECK(r.Effect("launch", {{"description", Trim(in)}}));
  return 0;
}

int Quit(const Run& r) {
  std::string in = ReadStdin();
  auto pid = base::ParseInt(in, 10, 64);
  if (!pid) return FailOn(pid.error());
  bool found = false;
  STANDIN_CHECK(r.m.Edit<std::vector<Application>>("applications.json", [&](std::vector<Application>& apps) {
    found = std::erase_if(apps, [&](const Application& a) { return a.pid == *pid; }) > 0;
    return base::Error();
  }));
  // An unknown pid leaves the list as it was and fails here, before an effect is journalled.
  if (!found) return Fail("no application with pid " + in);
  STANDIN_CHECK(r.Effect("quit", {{"pid", in}}));
  return 0;
}

// Sorted by pid, so additions and removals are reported in ascending pid order. If a pid occurs
// twice, the later entry wins.
std::map<int64_t, Application> ByPid(const std::vector<Application>& apps) {
  std::map<int64_t, Application> out;
  for (const auto& a : apps) out[a.pid] = a;
  return out;
}

int ApplicationsStream(const Run& r) {
  Watcher w(r.m);
  auto before = ByPid(Load<std::vector<Application>>(r, "applications.json"));
  r.Started();
  for (;;) {
    if (!w.Wait(-1, nullptr).contains("applications.json")) continue;
    auto now = ByPid(Load<std::vector<Application>>(r, "applications.json"));
    // Applications are compared by pid alone: a changed name or path under the same pid is not
    // reported.
    ApplicationChanges c;
    for (const auto& [pid, a] : now) {
      if (!before.contains(pid)) c.added.push_back(a);
    }
    for (const auto& [pid, a] : before) {
      if (!now.contains(pid)) c.removed.push_back(a);
    }
    before = std::move(now);
    if (c.added.empty() && c.removed.empty()) continue;
    Out(STANDIN_TRY(base::json::Encode(c)));
  }
}

int Utx(const Run& r) {
  std::string out;
  for (const auto& s : Load<std::vector<Session>>(r, "sessions.json")) {
    // Seven lines per session. An empty field still takes its line, so a reader can count in
    // sevens.
    out += base::Sprintf("%d\n%d\n%d\n%s\n%s\n%s\n%s\n", s.id, s.seconds, s.microseconds, s.user, s.device,
                         s.deviceID, s.host);
  }
  Out(out);
  return 0;
}

// A 1x1 transparent PNG: what an icon request gets.
constexpr unsigned char kIcon[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d, 0x0a, 0x2d,
    0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

int Icon(const Run& r) {
  // Only the presence of the variable is checked; the icon is the same whatever it names.
  if (!r.kivo.contains("kivo_uii")) return Fail("kivo_uii is not set");
  // The length is passed explicitly because the image contains zero bytes, at which a C string
  // would end.
  Out(std::string_view(reinterpret_cast<const char*>(kIcon), sizeof kIcon));
  return 0;
}

// PAM

constexpr char kGroupStart = 0x1D;
constexpr char kRecordEnd = 0x1E;
constexpr char kFieldEnd = 0x1F;
constexpr std::string_view kConversationService = "tarnwick";

// The framing of one message or of the closing user.
std::string PamRecord(std::string_view style, std::string_view text) {
  // The byte count lets the text contain the separators themselves. INFO with "hi" becomes INFO
  // 0x1F 2 0x1F hi 0x1E.
  return std::string(style) + kFieldEnd + std::to_string(text.size()) + kFieldEnd + std::string(text) + kRecordEnd;
}

// Reads one reply ("length 0x1F bytes 0x1E") from standard input, a byte at
// a time so that nothing after it is taken.
std::optional<std::string> ReadReply() {
  // Reads unbuffered: a larger read could swallow the start of the next reply, which a later call
  // has to find still in the pipe.
  auto next = []() -> std::optional<char> {
    char c;
    for (;;) {
      ssize_t n = ::read(0, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      return c;
    }
  };
  std::string digits;
  for (;;) {
    auto c = next();
    if (!c) return std::nullopt;
    if (*c == kFieldEnd) break;
    // The size is tested before the digit is added, so at most seven digits gather and a header
    // without an end cannot grow on.
    if (*c < '0' || *c > '9' || digits.size() > 6) return std::nullopt;
    digits += *c;
  }
  auto length = base::ParseInt(digits, 10, 64);
  // The limit is applied before any of the reply's bytes are read or stored.
  if (!length || *length > 65536) return std::nullopt;
  std::string reply;
  for (int64_t i = 0; i < *length; ++i) {
    auto c = next();
    if (!c) return std::nullopt;
    reply += *c;
  }
  // A missing end mark means that the two sides are out of step, so the reply is dropped.
  auto end = next();
  if (!end || *end != kRecordEnd) return std::nullopt;
  return reply;
}

// Forgets a secret's bytes before its memory goes.
void Wipe(std::string& s) {
  // Through a volatile pointer the compiler has to keep these writes; plain ones to memory about
  // to be freed could be optimized away.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Writes the messages as one group, then reads one reply per message.
int PamConverse(int n, const pam_message** msg, pam_response** resp, void*) {
  if (n <= 0 || n > 32) return PAM_CONV_ERR;
  // For two messages the group opens with 0x1D 2 0x1E, followed by two records.
  std::string group = std::string(1, kGroupStart) + std::to_string(n) + kRecordEnd;
  for (int i = 0; i < n; ++i) {
    std::string_view style;
    switch (msg[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF: style = "PROMPT/OFF"; break;
      case PAM_PROMPT_ECHO_ON: style = "PROMPT/ON"; break;
      case PAM_ERROR_MSG: style = "ERROR"; break;
      case PAM_TEXT_INFO: style = "INFO"; break;
      // Nothing has been written yet at this point, so the peer never sees part of a group.
      default: return PAM_CONV_ERR;
    }
    group += PamRecord(style, msg[i]->msg ? msg[i]->msg : "");
  }
  Out(group);
  // PAM releases the array and each resp with free(), so both have to come from the malloc family.
  // calloc's zeros leave resp null for messages that have no answer.
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(n), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < n; ++i) {
    auto reply = ReadReply();
    // The caller gets no array on failure, so what was gathered so far is released here and *resp
    // is left alone.
    if (!reply) {
      for (int j = 0; j < i; ++j) std::free(replies[j].resp);
      std::free(replies);
      return PAM_CONV_ERR;
    }
    // The peer answers informational and error messages as well, which keeps the count even, but
    // only answers to prompts are handed to PAM.
    bool prompt = msg[i]->msg_style == PAM_PROMPT_ECHO_OFF || msg[i]->msg_style == PAM_PROMPT_ECHO_ON;
    if (prompt) replies[i].resp = ::strdup(reply->c_str());
    Wipe(*reply);
  }
  *resp = replies;
  return PAM_SUCCESS;
}

// For the verifying run: a module that tries to prompt gets an error instead of waiting on
// standard input.
int PamRefuse(int, const pam_message**, pam_response**, void*) { return PAM_CONV_ERR; }

// Ends a PAM run: the library's verdict as the exit status, its reason (never
// a reply) on standard error.
int PamEnd(pam_handle_t* h, int rc, std::string_view step) {
  // The message is fetched before pam_end, because pam_strerror takes the handle that pam_end
  // destroys.
  if (rc != PAM_SUCCESS) Err(std::string(step) + ": " + ::pam_strerror(h, rc) + "\n");
  ::pam_end(h, rc);
  return rc == PAM_SUCCESS ? 0 : 1;
}

int Pam(const Run& r) {
  std::string confdir = r.m.File("pam.d");
  auto verify = r.kivo.find("kivo_pam_verify");
  pam_handle_t* h = nullptr;
  // The presence of the variable selects this mode, and its value is the user to check.
  if (verify != r.kivo.end()) {
    // The verifying run: only the account check, no conversation.
    auto service = r.kivo.find("kivo_pam_service");
    std::string name = service == r.kivo.end() ? "login" : service->second;
    pam_conv conv{PamRefuse, nullptr};
    int rc = ::pam_start_confdir(name.c_str(), verify->second.c_str(), &conv, confdir.c_str(), &h);
    if (rc != PAM_SUCCESS) return Fail("pam_start failed");
    return PamEnd(h, ::pam_acct_mgmt(h, 0), "account");
  }
  pam_conv conv{PamConverse, nullptr};
  // No user is given, so pam_get_user below has to ask for the name through PamConverse.
  int rc = ::pam_start_confdir(std::string(kConversationService).c_str(), nullptr, &conv, confdir.c_str(), &h);
  if (rc != PAM_SUCCESS) return Fail("pam_start failed");
  if (auto rhost = r.kivo.find("kivo_pam_rhost"); rhost != r.kivo.end()) {
    ::pam_set_item(h, PAM_RHOST, rhost->second.c_str());
  }
  const char* user = nullptr;
  if ((rc = ::pam_get_user(h, &user, nullptr)) != PAM_SUCCESS || user == nullptr) return PamEnd(h, rc, "user");
  // Each step runs only if the one before it succeeded, and the step's name goes to standard error
  // with the reason.
  if ((rc = ::pam_authenticate(h, 0)) != PAM_SUCCESS) return PamEnd(h, rc, "authenticate");
  if ((rc = ::pam_acct_mgmt(h, 0)) != PAM_SUCCESS) return PamEnd(h, rc, "account");
  // pam_get_item gives the user name as the modules left it.
  const void* item = nullptr;
  ::pam_get_item(h, PAM_USER, &item);
  // A copy is needed: the string belongs to PAM and goes away with pam_end.
  std::string name = item ? static_cast<const char*>(item) : user;
  // A group of zero messages and then a group with the user's record. PamConverse refuses a count
  // of zero, so its groups cannot be mistaken for this ending.
  Out(std::string(1, kGroupStart) + "0" + kRecordEnd + std::string(1, kGroupStart) + "1" + kRecordEnd +
      PamRecord("USER", name));
  return PamEnd(h, PAM_SUCCESS, "");
}

// pam_exec's program: the password (NUL-terminated) on standard input and
// the user in PAM_USER; accepted when its digest is the account's.
int PamCheck(const Run& r) {
  const char* user = std::getenv("PAM_USER");
  if (!user) return Fail("PAM_USER is not set");
  std::string password = ReadStdin();
  // The terminating NUL is not part of the password; left in, it would change the digest and
  // nothing would match.
  if (auto nul = password.find('\0'); nul != std::string::npos) password.resize(nul);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int size = 0;
  EVP_Digest(password.data(), password.size(), digest, &size, EVP_sha256(), nullptr);
  Wipe(password);
  std::string hex = base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
  for (const auto& a : Load<std::vector<Account>>(r, "accounts.json")) {
    // The comparison is of exact text, so the account must store its digest in the form HexEncode
    // gives. The test for an empty value matters if the digest fails and size stays 0: the empty
    // hex must not match an account without a password.
    if (a.name == user && !a.passwordSHA256.empty() && a.passwordSHA256 == hex) return 0;
  }
  return 1;
}

int Membership(const Run& r) {
  auto user = r.kivo.find("kivo_user");
  auto group = r.kivo.find("kivo_group");
  // Status 64 sets a wrong call apart from 1, which is the answer for a user who is not in the
  // group.
  if (user == r.kivo.end() || group == r.kivo.end()) return Fail("kivo_user and kivo_group must be set", 64);
  for (const auto& a : Load<std::vector<Account>>(r, "accounts.json")) {
    if (a.name != user->second) continue;
    if (std::ranges::find(a.groups, group->second) != a.groups.end()) return 0;
    return Fail(user->second + " is not in " + group->second);
  }
  return Fail("unknown user " + base::Quote(user->second));
}

// The system commands

int SwVers(const Run& r) {
  System s = Load<System>(r, "system.json");
  Out(base::Sprintf("ProductName:\t%s\nProductVersion:\t%s\nBuildVersion:\t%s\n", s.productName, s.productVersion,
                    s.buildVersion));
  return 0;
}

int UserSwitch(const Run& r) {
  if (r.args != std::vector<std::string>{"-suspend"}) return Fail("usage: CGSession -suspend");
  STANDIN_CHECK(r.Effect("user switch"));
  return 0;
}

int Shutdown(const Run& r) {
  std::string effect;
  for (const auto& a : r.args) {
    // The last flag wins: "-h -r" is a restart. Other arguments, such as the time, do not affect
    // the choice and appear only in the journalled args.
    if (a == "-h") effect = "shut down";
    if (a == "-r") effect = "restart";
    if (a == "-s") effect = "sleep";
  }
  if (effect.empty()) return Fail("usage: shutdown -h | -r | -s time");
  std::string args;
  for (const auto& a : r.args) args += (args.empty() ? "" : " ") + a;
  STANDIN_CHECK(r.Effect(effect, {{"args", args}}));
  return 0;
}

// The system installer: checks its arguments, journals the package with
// the digest of its bytes and reports as the real one does, installing
// nothing.
int Installer(const Run& r) {
  if (r.args.size() != 5 || r.args[0] != "-verboseR" || r.args[1] != "-package" || r.args[3] != "-target" ||
      r.args[4] != "/")
    return Fail("usage: installer -verboseR -package PATH -target /");
  const std::string& package = r.args[2];
  // Read before anything is journalled, so a missing package fails without an "install" effect.
  auto bytes = base::ReadFile(package);
  if (!bytes) return FailOn(bytes.error());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int size = 0;
  EVP_Digest(bytes->data(), bytes->size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex = base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
  // Comes before the progress lines, so success is not reported when the journal entry could not
  // be written.
  STANDIN_CHECK(r.Effect("install", {{"package", package}, {"sha256", hex}}));
  Out("installer:PHASE:Preparing for installation\n");
  Out("installer:%42.9\n");
  Out("installer: The install was successful.\n");
  return 0;
}

// Opening the installer application on a package: journalled only.
int Open(const Run& r) {
  if (r.args.size() != 4 || r.args[0] != "-W" || r.args[1] != "-b" || r.args[2] != "com.apple.installer")
    return Fail("usage: open -W -b com.apple.installer PATH");
  STANDIN_CHECK(r.Effect("open installer", {{"package", r.args[3]}}));
  return 0;
}

using Handler = std::function<int(const Run&)>;

// The keys are the assistant's subcommands. A new one that streams also has to be added to
// kStreams in Main.
std::map<std::string, Handler, std::less<>> Handlers() {
  std::map<std::string, Handler, std::less<>> h;
  // The lambdas capture device by value, since they are called after this loop variable has gone.
  for (std::string device : {"output", "input", "system-output"}) {
    h[device + "-volume"] = [device](const Run& r) { return AudioQuery(r, device, "volume"); };
    h[device + "-mute"] = [device](const Run& r) { return AudioQuery(r, device, "mute"); };
    h[device + "-volume-set"] = [device](const Run& r) { return AudioSet(r, device, "volume"); };
    h[device + "-mute-set"] = [device](const Run& r) { return AudioSet(r, device, "mute"); };
  }
  h["audio-stream"] = AudioStream;
  h["notifications"] = HostStream;
  h["default"] = DefaultStream;
  h["powersources"] = PowerSources;
  h["powersources-stream"] = PowerSourcesStream;
  h["powerevents"] = PowerEvents;
  h["powerevents-set"] = [](const Run& r) { return PowerEventsSet(r, true); };
  h["powerevents-removeall"] = [](const Run& r) { return PowerEventsSet(r, false); };
  h["boottime"] = [](const Run& r) {
    Out(Load<System>(r, "system.json").bootTime.Format(base::kRFC3339Nano) + "\n");
    return 0;
  };
  h["idletime"] = [](const Run& r) {
    // Computed at the moment of the question from the stored time of the last input, so it grows
    // between calls. The fraction is cut: 12.9 seconds gives 12.
    Out(std::to_string(static_cast<int64_t>(Now().Sub(Load<System>(r, "system.json").lastInput).Seconds())) + "\n");
    return 0;
  };
  h["supportdirectory"] = [](const Run& r) { return Lines({Load<System>(r, "system.json").supportDirectory}); };
  h["environment"] = Environment;
  h["powerassertions"] = [](const Run& r) { return Lines(Load<System>(r, "system.json").powerAssertions); };
  h["post-notification"] = PostNotification;
  h["notify"] = Notify;
  // An Error converts to true when it holds a failure, so a sleep that could not be journalled
  // exits with 1.
  h["systemsleep"] = [](const Run& r) { return r.Effect("sleep") ? 1 : 0; };
  // The answer is in the output, not in the status: nothing is printed for "no", and the status is
  // 0 both ways.
  h["fullscreen"] = [](const Run& r) {
    if (Load<System>(r, "system.json").fullScreen) Out("fullscreen\n");
    return 0;
  };
  h["graphical"] = [](const Run& r) {
    if (Load<System>(r, "system.json").graphical) Out("graphical\n");
    return 0;
  };
  h["applications"] = [](const Run& r) {
    // STANDIN_TRY returns from this lambda, not from Handlers.
    Out(STANDIN_TRY(base::json::Marshal(Load<std::vector<Application>>(r, "applications.json"))) + "\n");
    return 0;
  };
  h["applications-stream"] = ApplicationsStream;
  h["launch"] = Launch;
  h["uii-app"] = Icon;
  h["uii-filetype"] = Icon;
  h["utx"] = Utx;
  h["quit"] = Quit;
  h["logout"] = [](const Run& r) {
    auto prompt = r.kivo.find("kivo_logout_prompt");
    return r.Effect("log-out", {{"prompt", prompt == r.kivo.end() ? "" : prompt->second}}) ? 1 : 0;
  };
  h["pam"] = Pam;
  h["membership"] = Membership;
  h["librarydirectories"] = [](const Run& r) { return Lines(Load<System>(r, "system.json").libraryDirectories); };
  return h;
}

int Main(int argc, char** argv) {
  std::string argv0 = argc > 0 ? argv[0] : "";
  auto slash = argv0.rfind('/');
  // "sw_vers" gives ".", "/sw_vers" gives "/" and "m/sw_vers" gives "m".
  Machine m(slash == std::string::npos ? "." : (slash == 0 ? "/" : argv0.substr(0, slash)));
  std::string command = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
  // Any name not listed here counts as the assistant. A new system command has to be added here
  // and to the dispatch at the end of Main.
  bool assistant = command != "sw_vers" && command != "CGSession" && command != "shutdown" &&
                   command != "pam-check" && command != "installer" && command != "open";

  Run r{m, assistant ? (argc > 1 ? argv[1] : "") : command, {}, {}, {}};
  for (int i = 1; i < argc; ++i) r.args.push_back(argv[i]);
  JournalEntry& entry = r.entry;
  entry.time = Now().UTC();
  entry.pid = ::getpid();
  entry.run = r.name;
  entry.args = r.args;
  // All variables are journalled by name, but only those starting with kivo_ keep their values.
  for (char** e = environ; *e; ++e) {
    std::string_view var(*e);
    auto eq = var.find('=');
    std::string key(var.substr(0, eq));
    entry.env.push_back(key);
    if (key.starts_with("kivo_")) r.kivo[key] = eq == std::string_view::npos ? "" : std::string(var.substr(eq + 1));
  }
  entry.kivo = r.kivo;
  static const std::set<std::string, std::less<>> kStreams = {
      "audio-stream", "notifications", "default", "powersources-stream", "applications-stream"};
  Replies replies = Load<Replies>(r, "replies.json");
  auto reply = replies.find(r.name);
  // Streams call Started themselves once they watch, so journalling them here would be too early
  // and would make a second entry. With a configured reply the stream's function may not run at
  // all, so the entry is made here.
  if (!kStreams.contains(r.name) || reply != replies.end()) r.Started();
  if (assistant && argc != 2) return Fail("usage: kivo.tarnwick.qkd.darwin subcommand", 64);

  if (reply != replies.end() && reply->second.hold) {
    // Watching before reading again, so that a release in between is seen.
    Watcher w(m);
    // Both replies and reply are renewed, because assigning the map invalidates the iterator into
    // the old one. The wait ends when the entry is removed, and the run then answers normally, or
    // when it no longer has hold set.
    auto held = [&] {
      replies = Load<Replies>(r, "replies.json");
      reply = replies.find(r.name);
      return reply == replies.end() || reply->second.hold;
    };
    while (held()) w.Wait(-1, nullptr);
  }
  if (auto it = reply; it != replies.end()) {
    Out(it->second.out);
    Err(it->second.err);
    // The output is sent before hanging, so the parent sees text but no exit.
    if (it->second.hang) Watcher(m).Hang();
    return it->second.status;
  }
  if (!assistant) {
    if (command == "sw_vers") return SwVers(r);
    if (command == "CGSession") return UserSwitch(r);
    if (command == "pam-check") return PamCheck(r);
    if (command == "installer") return Installer(r);
    if (command == "open") return Open(r);
    // Only "shutdown" is left, since the other system commands returned above.
    return Shutdown(r);
  }
  auto handlers = Handlers();
  auto h = handlers.find(r.name);
  if (h == handlers.end()) return Fail("unknown subcommand " + base::Quote(r.name), 64);
  return h->second(r);
}

}  // namespace
}  // namespace standin

int main(int argc, char** argv) { return standin::Main(argc, argv); }
