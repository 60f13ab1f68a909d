// Power sources: the platform's power-source dictionaries read as the
// schedule model's power sources, the record framing of "powersources" and
// "powersources-stream", and the stream that compares each new list with the
// previous one and posts a broadcast per change.
//
// A record is a 4-byte big-endian length and that many bytes of property
// list whose root is a list of dictionaries, one per source.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/exec/exec.h"
#include "base/io/io.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "broadcast/broadcast.h"
#include "common/specification/runtime/unique/unique.h"
#include "specification/interfaces.h"

namespace platform {

// One decoded power-source dictionary.
using powerSourceDictionary = std::map<std::string, base::reflect::Any>;
// The decoded form of one record.
using sources = std::vector<powerSourceDictionary>;

// Values read from a dictionary: no value for a missing key, an error for a
// value that does not read as the type asked for.
base::Result<std::optional<bool>> boolFor(const powerSourceDictionary& d, std::string_view key);
specification::Got<bool> optionalBoolFor(const powerSourceDictionary& d, std::string_view key);
base::Result<std::optional<std::string>> stringFor(const powerSourceDictionary& d, std::string_view key);
base::Result<std::optional<int64_t>> int64For(const powerSourceDictionary& d, std::string_view key);
// Minutes in the dictionary, as seconds; -1 counts as missing.
base::Result<std::optional<int64_t>> secondsFor(const powerSourceDictionary& d, std::string_view key);

// What sources are compared and broadcast through: the model's power source
// and its identity across lists.
class ComparablePowerSource : public virtual specification::PowerSource,
                              public virtual common::specification::runtime::unique::UniqueIdentifier {};

// One power source of the platform; never changed after decoding, so its
// getters may run on any thread. Getters decode on every call.
class PowerSource final : public ComparablePowerSource {
 public:
  PowerSource() = default;  // the empty dictionary (the reflection makes zero values)
  explicit PowerSource(powerSourceDictionary src) : src_(std::move(src)) {}

  specification::Got<bool> Charging() const override;
  specification::Got<specification::PowerConfidence> Confidence() const override;
  // 100 / "Max Capacity" × "Current Capacity", truncated; nothing for a
  // maximum of 0 or less or a negative current value; "exceeds maximum"
  // above 100.
  specification::Got<specification::PowerSourceCapacity> CurrentCapacity() const override;
  specification::Got<specification::PowerHealth> Health() const override;
  bool IsNil_() const override { return false; }
  specification::Got<std::string> Name() const override;
  specification::Got<bool> Present() const override;
  // "Time to Full Charge" while charging, "Time to Empty" on battery.
  specification::Got<int64_t> SecondsRemaining() const override;
  specification::Got<specification::PowerState> State() const override;
  specification::Got<specification::PowerSourceType> Type() const override;
  std::shared_ptr<specification::PowerSource> Type_() const override { return nullptr; }
  // ("", "Power Source ID" as text); failures give the empty text.
  std::pair<std::string, std::string> UniqueIdentifierValue() const override;

  const powerSourceDictionary& src() const { return src_; }

 private:
  powerSourceDictionary src_;
};
QK_RECORD(PowerSource)

// One record's payload: io::ErrEOF when the stream ends before the length,
// io::ErrUnexpectedEOF inside it, io::ErrEOF again inside the payload (the
// stream simply ended). The announced length is never reserved up front.
base::Result<std::string> readBlob(base::io::Reader& r);
// One record, decoded: absent when the payload decodes to nothing.
base::Result<std::optional<sources>> readSources(base::io::Reader& r);
std::vector<std::shared_ptr<ComparablePowerSource>> toPowerSources(const sources& list);

// A compared value: no value at all, or one getter's (possibly empty) value.
using comparedValue =
    std::variant<std::monostate, std::optional<bool>, std::optional<int64_t>,
                 std::optional<specification::PowerSourceCapacity>, std::optional<specification::PowerState>,
                 std::optional<specification::PowerHealth>>;

struct powerSourceComparison {
  bool requiresBoth = false;
  std::function<base::Result<comparedValue>(const ComparablePowerSource&)> value;
  std::vector<std::string> notifications;  // result k selects the k-th
};

// The comparison table, in the order broadcasts for one source are posted.
const std::vector<powerSourceComparison>& powerSourceComparisons();

// 0 for no change; 1 or 2 select a notification.
base::Result<int> comparePowerSourcesWithValue(const ComparablePowerSource& previous,
                                               const ComparablePowerSource& latest, bool requiresBoth,
                                               const std::function<base::Result<comparedValue>(const ComparablePowerSource&)>& value);

// Matches sources by identifier and posts (deferred, with sender as
// broadcaster) one broadcast per change, with "platform.powersource.previous"
// and "platform.powersource.latest". A failing comparison ends only its own
// source's comparisons; the others, and the check for sources that went, go
// on, and the failures come back joined.
base::Error compareAndNotifyPowerSources(const base::Context& ctx, broadcast::BroadcastController* bc,
                                         broadcast::Broadcaster sender,
                                         const std::vector<std::shared_ptr<ComparablePowerSource>>& previous,
                                         const std::vector<std::shared_ptr<ComparablePowerSource>>& latest,
                                         const base::Logger& logger);

// The running "powersources-stream"; its broadcasts come from the record.
class PowerSources {
 public:
  ~PowerSources();
  PowerSources(const PowerSources&) = delete;
  PowerSources& operator=(const PowerSources&) = delete;

  // Runs "powersources" once (the stream's list is not used).
  base::Result<std::vector<std::shared_ptr<specification::PowerSource>>> Sources(const base::Context& ctx) const;
  // Kills the stream and waits for it and its reading task.
  base::Error Close();

 private:
  friend base::Result<std::unique_ptr<PowerSources>> NewPowerSources(broadcast::BroadcastController*, base::Logger);
  PowerSources() = default;
  void read(std::shared_ptr<base::io::Reader> out, broadcast::BroadcastController* bc);

  base::Logger logger_;
  base::exec::Cmd cmd_;
  std::mutex m_;
  std::optional<sources> recent_;
  std::thread reader_;  // last: joined before the members above go
};

base::Result<std::unique_ptr<PowerSources>> NewPowerSources(broadcast::BroadcastController* bc, base::Logger logger);

}  // namespace platform
