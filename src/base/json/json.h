// JSON encoding and decoding of reflected values.
//
// The rules are those the system's records rely on:
//   - a record is an object of its public fields in declaration order, each
//     under the name of its `json` tag (or its declared name); "-" leaves a
//     field out; ",omitempty" leaves out false, 0, "", empty lists and maps
//     and absent optional values; embedded records' fields are promoted
//     (shallower fields win, a tagged field wins among equals, other ties
//     drop the name);
//   - an optional value that is set is written even when it is empty; an
//     absent one without omitempty is written as null (so a list that must
//     tell "absent" from "empty" is a std::optional<std::vector<T>>);
//   - maps are written with sorted keys, byte strings as base64, times as
//     RFC 3339 with up to nine fraction digits, reals as the shortest digits
//     that read back at the field's width, padded with zeros ("1e-7",
//     "1e+21", "100000", "9223372036854776000", "-0");
//   - "<", ">", "&", U+2028 and U+2029 are escaped; invalid UTF-8 is written
//     as U+FFFD.
// Decoding matches member names exactly, then regardless of case; ignores
// unknown members (or refuses them in strict mode); leaves an optional value
// absent for null; decodes a repeated member over the earlier one; accepts
// invalid UTF-8 and lone surrogate escapes in strings as U+FFFD; refuses
// integers written with a fraction or an exponent; reads "-0" as negative
// zero into a real or an any-value; and rounds a 32-bit real once, from
// the text.
//
//   auto text = QK_TRY(base::json::Marshal(event));   // {"uniqueID":"x"}
//   specification::Event copy;
//   QK_RETURN_IF_ERROR(base::json::Unmarshal(text, copy));
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "base/budget.h"
#include "base/error.h"
#include "base/reflect/reflect.h"

namespace base::json {

// Deeper nesting than this fails, when decoding and when encoding.
inline constexpr size_t kMaxDepth = 1000;

// The value as compact JSON, without a trailing newline.
Result<std::string> Marshal(reflect::Ref v);
template <class T>
Result<std::string> Marshal(const T& v) {
  return Marshal(reflect::Ref::Of(v));
}

// The value as one line of JSON: compact, followed by a newline (what a
// stream encoder writes per value).
Result<std::string> Encode(reflect::Ref v);
template <class T>
Result<std::string> Encode(const T& v) {
  return Encode(reflect::Ref::Of(v));
}

// The value as JSON indented Go's way: every element on its own line,
// beginning with prefix and one indent per level.
Result<std::string> MarshalIndent(reflect::Ref v, std::string_view prefix, std::string_view indent);
template <class T>
Result<std::string> MarshalIndent(const T& v, std::string_view prefix, std::string_view indent) {
  return MarshalIndent(reflect::Ref::Of(v), prefix, indent);
}

// What a decode may build (base/budget.h).
using base::kDefaultBudget;
using base::kNoBudget;

struct DecodeOptions {
  // Refuse an object member that names no field of its record.
  bool disallow_unknown_fields = false;
  // The most bytes the decode may build, or ErrTooLarge: every list item
  // and map entry at its type's size, the bytes of texts and byte strings,
  // the values pointers hold and the text of values that decode
  // themselves, counted as they are made. A value that decodes itself
  // from its text while a decode runs on the same thread (and names no
  // budget of its own) spends the running decode's budget.
  int64_t max_bytes = kDefaultBudget;
  // The most objects (records and maps) the decode may fill, or
  // ErrTooLarge; 0: as many as the bytes allow.
  int64_t max_records = 0;
};
extern const Error ErrTooLarge;  // "json: document too large"

// Decodes the first JSON value of data into target and gives what follows
// it, so that the caller decides what trailing data means. White space
// before the value is skipped.
Result<std::string_view> DecodeFirst(std::string_view data, reflect::Ref target, const DecodeOptions& opts = {});
template <class T>
Result<std::string_view> DecodeFirst(std::string_view data, T& target, const DecodeOptions& opts = {}) {
  return DecodeFirst(data, reflect::Ref::Of(target), opts);
}

// Decodes data, which must hold one JSON value and white space only.
Error Unmarshal(std::string_view data, reflect::Ref target, const DecodeOptions& opts = {});
template <class T>
Error Unmarshal(std::string_view data, T& target, const DecodeOptions& opts = {}) {
  return Unmarshal(data, reflect::Ref::Of(target), opts);
}

// Encodes src and decodes the text into dst, which may be of another type:
// the copy shares nothing with src. The text is the process's own: it is
// decoded without a budget, spending none of a request's.
Error Convert(reflect::Ref src, reflect::Ref dst);

// A deep copy made the way the system copies records: encoded and decoded.
template <class T>
Result<T> DeepCopy(const T& v) {
  T out{};
  QK_RETURN_IF_ERROR(Convert(reflect::Ref::Of(v), reflect::Ref::Of(out)));
  return out;
}

// A JSON string literal for s, escaped as the encoder escapes text.
std::string Quote(std::string_view s);

// JSON text kept as it is: written unchanged (after validation) and filled
// with the member's text when decoding.
struct RawMessage {
  std::string text;
  Result<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view data);
};
QK_RECORD(RawMessage)

// A type that is written as another value, which the encoder writes in its
// place (no text to check and compact, as a MarshalJSON result needs):
//   base::reflect::Ref MarshalJSONValue() const;   (an invalid Ref: null)
// It is used for encoding only, and wins over MarshalJSON.
struct Hooks {
  reflect::Ref (*value)(const void*) = nullptr;
};
inline constexpr reflect::CodecKey kHooks{"json"};
// The type's JSON hooks, nullptr when it has none.
inline const Hooks* HooksOf(const reflect::Type* t) { return static_cast<const Hooks*>(t->CodecHooks(kHooks)); }

namespace detail {
template <class T>
concept MarshalsJSONValue = requires(const T& v) {
  { v.MarshalJSONValue() } -> std::same_as<reflect::Ref>;
};
template <class T>
reflect::Ref ValueThunk(const void* p) {
  return static_cast<const T*>(p)->MarshalJSONValue();
}
template <class T>
inline constexpr Hooks kHooksOf{&ValueThunk<T>};
}  // namespace detail

}  // namespace base::json

// JSON finds its own hooks at slot 2.
namespace base::reflect {
template <class T>
struct HookFinder<T, 2> {
  static void Find(Type& t) {
    if constexpr (json::detail::MarshalsJSONValue<T>) t.SetCodecHooks(json::kHooks, &json::detail::kHooksOf<T>);
  }
};
}  // namespace base::reflect
