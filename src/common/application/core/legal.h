// The legal notices that the executable carries, and their listing:
//
//   FileTree tree({{"licences/LICENSE.txt", "abc"}});
//   WriteLegal(out, tree);     // "# licences/LICENSE.txt\n\nabc\n"
//
// The tree is built into the program (a generated source holds the files'
// bytes), so `-legal` works wherever the executable is copied.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io/io.h"

namespace common::application::core {

// A read-only tree of files held in memory. Folders exist through the files
// below them.
class FileTree {
 public:
  FileTree() = default;
  // Files by path below the root, names joined with "/". A path that is
  // empty, absolute, holds an empty, "." or ".." name, or names a file and
  // a folder at once throws std::invalid_argument: the tree is fixed when
  // the program is built, so such a path is a build fault.
  explicit FileTree(const std::vector<std::pair<std::string, std::string_view>>& files);

  // Calls file for each file, depth first from the root, each folder's
  // entries in byte order of their names; stops at and gives its first
  // error.
  base::Error Walk(const std::function<base::Error(std::string_view path, std::string_view contents)>& file) const;

  // The file at path, if there is one.
  std::optional<std::string_view> Open(std::string_view path) const;

 private:
  struct Node {
    bool file = false;
    std::string_view contents;
    std::map<std::string, Node, std::less<>> children;
  };
  Node root_;
};

// For each file of the tree in walk order: "# PATH\n\n", its bytes as they
// are, then "\n". The first failed write ends the listing and is returned.
base::Error WriteLegal(base::io::Writer& out, const FileTree& tree);

}  // namespace common::application::core
