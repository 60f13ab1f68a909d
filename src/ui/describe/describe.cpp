#include "ui/describe/describe.h"

#include <utf8proc.h>

#include <string>
#include <utility>
#include <vector>

#include "base/cast.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "common/specification/runtime/core/iterator.h"
#include "specification/views.h"
#include "ui/describe/describe_internal.h"

namespace ui::describe {

namespace rt = common::specification::runtime;
namespace spec = ::specification;
using detail::eachOf;
using detail::need;
using detail::needView;
using detail::Seconds;

namespace {

// The phrase of a kind's own key, or the kind's text when the table has no
// such key.
std::string kindPhrase(std::string_view prefix, const std::string& kind) {
  std::string key = std::string(prefix) + kind;
  std::string_view phrase = Text(key);
  return phrase == key ? kind : std::string(phrase);
}

// One placeholder-carrying argument applied to a phrase.
Described withOne(std::string_view key, const Described& arg) {
  return {base::Sprintf(Text(key), arg.text), arg.locales};
}

// The application a process signature names: its bundle identifier, name
// or localised name by its kind; "" for another kind or no signature.
base::Result<std::string> applicationName(const std::shared_ptr<spec::ScopedProcessSignature>& sig) {
  if (!sig) return std::string();
  spec::ProcessSignatureType kind = QK_TRY(need(sig->Type()));
  if (kind == spec::ProcessSignatureType::kBundleIdentifier) {
    return need(QK_TRY(needView(sig->TypeBundleIdentifier()))->BundleIdentifier());
  }
  if (kind == spec::ProcessSignatureType::kName) return need(QK_TRY(needView(sig->TypeName()))->Name());
  if (kind == spec::ProcessSignatureType::kLocalisedName) {
    return need(QK_TRY(needView(sig->TypeLocalisedName()))->LocalisedName());
  }
  return std::string();
}

}  // namespace

// ---- Trigger ----------------------------------------------------------------

base::Result<Described> Trigger(const base::Context& ctx, const std::shared_ptr<spec::ScopedTrigger>& trigger) {
  if (!trigger) return Described{};
  spec::TriggerType kind = QK_TRY(need(trigger->Type()));
  const std::string& kindText = kind.String();
  std::string key = "triggers." + kindText;

  if (kind == spec::TriggerType::kOnce) {
    auto view = QK_TRY(needView(trigger->TypeOnce()));
    std::string format = QK_TRY(appendScatterFormat(key, *view));
    base::Time date = QK_TRY(need(view->Date()));
    return withOne(format, DateTime(date));
  }
  if (kind == spec::TriggerType::kDaily) {
    auto view = QK_TRY(needView(trigger->TypeDaily()));
    std::string format = QK_TRY(appendScatterFormat(key, *view));
    auto days = QK_TRY(need(view->Days()));
    std::string daysText = QK_TRY(Days(ctx, days));
    int64_t seconds = QK_TRY(need(view->SecondsFromMidnight()));
    Described time = TimeFromSeconds(seconds);
    return Described{base::Sprintf(Text(format), daysText, time.text), time.locales};
  }
  if (kind == spec::TriggerType::kDuration) {
    auto view = QK_TRY(needView(trigger->TypeDuration()));
    return withOne("triggers.duration", Duration(Seconds(QK_TRY(need(view->Seconds())))));
  }
  if (kind == spec::TriggerType::kInactive) {
    auto view = QK_TRY(needView(trigger->TypeInactive()));
    return withOne("triggers.inactive", Duration(Seconds(QK_TRY(need(view->SecondsOfInactivity())))));
  }
  if (kind == spec::TriggerType::kLogIn) {
    auto view = QK_TRY(needView(trigger->TypeLogIn()));
    auto type = view->SessionType();
    if (type.err) return std::unexpected(type.err);
    if (type.value && *type.value != spec::UserSessionType::kAll) {
      return Described{base::Sprintf(Text("triggers.log in.session type"), type.value->String()), {}};
    }
  }
  if (kind == spec::TriggerType::kUserSessionTime) {
    auto view = QK_TRY(needView(trigger->TypeUserSessionTime()));
    return withOne("triggers.user session time.session age", Duration(Seconds(QK_TRY(need(view->SessionAge())))));
  }
  if (kind == spec::TriggerType::kPowerRemaining) {
    auto view = QK_TRY(needView(trigger->TypePowerRemaining()));
    auto capacity = view->Capacity();
    if (capacity.err) return std::unexpected(capacity.err);
    if (capacity.value) return Described{base::Sprintf(Text("triggers.power remaining.capacity"), *capacity.value), {}};
  }
  if (kind == spec::TriggerType::kSun) {
    auto view = QK_TRY(needView(trigger->TypeSun()));
    spec::AstronomicalSunEvent at = QK_TRY(need(view->At()));
    return Described{base::Sprintf(Text("triggers.sun"), at.String()), {}};
  }
  if (kind == spec::TriggerType::kApplication) {
    auto view = QK_TRY(needView(trigger->TypeApplication()));
    std::string name = QK_TRY(applicationName(QK_TRY(need(view->Process()))));
    if (name.empty()) name = "an application";
    spec::ApplicationChange change = QK_TRY(need(view->Change()));
    return Described{base::Sprintf(Text("triggers.application"), name, change.String()), {}};
  }
  return Described{kindPhrase("triggers.", kindText), {}};
}

std::optional<spec::Got<spec::Power>> AvailabilityOf(const std::shared_ptr<spec::Trigger>& kind) {
  if (auto v = base::DynamicPointerCast<spec::TriggerOnce>(kind)) return v->Availability();
  if (auto v = base::DynamicPointerCast<spec::TriggerDaily>(kind)) return v->Availability();
  if (auto v = base::DynamicPointerCast<spec::TriggerDuration>(kind)) return v->Availability();
  if (auto v = base::DynamicPointerCast<spec::TriggerCron>(kind)) return v->Availability();
  if (auto v = base::DynamicPointerCast<spec::TriggerSun>(kind)) return v->Availability();
  return std::nullopt;
}

base::Result<std::string> TriggerAvailability(const base::Context&, const std::shared_ptr<spec::ScopedTrigger>& trigger) {
  if (!trigger) return std::string();
  auto availability = AvailabilityOf(trigger->Type_());
  if (!availability) return std::string();
  if (availability->err) return std::unexpected(availability->err);
  return availability->value ? availability->value->String() : std::string();
}

// ---- Event ------------------------------------------------------------------

namespace {

// The parts of an event's sentence, gathered from its actions and triggers
// one at a time.
struct eventParts {
  const base::Context& ctx;
  Described out;
  std::vector<std::string> actions, triggers, availabilities;

