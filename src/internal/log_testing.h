// Test helper: a logger whose lines (text handler, debug level and up) are
// kept for inspection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace internal::testing {

class Lines {
 public:
  Lines()
      : logger_(base::NewTextHandler(
            [this](std::string_view line) -> base::Error {
              std::lock_guard lock(mu_);
              lines_.emplace_back(line);
              return {};
            },
            base::TextHandlerOptions{base::Level::kDebug})) {}

  const base::Logger& Logger() const { return logger_; }
  std::vector<std::string> Get() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines that contain text.
  std::vector<std::string> With(std::string_view text) const {
    std::vector<std::string> out;
    for (const std::string& l : Get()) {
      if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  base::Logger logger_;
};

}  // namespace internal::testing
