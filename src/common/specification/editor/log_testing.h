// For tests: what the process's default logger receives while one lives.
#pragma once

#include <string>
#include <string_view>

#include "base/log.h"

namespace common::specification::editor {

struct LogCapture {
  std::string lines;
  // Initialized before the constructor body runs, so it still holds the logger that was in place
  // before this capture replaced it.
  base::Logger previous = base::DefaultLogger();
  explicit LogCapture(base::Level level = base::Level::kInfo) {
    base::SetDefaultLogger(base::Logger(base::NewTextHandler(
        [this](std::string_view line) {
          // Lines are appended as the handler hands them over, with no separator added here.
          lines += line;
          return base::Error();
        },
        {.level = level})));
  }
  // The handler keeps a pointer to this object, and a copy's destructor would restore the logger a
  // second time.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { base::SetDefaultLogger(previous); }
};

}  // namespace common::specification::editor
