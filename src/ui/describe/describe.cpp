/*
 * Turns schedule events and their triggers into English sentences by looking up phrases under
 * message keys and filling in the values read from the records. An event's actions and triggers
 * are fed one at a time into a collector, which keeps their phrases apart and strings their
 * placeholders together in call order, so actions have to go in before triggers. Once both lists
 * are in, a last step reads conditions and behaviours, picks a sentence pattern by how many parts
 * there are, and joins them. Both ways of describing an event share this collector and so word it
 * alike. A getter's error ends the description at once.
 */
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
#include "ui/describe/reading.h"

namespace ui::describe {

namespace rt = common::specification::runtime;
namespace spec = ::specification;
using detail::need;
using detail::Seconds;

namespace {

// The phrase of a kind's own key, or the kind's text when the table has no
// such key.
std::string kindPhrase(std::string_view prefix, const std::string& kind) {
  // Text answers an unknown key with the key itself, so equality is the sign of a miss. The kind
  // is then returned without the prefix, which keeps "triggers." out of the sentence.
  std::string key = std::string(prefix) + kind;
  std::string_view phrase = Text(key);
  return phrase == key ? kind : std::string(phrase);
}

// One placeholder-carrying argument applied to a phrase.
Described withOne(std::string_view key, Described arg) {
  // The argument goes into the phrase exactly as written, because its placeholder is later found
  // by that same text.
  return {base::Sprintf(Text(key), arg.text), std::move(arg.locales)};
}

// The application a process signature names: its bundle identifier, name
// or localised name by its kind; "" for another kind or no signature.
base::Result<std::string> applicationName(const std::shared_ptr<spec::ProcessSignature>& sig) {
  if (!sig) return std::string();
  // An unset type reads as the enumeration's zero value here, not as an error.
  spec::ProcessSignatureType kind = QK_TRY(need(sig->Type()));
  if (kind == spec::ProcessSignatureType::kBundleIdentifier) {
    return need(QK_TRY(records::Kind<spec::ProcessSignatureBundleIdentifier>(*sig, "ProcessSignatureBundleIdentifier"))
                    ->BundleIdentifier());
  }
  if (kind == spec::ProcessSignatureType::kName) {
    return need(QK_TRY(records::Kind<spec::ProcessSignatureName>(*sig, "ProcessSignatureName"))->Name());
  }
  if (kind == spec::ProcessSignatureType::kLocalisedName) {
    return need(
        QK_TRY(records::Kind<spec::ProcessSignatureLocalisedName>(*sig, "ProcessSignatureLocalisedName"))->LocalisedName());
  }
  return std::string();
}

// The text of a kind record's availability; "" for a kind without one or
// an unset one.
base::Result<std::string_view> availabilityText(const std::shared_ptr<spec::Trigger>& kind) {
  // Three cases are kept apart: no optional means the kind has no availability at all, an error is
  // passed on, and a getter without a value means it is unset. The first and last both give "".
  auto availability = AvailabilityOf(kind);
  if (!availability) return std::string_view();
  if (availability->err) return std::unexpected(availability->err);
  return availability->value ? std::string_view(availability->value->String()) : std::string_view();
}

}  // namespace

// ---- Trigger ----------------------------------------------------------------

namespace detail {

// Each branch asks for the view of its own kind and fills that kind's phrase. Kinds without a
// branch, and log in or power remaining triggers without their optional value, drop through to the
// plain phrase at the end. The kind record comes from the caller, so that it can be used again for
// the availability.
base::Result<Described> trigger(rt::Scope& scope, const spec::Trigger& trigger, spec::TriggerType kind,
                                const std::shared_ptr<spec::Trigger>& kindRecord) {
  const std::string& kindText = kind.String();
  if (kind == spec::TriggerType::kOnce) {
    auto k = QK_TRY(records::Kind<spec::TriggerOnce>(trigger, kindRecord, "TriggerOnce"));
    // The scatter decides the key: "triggers.once.scattered" reads "around 2025-03-01 06:45",
    // "triggers.once.absolute" reads "on 2025-03-01 06:45".
    std::string format = QK_TRY(appendScatterFormat("triggers.once", *k));
    base::Time date = QK_TRY(need(k->Date()));
    return withOne(format, DateTime(date));
  }
  if (kind == spec::TriggerType::kDaily) {
    auto k = QK_TRY(records::Kind<spec::TriggerDaily>(trigger, kindRecord, "TriggerDaily"));
    std::string format = QK_TRY(appendScatterFormat("triggers.daily", *k));
    auto list = QK_TRY(records::Open(scope, k->Days(scope.Context())));
    std::vector<spec::Day> values;
    // The days are gathered first because the phrase depends on the whole set: five separate
    // values may become just "weekday". The days call below also sorts this vector in place.
    QK_RETURN_IF_ERROR(records::EachValue<spec::Day>(scope, list, [&](spec::Day d) -> base::Error {
      values.push_back(d);
      return {};
    }));
    std::string daysText = days(values);
    int64_t seconds = QK_TRY(need(k->SecondsFromMidnight()));
    // For 81000 seconds this writes "22:30:00" (22 * 3600 + 30 * 60). Only the time carries a
    // placeholder; the days are plain text.
    Described time = TimeFromSeconds(seconds);
    return Described{base::Sprintf(Text(format), daysText, time.text), std::move(time.locales)};
  }
  if (kind == spec::TriggerType::kDuration) {
    auto k = QK_TRY(records::Kind<spec::TriggerDuration>(trigger, kindRecord, "TriggerDuration"));
    return withOne("triggers.duration", Duration(Seconds(QK_TRY(need(k->Seconds())))));
  }
  if (kind == spec::TriggerType::kInactive) {
    auto k = QK_TRY(records::Kind<spec::TriggerAfterInactivity>(trigger, kindRecord, "TriggerAfterInactivity"));
    return withOne("triggers.inactive", Duration(Seconds(QK_TRY(need(k->SecondsOfInactivity())))));
  }
  if (kind == spec::TriggerType::kLogIn) {
    auto k = QK_TRY(records::Kind<spec::TriggerLogIn>(trigger, kindRecord, "TriggerLogIn"));
    // Read without need, which would turn an unset session type into the zero value. Unset and
    // kAll both fall through to the general "when a user logs in"; a graphical session gives "when
    // a graphical user logs in".
    auto type = k->SessionType();
    if (type.err) return std::unexpected(type.err);
    if (type.value && *type.value != spec::UserSessionType::kAll) {
      return Described{base::Sprintf(Text("triggers.log in.session type"), type.value->String()), {}};
    }
  }
  if (kind == spec::TriggerType::kUserSessionTime) {
    auto k = QK_TRY(records::Kind<spec::TriggerUserSessionTime>(trigger, kindRecord, "TriggerUserSessionTime"));
    return withOne("triggers.user session time.session age", Duration(Seconds(QK_TRY(need(k->SessionAge())))));
  }
  if (kind == spec::TriggerType::kPowerRemaining) {
    auto k = QK_TRY(records::Kind<spec::TriggerPowerRemaining>(trigger, kindRecord, "TriggerPowerRemaining"));
    // An unset capacity must not read as 0%, so it too is tested directly and falls through to
    // "depending on power remaining".
    auto capacity = k->Capacity();
    if (capacity.err) return std::unexpected(capacity.err);
    if (capacity.value) return Described{base::Sprintf(Text("triggers.power remaining.capacity"), *capacity.value), {}};
  }
  if (kind == spec::TriggerType::kSun) {
    auto k = QK_TRY(records::Kind<spec::TriggerSun>(trigger, kindRecord, "TriggerSun"));
    // Only the sun event is worded; a trigger's offset does not show, so sunset with an offset of
    // 600 is still "at sunset".
    spec::AstronomicalSunEvent at = QK_TRY(need(k->At()));
    return Described{base::Sprintf(Text("triggers.sun"), at.String()), {}};
  }
  if (kind == spec::TriggerType::kApplication) {
    auto k = QK_TRY(records::Kind<spec::TriggerApplication>(trigger, kindRecord, "TriggerApplication"));
    std::string name = QK_TRY(applicationName(QK_TRY(records::Nested(k->Process(scope.Context())))));
    // Covers a missing process, a signature of another kind and a name that is itself empty, any
    // of which would leave a gap in the phrase.
    if (name.empty()) name = "an application";
    spec::ApplicationChange change = QK_TRY(need(k->Change()));
    return Described{base::Sprintf(Text("triggers.application"), name, change.String()), {}};
  }
  return Described{kindPhrase("triggers.", kindText), {}};
}

}  // namespace detail

base::Result<Described> Trigger(const base::Context&, const std::shared_ptr<spec::ScopedTrigger>& trigger) {
  if (!trigger) return Described{};
  spec::TriggerType kind = QK_TRY(need(trigger->Type()));
  // The record is read in the scope the trigger came with; the context passed in is not used.
  return detail::trigger(*trigger->scope->scope, *trigger->original, kind, trigger->Type_());
}

// The casts are tried in turn and the first that fits answers. A kind left out here has its
// availability ignored both in event sentences and in TriggerAvailability.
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
  return std::string(QK_TRY(availabilityText(trigger->Type_())));
}

