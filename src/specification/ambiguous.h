// Values of several types.
//
// A few fields of the flat action, trigger and condition records are shared
// by kinds that keep different types in them: "now" and "before" hold a
// power health or a power state, a condition's "notBefore" and "notAfter" a
// time, a number of seconds or a sun event. A holder decodes its input once
// for every alternative type and keeps each alternative that fits; one fit
// fixes the type at once, several leave the holder undecided until the kind
// that owns the record reads it through its own getter, which claims that
// alternative for good.
//
// The holders' states:
//   empty      Is() 0, nothing stored;
//   undecided  Is() 0 after a decode that several alternatives accepted;
//   fixed to k Is() k (1-based), by a decode, a setter or a getter.
//
// Getters change the holder (claiming) although the records call them from
// their const getters, so a holder guards its state: any number of threads
// may read one at once (the first claim wins for all of them). Decoding and
// setting stay with one thread at a time, like the record that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "common/plist/hooks.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/interfaces.h"
#include "specification/enumerations.h"
#include "specification/getter.h"

namespace specification {

namespace detail {

// What a holder needs of an alternative's type: the type name its getters
// report in a mismatch, a parser for text, and the text and display forms.
template <class T>
struct Alternative;

template <class T>
concept EnumerationValue = requires(const T& v) {
  { T::Table() } -> std::same_as<const EnumerationTable&>;
  v.code;
};

template <EnumerationValue T>
struct Alternative<T> {
  static std::string TypeName() {
    const EnumerationTable& t = T::Table();
    return "*" + std::string(t.package) + "." + std::string(t.name);
  }
  static base::Error Parse(T& v, std::string_view text) { return v.UnmarshalText(text); }
  static base::Result<std::string> Text(const T& v) { return v.MarshalText(); }
  static std::string Display(const T& v) { return v.String(); }
};

template <>
struct Alternative<base::Time> {
  static std::string TypeName() { return "*time.Time"; }
  static base::Error Parse(base::Time& v, std::string_view text);
  static base::Result<std::string> Text(const base::Time& v);
  static std::string Display(const base::Time& v) { return v.String(); }
};

// Seconds; "*int" is the name the platform's integer type prints as.
template <>
struct Alternative<int64_t> {
  static std::string TypeName() { return "*int"; }
  static base::Error Parse(int64_t& v, std::string_view text);
  static base::Result<std::string> Text(const int64_t& v) { return std::to_string(v); }
  static std::string Display(const int64_t& v) { return std::to_string(v); }
};

// The raw value, decoded without a target type: JSON text (null leaves it
// empty), its text and display forms.
base::Error ParseRaw(base::reflect::Any& raw, std::string_view text);
base::Result<std::string> RawText(const base::reflect::Any& raw);
std::string RawDisplay(const base::reflect::Any& raw);

// Which string literals UnmarshalJSON unquotes before decoding: Go's three
// literal forms (double-quoted, back-quoted, single-quoted character), or
// double-quoted ones only.
enum class Literals { kAll, kDoubleQuoted };

// The unquoted text of data when it is a string literal of the given forms.
std::optional<std::string> UnquoteLiteral(std::string_view data, Literals forms);

}  // namespace detail

// The holder over the alternatives Alts, in the order in which they are
// decoded and numbered (1, 2, 3).
template <detail::Literals kLiterals, class... Alts>
class AmbiguousHolder : public common::specification::runtime::Ambiguous,
                        public common::specification::runtime::Nilable,
                        public common::specification::runtime::ExpandableDefaults {
 public:
  template <size_t K>
  using Alt = std::tuple_element_t<K, std::tuple<Alts...>>;
  static constexpr size_t kAlternatives = sizeof...(Alts);

  AmbiguousHolder() = default;
  AmbiguousHolder(const AmbiguousHolder& other) {
    std::lock_guard lock(other.mu_);
    copyState(other);
  }
  AmbiguousHolder& operator=(const AmbiguousHolder& other) {
    if (this != &other) {
      std::scoped_lock lock(mu_, other.mu_);
      copyState(other);
    }
    return *this;
  }

  // The alternative in force: 0 for none (empty or undecided), else 1 to N.
  int64_t Is() const {
    std::lock_guard lock(mu_);
    return is_;
  }

  // The held value: alternative Is()'s value, or the raw value while none is
  // in force; an invalid Ref for nothing. It stays valid until the holder is
  // decoded or set again (a claim keeps it).
  base::reflect::Ref AmbiguousValue() const override {
    std::lock_guard lock(mu_);
    if (is_ == 0) return raw_.GetRef();
    base::reflect::Ref r;
    withSlot(is_ - 1, [&](const auto& v) { r = base::reflect::Ref::Of(v); });
    return r;
  }
  bool IsNil_() const override { return !AmbiguousValue().IsValid(); }
  // A holder has no defaults.
  base::Error ExpandDefaults_(const base::Context&) override { return {}; }

  // The display text: "" for nothing, an enumeration's text, a time as
  // "2006-01-02 15:04:05.999999999 -0700 MST", a raw text itself.
  std::string String() const {
    std::lock_guard lock(mu_);
    if (is_ == 0) return detail::RawDisplay(raw_);
    std::string s;
    withSlot(is_ - 1, [&]<class T>(const T& v) { s = detail::Alternative<T>::Display(v); });
    return s;
  }

  // The text form: an enumeration's text, a time in RFC 3339, an integer or
  // a raw value as JSON, "null" for nothing. While undecided, the first
  // alternative that fitted is written (the raw value only when none did),
  // so that the text reads back undecided.
  base::Result<std::string> MarshalText() const {
    std::lock_guard lock(mu_);
    int64_t k = written();
    if (k == 0) return raw_.HasValue() ? detail::RawText(raw_) : std::string("null");
    base::Result<std::string> text = std::string("null");
    withSlot(k - 1, [&]<class T>(const T& v) { text = detail::Alternative<T>::Text(v); });
    return text;
  }

  // The property-list form: the written value (as MarshalText chooses it), or
  // nothing.
  base::Result<base::reflect::Any> MarshalPlist() const {
    std::lock_guard lock(mu_);
    int64_t k = written();
    if (k == 0) return raw_;
    base::reflect::Any value;
    withSlot(k - 1, [&](const auto& v) { value = base::reflect::Any(v); });
    return value;
  }

  // Decodes a text: enumerations and times parse it, the raw value and the
  // integer read it as JSON.
  base::Error UnmarshalText(std::string_view text) {
    return decode([&](base::reflect::Any& raw) { return detail::ParseRaw(raw, text); },
                  [&]<class T>(T& v) { return detail::Alternative<T>::Parse(v, text); });
  }

  // Decodes one JSON value: null changes nothing; a string literal is
  // unquoted and its content decoded as a text; anything else is decoded as
  // a text as it stands.
  base::Error UnmarshalJSON(std::string_view data) {
    if (data == "null") return {};
    if (std::optional<std::string> text = detail::UnquoteLiteral(data, kLiterals)) return UnmarshalText(*text);
    return UnmarshalText(data);
  }

  // Decodes a property-list value through the reader's own conversions.
  base::Error UnmarshalPlist(const common::plist::DecodeFunc& decode_value) {
    return decode([&](base::reflect::Any& raw) { return decode_value(base::reflect::Ref::Of(raw)); },
                  [&]<class T>(T& v) { return decode_value(base::reflect::Ref::Of(v)); });
  }

 protected:
  // Fixes alternative K (0-based) with v, which may be absent.
  template <size_t K>
  void set(std::optional<Alt<K>> v) {
    std::lock_guard lock(mu_);
    raw_ = base::reflect::Any();
    rawDropped_ = false;
    is_ = K + 1;
    std::get<K>(values_) = std::move(v);
  }

  // Alternative K's value; claims it when none is in force; another
  // alternative in force gives the multi-type error.
  template <size_t K>
  Got<Alt<K>> get() {
    std::lock_guard lock(mu_);
    if (is_ == 0) {
      // The raw value is dropped for good, but freed only by the next
      // decode: a reader may still hold a Ref to it.
      rawDropped_ = true;
      is_ = K + 1;
    }
    if (is_ != static_cast<int64_t>(K + 1)) {
      return {std::nullopt,
              base::MakeError<common::specification::runtime::multiTypeError>(detail::Alternative<Alt<K>>::TypeName())};
    }
    return {std::get<K>(values_), {}};
  }

 private:
  // The decoding steps shared by the three decoders: the raw value first,
  // then every alternative in order; one fit fixes it, several leave the
  // holder undecided, none fails with every error collected.
  template <class DecodeRaw, class DecodeAlt>
  base::Error decode(DecodeRaw&& decode_raw, DecodeAlt&& decode_alt) {
    std::lock_guard lock(mu_);
    if (rawDropped_) {
      raw_ = base::reflect::Any();
      rawDropped_ = false;
    }
    std::vector<base::Error> errs;
    {
      base::reflect::Any raw;
      if (base::Error err = decode_raw(raw)) errs.push_back(std::move(err));
      else raw_ = std::move(raw);
    }
    int fits = 0;
    int64_t fitted = 0;
    [&]<size_t... K>(std::index_sequence<K...>) {
      (
          [&] {
            Alt<K> v{};
            if (base::Error err = decode_alt(v)) {
              errs.push_back(std::move(err));
            } else {
              std::get<K>(values_) = std::move(v);
              fitted = K + 1;
              ++fits;
            }
          }(),
          ...);
    }(std::index_sequence_for<Alts...>());
    if (fits == 0) return base::Join(errs);
    is_ = fits == 1 ? fitted : 0;
    return {};
  }

  void copyState(const AmbiguousHolder& other) {
    raw_ = other.rawDropped_ ? base::reflect::Any() : other.raw_;
    rawDropped_ = false;
    is_ = other.is_;
    values_ = other.values_;
  }

  // The alternative a writer writes: the one in force, or while undecided
  // the first one holding a value; 0 for the raw value or nothing. With mu_
  // held, as withSlot.
  int64_t written() const {
    if (is_ != 0) return is_;
    int64_t first = 0;
    [&]<size_t... K>(std::index_sequence<K...>) {
      ((first == 0 && std::get<K>(values_).has_value() ? (first = K + 1) : 0), ...);
    }(std::index_sequence_for<Alts...>());
    return first;
  }

  // Calls f with alternative k's value (k 0-based) when that slot holds one.
  template <class F>
  void withSlot(int64_t k, F&& f) const {
    [&]<size_t... K>(std::index_sequence<K...>) {
      ((k == K && std::get<K>(values_) ? (f(*std::get<K>(values_)), 0) : 0), ...);
    }(std::index_sequence_for<Alts...>());
  }

  mutable std::mutex mu_;
  base::reflect::Any raw_;   // the input decoded without a target type
  bool rawDropped_ = false;  // a claim dropped raw_; the next decode frees it
  int64_t is_ = 0;
  std::tuple<std::optional<Alts>...> values_;
};

// The discriminators of the six holders of the flat records.
using ambiguousActionNowIs = int64_t;
using ambiguousActionBeforeIs = int64_t;
using ambiguousTriggerNowIs = int64_t;
using ambiguousTriggerBeforeIs = int64_t;
using ambiguousConditionNotBeforeIs = int64_t;
using ambiguousConditionNotAfterIs = int64_t;

// A power holder whose alternatives come in the order Health-first or
// State-first; "unknown" fits both.
template <detail::Literals kLiterals, bool kHealthFirst>
class PowerHolder
    : public std::conditional_t<kHealthFirst, AmbiguousHolder<kLiterals, ::specification::PowerHealth, ::specification::PowerState>,
                                AmbiguousHolder<kLiterals, ::specification::PowerState, ::specification::PowerHealth>> {
  static constexpr size_t kHealth = kHealthFirst ? 0 : 1;
  static constexpr size_t kState = kHealthFirst ? 1 : 0;

 public:
  void SetPowerHealth(std::optional<::specification::PowerHealth> v) { this->template set<kHealth>(v); }
  void SetPowerState(std::optional<::specification::PowerState> v) { this->template set<kState>(v); }
  Got<::specification::PowerHealth> PowerHealth() { return this->template get<kHealth>(); }
  Got<::specification::PowerState> PowerState() { return this->template get<kState>(); }
};

// A condition bound: a time, a number of seconds or a sun event.
template <detail::Literals kLiterals>
class BoundHolder : public AmbiguousHolder<kLiterals, base::Time, int64_t, ::specification::AstronomicalSunEvent> {
 public:
  void SetTime(std::optional<base::Time> v) { this->template set<0>(v); }
  void SetInt(std::optional<int64_t> v) { this->template set<1>(v); }
  void SetAstronomicalSunEvent(std::optional<::specification::AstronomicalSunEvent> v) { this->template set<2>(v); }
  Got<base::Time> Time() { return this->template get<0>(); }
  Got<int64_t> Int() { return this->template get<1>(); }
  Got<::specification::AstronomicalSunEvent> AstronomicalSunEvent() { return this->template get<2>(); }
};

// The holders of the wire records, which take every string-literal form.
class privateAmbiguousActionNow final : public PowerHolder<detail::Literals::kAll, true> {};
class privateAmbiguousActionBefore final : public PowerHolder<detail::Literals::kAll, true> {};
class privateAmbiguousTriggerNow final : public PowerHolder<detail::Literals::kAll, false> {};
class privateAmbiguousTriggerBefore final : public PowerHolder<detail::Literals::kAll, false> {};
class privateAmbiguousConditionNotBefore final : public BoundHolder<detail::Literals::kAll> {};
class privateAmbiguousConditionNotAfter final : public BoundHolder<detail::Literals::kAll> {};

QK_RECORD(privateAmbiguousActionNow)
QK_RECORD(privateAmbiguousActionBefore)
QK_RECORD(privateAmbiguousTriggerNow)
QK_RECORD(privateAmbiguousTriggerBefore)
QK_RECORD(privateAmbiguousConditionNotBefore)
QK_RECORD(privateAmbiguousConditionNotAfter)

}  // namespace specification
