/*
 * Keeps the daemon's state in one property-list file and replaces that file whole at each write. A
 * read passes from readFile, which decides whether the bytes may be used, to read, which splits
 * the top level and picks up the legacy bytes. A write settles those bytes in preserveLegacy,
 * encodes them beside the snapshot and ends in WriteFileAtomically. Both paths share legacy_, so a
 * read has to come before the first write: otherwise preserveLegacy compresses the state file
 * itself, stored legacy included.
 */
#include "persistence/controller.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/clock.h"
#include "base/filepath.h"
#include "base/os.h"
#include "common/plist/deferred.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace persistence {

namespace {

using Dictionary = std::map<std::string, base::reflect::Any>;

// Both keys are part of the file format: under another name, the entries of files already written
// would no longer be found.
constexpr std::string_view kSnapshot = "snapshot";
constexpr std::string_view kLegacy = "legacy";

// The whole file at path, never through a symbolic link.
base::Result<std::string> readNoFollow(const std::string& path) { return base::ReadFile(path, O_NOFOLLOW); }

// One write may take fewer bytes than offered: of 10 bytes, a call that takes 4 leaves 6 for the
// next round. An interrupted call is repeated with the same bytes.
base::Error writeAll(FileCalls& calls, int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = calls.Write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::OsError("write", path, errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

FileCalls systemCalls;

// Whether name is one of the temporaries WriteFileAtomically makes for a
// file called base, or for a preserved copy of it.
bool temporaryOf(std::string_view name, std::string_view base) {
  const std::string head = "." + std::string(base) + ".";
  if (!name.starts_with(head)) return false;
  name.remove_prefix(head.size());
  // mkostemp's six characters.
  if (name.size() < 6) return false;
  for (char c : name.substr(name.size() - 6)) {
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
  }
  std::string_view middle = name.substr(0, name.size() - 6);
  // For the base "a.plist", ".a.plist.Ab12Cd" leaves an empty middle, and
  // ".a.plist.unrestored-x.Ab12Cd" leaves "unrestored-x."; both match. ".a.plist.other.Ab12Cd"
  // leaves "other." and does not.
  return middle.empty() || (middle.starts_with("unrestored-") && middle.ends_with(".") &&
                            middle.find('/') == std::string_view::npos);
}

}  // namespace

ssize_t FileCalls::Write(int fd, const void* data, size_t n) { return ::write(fd, data, n); }
int FileCalls::Fsync(int fd) { return ::fsync(fd); }
int FileCalls::Rename(const char* from, const char* to) { return ::rename(from, to); }

base::Error WriteFileAtomically(const std::string& path, std::string_view bytes, WriteOptions options) {
  FileCalls& calls = options.calls != nullptr ? *options.calls : systemCalls;
  const std::string folder = base::filepath::Dir(path);
  // The temporary sits in the target's own folder because rename cannot cross file systems.
  std::string name = base::filepath::Join({folder, "." + base::filepath::Base(path) + ".XXXXXX"});
  std::vector<char> tmpl(name.begin(), name.end());
  tmpl.push_back('\0');
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return base::OsError("create", name, errno);
  const std::string temporary(tmpl.data());
  // Callers build the error, errno included, before this runs, so the close and unlink here cannot
  // change what is reported.
  auto fail = [&](base::Error err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return err;
  };

  // The old file's mode and owner, unless the path holds anything but a
  // regular file (a planted link is replaced, its target untouched).
  mode_t mode = options.newMode;
  struct stat old {};
  bool existing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (existing) {
    // An old mode of 0640 becomes 0600, or stays 0640 with keepGroupOther.
    mode = old.st_mode & (options.keepGroupOther ? 07777 : 07700);
  }
  if (base::Error err = writeAll(calls, fd, bytes, temporary)) return fail(err);
  // mkostemp creates the file as 0600, so the bytes written so far were open to the owner alone.
  // fchmod sets the mode exactly, whatever the umask.
  if (::fchmod(fd, mode) != 0) return fail(base::OsError("chmod", temporary, errno));
  // Giving a file to another owner generally takes root; any other user's rewrite ends up owned by
  // that user.
  if (existing && ::geteuid() == 0) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) return fail(base::OsError("chown", temporary, errno));
  }
  // The data must reach the disk before the rename does, or a crash could leave the new name on an
  // incomplete file.
  if (calls.Fsync(fd) != 0) return fail(base::OsError("sync", temporary, errno));
  if (::close(fd) != 0) {
    // The descriptor must not be closed a second time after a failed close: its number may already
    // belong to another file. With -1, fail only unlinks.
    fd = -1;
    return fail(base::OsError("close", temporary, errno));
  }
  fd = -1;
  if (calls.Rename(temporary.c_str(), path.c_str()) != 0) return fail(base::OsError("rename", path, errno));
  // The new name is durable once the folder is.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on an error no longer means that the old file stands: the rename is done and the
  // temporary is gone, so there is nothing to clean up, but the new name may not survive a crash.
  if (dir < 0) return base::OsError("open", folder, errno);
  int rc = calls.Fsync(dir);
  int e = errno;
  ::close(dir);
  if (rc != 0) return base::OsError("sync", folder, e);
  return {};
}

