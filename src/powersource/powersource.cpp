#include "powersource/powersource.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "comparison/comparison.h"
#include "specification/enumerations.h"

namespace powersource {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNames = {{
    {"platform.powersource.didconnect", kDidConnect},
    {"platform.powersource.diddisconnect", kDidDisconnect},
    {"platform.powersource.charging.didbegin", kDidBeginCharging},
    {"platform.powersource.charging.didend", kDidEndCharging},
    {"platform.powersource.state.didchange", kStateDidChange},
    {"platform.powersource.health.didchange", kHealthDidChange},
    {"platform.powersource.currentcapacity.didchange", kCurrentCapacityDidChange},
    {"platform.powersource.secondsremaining.didchange", kSecondsRemainingDidChange},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kInfoKeys = {{
    {"platform.powersource.previous", kInfoPrevious},
    {"platform.powersource.latest", kInfoCurrent},
}};

// The filter's method and options, for the name test.
class filterComparator final : public comparison::StringComparator {
 public:
  explicit filterComparator(const specification::PowerSourceFilter& filter) : filter_(filter) {}

  base::Result<std::optional<specification::Comparison>> Comparison() const override {
    auto got = filter_.Comparison();
    if (got.err) return std::unexpected(got.err);
    return got.value;
  }
  base::Result<std::shared_ptr<common::specification::runtime::IteratorCloser>> Options(
      const base::Context& ctx) const override {
    auto got = filter_.Options(ctx);
    if (got.err) return std::unexpected(got.err);
    return got.value.value_or(nullptr);
  }

 private:
  const specification::PowerSourceFilter& filter_;
};

std::string typeText(const std::optional<specification::PowerSourceType>& t) { return t ? t->String() : ""; }

}  // namespace

Bridge::Bridge(broadcast::BroadcastController& bc, base::Logger logger, std::unique_ptr<platform::PowerSources> ps)
    : ScopedObserver(bc), broadcast_(bc), logger_(std::move(logger)), ps_(std::move(ps)) {
  broadcast_.AddObserver(this, ps_.get());
}

// The stream, unless closed already, ends with ps_.
base::Error Bridge::Close() { return ps_->Close(); }

base::Result<std::vector<SourcePtr>> Bridge::Sources(const base::Context& ctx) const { return ps_->Sources(ctx); }

base::Error Bridge::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                         broadcast::Broadcaster, std::string_view name,
                                         const broadcast::Info& info) {
  std::string_view engineName;
  for (const auto& [in, out] : kNames) {
    if (in == name) engineName = out;
  }
  if (engineName.empty()) return base::New("unimplemented notification");
  broadcast::Info renamed;
  for (const auto& [in, out] : kInfoKeys) {
    const std::any* v = info.Find(in);
    if (v == nullptr) continue;
    if (const SourcePtr* source = std::any_cast<SourcePtr>(v)) {
      renamed.Set(std::string(out), *source);
    } else {
      logger_.Error(ctx, "expect power source", "value", broadcast::ValueTypeName(*v));
    }
  }
  broadcast_.Post(ctx, this, engineName, renamed);
  return {};
}

base::Result<std::unique_ptr<Bridge>> NewBridge(broadcast::BroadcastController& bc, base::Logger logger) {
  std::unique_ptr<platform::PowerSources> ps = QK_TRY(platform::NewPowerSources(&bc, logger));
  return std::make_unique<Bridge>(bc, std::move(logger), std::move(ps));
}

base::LogValue SourceLogValue(const SourcePtr& source) {
  if (source == nullptr) return base::LogValue::AnyText("<nil>");
  auto json = source->MarshalJSON();
  return base::LogValue::AnyText(json ? *json : json.error().Message());
}

base::Result<bool> MatchesFilter(const base::Context& ctx, const SourcePtr& source, const FilterPtr& filter,
                                 const base::Logger& logger) {
  if (filter == nullptr || filter->IsNil_()) return true;
  if (source == nullptr) return false;

  auto name = filter->Name();
  if (name.err) return std::unexpected(name.err);
  if (name.value) {
    auto sourceName = source->Name();
    if (sourceName.err) return std::unexpected(sourceName.err);
    bool same = QK_TRY(comparison::CompareUsing(ctx, sourceName.value.value_or(""), *name.value,
                                                filterComparator(*filter), specification::Comparison::kContains,
                                                logger));
    if (!same) return false;
  }

  auto type = filter->TransportType();
  if (type.err) return std::unexpected(type.err);
  if (type.value) {
    auto sourceType = source->Type();
    if (sourceType.err) return std::unexpected(sourceType.err);
    bool matches = sourceType.value == type.value;
    logger.Debug(ctx, "comparing power source type", "filter", typeText(type.value), "source",
                 typeText(sourceType.value), "matches", matches);
    if (!matches) return false;
  }

  auto charging = filter->Charging();
  if (charging.err) return std::unexpected(charging.err);
  if (!charging.value) return true;
  auto sourceCharging = source->Charging();
  if (sourceCharging.err) return std::unexpected(sourceCharging.err);
  if (!sourceCharging.value) {
    logger.Debug(ctx, "power source missing field", "field", "charging", "source",
                 source->Name().value.value_or(""));
    return false;
  }
  bool matches = *sourceCharging.value == *charging.value;
  logger.Debug(ctx, "comparing power source charging value", "filter", *charging.value, "source",
               *sourceCharging.value, "matches", matches);
  return matches;
}

base::Result<std::vector<SourcePtr>> FilterSources(const base::Context& ctx, const std::vector<SourcePtr>& sources,
                                                   const FilterPtr& filter, const base::Logger& logger) {
  std::vector<SourcePtr> out;
  for (const SourcePtr& s : sources) {
    if (QK_TRY(MatchesFilter(ctx, s, filter, logger))) out.push_back(s);
  }
  return out;
}

base::Result<std::vector<SourcePtr>> FilterSourcesUsing(const base::Context& ctx,
                                                        const std::vector<SourcePtr>& sources,
                                                        const WithFilter& holder, const base::Logger& logger) {
  FilterPtr filter = QK_TRY(holder.Filter(ctx));
  return FilterSources(ctx, sources, filter, logger);
}

}  // namespace powersource
