#include "triggers/transformer/transformer.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "astronomic/astronomic.h"
#include "base/random.h"
#include "common/specification/runtime/core/dynamic_default.h"
#include "cron/cron.h"
#include "internal/copies/copies.h"
#include "internal/utilities.h"
#include "specification/inmemory/records.h"
#include "specification/kind.h"

namespace triggers::transformer {

namespace {

using specification::TriggerType;

// The sun trigger and the sun condition hand the schedule's sun event to
// the calculator by its code.
constexpr bool sameCode(specification::AstronomicalSunEvent schedule, astronomic::Event calculator) {
  return schedule.code == static_cast<int>(calculator);
}
using Sun = specification::AstronomicalSunEvent;
using astronomic::Event;
static_assert(sameCode(Sun::kNightEnd, Event::kNightEnd) && sameCode(Sun::kNauticalDawn, Event::kNauticalDawn) &&
              sameCode(Sun::kDawn, Event::kDawn) && sameCode(Sun::kSunrise, Event::kSunrise) &&
              sameCode(Sun::kSunriseLimit, Event::kSunriseLimit) && sameCode(Sun::kSunsetLimit, Event::kSunsetLimit) &&
              sameCode(Sun::kSunset, Event::kSunset) && sameCode(Sun::kDusk, Event::kDusk) &&
              sameCode(Sun::kNauticalDusk, Event::kNauticalDusk) && sameCode(Sun::kNightBegin, Event::kNightBegin));

base::Result<TriggerRecord> copyOf(const TriggerRecord& trigger) {
  return internal::CopyTrigger(trigger);
}

}  // namespace

namespace {

std::mutex drawMu;
ScatterDraw& testDraw() {
  static ScatterDraw draw;
  return draw;
}

}  // namespace

void SetScatterDraw(ScatterDraw draw) {
  std::lock_guard lock(drawMu);
  testDraw() = std::move(draw);
}

base::Time scatterTime(const base::Time& t, int64_t scatter) {
  if (scatter == 0) return t;
  {
    std::lock_guard lock(drawMu);
    if (testDraw()) return t.Add(testDraw()(scatter) * base::Second);
  }
  uint64_t r;
  std::string bytes = base::RandomBytes(sizeof r);
  std::memcpy(&r, bytes.data(), sizeof r);
  // 2s + 1 values; the bias of the remainder is below 2^-40 for any scatter
  // the model allows.
  int64_t drawn = static_cast<int64_t>(r % static_cast<uint64_t>(2 * scatter + 1));
  return t.Add((scatter - drawn) * base::Second);
}

base::Result<TriggerRecord> DateTransformer::CreateTrigger(const base::Context&, const TriggerRecord& trigger,
                                                           const events::Environment&) {
  if (trigger == nullptr) return TriggerRecord();
  TriggerRecord copy = QK_TRY(copyOf(trigger));
  if (!copy->PrivateScatter) return copy;
  if (!copy->PrivateDate) return std::unexpected(base::New("unexpected scatter without date"));
  copy->PrivateDate = scatterTime(*copy->PrivateDate, copy->PrivateScatter->value);
  copy->PrivateScatter.reset();
  return copy;
}

bool DateTransformer::KeepsForm(const TriggerRecord& trigger) const {
  return trigger != nullptr && !trigger->PrivateScatter;
}

base::Result<TriggerRecord> DurationTransformer::CreateTrigger(const base::Context&, const TriggerRecord& trigger,
                                                               const events::Environment& env) {
  TriggerRecord copy = QK_TRY(copyOf(trigger));
  if (!copy->PrivateSeconds) return std::unexpected(base::New("unexpected duration without seconds"));
  copy->PrivateDate = env.Time().Add(*copy->PrivateSeconds * base::Second);
  copy->PrivateSeconds.reset();
  copy->PrivateType = TriggerType::kOnce;
  return copy;
}

base::Result<TriggerRecord> DailyTransformer::CreateTrigger(const base::Context&, const TriggerRecord& trigger,
                                                            const events::Environment& env) {
  if (trigger == nullptr || !trigger->PrivateDays || !trigger->PrivateSecondsFromMidnight) {
    return std::unexpected(base::New("unexpected daily without days or seconds from midnight"));
  }
  // Days are read before the copy: a copy cannot even be made of a day code
  // that has no text, and the answer to such a day is "unknown day".
  std::vector<base::Weekday> weekdays;
  for (specification::Day day : *trigger->PrivateDays) weekdays.push_back(QK_TRY(internal::Weekday(day.code)));
  TriggerRecord copy = QK_TRY(copyOf(trigger));

  base::Time reference = env.Time();
  constexpr int64_t kDay = 86400;
  for (int i = 0; i < 8; i++) {
    // The same wall-clock time, day after day, by calendar arithmetic.
    base::Time candidate = internal::TimeFromMidnight(reference, *copy->PrivateSecondsFromMidnight + i * kDay);
    if (candidate.Before(reference)) continue;
    if (std::find(weekdays.begin(), weekdays.end(), candidate.Weekday()) == weekdays.end()) continue;
    copy->PrivateDate = candidate;
    copy->PrivateDays.reset();
    copy->PrivateSecondsFromMidnight.reset();
    copy->PrivateType = TriggerType::kOnce;
    return copy;
  }
  return std::unexpected(base::New("unsatisfied daily"));
}

namespace {

std::string cronText(const specification::inmemory::CronExpression& cron) {
  auto field = [](const std::optional<std::string>& f) { return f.value_or("*"); };
  std::string text = field(cron.PrivateMinute) + " " + field(cron.PrivateHour) + " " + field(cron.PrivateDayOfMonth) +
                     " " + field(cron.PrivateMonth) + " " + field(cron.PrivateDayOfWeek);
  if (cron.PrivateSecond || cron.PrivateYear) text = field(cron.PrivateSecond) + " " + text + " " + field(cron.PrivateYear);
  return text;
}

}  // namespace

namespace {

// The distinct texts of a large schedule; an expression takes a few hundred
// bytes.
constexpr size_t kParsedKept = 4096;

}  // namespace

base::Result<std::shared_ptr<const cron::Expression>> CronTransformer::parse(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    if (auto found = parsed_.find(text); found != parsed_.end()) return found->second;
  }
  // An error is not kept: it is made again with the text it names.
  auto parsed = std::make_shared<const cron::Expression>(QK_TRY(cron::Parse(text)));
  std::lock_guard lock(mu_);
  if (parsed_.size() >= kParsedKept) parsed_.clear();
  parsed_.emplace(text, parsed);
  return parsed;
}

