// Test helpers of the framework: the standard log's lines, kept, and the
// formatting locale pinned.
#pragma once

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace local::testing {

// Keeps every line written to the standard log output while it lives
// (without the time-stamp prefix), then writes to standard error again.
// A line another thread writes as this ends still lands in the kept lines,
// which the output shares, never in a freed object.
class LogLines {
 public:
  LogLines() {
    base::SetLogOutput([kept = kept_](std::string_view line) -> base::Error {
      std::lock_guard lock(kept->mu);
      std::string text(line);
      if (text.size() >= 20) text.erase(0, 20);  // "2006/01/02 15:04:05 "
      while (!text.empty() && text.back() == '\n') text.pop_back();
      kept->lines.push_back(std::move(text));
      return {};
    });
  }
  ~LogLines() { base::SetLogOutput(base::StderrWriter()); }
  std::vector<std::string> Take() {
    std::lock_guard lock(kept_->mu);
    return std::exchange(kept_->lines, {});
  }

 private:
  struct Kept {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

// Dates, times and durations as a user of "en_US" in UTC sees them.
inline void PinLocale() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

}  // namespace local::testing
