/*
 * Walks a file system depth first, with one error slot and one visitor shared by the whole
 * recursion.
 */
#include "common/webform/fs.h"

namespace common::webform {

const base::Error ErrNotExist = base::New("file does not exist");

namespace {

// Gives false when the walk is to stop.
constexpr int kMaxDepth = 64;

// Gives false to end the whole walk; err is set only when an error is the cause, so a stop asked
// for by visit leaves it empty.
bool walk(FS& fsys, const std::string& dir, int depth, base::Error& err,
          const std::function<bool(const std::string&, const DirEntry&)>& visit) {
  // The root has depth 0, so a directory 64 levels below it is still listed and one at 65 fails.
  if (depth > kMaxDepth) {
    err = base::MakeError<PathError>("readdir", dir, base::New("directories nest too deep"));
    return false;
  }
  auto entries = fsys.ReadDir(dir);
  if (!entries) {
    err = entries.error();
    return false;
  }
  for (const auto& e : *entries) {
    std::string path = dir == "." ? e.Name() : dir + "/" + e.Name();
    if (e.IsDir()) {
      if (!walk(fsys, path, depth + 1, err, visit)) return false;
    } else if (!visit(path, e)) {
      return false;
    }
  }
  return true;
}

}  // namespace

base::Error WalkFiles(FS& fsys, const std::function<bool(const std::string&, const DirEntry&)>& visit) {
  base::Error err;
  walk(fsys, ".", 0, err, visit);
  return err;
}

}  // namespace common::webform
