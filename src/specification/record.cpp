#include "specification/record.h"

#include "base/format.h"
#include "base/log.h"

namespace specification {

const base::Error ErrReadOnlyView = base::New("kind view: the record is read-only");

base::Error MissingDefaults(const std::vector<std::string>& names) {
  return base::Errorf("missing defaults: %q", names);
}

Got<Collection> DynamicCollection(const base::Context& ctx, std::string_view record, std::string_view field,
                                  const DefaultFunc<Collection>& hook) {
  base::DefaultLogger().Debug(ctx, "temporary dynamic default", "struct", record, "field", field);
  if (!hook) return {std::nullopt, common::specification::runtime::ErrDynamicDefaultAccessor};
  return hook(ctx);
}

void CloseHookCollection(const base::Context& ctx, std::string_view name, const Collection& collection) {
  if (!collection) return;
  if (base::Error err = collection->Close()) {
    base::DefaultLogger().Error(ctx, "defer close: " + std::string(name), "error", err);
  }
}

void LogNilUniqueIdentifier(std::string_view record, std::string_view key) {
  base::DefaultLogger().Debug("nil unique identifier", "struct", record, "field", key);
}

}  // namespace specification
