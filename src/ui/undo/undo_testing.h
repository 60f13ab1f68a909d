// For tests: a logger whose lines are kept, one text line per record.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace ui::undo::testing {

struct LogLines {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  base::Logger logger;

  explicit LogLines(base::Level level = base::Level::kDebug)
      : logger(base::NewTextHandler(
            [lines = lines](std::string_view line) {
              lines->emplace_back(line);
              return base::Error();
            },
            {.level = level})) {}

  // The lines that hold every one of the texts.
  std::vector<std::string> With(std::initializer_list<std::string_view> texts) const {
    std::vector<std::string> out;
    for (const auto& line : *lines) {
      bool all = true;
      for (auto t : texts) all = all && line.find(t) != std::string::npos;
      if (all) out.push_back(line);
    }
    return out;
  }
};

}  // namespace ui::undo::testing
