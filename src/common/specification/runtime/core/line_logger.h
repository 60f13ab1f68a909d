// Plain printf-style line loggers.
//
// Scopes, route handlers and collections write their diagnostic lines to a
// LineLogger that whoever opened the request chose (the service hub hands
// one that writes into the structured log at debug level). A null
// LineLoggerPtr is a valid logger that drops its lines.
//
//   Printf(logger, "[ERROR] %s: %s", route, err);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/format.h"

namespace common::specification::runtime {

class LineLogger {
 public:
  using Sink = std::function<void(std::string_view line)>;
  explicit LineLogger(Sink sink) : sink_(std::move(sink)) {}

  // Writes one line (without its end-of-line).
  void Print(std::string_view line) const {
    if (sink_) sink_(line);
  }

 private:
  Sink sink_;
};

using LineLoggerPtr = std::shared_ptr<const LineLogger>;

inline LineLoggerPtr NewLineLogger(LineLogger::Sink sink) { return std::make_shared<const LineLogger>(std::move(sink)); }

// Formats one line and writes it to logger; nothing when logger is null.
template <class... Args>
void Printf(const LineLoggerPtr& logger, std::string_view format, const Args&... args) {
  if (logger) logger->Print(base::Sprintf(format, args...));
}

// A line logger that writes to the process's standard log output
// (base::LogPrint).
LineLoggerPtr StandardLog();

}  // namespace common::specification::runtime
