/*
 * Serves files and folders out of one sorted map from full paths to contents. Folders are not
 * stored: listing derives them from the paths that share a prefix, and Stat relies on that listing
 * to learn whether a folder exists. Opened files read straight from the map's strings, each with
 * its own position.
 */
#include "common/webform/mapfs.h"

#include <cstring>

namespace common::webform {

namespace {

class mapInfo final : public FileInfo {
 public:
  mapInfo(std::string name, int64_t size, bool dir) : name_(std::move(name)), size_(size), dir_(dir) {}
  std::string Name() const override { return name_; }
  int64_t Size() const override { return size_; }
  // Read permission for everybody, plus the execute bits that let a folder be entered.
  FileMode Mode() const override { return dir_ ? (ModeDir | 0555) : 0444; }
  base::Time ModTime() const override { return {}; }
  bool IsDir() const override { return dir_; }
  std::any Sys() const override { return {}; }

 private:
  std::string name_;
  int64_t size_;
  bool dir_;
};

class mapFile final : public File {
 public:
  mapFile(std::string name, std::string_view data) : name_(std::move(name)), data_(data) {}
  base::io::IOResult Read(std::span<char> p) override {
    // The end is reported by a call of its own: the read that delivers the last bytes still
    // succeeds, and the next one gives ErrEOF with 0 bytes.
    if (pos_ >= data_.size()) return {0, base::io::ErrEOF};
    size_t n = std::min(p.size(), data_.size() - pos_);
    std::memcpy(p.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, {}};
  }
  base::Error Close() override { return {}; }
  base::Result<std::shared_ptr<FileInfo>> Stat() override {
    return std::make_shared<mapInfo>(name_, static_cast<int64_t>(data_.size()), false);
  }

 private:
  std::string name_;
  std::string_view data_;  // into the tree, which outlives its files
  size_t pos_ = 0;
};

std::string baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

base::Result<std::shared_ptr<File>> MapFS::Open(std::string_view name) {
  auto it = files_.find(name);
  // The map holds files alone, so opening a folder also ends here.
  if (it == files_.end()) {
    return std::unexpected(base::MakeError<PathError>("open", std::string(name), ErrNotExist));
  }
  return std::make_shared<mapFile>(baseName(name), it->second);
}

base::Result<std::vector<DirEntry>> MapFS::ReadDir(std::string_view name) {
  // The closing slash keeps "a" from matching "ab/x".
  std::string prefix = name == "." ? "" : std::string(name) + "/";
  std::vector<DirEntry> out;
  std::string last_dir;
  // The root exists even when the tree is empty; another folder needs at least one path below it.
  bool found = prefix.empty();
  // Paths with a common prefix are neighbours in the sorted map, so the loop starts at the first
  // and ends at the first that differs.
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it) {
    found = true;
    std::string_view rest = std::string_view(it->first).substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      out.push_back({std::make_shared<mapInfo>(std::string(rest), static_cast<int64_t>(it->second.size()), false)});
    } else if (rest.substr(0, slash) != last_dir) {
      // The paths of one subfolder are neighbours too, so comparing with the last name is enough
      // to list it once. For "editor/gen/x.block", listing "editor" leaves "gen/x.block" and adds
      // the folder "gen".
      last_dir = rest.substr(0, slash);
      out.push_back({std::make_shared<mapInfo>(last_dir, 0, true)});
    }
  }
  if (!found) return std::unexpected(base::MakeError<PathError>("open", std::string(name), ErrNotExist));
  return out;
}

base::Result<std::shared_ptr<FileInfo>> MapFS::Stat(std::string_view name) {
  if (auto it = files_.find(name); it != files_.end()) {
    return std::make_shared<mapInfo>(baseName(name), static_cast<int64_t>(it->second.size()), false);
  }
  // The listing's own error is discarded, so a missing name is reported below as a failed "stat".
  if (name == "." || ReadDir(name)) return std::make_shared<mapInfo>(baseName(name), 0, true);
  return std::unexpected(base::MakeError<PathError>("stat", std::string(name), ErrNotExist));
}

}  // namespace common::webform
