// An advisory lock on a file of its own, held for as long as the lock object
// lives, the way a pid file's lock is: the file holds the holder's process id
// for people to read, the kernel's record lock is what counts. A process that
// ends, however it ends, lets go of it.
//
//   auto lock = base::LockFile("/run/x/daemon.pid");
//   if (auto* held = base::As<base::HeldError>(lock.error())) ... held->pid ...
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The file is locked by another process, whose id the kernel gave.
struct HeldError : ErrorImpl {
  HeldError(std::string path, pid_t pid) : path(std::move(path)), pid(pid) {}
  std::string path;
  pid_t pid;
  // "lock PATH: held by process PID"
  std::string Message() const override;
};

class FileLock {
 public:
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Empties the file, then lets go of the lock.
  ~FileLock();

 private:
  friend Result<std::unique_ptr<FileLock>> LockFile(std::string_view path);
  FileLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// Opens (or makes, mode 0644) the file at path without following a link,
// takes a write lock on it without waiting, and writes this process's id in
// it. A lock another process holds fails with HeldError; anything else with
// the system call's PathError. The lock is a POSIX record lock: it belongs to
// the process, no child inherits it, and closing any other descriptor of
// this file in the process would drop it, so nothing else opens the file.
Result<std::unique_ptr<FileLock>> LockFile(std::string_view path);

}  // namespace base
