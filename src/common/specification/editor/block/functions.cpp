/*
 * Builds the table of named functions that templates call, each a lambda that takes reflected
 * values, checks how many it got and returns a value or an error. The choice lambdas reduce their
 * arguments to text through choiceText and ConvertToStrings and compare the texts. The date and
 * time lambdas go through readTime, which classifies a value as a time, seconds or neither, and
 * each lambda then decides which of these it accepts. Lambdas that need the clock or the location
 * capture their own copy, so the table stays usable after TemplateFuncs has returned.
 */
#include "common/specification/editor/block/functions.h"

#include <algorithm>
#include <limits>

#include "base/format.h"
#include "base/reflect/method.h"
#include "base/strconv.h"
#include "common/specification/runtime/core/ambiguous.h"
#include "common/specification/runtime/core/interfaces.h"

namespace common::specification::editor::block {

using base::htmltemplate::Value;
using base::reflect::Kind;

namespace {

const base::Error ErrSliceRequired = base::New("slice required");
const base::Error ErrNilDateTime = base::New("unable to convert nil time to HTML Date Time");
const base::Error ErrNilTime = base::New("unable to convert nil time to HTML Time");

bool isOptional(Kind k) { return k == Kind::kOptional || k == Kind::kPointer; }

// The value an optional value or shared pointer holds; no value for an
// empty one.
Value held(const Value& v) {
  // Anything that is neither optional nor pointer passes through unchanged, so callers need not
  // check first. Only one layer is removed: an optional holding a pointer gives the pointer.
  if (!v.IsValid() || !isOptional(v.GetKind())) return v;
  if (v.Ref().IsNil()) return {};
  return v.Inner(v.Ref().Elem());
}

std::string typeName(const Value& v) { return v.IsValid() ? v.GetType()->name : "<nil>"; }

std::string printed(const Value& v) {
  if (!v.IsValid()) return "<nil>";
  return base::Sprintf("%v", base::reflect::Any::Copy(v.Ref()));
}

// The alternative an ambiguous value holds; the value itself otherwise.
Value unambiguous(const Value& v) {
  if (auto* a = v.As<std::shared_ptr<runtime::Ambiguous>>()) {
    // A null holder gives no value, which readTime reports as kNone and not as its nil error.
    if (!*a) return {};
    return v.Inner((*a)->AmbiguousValue());
  }
  // A holder of its own class, directly or through a pointer to it.
  Value inner = v;
  if (inner.IsValid() && inner.GetKind() == Kind::kPointer) {
    // A null pointer is handed back as it is, so the caller still sees its element type; readTime
    // needs that to tell an empty time from an empty something else.
    if (inner.Ref().IsNil()) return v;
    inner = inner.Inner(inner.Ref().Elem());
  }
  if (inner.IsValid() && inner.GetKind() == Kind::kRecord && inner.GetType()->cpp != nullptr) {
    if (const runtime::Ambiguous* a = runtime::AmbiguousOf(*inner.GetType()->cpp, inner.Ref().Ptr())) {
      return inner.Inner(a->AmbiguousValue());
    }
  }
  // Reached for values that are not holders; it returns v and not inner, so an ordinary pointer
  // keeps its pointer type.
  return v;
}

// The text form of a value: its string hook.
std::optional<std::string> textForm(const Value& v) {
  // Needs a valid value, because the type is read without a check.
  const base::reflect::Type* t = v.GetType();
  if (t->hooks.string) return t->hooks.string(v.Ref().Ptr());
  return std::nullopt;
}

// The order of the tests decides the text. Optionals are unwrapped by recursion first, and the
// string hook comes before the integer test, so a named integer with a hook gives its name and not
// its number. Kinds that match no test are an error naming the value and its type.
base::Result<std::string> choiceText(const Value& v) {
  if (!v.IsValid()) return std::string();
  Kind k = v.GetKind();
  if (isOptional(k)) {
    Value h = held(v);
    const base::reflect::Type* elem = v.GetType()->elem;
    if (!h.IsValid()) {
      // An empty optional of a plain integer reads as "0", the same as one holding zero, while a
      // named integer or another element type reads as empty text.
      if (elem && base::reflect::IsInt(elem->kind) && !elem->named) return std::string("0");
      return std::string();
    }
    return choiceText(h);
  }
  if (auto text = textForm(v)) return *text;
  if (base::reflect::IsInt(k)) return std::to_string(v.Ref().Int());
  if (k == Kind::kString) return std::string(v.Ref().Str());
  return std::unexpected(base::Errorf("choice requires string: %s (%s)", printed(v), typeName(v)));
}

// A method of the value's type, called without arguments.
std::optional<base::Result<base::reflect::Any>> callIfAny(const Value& v, std::string_view name) {
  const base::reflect::Type* t = v.GetType();
  if (t->cpp == nullptr) return std::nullopt;
  const base::reflect::Method* m = base::reflect::MethodByName(*t->cpp, name);
  // A method that takes arguments counts as absent. The outer optional tells whether there was a
  // method to call, the inner result whether that call failed.
  if (m == nullptr || !m->in.empty()) return std::nullopt;
  return base::reflect::Call(*m, v.Ref().Ptr(), {});
}

enum class Reading { kNone, kTime, kSeconds };
struct TimeReading {
  Reading kind = Reading::kNone;
  base::Time time;
  int64_t seconds = 0;
};

// A date-time or seconds as the value gives them: nil errors for an empty
// one, the value's own failures unchanged, kNone when it is neither.
base::Result<TimeReading> readTime(Value v, bool seconds_allowed, const base::Error& nil) {
  if (!v.IsValid()) return std::unexpected(nil);
  // Unwrapped before the optional test, because the alternative held may itself be an optional.
  v = unambiguous(v);
  if (!v.IsValid()) return TimeReading{};
  if (isOptional(v.GetKind())) {
    const base::reflect::Type* elem = v.GetType()->elem;
    // An empty optional is a nil time only if it could have held an accepted kind. An empty
    // optional string becomes kNone instead, so the caller's message names the type.
    bool timeish = elem && (elem->kind == Kind::kTime || (seconds_allowed && base::reflect::IsInt(elem->kind)));
    Value h = held(v);
    if (!h.IsValid()) return timeish ? base::Result<TimeReading>(std::unexpected(nil)) : TimeReading{};
    v = h;
  }
  if (v.GetKind() == Kind::kTime) return TimeReading{Reading::kTime, *static_cast<base::Time*>(v.Ref().Ptr()), 0};
  if (seconds_allowed && base::reflect::IsInt(v.GetKind())) return TimeReading{Reading::kSeconds, {}, v.Ref().Int()};
  // "Time" is tried first, so a type offering both methods reads as a time.
  for (std::string_view method : {"Time", "Int"}) {
    if (method == "Int" && !seconds_allowed) break;
    auto r = callIfAny(v, method);
    if (!r) continue;
    if (!*r) return std::unexpected(r->error());
    // The method's result lives only in got, so the time is copied out of it into the reading
    // before the scope ends.
    Value got = held(Value::Owned(std::move(**r)));
    if (!got.IsValid()) return std::unexpected(nil);
    if (got.GetKind() == Kind::kTime) return TimeReading{Reading::kTime, *static_cast<base::Time*>(got.Ref().Ptr()), 0};
    if (base::reflect::IsInt(got.GetKind())) return TimeReading{Reading::kSeconds, {}, got.Ref().Int()};
  }
  return TimeReading{};
}

base::Result<Value> one(std::span<const Value> args, size_t n, std::string_view name) {
  // Meant for n of 0 or 1, as only the first argument is handed back.
  if (args.size() != n) return std::unexpected(base::Errorf("%s: want %d arguments, got %d", name, n, args.size()));
  return n ? args[0] : Value();
}

}  // namespace

base::Result<std::vector<std::string>> ConvertToStrings(const Value& v) {
  if (!v.IsValid()) return std::vector<std::string>();
  Value list = v;
  if (isOptional(list.GetKind())) {
    list = held(list);
    if (!list.IsValid()) return std::vector<std::string>();
  }
  if (list.GetKind() != Kind::kList && list.GetKind() != Kind::kArray) return std::unexpected(ErrSliceRequired);
  std::vector<std::string> out;
  for (size_t i = 0; i < list.Ref().Len(); ++i) {
    if (auto text = textForm(list.Inner(list.Ref().Index(i)))) out.push_back(std::move(*text));
  }
  return out;
}

std::string TimeFromSecondsFromMidnight(int64_t seconds) {
  constexpr int64_t kDay = 24 * 3600;
  // The remainder of a negative count is negative in C++, so a day is added and the remainder
  // taken again: -1 gives -1, then 86399, which prints as 23:59:59, and 86400 gives 0, then 86400,
  // then 0.
  int64_t s = ((seconds % kDay) + kDay) % kDay;
  return base::Sprintf("%02d:%02d:%02d", s / 3600, s % 3600 / 60, s % 60);
}

base::htmltemplate::FuncMap TemplateFuncs(std::shared_ptr<base::Clock> clock, base::Location loc) {
  base::htmltemplate::FuncMap f;
  f["choice"] = [](std::span<const Value> args) -> base::Result<Value> {
    if (args.size() != 2) return std::unexpected(base::New("choice: want 2 arguments"));
    std::string text = QK_TRY(choiceText(args[0]));
    Value other = args[1];
    // A string argument is compared as it stands, without going through its string hook.
    std::string expected = other.IsValid() && other.GetKind() == Kind::kString ? std::string(other.Ref().Str())
                                                                                : QK_TRY(choiceText(other));
    return Value::Owned(text == expected);
  };
  f["choiceContains"] = [](std::span<const Value> args) -> base::Result<Value> {
    if (args.size() != 2) return std::unexpected(base::New("choiceContains: want 2 arguments"));
    std::vector<std::string> texts = QK_TRY(ConvertToStrings(args[0]));
    std::string want = QK_TRY(choiceText(args[1]));
    return Value::Owned(std::ranges::find(texts, want) != texts.end());
  };
  f["resolve"] = [](std::span<const Value> args) -> base::Result<Value> {
    Value v = QK_TRY(one(args, 1, "resolve"));
    if (!v.IsValid()) return Value();
    Kind k = v.GetKind();
    if (k == Kind::kOptional || k == Kind::kPointer || k == Kind::kInterface || k == Kind::kAny) {
      if (v.Ref().IsNil()) return Value();
      return v.Inner(v.Ref().Elem());
    }
    return v;
  };
  f["dateTimeLocal"] = [loc](std::span<const Value> args) -> base::Result<Value> {
    Value v = QK_TRY(one(args, 1, "dateTimeLocal"));
    TimeReading r = QK_TRY(readTime(v, false, ErrNilDateTime));
    if (r.kind != Reading::kTime) {
      return std::unexpected(base::Errorf("unable to convert %s to HTML Date Time", typeName(unambiguous(v))));
    }
    return Value::Owned(r.time.In(loc).Format("2006-01-02 15:04:05"));
  };
  // Whether the value reads as a date: a bound that holds another of its
  // alternatives (a stored number in a date range) is shown as an empty
  // date with a message, not as a failure to show the whole event.
  f["isDateTime"] = [](std::span<const Value> args) -> base::Result<Value> {
    Value v = QK_TRY(one(args, 1, "isDateTime"));
    // The result is tested and not passed through QK_TRY, so a nil time or a failing method
    // answers false and does not stop the template.
    auto r = readTime(v, false, ErrNilDateTime);
    return Value::Owned(r && r->kind == Reading::kTime);
  };
  f["dateTimeZone"] = [clock, loc](std::span<const Value> args) -> base::Result<Value> {
    QK_TRY(one(args, 0, "dateTimeZone"));
    std::string name = clock->Now().In(loc).ZoneName();
    return Value::Owned(name.empty() ? std::string("UTC") : name);
  };
  f["timeLocal"] = [loc](std::span<const Value> args) -> base::Result<Value> {
    Value v = QK_TRY(one(args, 1, "timeLocal"));
    TimeReading r = QK_TRY(readTime(v, true, ErrNilTime));
    switch (r.kind) {
      case Reading::kTime: return Value::Owned(r.time.In(loc).Format("15:04:05"));
      case Reading::kSeconds: return Value::Owned(TimeFromSecondsFromMidnight(r.seconds));
      case Reading::kNone: break;
    }
    return std::unexpected(base::Errorf("unable to convert %s to HTML Time", typeName(unambiguous(v))));
  };
  f["mod"] = [](std::span<const Value> args) -> base::Result<Value> {
    if (args.size() != 2) return std::unexpected(base::New("mod: want 2 arguments"));
    int64_t a = args[0].IsValid() ? args[0].Ref().Int() : 0, b = args[1].IsValid() ? args[1].Ref().Int() : 0;
    // A zero divisor answers 0. A divisor of -1 is answered without dividing, since the smallest
    // int64 % -1 overflows and the remainder is 0 for every a anyway. Otherwise the sign follows
    // a: -7 and 3 give -1.
    return Value::Owned(static_cast<int64_t>(b == 0 || b == -1 ? 0 : a % b));
  };
  f["inc"] = [](std::span<const Value> args) -> base::Result<Value> {
    Value v = QK_TRY(one(args, 1, "inc"));
    int64_t n = 0;
    // Named integers are refused here even though their kind is an integer; strings are read in
    // base 10.
    if (v.IsValid() && base::reflect::IsInt(v.GetKind()) && !v.GetType()->named) {
      n = v.Ref().Int();
    } else if (v.IsValid() && v.GetKind() == Kind::kString) {
      n = QK_TRY(base::ParseInt(v.Ref().Str(), 10, 64));
    } else {
      return std::unexpected(base::Errorf("unable to inc %s as int", typeName(v)));
    }
    // Checked before adding, because signed overflow is undefined. The error is made by parsing
    // the number one past the maximum, so it reads like the one for a string that is out of range.
    if (n == std::numeric_limits<int64_t>::max()) {
      // One more is beyond the integers a form reads back.
      return std::unexpected(base::ParseInt("9223372036854775808", 10, 64).error());
    }
    return Value::Owned(n + 1);
  };
  return f;
}

}  // namespace common::specification::editor::block
