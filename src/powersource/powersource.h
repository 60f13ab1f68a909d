// The engine's one view of the machine's power sources: the bridge keeps
// the platform's power-source stream open and posts each of its changes
// again under the name that power triggers observe, with the previous and
// the current source; and the filters that say whether a source is the one
// a trigger, condition or action means (by name, transport type, charging).
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "platform/powersources.h"
#include "specification/getter.h"
#include "specification/interfaces.h"

namespace powersource {

using SourcePtr = std::shared_ptr<specification::PowerSource>;
using FilterPtr = std::shared_ptr<specification::PowerSourceFilter>;

// The engine's notifications and their info keys (values: SourcePtr).
inline constexpr std::string_view kDidConnect = "powersource.didconnect";
inline constexpr std::string_view kDidDisconnect = "powersource.diddisconnect";
inline constexpr std::string_view kDidBeginCharging = "powersource.didbegincharging";
inline constexpr std::string_view kDidEndCharging = "powersource.didendcharging";
inline constexpr std::string_view kStateDidChange = "powersource.statedidchange";
inline constexpr std::string_view kHealthDidChange = "powersource.healthdidchange";
inline constexpr std::string_view kCurrentCapacityDidChange = "powersource.currentcapacitydidchange";
inline constexpr std::string_view kSecondsRemainingDidChange = "powersource.secondsremainingdidchange";
inline constexpr std::string_view kInfoPrevious = "powersource.previous";
inline constexpr std::string_view kInfoCurrent = "powersource.current";

// Every trigger, condition or action kind that carries a power-source filter.
class WithFilter {
 public:
  virtual ~WithFilter() = default;
  virtual base::Result<FilterPtr> Filter(const base::Context& ctx) const = 0;
};

// A WithFilter over a kind view's filter getter: a read failure is
// returned, an unset filter is none.
class GotFilter final : public WithFilter {
 public:
  using Getter = std::function<specification::Got<FilterPtr>(const base::Context&)>;
  explicit GotFilter(Getter get) : get_(std::move(get)) {}
  base::Result<FilterPtr> Filter(const base::Context& ctx) const override {
    auto got = get_(ctx);
    if (got.err) return std::unexpected(got.err);
    return got.value.value_or(nullptr);
  }

 private:
  Getter get_;
};

// What lists the machine's power sources as they are now: the bridge, for
// the kinds that look at them when asked.
class WithSources {
 public:
  virtual ~WithSources() = default;
  virtual base::Result<std::vector<SourcePtr>> Sources(const base::Context& ctx) const = 0;
};

// A source as log lines show it: its JSON form (the getters that read).
base::LogValue SourceLogValue(const SourcePtr& source);

class Bridge final : public broadcast::ScopedObserver, public WithSources {
 public:
  // See NewBridge. bc outlives it; it never moves (it is its own
  // broadcaster).
  Bridge(broadcast::BroadcastController& bc, base::Logger logger, std::unique_ptr<platform::PowerSources> ps);
  // Stops observing and ends the stream unless Close did.
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Ends the stream (kills it and waits for it).
  base::Error Close();
  // The sources as the platform reports them now (one platform command, on
  // the caller's thread); its error comes back unchanged.
  base::Result<std::vector<SourcePtr>> Sources(const base::Context& ctx) const override;

  // Posts a platform change at once under the engine's name; a name outside
  // the table gives "unimplemented notification" and posts nothing. An info
  // value that is not a power source is logged "expect power source" and
  // left out.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  std::unique_ptr<platform::PowerSources> ps_;
};

// Starts the platform's stream and observes every broadcast of it; a
// failing start is returned and no bridge is made. Called on the run-loop
// thread, so that no change of the stream can arrive unobserved.
base::Result<std::unique_ptr<Bridge>> NewBridge(broadcast::BroadcastController& bc, base::Logger logger);

// Whether the source is the one the filter means; no filter means every
// source. The name is compared with the filter's method ("contains" when it
// has none) and options (case ignored without "case sensitive"); the
// transport type must be equal; a filter with charging never matches a
// source that does not report it. A getter's error is returned.
base::Result<bool> MatchesFilter(const base::Context& ctx, const SourcePtr& source, const FilterPtr& filter,
                                 const base::Logger& logger);
// The matching sources in their order; the first error and no list.
base::Result<std::vector<SourcePtr>> FilterSources(const base::Context& ctx, const std::vector<SourcePtr>& sources,
                                                   const FilterPtr& filter, const base::Logger& logger);
// FilterSources with the holder's filter (its error unchanged).
base::Result<std::vector<SourcePtr>> FilterSourcesUsing(const base::Context& ctx,
                                                        const std::vector<SourcePtr>& sources,
                                                        const WithFilter& holder, const base::Logger& logger);

}  // namespace powersource
