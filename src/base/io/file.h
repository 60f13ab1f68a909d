// Open files of the operating system as streams.
//
//   auto f = QK_TRY(base::io::File::Open("/var/tmp/update.pkg"));
//   base::io::FileInfo info = QK_TRY(f->Stat());
//
// A File is a Reader, Writer, Seeker and Closer, and answers Stat: code that
// takes a Reader asks for Stat by dynamic_cast to learn a source's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/filemode.h"
#include "base/io/io.h"
#include "base/time.h"

namespace base::io {

// What Stat tells of a file.
struct FileInfo {
  std::string Name;  // the last element of the path it was opened by
  int64_t Size = 0;
  FileMode Mode;
  Time ModTime;
};

class File final : public ReadSeeker, public WriteCloser {
 public:
  // Opens path for reading.
  static Result<std::unique_ptr<File>> Open(std::string_view path);
  // Creates path (or truncates it) for reading and writing, with perm when
  // it is new (less the process's umask).
  static Result<std::unique_ptr<File>> Create(std::string_view path, FileMode perm = 0666);
  // Opens path with open(2) flags (O_CLOEXEC is always added).
  static Result<std::unique_ptr<File>> OpenFile(std::string_view path, int flags, FileMode perm = 0);
  // Takes over an open descriptor (one opened relative to a folder, say);
  // path names it in errors.
  static std::unique_ptr<File> FromFd(int fd, std::string path) {
    return std::unique_ptr<File>(new File(fd, std::move(path)));
  }

  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  IOResult Read(std::span<char> p) override;
  IOResult Write(std::string_view p) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  Result<FileInfo> Stat() const;
  // Closes the descriptor; a second Close fails.
  Error Close() override;

  const std::string& Name() const { return path_; }
  // The descriptor; -1 once closed.
  int Fd() const { return fd_; }

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Writes bytes to path, created with perm (less the umask) or truncated;
// the first error of the open, the write and the close.
Error WriteFile(std::string_view path, std::string_view bytes, FileMode perm);

}  // namespace base::io
