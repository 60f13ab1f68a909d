// What the daemon's modes share in setting up their log: the output that
// writes every line to standard error and to the rotating log file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io/io.h"
#include "common/lumberjack/lumberjack.h"

namespace cmd {

// Standard error alone, or standard error and the rotating file, every line
// to both.
struct logOutput {
  std::unique_ptr<common::lumberjack::Logger> file;
  std::mutex mu;
  base::io::FdWriter stderr_;
  bool toStderr = true;

  logOutput();
  base::Error Write(std::string_view line);
};

// The log file's flags.
struct logFile {
  std::string path;  // empty: standard error only
  int64_t sizeMB = 0;
  int64_t ageDays = 0;
  bool compress = false;
};

// The output for file. A path that exists must be a regular file ("log path
// must be a regular file: PATH"); a failed look-up other than a missing file
// fails too. Rotated names are in UTC and kept in any number; a missing
// folder is made when the first line is written.
base::Result<std::shared_ptr<logOutput>> newLogOutput(const logFile& file);

// path made absolute against the working directory (unchanged when that
// cannot be read).
std::string absolutePath(const std::string& path);

}  // namespace cmd