base::Result<std::string> Gzip(std::string_view bytes) {
  z_stream zs{};
  // 15 window bits plus 16: a gzip wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(base::New("gzip: cannot initialise the compressor"));
  }
  // The buffer is sized for the worst case, as deflate is called just once with Z_FINISH; any
  // result but Z_STREAM_END counts as failure.
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected(base::Errorf("gzip: %s", zs.msg ? zs.msg : "stream error"));
  out.resize(written);
  return out;
}

base::Result<std::string> Gunzip(std::string_view bytes, int64_t maxBytes) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::unexpected(base::New("gzip: cannot initialise the decompressor"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buf[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // Input cut short ends here: once it is used up, inflate can make no progress and gives
      // Z_BUF_ERROR. The text is copied before inflateEnd releases the stream.
      std::string why = zs.msg ? zs.msg : (rc == Z_BUF_ERROR ? "unexpected EOF" : "invalid stream");
      inflateEnd(&zs);
      return std::unexpected(base::Errorf("gzip: %s", why));
    }
    out.append(buf, sizeof buf - zs.avail_out);
    // Checked after each chunk of at most 64 KiB, so out never grows further than one chunk past
    // the limit. Exactly maxBytes still passes.
    if (static_cast<int64_t>(out.size()) > maxBytes) {
      inflateEnd(&zs);
      return std::unexpected(base::Errorf("gzip: inflates past %d bytes", maxBytes));
    }
  }
  inflateEnd(&zs);
  return out;
}

std::unique_ptr<PersistenceController> New(std::string_view name, std::string_view folder, base::Logger logger) {
  std::string dir(folder);
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. With no folder given, the name "state" then becomes
    // "/tmp/state.plist".
    dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string path = base::filepath::Join({dir, std::string(name) + ".plist"});
  logger.Info("preferences", "path", path);
  // An empty folder argument is what marks the controller as shared; a caller that names "/tmp"
  // itself gets the plain read without the ownership checks.
  return std::make_unique<PersistenceController>(std::move(logger), std::move(path), folder.empty());
}

base::Result<std::string> PersistenceController::readFile() {
  if (!shared_) return readNoFollow(path_);
  std::string p = QK_TRY(base::SyscallPath("open", path_));
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The checks below use
  // fstat on this descriptor, so they judge the same file that is later read.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  std::string why;
  struct stat st {};
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(base::OsError("open", path_, errno));
    // O_NOFOLLOW reports a symbolic link as ELOOP. That is handled as a file to move aside, while
    // other errors go to the caller.
    if (errno != ELOOP) return std::unexpected(base::OsError("open", path_, errno));
    why = "not a regular file";
  } else if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(base::OsError("stat", path_, e));
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = "owned by another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // Mode 0644 passes, 0664 and 0646 do not.
    why = "writable by group or others";
  }
  if (why.empty()) {
    auto bytes = base::ReadFd(fd, path_);
    ::close(fd);
    return bytes;
  }
  if (fd >= 0) ::close(fd);
  // Someone else may have put it there: nothing of it is read, and the
  // next write does not replace it in place either.
  std::string aside = path_ + ".untrusted";
  logger_.Error("state file in a shared folder not trusted, starting empty", "path", path_, "reason", why,
                "moved", aside);
  // rename acts on a link itself, not on its target, and replaces an earlier ".untrusted" file.
  // Should it fail, the start is still an empty one.
  if (::rename(p.c_str(), aside.c_str()) != 0) {
    logger_.Error("moving the untrusted state file aside", "error", base::OsError("rename", path_, errno));
  }
  // ENOENT makes the callers take their missing-file path: read gives no entries and
  // preserveLegacy settles on empty bytes.
  return std::unexpected(base::OsError("open", path_, ENOENT));
}