base::Result<TriggerRecord> CronTransformer::CreateTrigger(const base::Context&, const TriggerRecord& trigger,
                                                           const events::Environment& env) {
  if (trigger == nullptr || trigger->PrivateCron == nullptr || !trigger->PrivateCron->PrivateType) {
    return std::unexpected(base::New("unexpected cron without expression"));
  }
  // The text is built from the input: a copy cannot be made of a type code
  // that has no text, and such a type is "unimplemented".
  const specification::inmemory::CronExpression& cron = *trigger->PrivateCron;
  std::string text;
  if (*cron.PrivateType == specification::CronExpressionType::kSingle) {
    text = cron.PrivateExpression.value_or("");
  } else if (*cron.PrivateType == specification::CronExpressionType::kSegmented) {
    text = cronText(cron);
  } else {
    return std::unexpected(base::Errorf("unimplemented cron express type: %s", cron.PrivateType->String()));
  }
  TriggerRecord copy = QK_TRY(copyOf(trigger));
  // Parse gives an expression or an error; "expect cron expression" has no
  // case left to report.
  std::shared_ptr<const cron::Expression> parsed = QK_TRY(parse(text));
  const cron::Expression& expression = *parsed;
  if (expression.reboot) {
    copy->PrivateType = TriggerType::kStartUp;
    copy->PrivateCron.reset();
    return copy;
  }
  base::Time next = QK_TRY(cron::Next(expression, env.Time()));
  if (next.IsZero()) return TriggerRecord();
  copy->PrivateDate = next;
  copy->PrivateCron.reset();
  copy->PrivateType = TriggerType::kOnce;
  return copy;
}

base::Result<TriggerRecord> SunTransformer::CreateTrigger(const base::Context& ctx, const TriggerRecord& trigger,
                                                          const events::Environment& env) {
  if (trigger == nullptr) return std::unexpected(base::New("trigger is nil"));
  TriggerRecord copy = QK_TRY(copyOf(trigger));
  std::shared_ptr<specification::Trigger> view = trigger->Type_();
  auto sun = std::dynamic_pointer_cast<specification::TriggerSun>(view);
  if (sun == nullptr) {
    return std::unexpected(base::Errorf("must be sun trigger: %s",
                                        view ? base::reflect::DynamicTypeName(typeid(*view)) : std::string("<nil>")));
  }
  QK_GET(at, sun->At());
  auto place = sun->Geolocation(ctx);
  // An unset place whose default is not known is no place.
  if (place.err && place.err != common::specification::runtime::ErrDynamicDefaultAccessor) {
    return std::unexpected(place.err);
  }
  if (!place.value || *place.value == nullptr || (*place.value)->IsNil_()) {
    return std::unexpected(base::New("require geolocation"));
  }
  QK_GET(longitude, (*place.value)->Longitude());
  QK_GET(latitude, (*place.value)->Latitude());
  QK_GET(offset, sun->Offset());

  const auto event = astronomic::Event(at.value_or(specification::AstronomicalSunEvent()).code);
  base::Time next = QK_TRY(astronomic::NextTime(ctx, event, env.Time(), offset.value_or(0),
                                                latitude.value_or(specification::Latitude()),
                                                longitude.value_or(specification::Longitude()),
                                                // A day without the event (polar day or night) is no end
                                                // of the trigger: its next occurrence is further on.
                                                astronomic::MissingDay::kSkip));
  if (next.IsZero()) return std::unexpected(base::New("unsatisfied astronomic event"));
  copy->PrivateDate = next;
  copy->PrivateAt.reset();
  copy->PrivateGeolocation.reset();
  copy->PrivateOffset.reset();
  copy->PrivateType = TriggerType::kOnce;
  return copy;
}

}  // namespace triggers::transformer
