#include "specification/record.h"

#include "base/format.h"
#include "base/log.h"

namespace specification {

base::Error MissingDefaults(const std::vector<std::string>& names) {
  return base::Errorf("missing defaults: %q", names);
}

Got<Collection> DynamicCollection(const base::Context& ctx, std::string_view record, std::string_view field,
                                  const DefaultFunc<Collection>& hook) {
  base::DefaultLogger().Debug(ctx, "temporary dynamic default", "struct", record, "field", field);
  if (!hook) return {std::nullopt, common::specification::runtime::ErrDynamicDefaultAccessor};
  return hook(ctx);
}

void LogNilUniqueIdentifier(std::string_view record, std::string_view key) {
  base::DefaultLogger().Debug("nil unique identifier", "struct", record, "field", key);
}

}  // namespace specification
