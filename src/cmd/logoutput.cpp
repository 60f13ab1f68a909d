/*
 * Builds the daemon's log output and writes each line to the enabled targets. newLogOutput checks
 * the path first and attaches a rotating file only when one is named; Write then serves both
 * targets under one lock.
 */
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/filepath.h"
#include "base/format.h"
#include "cmd/logoutput_internal.h"

namespace cmd {

logOutput::logOutput() : stderr_(STDERR_FILENO) {}

base::Error logOutput::Write(std::string_view line) {
  // Held across both writes, so lines from several threads keep the same order in both places.
  std::lock_guard lock(mu);
  base::Error err;
  if (toStderr) err = stderr_.Write(line).err;
  if (file) {
    // A failed write to standard error does not stop this one, and the file's error replaces it.
    if (base::Error ferr = file->Write(line).err) err = ferr;
  }
  return err;
}

base::Result<std::shared_ptr<logOutput>> newLogOutput(const logFile& file) {
  auto output = std::make_shared<logOutput>();
  if (file.path.empty()) return output;
  struct stat st {};
  if (::stat(file.path.c_str(), &st) == 0) {
    // stat follows links, so a link to a regular file is accepted.
    if (!S_ISREG(st.st_mode)) return std::unexpected(base::Errorf("log path must be a regular file: %s", file.path));
  } else if (errno != ENOENT) {
    return std::unexpected(base::Errorf("log path (%q): %w", file.path, base::OsError("stat", file.path, errno)));
  }
  output->file = std::make_unique<common::lumberjack::Logger>();
  output->file->Filename = file.path;
  output->file->MaxSize = static_cast<int>(file.sizeMB);
  output->file->MaxAge = static_cast<int>(file.ageDays);
  output->file->MaxBackups = 0;
  output->file->LocalTime = false;
  output->file->Compress = file.compress;
  return output;
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return base::filepath::Clean(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  // With "/var" as the working directory, "log/a" becomes "/var/log/a".
  return base::filepath::Join({buf, path});
}

}  // namespace cmd
