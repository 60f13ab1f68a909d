/*
 * Builds an in-memory file tree from the name and content pairs compiled into the program, copying
 * each pair into a fresh map that is moved into the tree.
 */
#include "common/specification/editor/documents/documents.h"

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace common::specification::editor::documents {

// Compiled in by qk_embed (cmake/embed.cmake).
std::span<const std::pair<std::string_view, std::string_view>> embeddedFiles();

std::shared_ptr<common::webform::MapFS> Tree() {
  std::map<std::string, std::string, std::less<>> files;
  // A name listed twice keeps its first content, since emplace does not overwrite.
  for (const auto& [name, bytes] : embeddedFiles()) files.emplace(name, bytes);
  return std::make_shared<common::webform::MapFS>(std::move(files));
}

}  // namespace common::specification::editor::documents
