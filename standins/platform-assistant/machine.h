// The simulated machine of the platform stand-in: a folder of JSON files
// that the stand-in answers from, that "platform-machine" and tests edit, and
// a journal of every run and every effect the stand-in was asked for.
//
//   system.json         boot time, last input, versions, full screen, ...
//   audio.json          the three audio devices
//   sessions.json       user sessions
//   accounts.json       user accounts with their groups and environments
//   applications.json   running applications
//   power-sources.json  power-source dictionaries
//   power-events.json   scheduled power events
//   replies.json        scripted replies by subcommand
//   posts.jsonl         notifications posted to the machine, one per line
//   journal.jsonl       what the stand-in did, one JSON object per line (runs,
//                       effects, and the observations a host stream was asked for)
//   console             the console device; its owner is the console user
//   tmp/                the inline-script folder
//   pam.d/              PAM service files for "pam" (tests write their own)
//   pam-check           the stand-in as a password checker for pam_exec
//
// Files are replaced whole (temporary file, then rename) under the lock file
// ".lock", so that a stream that follows a file never reads half of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "base/time.h"

namespace standin {

struct AudioDevice {
  std::string label;
  float volume = 0.5f;
  bool muted = false;
};
QK_RECORD(AudioDevice, QK_FIELD(label, "json:\"label\""), QK_FIELD(volume, "json:\"volume\""),
          QK_FIELD(muted, "json:\"muted\""))

struct Audio {
  AudioDevice output{"default output device"};
  AudioDevice input{"default input device"};
  AudioDevice system_output{"default system output device"};
  // The device by its subcommand name ("output", "input", "system-output").
  AudioDevice* Find(std::string_view name);
};
QK_RECORD(Audio, QK_FIELD(output, "json:\"output\""), QK_FIELD(input, "json:\"input\""),
          QK_FIELD(system_output, "json:\"system-output\""))

struct System {
  base::Time bootTime;
  base::Time lastInput;
  std::string supportDirectory = "/Library/Application Support";
  std::string productName = "macOS";
  std::string productVersion = "14.4.1";
  std::string buildVersion = "23E224";
  bool fullScreen = false;
  bool graphical = true;
  std::vector<std::string> powerAssertions;
  std::vector<std::string> libraryDirectories = {"~/Library", "/Library", "/System/Library"};
};
QK_RECORD(System, QK_FIELD(bootTime, "json:\"bootTime\""), QK_FIELD(lastInput, "json:\"lastInput\""),
          QK_FIELD(supportDirectory, "json:\"supportDirectory\""), QK_FIELD(productName, "json:\"productName\""),
          QK_FIELD(productVersion, "json:\"productVersion\""), QK_FIELD(buildVersion, "json:\"buildVersion\""),
          QK_FIELD(fullScreen, "json:\"fullScreen\""), QK_FIELD(graphical, "json:\"graphical\""),
          QK_FIELD(powerAssertions, "json:\"powerAssertions\""),
          QK_FIELD(libraryDirectories, "json:\"libraryDirectories\""))

struct Session {
  int64_t id = 0;
  int64_t seconds = 0;       // begin, seconds since 1970
  int64_t microseconds = 0;  // added to seconds
  std::string user;
  std::string device;
  std::string deviceID;
  std::string host;
};
QK_RECORD(Session, QK_FIELD(id, "json:\"id\""), QK_FIELD(seconds, "json:\"seconds\""),
          QK_FIELD(microseconds, "json:\"microseconds\""), QK_FIELD(user, "json:\"user\""),
          QK_FIELD(device, "json:\"device\""), QK_FIELD(deviceID, "json:\"deviceID\""), QK_FIELD(host, "json:\"host\""))

struct Account {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string home;
  std::vector<std::string> groups;
  std::vector<std::string> environment;  // "NAME=value"
  std::string passwordSHA256;  // lower-case hex digest that "pam-check" accepts; never the password
};
QK_RECORD(Account, QK_FIELD(name, "json:\"name\""), QK_FIELD(uid, "json:\"uid\""), QK_FIELD(gid, "json:\"gid\""),
          QK_FIELD(home, "json:\"home\""), QK_FIELD(groups, "json:\"groups\""),
          QK_FIELD(environment, "json:\"environment\""),
          QK_FIELD(passwordSHA256, "json:\"passwordSHA256,omitempty\""))

struct Application {
  int64_t pid = 0;
  std::string id;
  std::string local;
  std::string path;
  std::string policy;  // "regular", "accessory", "prohibited"
};
QK_RECORD(Application, QK_FIELD(pid, "json:\"pid\""), QK_FIELD(id, "json:\"id,omitempty\""),
          QK_FIELD(local, "json:\"local,omitempty\""), QK_FIELD(path, "json:\"path,omitempty\""),
          QK_FIELD(policy, "json:\"policy,omitempty\""))

struct ApplicationChanges {
  std::vector<Application> added;
  std::vector<Application> removed;
};
QK_RECORD(ApplicationChanges, QK_FIELD(added, "json:\"new,omitempty\""), QK_FIELD(removed, "json:\"old,omitempty\""))

// One power-source dictionary under the platform's own keys.
struct PowerSource {
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<std::string> state;
  std::optional<bool> present;
  std::optional<std::string> health;
  std::optional<std::string> confidence;
  std::optional<int64_t> maxCapacity;
  std::optional<int64_t> currentCapacity;
  std::optional<bool> charging;
  std::optional<int64_t> timeToFull;
  std::optional<int64_t> timeToEmpty;
};
QK_RECORD(PowerSource, QK_FIELD(id, "json:\"Power Source ID,omitempty\" plist:\"Power Source ID,omitempty\""),
          QK_FIELD(type, "json:\"Type,omitempty\" plist:\"Type,omitempty\""),
          QK_FIELD(name, "json:\"Name,omitempty\" plist:\"Name,omitempty\""),
          QK_FIELD(state, "json:\"Power Source State,omitempty\" plist:\"Power Source State,omitempty\""),
          QK_FIELD(present, "json:\"Is Present,omitempty\" plist:\"Is Present,omitempty\""),
          QK_FIELD(health, "json:\"BatteryHealth,omitempty\" plist:\"BatteryHealth,omitempty\""),
          QK_FIELD(confidence, "json:\"HealthConfidence,omitempty\" plist:\"HealthConfidence,omitempty\""),
          QK_FIELD(maxCapacity, "json:\"Max Capacity,omitempty\" plist:\"Max Capacity,omitempty\""),
          QK_FIELD(currentCapacity, "json:\"Current Capacity,omitempty\" plist:\"Current Capacity,omitempty\""),
          QK_FIELD(charging, "json:\"Is Charging,omitempty\" plist:\"Is Charging,omitempty\""),
          QK_FIELD(timeToFull, "json:\"Time to Full Charge,omitempty\" plist:\"Time to Full Charge,omitempty\""),
          QK_FIELD(timeToEmpty, "json:\"Time to Empty,omitempty\" plist:\"Time to Empty,omitempty\""))

struct PowerEvent {
  base::Time time;
  std::string scheduledby;
  int64_t appPID = 0;
  std::string eventtype;
};
QK_RECORD(PowerEvent, QK_FIELD(time, "json:\"time\" plist:\"time\""),
          QK_FIELD(scheduledby, "json:\"scheduledby\" plist:\"scheduledby\""),
          QK_FIELD(appPID, "json:\"appPID\" plist:\"appPID\""),
          QK_FIELD(eventtype, "json:\"eventtype\" plist:\"eventtype\""))

// What a subcommand answers instead of doing its work.
struct Reply {
  int status = 0;
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  bool hang = false;  // stays running until killed or orphaned
  bool hold = false;  // waits until a reply that does not hold replaces it, then gives that one
};
QK_RECORD(Reply, QK_FIELD(status, "json:\"status\""), QK_FIELD(out, "json:\"stdout,omitempty\""),
          QK_FIELD(err, "json:\"stderr,omitempty\""), QK_FIELD(hang, "json:\"hang,omitempty\""),
          QK_FIELD(hold, "json:\"hold,omitempty\""))
using Replies = std::map<std::string, Reply>;

struct Post {
  base::Time time;
  std::string name;
};
QK_RECORD(Post, QK_FIELD(time, "json:\"time\""), QK_FIELD(name, "json:\"name\""))

// One journal line: a run (run, args, env, kivo) or an effect (effect,
// detail). Never a password.
struct JournalEntry {
  base::Time time;
  int64_t pid = 0;
  std::string run;
  std::vector<std::string> args;
  std::vector<std::string> env;           // variable names
  std::map<std::string, std::string> kivo;  // the kivo_ variables
  std::string effect;
  std::map<std::string, std::string> detail;
};
QK_RECORD(JournalEntry, QK_FIELD(time, "json:\"time\""), QK_FIELD(pid, "json:\"pid\""),
          QK_FIELD(run, "json:\"run,omitempty\""), QK_FIELD(args, "json:\"args,omitempty\""),
          QK_FIELD(env, "json:\"env,omitempty\""), QK_FIELD(kivo, "json:\"kivo,omitempty\""),
          QK_FIELD(effect, "json:\"effect,omitempty\""), QK_FIELD(detail, "json:\"detail,omitempty\""))

// The folder and its files.
class Machine {
 public:
  explicit Machine(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }
  std::string File(std::string_view name) const;

