#include "api/defaults/defaults.h"

#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "base/uuid.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "environment/environment.h"
#include "specification/hooks.h"
#include "specification/inmemory/records.h"

namespace api::defaults {

namespace {

using specification::Got;

// A fresh in-memory record with every field unset, as its interface: not
// expanded here, the caller expands it and its own defaults fill it.
template <class I, class R>
Got<std::shared_ptr<I>> emptyRecord(const base::Context&) {
  return {std::shared_ptr<I>(std::make_shared<R>()), {}};
}

// A collection over an empty list, without release function.
Got<specification::Collection> emptyCollection(const base::Context&) {
  auto it = common::specification::runtime::NewSliceIterator(std::vector<std::string>{});
  if (!it) return {std::nullopt, it.error()};
  return {specification::Collection(std::move(*it)), {}};
}

Got<specification::UniqueID> newUniqueID(const base::Context&) {
  return {specification::UniqueID(base::NewUUIDv7().String()), {}};
}

Got<specification::UniqueID> invalidDefault(const base::Context&) {
  return {specification::UniqueID("invalid-default"), {}};
}

// An event history is nothing without the event it is of.
Got<specification::UniqueID> missingEventID(const base::Context&) {
  return {specification::UniqueID("invalid-default"), base::New("missing required field")};
}

Got<base::Time> requestTime(const base::Context& ctx) { return {environment::Now(ctx), {}}; }

// So that a once trigger or an await-once action without a date fires an
// hour after it was expanded.
Got<base::Time> oneHourAhead(const base::Context& ctx) {
  return {environment::Now(ctx).UTC().StripMonotonic().Add(base::Hour), {}};
}

}  // namespace

base::Error SetDynamicDefaults() {
  namespace s = specification;
  namespace m = specification::inmemory;
  const auto emptyCriteria = emptyRecord<s::Criteria, m::Criteria>;
  const auto emptyCron = emptyRecord<s::CronExpression, m::CronExpression>;
  const auto emptyGeolocation = emptyRecord<s::Geolocation, m::Geolocation>;
  const auto emptyEvent = emptyRecord<s::Event, m::Event>;
  const auto emptyTrigger = emptyRecord<s::Trigger, m::Trigger>;
  const auto emptyProcess = emptyRecord<s::ProcessSignature, m::ProcessSignature>;
  const auto emptySample = emptyRecord<s::Sample, m::Sample>;

  s::ActionAwaitApplicationProcessDefault = emptyProcess;
  s::ActionAwaitCronCronDefault = emptyCron;
  s::ActionAwaitOnceDateDefault = oneHourAhead;
  s::ActionAwaitSampleSampleDefault = emptySample;
  s::ActionAwaitSunGeolocationDefault = emptyGeolocation;
  s::ActiveEventActiveIDDefault = newUniqueID;
  s::ActiveEventEventDefault = emptyEvent;
  s::AstronomicSunObservationDateDefault = requestTime;
  s::AuthorisationRightSignatureDefault = newUniqueID;
  s::ConditionSunGeolocationDefault = emptyGeolocation;
  s::CriteriaConditionsDefault = emptyCollection;
  s::DomainUniqueIDDefault = newUniqueID;
  s::DomainServerSourceIdDefault = newUniqueID;
  s::EventUniqueIDDefault = newUniqueID;
  s::EventDomainDefault = invalidDefault;
  s::EventTriggersDefault = emptyCollection;
  s::EventCriteriaDefault = emptyCriteria;
  s::EventActionsDefault = emptyCollection;
  s::EventHistoryEventIDDefault = missingEventID;
  // The store request's events are handed on as a plain collection.
  s::EventStoreStoreEventsDefault = emptyCollection;
  s::ListenApplySocketUniqueIDDefault = newUniqueID;
  s::ListenApplySourceUniqueIDDefault = newUniqueID;
  s::LogMessageUniqueIDDefault = newUniqueID;
  s::QueuedTriggerTriggerIDDefault = newUniqueID;
  s::QueuedTriggerTriggerDefault = emptyTrigger;
  s::QueuedTriggerEventDefault = emptyEvent;
  s::QueuedWarningActionIDDefault = newUniqueID;
  s::QueuedWarningEventDefault = emptyEvent;
  s::SampleCriteriaDefault = emptyCollection;
  s::SchedulerResetTriggerIDDefault = newUniqueID;
  s::SocketUniqueIDDefault = newUniqueID;
  s::SourceUniqueIDDefault = newUniqueID;
  s::TriggerApplicationProcessDefault = emptyProcess;
  s::TriggerApplicationParametersProcessDefault = emptyProcess;
  s::TriggerCronCronDefault = emptyCron;
  s::TriggerCronParametersCronDefault = emptyCron;
  s::TriggerOnceDateDefault = oneHourAhead;
  s::TriggerOnceParametersDateDefault = oneHourAhead;
  s::TriggerSampleSampleDefault = emptySample;
  s::TriggerSampleParametersSampleDefault = emptySample;
  s::TriggerSunGeolocationDefault = emptyGeolocation;
  s::TriggerSunParametersGeolocationDefault = emptyGeolocation;
  return s::ValidDefaults();
}

}  // namespace api::defaults
