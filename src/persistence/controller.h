// The state file: one binary property list {"snapshot": ..., "legacy": ...}.
//
// "legacy" keeps, gzip-compressed, whatever stood at the path before the
// daemon first wrote there (zero bytes when nothing did), so that an earlier
// version's preferences can be put back (Restore). Once present it is
// carried forward by every write.
//
// Writes are crash-safe: the bytes go to a new temporary file beside the
// state file (created exclusively, so nothing planted there is opened),
// which is synced, given its mode and owner and renamed over the path; the
// folder is synced last. A reader sees the old file or the new one, never a
// part. The file holds secrets: a new file is 0600, and a rewrite keeps the
// owner's bits of an older file and drops its group and other bits.
//
// Not thread-safe: the run loop (or the start-up thread) only, but for the
// function PrepareWrite gives, which one writer thread runs (it encodes
// there, so that the loop never pays for the file's size).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "common/plist/deferred.h"
#include "persistence/persistence.h"

namespace persistence {

class PersistenceController final : public Persistence {
 public:
  // shared: path lies in a folder every user may write in (the temporary
  // folder): a file found there is only trusted when it is a regular file
  // of the daemon's own user that neither its group nor others may write;
  // any other is logged, moved aside (path + ".untrusted") and the daemon
  // starts empty.
  PersistenceController(base::Logger logger, std::string path, bool shared = false)
      : logger_(std::move(logger)), path_(std::move(path)), shared_(shared) {}

  // The "snapshot" of the file; empty when the file or the key is missing.
  // The first read also settles the legacy bytes from the file's "legacy".
  base::Result<base::reflect::Any> CopyPropertyList() override;
  // The "snapshot" with each of its values kept as read.
  base::Result<base::reflect::Any> CopyDeferredPropertyList() override;
  // Replaces the file by {"snapshot": value} with the legacy bytes.
  base::Error SetPropertyList(const base::reflect::Any& value) override;
  // Settles the legacy bytes now (a first write reads the file); the
  // function encodes the value and writes the bytes.
  base::Result<std::function<base::Error()>> PrepareWrite(base::reflect::Any value) override;
  // The next write first copies the file to path + ".unrestored-" and the
  // time ("20261218T021500Z"), mode 0600, in the same folder.
  void PreserveBeforeNextWrite() override;
  // Writes the preserved earlier file back to the path.
  base::Error Restore();
  // Removes the state file; a missing file is no error.
  base::Error RemovePropertyList();
  // Removes what writes cut short (a kill) left in the file's folder: the
  // temporary files of the file and of its preserved copies ("." + the
  // file's name + "." + six letters or digits, or "." + the name +
  // ".unrestored-..." + the same), when they are regular files of the
  // daemon's user; never through a link. Each is logged ("removed stale
  // temporary file", "path"). For start-up, before any write; gives how
  // many it removed.
  int RemoveStaleTemporaries();

  const std::string& Path() const { return path_; }

 private:
  // The file's top-level entries, each kept as read; none when there is no
  // file.
  base::Result<std::optional<std::map<std::string, common::plist::Deferred>>> read();
  base::Result<common::plist::Deferred> snapshot();
  base::Result<std::string> encode(const base::reflect::Any& value);
  static base::Result<std::string> encode(base::reflect::Any value, const std::optional<std::string>& legacy);
  // Writes bytes over the file, preserving it first when asked to.
  base::Error write(std::string_view bytes);
  void preserveLegacy();
  // The file's bytes; a missing file, or an untrusted one in a shared
  // folder (then moved aside), is not-exist.
  base::Result<std::string> readFile();

  base::Logger logger_;
  std::string path_;
  bool shared_;
  // Unsettled until the file was first read or written; empty when nothing
  // stood at the path.
  std::optional<std::string> legacy_;
  // Set on the loop, read by the writer: the file is kept before the next
  // write.
  std::atomic<bool> preserve_ = false;
};

// The controller of the file name + ".plist" in folder (empty: $TMPDIR, else
// "/tmp", a shared folder: see PersistenceController). Reads nothing; logs
// the path.
std::unique_ptr<PersistenceController> New(std::string_view name, std::string_view folder, base::Logger logger);

// The calls through which a crash-safe write makes its data durable, in
// the order it makes them; tests put a recorder in their place.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual ssize_t Write(int fd, const void* data, size_t n);
  virtual int Fsync(int fd);
  virtual int Rename(const char* from, const char* to);
};

// Replaces the file at path by bytes through a temporary file beside it.
// The file gets mode: the old file's when keepMode (its owner's bits only
// unless keepGroupOther), else newMode; as root it keeps the old file's
// owner. A symbolic link at path is replaced, never followed. Exposed for
// tests.
struct WriteOptions {
  unsigned newMode = 0600;
  bool keepGroupOther = false;
  FileCalls* calls = nullptr;  // the system's when null
};
base::Error WriteFileAtomically(const std::string& path, std::string_view bytes, WriteOptions options = {});

// gzip (default level) and its inverse, as the legacy bytes are kept. What
// inflates past maxBytes fails, as a few kilobytes inflate to gigabytes.
base::Result<std::string> Gzip(std::string_view bytes);
base::Result<std::string> Gunzip(std::string_view bytes, int64_t maxBytes);
// The most an earlier file kept in the state file may hold once inflated:
// more than any state file this daemon writes.
inline constexpr int64_t kMaxLegacyBytes = int64_t{256} << 20;

}  // namespace persistence