  // Makes the folder with every file at its defaults (boot time and last
  // input: now), the console and the script folder. Existing files stay.
  base::Error Init(const base::Time& now) const;

  // Reads a file into a record (a missing file leaves the record as it is).
  template <class T>
  base::Error Read(std::string_view name, T& out) const {
    return ReadRef(name, base::reflect::Ref::Of(out));
  }
  // Replaces a file with the record, as indented JSON.
  template <class T>
  base::Error Write(std::string_view name, const T& v) const {
    return WriteRef(name, base::reflect::Ref::Of(v));
  }
  // Reads, changes and writes a file under the machine's lock.
  template <class T, class F>
  base::Error Edit(std::string_view name, F&& change) const {
    Lock lock(*this);
    T v{};
    QK_RETURN_IF_ERROR(Read(name, v));
    QK_RETURN_IF_ERROR(change(v));
    return Write(name, v);
  }

  // Appends one JSON line to a ".jsonl" file.
  template <class T>
  base::Error Append(std::string_view name, const T& v) const {
    return AppendRef(name, base::reflect::Ref::Of(v));
  }
  // Reads every line of a ".jsonl" file.
  template <class T>
  base::Result<std::vector<T>> ReadLines(std::string_view name) const {
    std::vector<T> out;
    for (const auto& line : QK_TRY(RawLines(name))) {
      T v{};
      QK_RETURN_IF_ERROR(Decode(line, base::reflect::Ref::Of(v)));
      out.push_back(std::move(v));
    }
    return out;
  }
  base::Result<std::vector<std::string>> RawLines(std::string_view name) const;

  // Holds the machine's lock file.
  class Lock {
   public:
    explicit Lock(const Machine& m);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    int fd_;
  };

 private:
  base::Error ReadRef(std::string_view name, base::reflect::Ref out) const;
  base::Error WriteRef(std::string_view name, base::reflect::Ref v) const;
  base::Error AppendRef(std::string_view name, base::reflect::Ref v) const;
  static base::Error Decode(std::string_view text, base::reflect::Ref out);

  std::string dir_;
};

// Shortest text that reads back as the same 32-bit float, without exponent.
std::string FormatVolume(float v);

}  // namespace standin
