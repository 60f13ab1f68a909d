/*
 * Keeps the table of rights, checks and applies changes to their rules, and turns the table into
 * its stored form and back. Restoring goes through ApplyRight, so a stored change meets the same
 * checks and is announced in the same way as a live one. Rights are held by shared pointer and
 * changed in place, so whoever reads them through Rights sees a new rule at once. Stored entries
 * without a matching right wait in unknown_ and are merged into the next stored form.
 */
#include "authorisation/authorisation.h"

#include <utility>

#include "base/format.h"
#include "internal/propertylist.h"
#include "specification/inmemory/records.h"

namespace authorisation {

QK_DEFINE_RECORD(propertyList)

base::Error isValidRule(specification::AuthorisationRule rule) {
  // Any other value is refused, whatever its number. AuthorisationRule(3), for one, has no text
  // and gives invalid: "".
  if (rule == specification::AuthorisationRule::kUniversal || rule == specification::AuthorisationRule::kAdministrator)
    return {};
  return base::Errorf("invalid: %q", rule.String());
}

// The controller is kept as a pointer and must outlive the table. The given rights are taken as
// they are, without the checks AddRight makes, so they may lack a rule or a default.
Authorisation::Authorisation(broadcast::BroadcastController& bc, base::Logger logger, std::vector<Right> rights)
    : broadcast_(&bc), logger_(std::move(logger)), rights_(std::move(rights)) {}

// A right without a signature matches nothing. Null means not found, and callers must test for it.
Right Authorisation::find(std::string_view signature) const {
  for (const Right& r : rights_)
    if (r->PrivateSignature && r->PrivateSignature->value == signature) return r;
  return nullptr;
}

base::Error Authorisation::AddRight(const specification::UniqueID& signature,
                                    specification::AuthorisationRule defaultRule,
                                    std::optional<specification::AuthorisationRule> current) {
  // All checks come before the right is built, so a refused call leaves the table as it was.
  if (base::Error err = isValidRule(defaultRule)) return err;
  if (current)
    if (base::Error err = isValidRule(*current)) return err;
  if (find(signature.value)) return base::Errorf("duplicate right: %q", signature.value);
  auto right = std::make_shared<specification::inmemory::AuthorisationRight>();
  right->PrivateSignature = signature;
  // A missing current rule is stored as missing and not filled from the default; Rule then answers
  // none until ApplyRight sets one.
  right->PrivateRule = current;
  right->PrivateDefaultRule = defaultRule;
  rights_.push_back(std::move(right));
  return {};
}

base::Error Authorisation::ApplyRight(const base::Context& ctx, const specification::UniqueID& signature,
                                      std::optional<specification::AuthorisationRule> rule) {
  if (rule)
    if (base::Error err = isValidRule(*rule)) return err;
  Right right = find(signature.value);
  if (!right) return base::Errorf("unknown signature %q", signature.value);
  if (rule) {
    right->PrivateRule = rule;
  } else {
    // Tested before the assignment, so a right without a default keeps its current rule when the
    // call fails.
    if (!right->PrivateDefaultRule) return base::Errorf("no default for signature %q", signature.value);
    right->PrivateRule = right->PrivateDefaultRule;
  }
  // Every successful call is announced, an unchanged rule too: the state
  // file and the interface variable follow the table, whatever changed.
  broadcast_->Post(ctx, Broadcaster(), kRightsDidChange);
  return {};
}

base::Result<std::optional<specification::AuthorisationRule>> Authorisation::Rule(const base::Context&,
                                                                                  std::string_view signature) const {
  // The members, not the getters: the model's getter answers "administrator"
  // for a right without a current rule, which the sentry must see as none.
  if (Right right = find(signature)) return right->PrivateRule;
  return std::optional<specification::AuthorisationRule>{};
}

base::Result<base::reflect::Any> Authorisation::CreatePropertyList(const base::Context&) {
  propertyList pl;
  for (const Right& r : rights_) {
    std::string signature = r->PrivateSignature ? r->PrivateSignature->value : "";
    // One right without a current rule fails the whole list, so no partial record is returned.
    if (!r->PrivateRule) return std::unexpected(base::Errorf("missing rule for %q", signature));
    // A right with default administrator and current rule universal is written; one with both
    // universal is left out. Without a default there is nothing to compare with, so the rule is
    // always written.
    if (!r->PrivateDefaultRule || *r->PrivateRule != *r->PrivateDefaultRule)
      pl.Modifications[signature] = *r->PrivateRule;
  }
  // Inserting does not overwrite: if a signature is in both maps, the rule of the registered right
  // stands.
  pl.Modifications.insert(unknown_.begin(), unknown_.end());
  return base::reflect::Any(std::move(pl));
}

base::Error Authorisation::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  if (!value.HasValue()) return {};
  propertyList pl;
  // Decoding is finished before anything is touched, so a malformed record leaves both the rights
  // and unknown_ as they were.
  if (base::Error err = internal::UnmarshalPropertyList(value, pl)) return err;
  unknown_.clear();
  for (const auto& [signature, rule] : pl.Modifications) {
    // Checked before the lookup, so an invalid rule is an error for an unknown signature too and
    // is never kept.
    if (base::Error err = isValidRule(rule)) return err;
    if (!find(signature)) {
      // A route this version does not have: its change is kept for the one
      // that has it, and stands for nothing here.
      logger_.Warn(ctx, "stored right of an unknown route ignored", "signature", signature);
      unknown_.emplace(signature, rule);
      continue;
    }
    // Each applied entry posts its own notice, three entries making three posts. Registered rights
    // that the record does not mention keep their current rule.
    if (base::Error err = ApplyRight(ctx, signature, rule)) return err;
  }
  return {};
}

}  // namespace authorisation
