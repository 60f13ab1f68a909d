// Checks shared by the fuzz targets.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace fuzz {

// A value written as JSON reads back to a value that writes the same bytes.
// A value that JSON cannot carry (a time outside its years, say) is let go.
template <class T>
void JSONWritesBack(const T& value) {
  auto once = base::json::Marshal(value);
  if (!once) return;
  T again{};
  if (base::json::Unmarshal(*once, again)) __builtin_trap();
  auto twice = base::json::Marshal(again);
  if (!twice || *twice != *once) __builtin_trap();
}

// Makes a folder of this process's own under the temporary folder.
inline std::string TemporaryFolder(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() / ("qk-" + std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace fuzz
