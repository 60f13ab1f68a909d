/*
 * Provides one process-wide line logger, built on the first call and shared by all later ones.
 */
#include "common/specification/runtime/core/line_logger.h"

#include "base/log.h"

namespace common::specification::runtime {

LineLoggerPtr StandardLog() {
  static const LineLoggerPtr log = NewLineLogger([](std::string_view line) { base::LogPrint(line); });
  return log;
}

}  // namespace common::specification::runtime
