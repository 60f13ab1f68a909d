// Test helpers of the framework: the standard log's lines, kept, and the
// formatting locale pinned.
#pragma once

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace local::testing {

// Keeps every line written to the standard log output while it lives
// (without the time-stamp prefix), then writes to standard error again.
class LogLines {
 public:
  LogLines() {
    base::SetLogOutput([this](std::string_view line) -> base::Error {
      std::lock_guard lock(mu_);
      std::string text(line);
      if (text.size() >= 20) text.erase(0, 20);  // "2006/01/02 15:04:05 "
      while (!text.empty() && text.back() == '\n') text.pop_back();
      lines_.push_back(std::move(text));
      return {};
    });
  }
  ~LogLines() { base::SetLogOutput(base::StderrWriter()); }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Dates, times and durations as a user of "en_US" in UTC sees them.
inline void PinLocale() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

}  // namespace local::testing
