// Read-only views over the files of a submission.
//
// The decoder gives a file-system field an orderedFS: the files submitted
// for it, in submission order, whether uploaded in a multipart body
// (wrapped as fileHeader, opened on first read) or read back from the file
// store. Names are not unique; the first file of a name wins.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/http.h"
#include "common/webform/fs.h"

namespace common::webform {

class orderedFS : public FS {
 public:
  std::vector<std::shared_ptr<File>> files;

  void addFile(std::shared_ptr<File> f) { files.push_back(std::move(f)); }
  void addFileHeader(std::shared_ptr<const base::http::FileHeader> fh);

  // The first file named name; a PathError with op otherwise.
  base::Result<std::shared_ptr<File>> get(std::string_view name, std::string_view op);
  base::Result<std::shared_ptr<File>> Open(std::string_view name) override { return get(name, "open"); }
  // "." is the root directory.
  base::Result<std::shared_ptr<FileInfo>> Stat(std::string_view name) override;
  // Every file, whatever the directory asked for.
  base::Result<std::vector<DirEntry>> ReadDir(std::string_view name) override;
};

// The root of an orderedFS.
class fileSystemDirInfo : public FileInfo {
 public:
  std::string Name() const override { return "."; }
  int64_t Size() const override { return 0; }
  FileMode Mode() const override { return ModeDir; }
  base::Time ModTime() const override { return {}; }
  bool IsDir() const override { return true; }
  std::any Sys() const override { return {}; }
};

// The information of an uploaded file: its name and size.
class fileInfo : public FileInfo {
 public:
  explicit fileInfo(std::shared_ptr<const base::http::FileHeader> fh) : fh(std::move(fh)) {}
  std::string Name() const override { return fh->filename; }
  int64_t Size() const override { return fh->size; }
  FileMode Mode() const override { return 0; }
  base::Time ModTime() const override { return {}; }
  bool IsDir() const override { return false; }
  std::any Sys() const override { return fh; }

  std::shared_ptr<const base::http::FileHeader> fh;
};

// An uploaded file as a File: its content is opened on the first Read and
// held until Close.
class fileHeader : public File {
 public:
  explicit fileHeader(std::shared_ptr<const base::http::FileHeader> fh) : fh(std::move(fh)) {}
  base::Result<std::shared_ptr<FileInfo>> Stat() override { return std::make_shared<fileInfo>(fh); }
  base::io::IOResult Read(std::span<char> buf) override;
  base::Error Close() override;

  std::shared_ptr<const base::http::FileHeader> fh;
  std::unique_ptr<base::io::ReadSeeker> f;
};

}  // namespace common::webform
