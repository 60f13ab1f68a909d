// Who may call each operation of the schedule API: a table from request
// signature (the route name) to its rule, "universal" (any client on a local
// connection) or "administrator" (an authenticated client).
//
// Each right has a default rule, fixed when the route table is built, and a
// current rule that an administrator changes or sets back. Only the
// differences from the defaults are kept in the state file, so that a later
// version's defaults apply to every right nobody changed. Run-loop thread
// only (or start-up before the loop serves): the table takes no lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "broadcast/broadcast.h"
#include "persistence/persistence.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records_fwd.h"
#include "specification/scalars.h"

namespace authorisation {

inline constexpr std::string_view kRightsDidChange = "authorisation.rights.didchange";

using Right = std::shared_ptr<specification::inmemory::AuthorisationRight>;

// The stored form: signature -> rule, for the rights that differ from their
// default.
struct propertyList {
  std::map<std::string, specification::AuthorisationRule> Modifications;
};
QK_RECORD(propertyList, QK_FIELD(Modifications, "plist:\"modifications,omitempty\""))

// Nothing for "universal" and "administrator", else "invalid: %q" with the
// rule's text.
base::Error isValidRule(specification::AuthorisationRule rule);

class Authorisation : public persistence::PropertyListStore {
 public:
  Authorisation(broadcast::BroadcastController& bc, base::Logger logger, std::vector<Right> rights = {});

  // Registers a right; signatures compare byte for byte and are unique.
  // Posts nothing.
  base::Error AddRight(const specification::UniqueID& signature, specification::AuthorisationRule defaultRule,
                       std::optional<specification::AuthorisationRule> current = std::nullopt);
  // Sets the current rule, or with none sets it back to the default, and
  // posts "authorisation.rights.didchange" whenever it succeeds (an unchanged
  // rule too).
  base::Error ApplyRight(const base::Context& ctx, const specification::UniqueID& signature,
                         std::optional<specification::AuthorisationRule> rule);
  // In registration order; for reading.
  const std::vector<Right>& Rights() const { return rights_; }
  // The current rule; none (and no error) for an unknown signature or a right
  // without a current rule.
  base::Result<std::optional<specification::AuthorisationRule>> Rule(const base::Context& ctx,
                                                                     std::string_view signature) const;

  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Applies the stored modifications to the registered rights; the first
  // failure stops it (those applied before it stay). A modification of a
  // signature no right has is logged ("stored right of an unknown route
  // ignored"), ignored and kept: CreatePropertyList writes it back.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  broadcast::Broadcaster Broadcaster() const { return dynamic_cast<const void*>(this); }

 private:
  Right find(std::string_view signature) const;

  broadcast::BroadcastController* broadcast_;
  base::Logger logger_;
  std::vector<Right> rights_;
  std::map<std::string, specification::AuthorisationRule> unknown_;
};

}  // namespace authorisation
