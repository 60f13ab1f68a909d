// A log-file writer that rotates by size.
//
// Logger appends to one file. When a write would make the file larger than
// MaxSize megabytes, the file is moved aside to a time-stamped backup in the
// same folder (app.log -> app-2025-03-14T09-05-03.120.log) and a fresh file
// is started. A cleaning worker removes backups beyond MaxBackups or older
// than MaxAge days and gzips the rest when Compress is set.
//
//   common::lumberjack::Logger out;
//   out.Filename = "/var/log/qkd/qkd.log";
//   out.MaxSize = 10;
//   out.MaxAge = 30;
//   out.Compress = true;
//   auto [n, err] = out.Write("hello\n");
//
// Set the settings before the first write and leave them alone afterwards.
// Write, Rotate and Close are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"

namespace common::lumberjack {

// Called with the log folder, the log file or a compressed backup so that
// the owner can give it the ownership and mode it wants.
using PermissionsFunc = std::function<base::Error(const std::string& path)>;

// One backup found on disk: the time stamp in its name, and the name.
struct logInfo {
  base::Time timestamp;
  std::string name;
};

class Logger : public base::io::Writer, public base::io::Closer {
 public:
  // Path of the log file. Empty: a file named after the running program in
  // the temporary folder ($TMPDIR, else /tmp), opened without following
  // symbolic links.
  std::string Filename;
  // Largest size of the log file in megabytes (1048576 bytes); 0 means 100.
  int MaxSize = 0;
  // Days after which a backup is removed; 0 or less keeps backups of any age.
  int MaxAge = 0;
  // Number of backups kept (a backup and its gzipped twin count once); 0 or
  // less keeps all.
  int MaxBackups = 0;
  // Backup time stamps in local time rather than UTC.
  bool LocalTime = false;
  // Compress backups with gzip.
  bool Compress = false;
  // Called on the folder and the file when an existing log is opened, on
  // every log file this writer creates, and on every compressed backup.
  PermissionsFunc Permissions;
  // Where "now" comes from; the system clock when empty.
  std::shared_ptr<base::Clock> Clock;

  Logger() = default;
  // Closes the file, then stops and joins the cleaning worker.
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Appends p, rotating first when p would not fit. A p longer than the
  // maximum size fails and writes nothing.
  base::io::IOResult Write(std::string_view p) override;
  // Moves the current file to a backup, starts a new one and asks the
  // worker to clean.
  base::Error Rotate();
  // Closes the file; the next write opens it again.
  base::Error Close() override;

 private:
  int64_t max() const;
  std::string filename() const;
  std::string dir() const;
  // The base name's part before its last "." followed by "-", and the rest.
  std::pair<std::string, std::string> prefixAndExt() const;
  base::Time now() const;
  bool noFollow() const { return Filename.empty(); }
  // The backup path of the log file for time stamp t.
  std::string backupName(const base::Time& t) const;
  // The backups in the log folder, newest first.
  base::Result<std::vector<logInfo>> oldLogFiles() const;

  base::Error openExistingOrNew(size_t writeLen);
  base::Error openNew();
  base::Error rotate();
  base::Error close();
  base::Error applyPermissions(const std::string& path) const;

  void mill();
  void millRun(base::Context ctx);

 public:
  // One cleaning pass; the worker runs it, tests may call it directly.
  base::Error millRunOnce();

 private:
  std::mutex mu_;
  int fd_ = -1;
  int64_t size_ = 0;

  std::once_flag startMill_;
  base::Chan<bool> millCh_{1};
  base::CancelFunc stopMill_;
  std::jthread millThread_;
};

}  // namespace common::lumberjack
