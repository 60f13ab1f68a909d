/*
 * Keeps texts in a tree built from slash-separated paths, finds one by its path, and writes them
 * all to an output, each under a heading. The constructor throws on malformed or clashing paths,
 * so Walk and Open can rely on a file never having children.
 */
#include "common/application/core/legal.h"

#include <functional>
#include <optional>
#include <stdexcept>

#include "base/format.h"

namespace common::application::core {

namespace {

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> names;
  if (path.empty() || path.front() == '/') throw std::invalid_argument("legal tree: bad path " + std::string(path));
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view name = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty name comes from "a//b" and also from the end of "a/", so both are refused.
    if (name.empty() || name == "." || name == "..") {
      throw std::invalid_argument("legal tree: bad path " + std::string(path));
    }
    names.push_back(name);
    if (slash == std::string_view::npos) return names;
    start = slash + 1;
  }
}

}  // namespace

FileTree::FileTree(const std::vector<std::pair<std::string, std::string_view>>& files) {
  for (const auto& [path, contents] : files) {
    Node* node = &root_;
    std::vector<std::string_view> names = splitPath(path);
    for (std::string_view name : names) {
      // With "a" already a file, "a/b" stops here on the way to b.
      if (node->file) throw std::invalid_argument("legal tree: a file holds " + path);
      node = &node->children[std::string(name)];
    }
    // This catches the other order, "a/b" before "a", where the node has children, and also the
    // same path given twice.
    if (node->file || !node->children.empty()) throw std::invalid_argument("legal tree: twice " + path);
    node->file = true;
    node->contents = contents;
  }
}

base::Error FileTree::Walk(const std::function<base::Error(std::string_view, std::string_view)>& file) const {
  // Held in a std::function so that the lambda can call itself by name.
  std::function<base::Error(const Node&, const std::string&)> walk = [&](const Node& node,
                                                                         const std::string& prefix) -> base::Error {
    for (const auto& [name, child] : node.children) {
      std::string path = prefix.empty() ? name : prefix + "/" + name;
      base::Error err = child.file ? file(path, child.contents) : walk(child, path);
      // The first error ends the walk at each level and reaches the caller unchanged.
      if (err) return err;
    }
    return {};
  };
  return walk(root_, "");
}

std::optional<std::string_view> FileTree::Open(std::string_view path) const {
  const Node* node = &root_;
  size_t start = 0;
  // Equality is allowed so that "a/" looks up the empty name after its slash, which the
  // constructor never stores, and finds nothing.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view name = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    auto it = node->children.find(name);
    if (it == node->children.end()) return std::nullopt;
    node = &it->second;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // A path that stops at a directory counts as not found.
  if (!node->file) return std::nullopt;
  return node->contents;
}

base::Error WriteLegal(base::io::Writer& out, const FileTree& tree) {
  return tree.Walk([&](std::string_view path, std::string_view contents) -> base::Error {
    const std::string heading = base::Sprintf("# %s\n\n", path);
    // For path "a" and contents "x" the output is "# a", an empty line, then "x" and a line end.
    for (std::string_view part : {std::string_view(heading), contents, std::string_view("\n")}) {
      if (part.empty()) continue;
      if (base::Error err = out.Write(part).err) return err;
    }
    return {};
  });
}

}  // namespace common::application::core
