// platform-machine: makes and edits the simulated machines of the platform
// stand-in.
//
//   platform-machine init DIR [STAND-IN]     make DIR (files at their defaults)
//                                             with the stand-in linked in it
//   platform-machine write DIR FILE          replace FILE with the JSON on input
//   platform-machine volume DIR DEVICE 0.3   set a device's volume
//   platform-machine mute DIR DEVICE true    set a device's mute state
//   platform-machine idle DIR SECONDS        the last input SECONDS ago
//   platform-machine post DIR NAME           post a notification
//   platform-machine reply DIR SUB STATUS [STDOUT [STDERR]] [--hang|--hold]
//                                             --hold: SUB waits until a later
//                                             reply without it, and gives that
//   platform-machine unreply DIR SUB         answer SUB normally again
//   platform-machine journal DIR             print the journal
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/json/json.h"
#include "base/filepath.h"
#include "base/strconv.h"
#include "machine.h"

namespace standin {
namespace {

int Usage() {
  std::cerr << "usage: platform-machine init|write|volume|mute|idle|post|reply|unreply|journal DIR ...\n";
  return 2;
}

int Check(const base::Error& err) {
  if (!err) return 0;
  std::cerr << "platform-machine: " << err.Message() << "\n";
  return 1;
}

base::Error Link(const Machine& m, const std::string& target, std::string_view name) {
  std::string path = m.File(name);
  ::unlink(path.c_str());
  if (::symlink(target.c_str(), path.c_str()) != 0) return base::OsError("symlink", path, errno);
  return base::Error();
}

base::Error Init(const Machine& m, std::string standin) {
  if (standin.empty()) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return base::OsError("readlink", "/proc/self/exe", errno);
    standin.assign(buf, static_cast<size_t>(n));
    standin = standin.substr(0, standin.rfind('/') + 1) + "kivo.tarnwick.qkd.darwin";
  }
  QK_RETURN_IF_ERROR(m.Init(base::SystemClock()->Now()));
  for (std::string_view name : {"kivo.tarnwick.qkd.darwin", "sw_vers", "CGSession", "shutdown", "pam-check",
                                "installer", "open"}) {
    QK_RETURN_IF_ERROR(Link(m, standin, name));
  }
  return base::Error();
}

// Decodes text as the file's record, so that a typo fails here and not in
// the stand-in.
base::Error Replace(const Machine& m, const std::string& file, const std::string& text) {
  auto as = [&]<class T>(T v) -> base::Error {
    QK_RETURN_IF_ERROR(base::json::Unmarshal(text, v, {.disallow_unknown_fields = true}));
    Machine::Lock lock(m);
    return m.Write(file, v);
  };
  if (file == "system.json") return as(System{});
  if (file == "audio.json") return as(Audio{});
  if (file == "sessions.json") return as(std::vector<Session>{});
  if (file == "accounts.json") return as(std::vector<Account>{});
  if (file == "applications.json") return as(std::vector<Application>{});
  if (file == "power-sources.json") return as(std::vector<PowerSource>{});
  if (file == "power-events.json") return as(std::vector<PowerEvent>{});
  if (file == "replies.json") return as(Replies{});
  return base::Errorf("unknown machine file %q", file);
}

int Main(std::vector<std::string> a) {
  if (a.size() < 2) return Usage();
  const std::string& verb = a[0];
  Machine m(a[1]);
  auto audio = [&](const std::function<base::Error(AudioDevice&)>& change) {
    return m.Edit<Audio>("audio.json", [&](Audio& au) {
      AudioDevice* d = au.Find(a[2]);
      if (!d) return base::Errorf("unknown audio device %q", a[2]);
      return change(*d);
    });
  };
  if (verb == "init") return Check(Init(m, a.size() > 2 ? a[2] : ""));
  if (verb == "write" && a.size() == 3) {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return Check(Replace(m, a[2], text));
  }
  if (verb == "volume" && a.size() == 4) {
    return Check(audio([&](AudioDevice& d) -> base::Error {
      auto v = QK_TRY(base::ParseFloat(a[3], 32));
      d.volume = static_cast<float>(v);
      return base::Error();
    }));
  }
  if (verb == "mute" && a.size() == 4) {
    return Check(audio([&](AudioDevice& d) -> base::Error {
      d.muted = QK_TRY(base::ParseBool(a[3]));
      return base::Error();
    }));
  }
  if (verb == "idle" && a.size() == 3) {
    auto seconds = base::ParseInt(a[2], 10, 64);
    if (!seconds) return Check(seconds.error());
    return Check(m.Edit<System>("system.json", [&](System& s) {
      s.lastInput = base::SystemClock()->Now().Add(-base::Second * *seconds).UTC();
      return base::Error();
    }));
  }
  if (verb == "post" && a.size() == 3) return Check(m.Append("posts.jsonl", Post{base::SystemClock()->Now().UTC(), a[2]}));
  if (verb == "reply" && a.size() >= 4) {
    Reply reply;
    auto status = base::Atoi(a[3]);
    if (!status) return Check(status.error());
    reply.status = static_cast<int>(*status);
    std::vector<std::string> texts;
    for (size_t i = 4; i < a.size(); ++i) {
      if (a[i] == "--hang") {
        reply.hang = true;
      } else if (a[i] == "--hold") {
        reply.hold = true;
      } else {
        texts.push_back(a[i]);
      }
    }
    if (texts.size() > 0) reply.out = texts[0];
    if (texts.size() > 1) reply.err = texts[1];
    return Check(m.Edit<Replies>("replies.json", [&](Replies& r) {
      r[a[2]] = reply;
      return base::Error();
    }));
  }
  if (verb == "unreply" && a.size() == 3) {
    return Check(m.Edit<Replies>("replies.json", [&](Replies& r) {
      r.erase(a[2]);
      return base::Error();
    }));
  }
  if (verb == "journal" && a.size() == 2) {
    auto lines = m.RawLines("journal.jsonl");
    if (!lines) return Check(lines.error());
    for (const auto& l : *lines) std::cout << l << "\n";
    return 0;
  }
  return Usage();
}

}  // namespace
}  // namespace standin

int main(int argc, char** argv) { return standin::Main(std::vector<std::string>(argv + 1, argv + argc)); }
