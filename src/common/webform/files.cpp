/*
 * Finds and lists submitted files by walking one vector in order, and opens uploads late. Open and
 * Stat both go through get, which asks each file for its name.
 */
#include "common/webform/files.h"

namespace common::webform {

void orderedFS::addFileHeader(std::shared_ptr<const base::http::FileHeader> fh) {
  files.push_back(std::make_shared<fileHeader>(std::move(fh)));
}

base::Result<std::shared_ptr<File>> orderedFS::get(std::string_view name, std::string_view op) {
  for (const auto& f : files) {
    auto info = f->Stat();
    // A file that cannot give its information ends the search, even when a later file has the
    // name. Matches ahead of it are still found.
    if (!info) return std::unexpected(base::MakeError<PathError>(std::string(op), std::string(name), info.error()));
    if ((*info)->Name() == name) return f;
  }
  return std::unexpected(base::MakeError<PathError>(std::string(op), std::string(name), ErrNotExist));
}

base::Result<std::shared_ptr<FileInfo>> orderedFS::Stat(std::string_view name) {
  if (name == ".") return std::make_shared<fileSystemDirInfo>();
  auto f = QK_TRY(get(name, "stat"));
  return f->Stat();
}

base::Result<std::vector<DirEntry>> orderedFS::ReadDir(std::string_view) {
  std::vector<DirEntry> entries;
  entries.reserve(files.size());
  for (const auto& f : files) entries.push_back(DirEntry{QK_TRY(f->Stat())});
  return entries;
}

base::io::IOResult fileHeader::Read(std::span<char> buf) {
  if (!f) {
    auto opened = fh->Open();
    if (!opened) return {0, opened.error()};
    f = std::move(*opened);
  }
  return f->Read(buf);
}

base::Error fileHeader::Close() {
  // With f empty, the next Read opens the upload again from its start, and a repeated Close does
  // nothing.
  f.reset();
  return {};
}

}  // namespace common::webform
