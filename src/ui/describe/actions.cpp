/*
 * Turns actions, days, dates and durations into short English phrases for the interface. A
 * Described pairs the text with Locale records, each holding the exact piece of text it stands for
 * and the value behind it, so that the piece can be found again and shown in the reader's own
 * format. Action takes the kind first and hands the record to detail::action, which picks a
 * specific phrase where the details allow it and the generic one otherwise. Lists of texts are
 * joined by joinWithLocalisation with the phrases of their kind.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/region.h"
#include "environment/environment.h"
#include "internal/utilities.h"
#include "specification/views.h"
#include "ui/describe/describe.h"
#include "ui/describe/describe_internal.h"
#include "ui/describe/reading.h"
#include "ui/specification/enumerations.h"
#include "ui/specification/inmemory/records.h"

namespace ui::describe {

namespace spec = ::specification;
namespace rt = common::specification::runtime;
using detail::eachOf;
using detail::need;
using detail::Seconds;
using ui::specification::LocaleType;

namespace {

// In the caller's region when it has one open (a list's rows).
std::shared_ptr<Locale> placeholder(LocaleType type, std::string find) {
  auto l = base::MakeShared<Locale>();
  l->PrivateType = type;
  l->PrivateFind = std::move(find);
  return l;
}

// The text shows the time in t's own zone while the record keeps the instant in UTC: 23:30 at two
// hours ahead of UTC reads "23:30" and is stored as 21:30. The text also serves as the string to
// find, so the two must stay identical.
Described dated(LocaleType type, const base::Time& t, std::string_view layout) {
  std::string text = t.Format(layout);
  auto l = placeholder(type, text);
  l->PrivateDate = t.UTC();
  return {std::move(text), {std::move(l)}};
}

// The generic phrase of an action kind: its key's phrase, else the kind's
// text.
std::string generic(const std::string& kind) {
  std::string key = "actions." + kind;
  std::string_view phrase = Text(key);
  // Text answers a missing key with the key itself, so equality means that there is no phrase. The
  // result is copied into a string because the view may point into key, which ends with this
  // function.
  return phrase == key ? kind : std::string(phrase);
}

base::Result<std::string> executeExternal(rt::Scope& scope, const spec::ActionExecuteExternal& action,
                                          const std::string& kind) {
  auto external = QK_TRY(records::Nested(action.External(scope.Context())));
  if (!external) return generic(kind);
  spec::ExternalType type = QK_TRY(need(external->Type()));
  if (type == spec::ExternalType::kInline) return std::string(Text("actions.execute external.inline"));
  // An external that is neither inline nor a separate executable still gets a phrase, the generic
  // one, instead of an error.
  if (type != spec::ExternalType::kExternal) return generic(kind);
  auto executable = QK_TRY(records::Kind<spec::ExternalExecutable>(*external, "ExternalExecutable"));
  std::string name = lastPathElement(QK_TRY(need(executable->Executable())));
  // lastPathElement gives "." for an empty path, which is no name worth showing.
  if (name == ".") return generic(kind);
  return base::Sprintf(Text("actions.execute external.executable"), name);
}

// The application's own name comes first. The documents are read only when the path is absent or
// gives no name, and the generic phrase is the last resort.
base::Result<std::string> launchApplication(rt::Scope& scope, const spec::ActionLaunchApplication& action,
                                            const std::string& kind) {
  auto description = QK_TRY(records::Nested(action.ApplicationDescription(scope.Context())));
  if (!description) return generic(kind);
  auto path = description->Path();
  // A path that could not be read ends the description, while one that is merely absent lets it go
  // on to the documents.
  if (path.err) return std::unexpected(path.err);
  if (path.value) {
    std::string name = lastPathElement(*path.value);
    if (name != ".") return base::Sprintf(Text("actions.launch application.application"), name);
  }
  // Only the first document's name and how many there are show.
  std::optional<std::string> first;
  int64_t documents = 0;
  auto open = QK_TRY(records::Open(scope, description->Open(scope.Context())));
  QK_RETURN_IF_ERROR(records::EachValue<std::string>(scope, open, [&](std::string d) -> base::Error {
    // The first name is kept and the later ones are just counted, so the list is read to its end
    // without being stored.
    if (!first) first = std::move(d);
    ++documents;
    return {};
  }));
  if (!first) return generic(kind);
  std::string name = lastPathElement(*first);
  if (name == ".") return generic(kind);
  if (documents == 1) return base::Sprintf(Text("actions.launch application.open"), name);
  // The count includes the document that is named: three documents starting with "/tmp/a.txt" give
  // 3 and "a.txt".
  return base::Sprintf(Text("actions.launch application.open.n"), documents, name);
}

// Wraps the phrase around the duration's text and leaves the Locale as it was. Its string to find
// is still the bare duration, so the phrase has to contain that text unchanged.
Described withDuration(std::string_view key, int64_t seconds) {
  Described d = Duration(Seconds(seconds));
  d.text = base::Sprintf(Text(key), d.text);
  return d;
}

}  // namespace

namespace detail {

// Kinds without a branch end at the generic phrase, and so does a sleep without seconds. The other
// two durations go through need, as they have no such fallback.
base::Result<Described> action(rt::Scope& scope, const spec::Action& action, spec::ActionType kind) {
  const std::string& kindText = kind.String();
  if (kind == spec::ActionType::kSleep) {
    auto seconds = QK_TRY(records::Kind<spec::ActionSleep>(action, "ActionSleep"))->Seconds();
    if (seconds.err) return std::unexpected(seconds.err);
    if (seconds.value) return withDuration("actions.sleep.duration", *seconds.value);
  } else if (kind == spec::ActionType::kAwaitDuration) {
    auto k = QK_TRY(records::Kind<spec::ActionAwaitDuration>(action, "ActionAwaitDuration"));
    return withDuration("actions.await duration.duration", QK_TRY(need(k->Seconds())));
  } else if (kind == spec::ActionType::kAwaitRelativeDate) {
    auto k = QK_TRY(records::Kind<spec::ActionAwaitRelativeDate>(action, "ActionAwaitRelativeDate"));
    return withDuration("actions.await relative date.duration", QK_TRY(need(k->Seconds())));
  } else if (kind == spec::ActionType::kExecuteExternal) {
    auto k = QK_TRY(records::Kind<spec::ActionExecuteExternal>(action, "ActionExecuteExternal"));
    return Described{QK_TRY(executeExternal(scope, *k, kindText)), {}};
  } else if (kind == spec::ActionType::kLaunchApplication) {
    auto k = QK_TRY(records::Kind<spec::ActionLaunchApplication>(action, "ActionLaunchApplication"));
    return Described{QK_TRY(launchApplication(scope, *k, kindText)), {}};
  }
  return Described{generic(kindText), {}};
}

}  // namespace detail

// No action gives an empty description, not an error. Otherwise the original record is read in the
// scope that the action was opened with.
base::Result<Described> Action(const base::Context&, const std::shared_ptr<spec::ScopedAction>& action) {
  if (!action) return Described{};
  spec::ActionType kind = QK_TRY(need(action->Type()));
  return detail::action(*action->scope->scope, *action->original, kind);
}

// ---- Days -------------------------------------------------------------------

namespace detail {

// Sorts the caller's span in place, so the caller's order is lost and the names come out in the
// order of the enumeration. No days give an empty text.
std::string days(std::span<spec::Day> values) {
  std::sort(values.begin(), values.end());
  if (values.size() == 7) return std::string(Text("list.days.day"));
  if (values.size() == 5 && values.front() == spec::Day::kMonday) return std::string(Text("list.days.weekday"));
  std::vector<std::string> names;
  names.reserve(values.size());
  for (spec::Day d : values) names.push_back(d.String());
  return joinWithLocalisation(names, "days");
}

}  // namespace detail

base::Result<std::string> Days(const base::Context&, const common::specification::runtime::ScopedIteratorPtr& days) {
  std::vector<spec::Day> values;
  QK_RETURN_IF_ERROR(eachOf<spec::Day>(days, [&](spec::Day d) -> base::Error {
    values.push_back(d);
    return {};
  }));
  return detail::days(values);
}

// ---- Dates, times and durations ----------------------------------------------

Described Duration(base::Duration d) {
  // Parts of a second are cut off, not rounded: 1.9 seconds become 1.
  int64_t seconds = d.Nanoseconds() / 1'000'000'000;
  int64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  auto part = [](int64_t n, std::string_view unit) {
    std::string out = std::to_string(n);  // "%d %s%s"
    out += ' ';
    out += unit;
    if (n != 1) out += 's';
    return out;
  };
  std::string text;
  if (h != 0) {
    text = part(h, "hour");
    // Minutes are shown between hours and seconds even when they are zero: 3605 seconds read "1
    // hour 0 minutes 5 seconds", but 3600 just "1 hour".
    if (m != 0 || s != 0) text += " " + part(m, "minute");
    if (s != 0) text += " " + part(s, "second");
  } else if (m != 0) {
    text = part(m, "minute");
    if (s != 0) text += " " + part(s, "second");
  } else {
    // Also the case of a zero duration, which reads "0 seconds" and not an empty text.
    text = part(s, "second");
  }
  auto l = placeholder(LocaleType::kDuration, text);
  l->PrivateSeconds = seconds;
  return {std::move(text), {std::move(l)}};
}

// The layout is a sample date whose parts stand for fields: 2006 is the year, 01 the month, 02 the
// day, 15 the hour and 04 the minute. Other digits would not be taken as fields.
Described DateTime(const base::Time& t) { return dated(LocaleType::kDateTime, t, "2006-01-02 15:04"); }

Described Date(const base::Time& t) { return dated(LocaleType::kDate, t, "2006-01-02"); }

Described TimeFromSeconds(int64_t seconds) {
  int64_t wrapped = seconds % 86400;
  // The remainder keeps the sign of a negative number, so a day is added: -1 becomes 86399 and
  // reads "23:59:59". At the other end 90000 wraps to 3600, "01:00:00".
  if (wrapped < 0) wrapped += 86400;
  // "%02d:%02d:%02d" of a time of day (each part below 100).
  std::string text = "00:00:00";
  // Overwrites two digits in place; the positions 0, 3 and 6 skip the colons already in the text.
  auto put = [&text](size_t at, int64_t n) {
    text[at] = static_cast<char>('0' + n / 10);
    text[at + 1] = static_cast<char>('0' + n % 10);
  };
  put(0, wrapped / 3600);
  put(3, wrapped % 3600 / 60);
  put(6, wrapped % 60);
  auto l = placeholder(LocaleType::kTime, text);
  // The record keeps the seconds as given, before wrapping.
  l->PrivateSeconds = seconds;
  return {std::move(text), {std::move(l)}};
}

Described Time(const base::Time& t) {
  return TimeFromSeconds(internal::DurationFromMidnight(t).Nanoseconds() / 1'000'000'000);
}

std::string RelativeDate(const base::Context& ctx, const base::Time& t) {
  // The instant's date in its own zone against today's in the clock's.
  base::Time now = environment::Now(ctx);
  auto sameDay = [&](const base::Time& a) {
    return a.Year() == t.Year() && a.Month() == t.Month() && a.Day() == t.Day();
  };
  if (sameDay(now)) return "today";
  if (sameDay(now.AddDate(0, 0, 1))) return "tomorrow";
  // Other days, yesterday included, are given as a plain date. The Locale that Date makes is
  // dropped, as this function returns text alone.
  return Date(t).text;
}

// ---- Lists ------------------------------------------------------------------

namespace {

// The phrases that join a list kind's texts.
struct listPhrases {
  // Views that own nothing, in the order in which the table in knownList fills them; swapping two
  // would mix up formats and separators without a compile error.
  std::string_view two, separator, last;
};

// Those of the kinds the descriptions join, looked up once (their keys are
// literals: a missing key stands for itself for good).
const listPhrases* knownList(std::string_view kind) {
  static const std::pair<std::string_view, listPhrases> known[] = {
      {"actions", {Text("list.2.format.actions"), Text("list.separator.actions"), Text("list.n.format.actions")}},
      {"triggers", {Text("list.2.format.triggers"), Text("list.separator.triggers"), Text("list.n.format.triggers")}},
      {"availability",
       {Text("list.2.format.availability"), Text("list.separator.availability"), Text("list.n.format.availability")}},
      {"days", {Text("list.2.format.days"), Text("list.separator.days"), Text("list.n.format.days")}},
  };
  for (const auto& [name, phrases] : known) {
    if (name == kind) return &phrases;
  }
  // Null is no failure: the caller then builds the three keys from the kind's name.
  return nullptr;
}

}  // namespace

// No texts give an empty string, and a single one is returned as it is without looking up a
// phrase.
std::string joinWithLocalisation(std::span<const std::string> texts, std::string_view kind) {
  if (texts.empty()) return "";
  if (texts.size() == 1) return texts.front();
  // Another kind's keys, kept while their phrases (the keys themselves
  // when missing) are read.
  std::string keys[3];
  listPhrases phrases;
  if (const listPhrases* known = knownList(kind)) {
    phrases = *known;
  } else {
    std::string_view forms[3] = {"list.2.format.", "list.separator.", "list.n.format."};
    for (int i = 0; i < 3; ++i) keys[i] = std::string(forms[i]) + std::string(kind);
    phrases = {Text(keys[0]), Text(keys[1]), Text(keys[2])};
  }
  if (texts.size() == 2) return base::Sprintf(phrases.two, texts[0], texts[1]);
  std::string out;
  // The separator follows each text but the last, the one before the last included. Three texts
  // thus become a, separator, b, separator and then the last format applied to c, so that format
  // must not bring a separator of its own.
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    out += texts[i];
    out += phrases.separator;
  }
  out += base::Sprintf(phrases.last, texts.back());
  return out;
}

void SortLocales(Locales& locales) {
  // The stable sort keeps records with the same string to find in the order they were added, so
  // the result does not vary between runs. The pointers are followed without a check and must not
  // be null.
  std::stable_sort(locales.begin(), locales.end(),
                   [](const std::shared_ptr<Locale>& a, const std::shared_ptr<Locale>& b) {
                     return a->PrivateFind < b->PrivateFind;
                   });
}

// Gives the part after the last slash, ignoring slashes at the end: "/a/b/" gives "b" and "a"
// stays "a". A path of slashes alone gives "/", and an empty one ".", which the callers above take
// as no name.
std::string lastPathElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace ui::describe
