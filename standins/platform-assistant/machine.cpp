/*
 * Keeps a simulated machine's state as JSON files in one folder. State files are read whole and
 * decoded into records, and written by way of a temporary file and a rename, so a reader needs no
 * lock. Line files only grow, each append under a lock on the file itself. The folder's own lock
 * is separate: Init and Edit hold it around their checks, reads and writes.
 */
#include "machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/json/json.h"
#include "base/filepath.h"

namespace standin {

// Each type named here has its fields listed by a QK_RECORD in machine.h.
QK_DEFINE_RECORD(AudioDevice)
QK_DEFINE_RECORD(Audio)
QK_DEFINE_RECORD(System)
QK_DEFINE_RECORD(Session)
QK_DEFINE_RECORD(Account)
QK_DEFINE_RECORD(Application)
QK_DEFINE_RECORD(ApplicationChanges)
QK_DEFINE_RECORD(PowerSource)
QK_DEFINE_RECORD(PowerEvent)
QK_DEFINE_RECORD(Reply)
QK_DEFINE_RECORD(Post)
QK_DEFINE_RECORD(JournalEntry)

AudioDevice* Audio::Find(std::string_view name) {
  // The pointer leads into this Audio, so changes through it alter the record; an unknown name
  // gives null.
  if (name == "output") return &output;
  if (name == "input") return &input;
  if (name == "system-output") return &system_output;
  return nullptr;
}

std::string Machine::File(std::string_view name) const { return dir_ + "/" + std::string(name); }

namespace {

base::Result<std::string> Slurp(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::OsError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(base::OsError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// One write may take only part of the data: if 4 of 10 bytes go out, the loop goes on with the
// other 6. The descriptor stays the caller's to close.
base::Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return base::OsError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(w));
  }
  return base::Error();
}

}  // namespace

Machine::Lock::Lock(const Machine& m) : fd_(::open(m.File(".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (fd_ >= 0) {
    // Waits for the current holder; a signal only restarts the wait. Each Lock opens the file
    // anew, so a second one taken while the first is held, as by an Edit inside an Edit's change,
    // would wait forever.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

Machine::Lock::~Lock() {
  // Closing the descriptor also gives up the flock.
  if (fd_ >= 0) ::close(fd_);
}

base::Error Machine::Decode(std::string_view text, base::reflect::Ref out) { return base::json::Unmarshal(text, out); }

base::Error Machine::ReadRef(std::string_view name, base::reflect::Ref out) const {
  auto text = Slurp(File(name));
  // A missing file is no error: the record keeps the values it came with.
  if (!text) return base::IsNotExist(text.error()) ? base::Error() : text.error();
  if (base::Error err = Decode(*text, out)) return base::Errorf("%s: %w", name, err);
  return base::Error();
}

// Takes no lock itself, since Edit and Init call it while holding one. The temporary name is
// fixed, so writers of the same file must take turns.
base::Error Machine::WriteRef(std::string_view name, base::reflect::Ref v) const {
  std::string text = QK_TRY(base::json::MarshalIndent(v, "", "  "));
  text += '\n';
  std::string path = File(name);
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::OsError("open", tmp, errno);
  base::Error err = WriteAll(fd, text, tmp);
  ::close(fd);
  // Renamed only after a complete write; on failure the old file stays in place.
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = base::OsError("rename", tmp, errno);
  return err;
}

base::Error Machine::AppendRef(std::string_view name, base::reflect::Ref v) const {
  std::string line = QK_TRY(base::json::Encode(v));
  std::string path = File(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::OsError("open", path, errno);
  // Keeps a line that needs several writes from mixing with another process's line. This is not
  // the folder's lock, so appending also works during an Edit.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  base::Error err = WriteAll(fd, line, path);
  ::close(fd);
  return err;
}

base::Result<std::vector<std::string>> Machine::RawLines(std::string_view name) const {
  auto text = Slurp(File(name));
  if (!text) {
    if (base::IsNotExist(text.error())) return std::vector<std::string>();
    return std::unexpected(text.error());
  }
  std::vector<std::string> out;
  size_t start = 0;
  // For "a\n\nb\nc" this gives "a" and "b": the empty line is skipped, and "c" has no line end.
  for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1) {
    if (nl > start) out.push_back(text->substr(start, nl - start));
  }
  return out;  // a last line without its end is still being written
}

base::Error Machine::Init(const base::Time& now) const {
  if (::mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) return base::OsError("mkdir", dir_, errno);
  for (std::string_view folder : {"tmp", "pam.d"}) {
    std::string path = File(folder);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return base::OsError("mkdir", path, errno);
  }
  auto missing = [&](std::string_view name) { return ::access(File(name).c_str(), F_OK) != 0; };
  // Taken only now because the lock file lies in the folder made above. Under it, two starts at
  // once cannot both find a file missing and overwrite each other's.
  Lock lock(*this);
  if (missing("system.json")) {
    System s;
    // With now at 12:00, boot is at 11:00 and the last input at 12:00.
    s.bootTime = now.Add(-base::Hour).UTC();
    s.lastInput = now.UTC();
    QK_RETURN_IF_ERROR(Write("system.json", s));
  }
  if (missing("audio.json")) QK_RETURN_IF_ERROR(Write("audio.json", Audio{}));
  if (missing("sessions.json")) QK_RETURN_IF_ERROR(Write("sessions.json", std::vector<Session>{}));
  if (missing("accounts.json")) QK_RETURN_IF_ERROR(Write("accounts.json", std::vector<Account>{}));
  if (missing("applications.json")) QK_RETURN_IF_ERROR(Write("applications.json", std::vector<Application>{}));
  if (missing("power-sources.json")) QK_RETURN_IF_ERROR(Write("power-sources.json", std::vector<PowerSource>{}));
  if (missing("power-events.json")) QK_RETURN_IF_ERROR(Write("power-events.json", std::vector<PowerEvent>{}));
  if (missing("replies.json")) QK_RETURN_IF_ERROR(Write("replies.json", Replies{}));
  for (std::string_view name : {"posts.jsonl", "journal.jsonl", "console"}) {
    std::string path = File(name);
    // Without O_TRUNC, lines already there survive another Init.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return base::OsError("open", path, errno);
    ::close(fd);
  }
  return base::Error();
}

// The 32 matters: 0.1f becomes "0.1", not the longer digits of its value as a double.
std::string FormatVolume(float v) { return base::FormatFloat(v, 'f', -1, 32); }

}  // namespace standin
