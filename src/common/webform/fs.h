// Read-only files and file systems, and the file store of forms.
//
// A record field typed std::shared_ptr<FS> holds a set of files. The encoder
// writes each file into a FileReaderWriter, which gives the text that stands
// for the file in the form; the decoder turns such texts back into files
// through the same store.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/time.h"

namespace common::webform {

// File mode bits: the directory flag and the nine permission bits.
using FileMode = uint32_t;
inline constexpr FileMode ModeDir = 1u << 31;

class FileInfo {
 public:
  virtual ~FileInfo() = default;
  virtual std::string Name() const = 0;
  virtual int64_t Size() const = 0;
  virtual FileMode Mode() const = 0;
  virtual base::Time ModTime() const = 0;
  virtual bool IsDir() const = 0;
  // The underlying data, if any.
  virtual std::any Sys() const = 0;
};

// A file open for reading; Read gives base::io::ErrEOF at the end of the
// content.
class File : public base::io::ReadCloser {
 public:
  virtual base::Result<std::shared_ptr<FileInfo>> Stat() = 0;
};

// One entry of a directory listing, made from a file's information.
struct DirEntry {
  std::shared_ptr<FileInfo> info;

  std::string Name() const { return info->Name(); }
  bool IsDir() const { return info->IsDir(); }
};

// A read-only file system; names are slash-separated, "." is the root.
class FS {
 public:
  virtual ~FS() = default;
  virtual base::Result<std::shared_ptr<File>> Open(std::string_view name) = 0;
  virtual base::Result<std::vector<DirEntry>> ReadDir(std::string_view name) = 0;
  virtual base::Result<std::shared_ptr<FileInfo>> Stat(std::string_view name) = 0;
};

// An error about a name: "open a.txt: file does not exist".
struct PathError : base::ErrorImpl {
  PathError(std::string op, std::string path, base::Error err)
      : op(std::move(op)), path(std::move(path)), err(std::move(err)) {}
  std::string op;
  std::string path;
  base::Error err;
  std::string Message() const override { return op + " " + path + ": " + err.Message(); }
  base::Error Unwrap() const override { return err; }
};

// "file does not exist".
extern const base::Error ErrNotExist;

// Visits every file that is not a directory, depth first from ".", in the
// order the file system lists each directory; path is the file's path in
// fsys. Stops when visit returns false, or with an error when a directory
// cannot be listed or directories nest deeper than 64 levels.
base::Error WalkFiles(FS& fsys, const std::function<bool(const std::string& path, const DirEntry& entry)>& visit);

// Where the files of a form are kept between round trips.
class FileReaderWriter {
 public:
  virtual ~FileReaderWriter() = default;
  // The file that value stands for.
  virtual base::Result<std::shared_ptr<File>> ReadFile(const base::Context& ctx, std::string_view value) = 0;
  virtual base::Error RemoveFile(const base::Context& ctx, std::string_view value) = 0;
  // Stores file and gives the text that stands for it in a form.
  virtual base::Result<std::string> WriteFile(const base::Context& ctx, File& file) = 0;
};

}  // namespace common::webform