// ---- Event ------------------------------------------------------------------

namespace {

// The parts of an event's sentence, gathered from its actions and triggers
// one at a time.
struct eventParts {
  // Only the placeholders grow while parts are gathered; the text stays empty until Finish writes
  // it.
  Described out;
  std::vector<std::string> actions, triggers, availabilities;

  base::Error Action(rt::Scope& scope, const spec::Action& action) {
    spec::ActionType kind = QK_TRY(need(action.Type()));
    // Warnings leave before they are counted, so an event that only warns reads "do nothing".
    if (kind == spec::ActionType::kWarn) return {};
    Described d = QK_TRY(detail::action(scope, action, kind));
    // An empty phrase would still count as an action when the pattern is chosen and would leave a
    // blank item in the joined list.
    if (d.text.empty()) return {};
    actions.push_back(std::move(d.text));
    append(d.locales);
    return {};
  }

  base::Error Trigger(rt::Scope& scope, const spec::Trigger& trigger) {
    spec::TriggerType kind = QK_TRY(need(trigger.Type()));
    // One kind record for the trigger's text and its availability.
    std::shared_ptr<spec::Trigger> kindRecord = trigger.Type_();
    Described d = QK_TRY(detail::trigger(scope, trigger, kind, kindRecord));
    if (!d.text.empty()) {
      triggers.push_back(std::move(d.text));
      append(d.locales);
    }
    // Kept even when the trigger has no text of its own, since Finish may need it in place of an
    // action.
    std::string_view availability = QK_TRY(availabilityText(kindRecord));
    if (!availability.empty()) availabilities.emplace_back(availability);
    return {};
  }

