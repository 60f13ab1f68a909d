// Test helper: a power source whose fields a test sets, and a lister of
// sources for the kinds that ask for them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "powersource/powersource.h"
#include "specification/enumerations.h"
#include "specification/interfaces.h"
#include "specification/scalars.h"

namespace powersource::testing {

// What a test's source reports; unset fields are missing.
struct Fields {
  // The one field set by default; assign std::nullopt for a source without a name.
  std::optional<std::string> name = "InternalBattery-0";
  std::optional<specification::PowerState> state{};
  std::optional<specification::PowerHealth> health{};
  std::optional<int64_t> capacity{};
  std::optional<int64_t> seconds{};
  std::optional<bool> charging{};
  std::optional<specification::PowerSourceType> type{};
  // Every getter fails with it when set.
  base::Error err{};
};

// Answers from the fields a test gave, without the platform. Confidence is never set and Present
// is true whatever the fields hold, err included.
class Source final : public specification::PowerSource {
 public:
  explicit Source(Fields f) : f_(std::move(f)) {}
  specification::Got<bool> Charging() const override { return got(f_.charging); }
  specification::Got<specification::PowerConfidence> Confidence() const override { return {}; }
  // Cannot go through got, because the stored integer has to be wrapped in a PowerSourceCapacity;
  // the order is the same: error, then unset, then value.
  specification::Got<specification::PowerSourceCapacity> CurrentCapacity() const override {
    if (f_.err) return {std::nullopt, f_.err};
    if (!f_.capacity) return {};
    return {specification::PowerSourceCapacity(*f_.capacity), {}};
  }
  specification::Got<specification::PowerHealth> Health() const override { return got(f_.health); }
  specification::Got<std::string> Name() const override { return got(f_.name); }
  specification::Got<bool> Present() const override { return {true, {}}; }
  specification::Got<int64_t> SecondsRemaining() const override { return got(f_.seconds); }
  specification::Got<specification::PowerState> State() const override { return got(f_.state); }
  specification::Got<specification::PowerSourceType> Type() const override { return got(f_.type); }
  std::shared_ptr<specification::PowerSource> Type_() const override { return nullptr; }
  bool IsNil_() const override { return false; }

 private:
  // An error hides the value: with charging true and err set, Charging gives err and no value.
  // With no err, an unset field comes back as neither value nor error, so a caller can tell
  // missing from unreadable.
  template <class T>
  specification::Got<T> got(const std::optional<T>& v) const {
    if (f_.err) return {std::nullopt, f_.err};
    return {v, {}};
  }
  Fields f_;
};

inline SourcePtr NewSource(Fields f) { return std::make_shared<Source>(std::move(f)); }

// The listed sources, or err.
struct Listed final : WithSources {
  // A set err hides list. Otherwise the vector is copied on each call, while the sources in it
  // stay shared with the test.
  base::Result<std::vector<SourcePtr>> Sources(const base::Context&) const override {
    if (err) return std::unexpected(err);
    return list;
  }
  std::vector<SourcePtr> list;
  base::Error err;
};

}  // namespace powersource::testing
