// A read-only file tree held in memory: file paths (slash-separated, no
// leading "./") to their bytes; folders are the paths' prefixes.
//
//   common::webform::MapFS fsys({{"editor/gen/x.block", "---\n{}\n---\n"}});
#pragma once

#include <map>
#include <string>

#include "common/webform/fs.h"

namespace common::webform {

class MapFS final : public FS {
 public:
  MapFS() = default;
  explicit MapFS(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}

  base::Result<std::shared_ptr<File>> Open(std::string_view name) override;
  // The entries of a folder ("." the root), files and folders, in name order.
  base::Result<std::vector<DirEntry>> ReadDir(std::string_view name) override;
  base::Result<std::shared_ptr<FileInfo>> Stat(std::string_view name) override;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

}  // namespace common::webform