base::Result<std::optional<std::map<std::string, common::plist::Deferred>>> PersistenceController::read() {
  auto bytes = readFile();
  if (!bytes) {
    if (base::IsNotExist(bytes.error())) return std::optional<std::map<std::string, common::plist::Deferred>>();
    return std::unexpected(bytes.error());
  }
  // Only the top level is decoded here: each part is decoded by whoever
  // asks for it. The file is the daemon's own, as large as its state made
  // it: its parts (and the earlier file's copy among them) decode without
  // a budget.
  std::map<std::string, common::plist::Deferred> root;
  if (base::Error err = common::plist::Unmarshal(*bytes, root, {.maxBytes = common::plist::kNoBudget}).err) {
    // The error a plain decode gives (a root that is no dictionary), read
    // as the daemon's own file too.
    Dictionary plain;
    QK_RETURN_IF_ERROR(common::plist::Unmarshal(*bytes, plain, {.maxBytes = common::plist::kNoBudget}).err);
    return std::unexpected(err);
  }
  // Bytes once settled are never replaced by a later read. If the key is missing or holds no data,
  // legacy_ stays unset, and the next write takes the whole file as the earlier one.
  if (!legacy_) {
    auto found = root.find(std::string(kLegacy));
    if (found != root.end()) {
      auto value = found->second.Value();
      if (const auto* data = value ? value->As<std::vector<uint8_t>>() : nullptr) {
        legacy_ = std::string(data->begin(), data->end());
      }
    }
  }
  return std::optional<std::map<std::string, common::plist::Deferred>>(std::move(root));
}

base::Result<common::plist::Deferred> PersistenceController::snapshot() {
  auto root = QK_TRY(read());
  if (!root) return common::plist::Deferred();
  auto found = root->find(std::string(kSnapshot));
  if (found == root->end()) return common::plist::Deferred();
  return std::move(found->second);
}

base::Result<base::reflect::Any> PersistenceController::CopyPropertyList() {
  common::plist::Deferred kept = QK_TRY(snapshot());
  return kept.Value();
}

base::Result<base::reflect::Any> PersistenceController::CopyDeferredPropertyList() {
  common::plist::Deferred kept = QK_TRY(snapshot());
  std::map<std::string, common::plist::Deferred> parts;
  // Anything but a dictionary is handed over as it is, for the caller to
  // refuse.
  if (!kept.HasValue() || kept.Decode(parts)) return kept.Value();
  Dictionary out;
  for (auto& [key, part] : parts) out.emplace(key, base::reflect::Any(std::move(part)));
  return base::reflect::Any(std::move(out));
}

void PersistenceController::preserveLegacy() {
  if (legacy_) return;
  auto bytes = readFile();
  if (!bytes) {
    if (base::IsNotExist(bytes.error())) {
      // Empty bytes can only mean that no file stood here, as even an empty file gzips to a header
      // and trailer. Other read errors leave legacy_ unset, and the write goes on without the key.
      legacy_ = std::string();
    } else {
      logger_.Error("legacy", "error", bytes.error());
    }
    return;
  }
  auto compressed = Gzip(*bytes);
  if (!compressed) {
    logger_.Error("legacy/gz", "error", compressed.error());
    return;
  }
  legacy_ = std::move(*compressed);
}

base::Result<std::string> PersistenceController::encode(const base::reflect::Any& value) {
  preserveLegacy();
  return encode(value, legacy_);
}