  base::Error Action(const std::shared_ptr<spec::ScopedAction>& action) {
    spec::ActionType kind = QK_TRY(need(action->Type()));
    if (kind == spec::ActionType::kWarn) return {};
    Described d = QK_TRY(describe::Action(ctx, action));
    if (d.text.empty()) return {};
    actions.push_back(std::move(d.text));
    out.locales.insert(out.locales.end(), d.locales.begin(), d.locales.end());
    return {};
  }

  base::Error Trigger(const std::shared_ptr<spec::ScopedTrigger>& trigger) {
    Described d = QK_TRY(describe::Trigger(ctx, trigger));
    if (!d.text.empty()) {
      triggers.push_back(std::move(d.text));
      out.locales.insert(out.locales.end(), d.locales.begin(), d.locales.end());
    }
    std::string availability = QK_TRY(TriggerAvailability(ctx, trigger));
    if (!availability.empty()) availabilities.push_back(std::move(availability));
    return {};
  }

  // The sentence, once every action and trigger is in.
  base::Result<Described> Finish(const spec::ScopedEvent& event) {
    // Only whether there are conditions shows in the sentence.
    bool conditions = false;
    auto criteria = event.Criteria();
    if (criteria.err) return std::unexpected(criteria.err);
    if (criteria.value && *criteria.value) {
      auto list = QK_TRY(need((*criteria.value)->Conditions()));
      if (list) conditions = !QK_TRY(list->IsEmpty());
    }

    if (actions.empty() && !availabilities.empty()) actions = {joinWithLocalisation(availabilities, "availability")};
    if (triggers.empty()) {
      auto behaviours = QK_TRY(need(event.Behaviours()));
      bool onDemand = false;
      QK_RETURN_IF_ERROR(eachOf<spec::Behaviour>(behaviours, [&](spec::Behaviour b) -> base::Error {
        if (b != spec::Behaviour::kCanPerformOnDemand) return {};
        onDemand = true;
        return rt::ErrStopWalk;
      }));
      if (onDemand) triggers = {std::string(Text("triggers.behaviour.on demand"))};
    }

    auto marker = [](size_t n) { return n == 0 ? '0' : n == 1 ? '1' : 'n'; };
    // "triggers-actions.format.T.C.A"
    std::string key = "triggers-actions.format.";
    key += marker(triggers.size());
    key += '.';
    key += conditions ? 'n' : '0';
    key += '.';
    key += marker(actions.size());
    std::string text = base::Sprintf(Text(key), joinWithLocalisation(actions, "actions"),
                                     joinWithLocalisation(triggers, "triggers"));
    out.text = capitaliseSentence(base::TrimSpace(text));
    return std::move(out);
  }
};

}  // namespace

base::Result<Described> Event(const base::Context& ctx, const std::shared_ptr<spec::ScopedEvent>& event) {
  if (!event) return Described{"-", {}};
  eventParts parts{ctx, {}, {}, {}, {}};
  auto actionList = QK_TRY(need(event->Actions()));
  QK_RETURN_IF_ERROR(eachOf<std::shared_ptr<spec::ScopedAction>>(
      actionList, [&](const std::shared_ptr<spec::ScopedAction>& action) { return parts.Action(action); }));
  auto triggerList = QK_TRY(need(event->Triggers()));
  QK_RETURN_IF_ERROR(eachOf<std::shared_ptr<spec::ScopedTrigger>>(
      triggerList, [&](const std::shared_ptr<spec::ScopedTrigger>& trigger) { return parts.Trigger(trigger); }));
  return parts.Finish(*event);
}

base::Result<Described> Event(const base::Context& ctx, const std::shared_ptr<spec::ScopedEvent>& event,
                              std::span<const std::shared_ptr<spec::ScopedAction>> actions,
                              std::span<const std::shared_ptr<spec::ScopedTrigger>> triggers) {
  if (!event) return Described{"-", {}};
  eventParts parts{ctx, {}, {}, {}, {}};
  for (const auto& action : actions) QK_RETURN_IF_ERROR(parts.Action(action));
  for (const auto& trigger : triggers) QK_RETURN_IF_ERROR(parts.Trigger(trigger));
  return parts.Finish(*event);
}

// ---- capitaliseSentence -----------------------------------------------------

std::string capitaliseSentence(std::string_view text) {
  if (text.empty()) return std::string(text);
  auto [first, size] = base::DecodeRune(text);
  if (base::IsSpace(first)) return std::string(text);
  char32_t title = static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(first)));
  // An invalid first byte decodes as U+FFFD, which has no other case.
  if (title == first) return std::string(text);
  std::string out;
  base::AppendRune(out, title);
  out.append(text.substr(size));
  return out;
}

}  // namespace ui::describe