  // Takes over the given placeholders, leaving the caller's list moved from. The first non-empty
  // list is taken whole; later ones are added behind it, so call order is the order of the result.
  void append(Locales& locales) {
    if (out.locales.empty()) {
      out.locales = std::move(locales);
      return;
    }
    out.locales.insert(out.locales.end(), std::make_move_iterator(locales.begin()),
                       std::make_move_iterator(locales.end()));
  }

  // The sentence, once every action and trigger is in.
  base::Result<Described> Finish(rt::Scope& scope, const spec::Event& event) {
    const base::Context& ctx = scope.Context();
    // Only whether there are conditions shows in the sentence.
    bool conditions = false;
    // No criteria means no conditions. With criteria, a list holding something that is no
    // condition is an error, even though only a yes or no is wanted.
    if (auto criteria = QK_TRY(records::Nested(event.Criteria(ctx)))) {
      auto list = QK_TRY(records::Open(scope, criteria->Conditions(ctx)));
      conditions = QK_TRY(records::AnyRecord<spec::Condition>(scope, list, "Condition"));
    }

    // Without actions, what the triggers do to the computer's power stands in for them: "wake up"
    // and "power on" become the single entry "wake up or power on". This has to come before the
    // actions are counted below, where that entry counts as one.
    if (actions.empty() && !availabilities.empty()) actions = {joinWithLocalisation(availabilities, "availability")};
    // Behaviours are opened only when no trigger gave a phrase; with a trigger, "on demand" is not
    // mentioned.
    if (triggers.empty()) {
      auto behaviours = QK_TRY(records::Open(scope, event.Behaviours(ctx)));
      bool onDemand = false;
      QK_RETURN_IF_ERROR(records::EachValue<spec::Behaviour>(scope, behaviours, [&](spec::Behaviour b) -> base::Error {
        if (b != spec::Behaviour::kCanPerformOnDemand) return {};
        onDemand = true;
        // One match is enough, so the walk stops here; this value ends it without counting as a
        // failure.
        return rt::ErrStopWalk;
      }));
      if (onDemand) triggers = {std::string(Text("triggers.behaviour.on demand"))};
    }

    // The patterns tell apart only none, one and several.
    auto marker = [](size_t n) { return n == 0 ? '0' : n == 1 ? '1' : 'n'; };
    // "triggers-actions.format.T.C.A"
    char key[] = "triggers-actions.format.T.C.A";
    // sizeof counts the closing null character, hence the - 1. This gives 24, the index of T, with
    // C and A two and four places on. One trigger, some conditions and two actions make
    // "triggers-actions.format.1.n.n".
    constexpr size_t at = sizeof("triggers-actions.format.") - 1;
    key[at] = marker(triggers.size());
    // Conditions are not counted, so this is '0' or 'n' and never '1'.
    key[at + 2] = conditions ? 'n' : '0';
    key[at + 4] = marker(actions.size());
    std::string text = base::Sprintf(Text(std::string_view(key, sizeof(key) - 1)),
                                     joinWithLocalisation(actions, "actions"), joinWithLocalisation(triggers, "triggers"));
    // Trimming comes first because capitaliseSentence leaves a text that begins with white space
    // as it is.
    out.text = capitaliseSentence(base::TrimSpace(text));
    // A member is not moved by a plain return, so the move is spelled out. It empties the
    // collected result, which makes Finish a call for once per collector.
    return std::move(out);
  }
};

}  // namespace

