#include "useragent/useragent.h"

#include "platform/queries.h"

namespace useragent {

std::string Header(const base::Context& ctx, std::string_view identifier, std::string_view version,
                   const base::Logger& logger) {
  std::string value = std::string(identifier) + "/" + std::string(version);
  std::string platform = platform::Platform(ctx);
  if (!platform.empty()) value += " (" + platform + ")";
  logger.Debug(ctx, "user agent", "value", value);
  return value;
}

}  // namespace useragent