base::Result<std::string> PersistenceController::encode(base::reflect::Any value,
                                                        const std::optional<std::string>& legacy) {
  Dictionary root;
  root.emplace(std::string(kSnapshot), std::move(value));
  // Empty legacy bytes are written too, so that a later run knows the question is settled; only an
  // unset value leaves the key out.
  if (legacy) root.emplace(std::string(kLegacy), std::vector<uint8_t>(legacy->begin(), legacy->end()));
  return common::plist::Marshal(root, common::plist::Format::kBinary);
}

base::Error PersistenceController::write(std::string_view bytes) {
  if (preserve_.load()) {
    auto old = readNoFollow(path_);
    if (!old && !base::IsNotExist(old.error())) return old.error();
    if (old) {
      // The time in the name, and a number after it should that name exist.
      std::string aside = path_ + ".unrestored-" + base::SystemClock()->Now().UTC().Format("20060102T150405") + "Z";
      std::string name = aside;
      // If the name for this second is taken, "-2" is tried, then "-3" and so on, so copies made
      // within one second do not replace each other.
      for (int n = 2; ::access(name.c_str(), F_OK) == 0; ++n) name = aside + "-" + std::to_string(n);
      QK_RETURN_IF_ERROR(WriteFileAtomically(name, *old, {.newMode = 0600}));
      logger_.Warn("state file kept before it is replaced", "path", name);
    }
    // Cleared only once the copy is on disk or there was no file to copy. A failed copy returns
    // earlier, leaving the state file untouched and the request in force for the next write.
    preserve_.store(false);
  }
  return WriteFileAtomically(path_, bytes);
}

base::Error PersistenceController::SetPropertyList(const base::reflect::Any& value) {
  auto bytes = QK_TRY(encode(value));
  return write(bytes);
}

base::Result<std::function<base::Error()>> PersistenceController::PrepareWrite(base::reflect::Any value) {
  preserveLegacy();
  // The value is moved out when the function runs, so it is good for one call. It captures its own
  // copy of the legacy bytes, so the writer thread does not touch legacy_, but it also holds this:
  // the controller must outlive it.
  auto kept = std::make_shared<base::reflect::Any>(std::move(value));
  return std::function<base::Error()>([this, kept, legacy = legacy_]() -> base::Error {
    auto bytes = encode(std::move(*kept), legacy);
    if (!bytes) return bytes.error();
    return write(*bytes);
  });
}

void PersistenceController::PreserveBeforeNextWrite() { preserve_.store(true); }

base::Error PersistenceController::Restore() {
  // Nothing may have been read yet in this run; read is called for its side effect of settling
  // legacy_.
  if (!legacy_) {
    auto root = read();
    if (!root) return root.error();
  }
  if (!legacy_ || legacy_->empty()) {
    logger_.Info("nothing to restore");
    return {};
  }
  auto bytes = QK_TRY(Gunzip(*legacy_, kMaxLegacyBytes));
  // The earlier file is no state file: it keeps the mode it finds.
  QK_RETURN_IF_ERROR(WriteFileAtomically(path_, bytes, {.newMode = 0600, .keepGroupOther = true}));
  logger_.Info("restored", "bytes", static_cast<int64_t>(bytes.size()), "path", path_);
  return {};
}

int PersistenceController::RemoveStaleTemporaries() {
  const std::string folder = base::filepath::Dir(path_);
  const std::string base = base::filepath::Base(path_);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  // The listing takes over dir, and closedir closes it. Until then the calls relative to dir act
  // on the very folder being listed, even if its path changes meanwhile.
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return 0;
  }
  int removed = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    // The name cannot tell an abandoned temporary from one still being written, which is why no
    // write may be under way.
    if (!temporaryOf(name, base)) continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const std::string path = base::filepath::Join({folder, std::string(name)});
    if (::unlinkat(dir, entry->d_name, 0) != 0) {
      logger_.Error("removing a stale temporary file", "error", base::OsError("remove", path, errno));
      continue;
    }
    logger_.Info("removed stale temporary file", "path", path);
    ++removed;
  }
  ::closedir(listing);
  return removed;
}

base::Error PersistenceController::RemovePropertyList() {
  // unlink removes a link and not its target. legacy_ stays in memory, so a later write still
  // carries the bytes if they were settled.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return base::OsError("remove", path_, errno);
  return {};
}

}  // namespace persistence