base::Result<Described> Event(const base::Context&, const std::shared_ptr<spec::ScopedEvent>& event) {
  if (!event) return Described{"-", {}};
  rt::Scope& scope = *event->scope->scope;
  // Lists are read from the underlying record, with the scope's context rather than the one passed
  // in.
  const spec::Event& record = *event->original;
  eventParts parts;
  auto actions = QK_TRY(records::Open(scope, record.Actions(scope.Context())));
  QK_RETURN_IF_ERROR(records::EachRecord<spec::Action>(
      scope, actions, "Action", "action", [&](const std::shared_ptr<spec::Action>& a) { return parts.Action(scope, *a); }));
  auto triggers = QK_TRY(records::Open(scope, record.Triggers(scope.Context())));
  QK_RETURN_IF_ERROR(records::EachRecord<spec::Trigger>(
      scope, triggers, "Trigger", "trigger",
      [&](const std::shared_ptr<spec::Trigger>& t) { return parts.Trigger(scope, *t); }));
  return parts.Finish(scope, record);
}

base::Result<Described> Event(const base::Context&, const std::shared_ptr<spec::ScopedEvent>& event,
                              std::span<const std::shared_ptr<spec::ScopedAction>> actions,
                              std::span<const std::shared_ptr<spec::ScopedTrigger>> triggers) {
  if (!event) return Described{"-", {}};
  eventParts parts;
  // Null entries are skipped, and each item is read in its own scope. The event's scope serves
  // only Finish, for the conditions and behaviours.
  for (const auto& action : actions) {
    if (action) QK_RETURN_IF_ERROR(parts.Action(*action->scope->scope, *action->original));
  }
  for (const auto& trigger : triggers) {
    if (trigger) QK_RETURN_IF_ERROR(parts.Trigger(*trigger->scope->scope, *trigger->original));
  }
  return parts.Finish(*event->scope->scope, *event->original);
}

// ---- capitaliseSentence -----------------------------------------------------

std::string capitaliseSentence(std::string_view text) {
  if (text.empty()) return std::string(text);
  auto [first, size] = base::DecodeRune(text);
  if (base::IsSpace(first)) return std::string(text);
  // Title case differs from upper case for letters that are a pair in one character: "ǆ" becomes
  // "ǅ", not "Ǆ".
  char32_t title = static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(first)));
  // An invalid first byte decodes as U+FFFD, which has no other case.
  if (title == first) return std::string(text);
  std::string out;
  base::AppendRune(out, title);
  // The rest starts after the bytes of the decoded character, not after one byte: "é" takes two.
  // Building a new string also allows the title form to have another length.
  out.append(text.substr(size));
  return out;
}

}  // namespace ui::describe
