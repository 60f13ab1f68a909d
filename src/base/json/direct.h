// JSON written without a text of its own: the encoder's text handed on
// from its kept buffer, values that append straight into it, and lists
// written element by element.
//
// A MarshalJSON hook hands the encoder a text of its own, which the encoder
// checks and copies into its output. A value whose large text is itself made
// by this encoder (a list read element by element) can instead append it to
// the encoder's output, declaring beside its MarshalJSON:
//
//   base::Result<bool> AppendJSON(std::string& out) const;
//
// It appends the value exactly as Marshal would write its MarshalJSON text
// and gives true, or appends nothing and gives false, and the encoder asks
// MarshalJSON. An error fails the encoding as a MarshalJSON error does
// ("json: error calling MarshalJSON for type %s: %w"). What it appends is
// not checked: it writes with the functions below, or bytes it knows to be
// compact JSON as the encoder writes it.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"
#include "base/reflect/reflect.h"

namespace base::json {

// Encode's text (compact, then a line feed) handed to write straight from
// the encoder's kept buffer: the view lives until write returns. Nothing is
// handed on when encoding fails; write's error is given unchanged.
Error EncodeTo(reflect::Ref v, const std::function<Error(std::string_view)>& write);
template <class T>
Error EncodeTo(const T& v, const std::function<Error(std::string_view)>& write) {
  return EncodeTo(reflect::Ref::Of(v), write);
}

// Appends element as Marshal writes it inside a std::vector<reflect::Any>
// that holds it: one element of a list of any-values written one at a time
// (the brackets and commas are the caller's). Encoding errors are Marshal's.
// within counts the values that the list's element stands inside, for the
// nesting limit: a caller that writes what an element's hook would hand on
// (a view's record) in its place counts the values it skipped.
Error AppendListElement(std::string& out, reflect::Ref element, size_t within = 0);

// Appends v exactly as Marshal writes it, as a value of its own (nesting
// counted from it): what an AppendJSON hook writes for a value it holds
// where its MarshalJSON would give Marshal's text of that value.
Error AppendMarshal(std::string& out, reflect::Ref v);

// The text that write appends to an empty buffer, handled as Marshal
// handles its own: written into a buffer kept per thread and nesting level,
// then copied out at its final size; a long text is handed out in that
// buffer instead, the thread keeping an empty one of the same capacity.
// write's error is given unchanged.
Result<std::string> MarshalAppended(const std::function<Error(std::string&)>& write);

struct AppendHooks {
  Result<bool> (*append)(const void*, std::string&) = nullptr;
};
inline constexpr reflect::CodecKey kAppendHooks{"json.append"};
// The type's appending hook, nullptr when it has none.
inline const AppendHooks* AppendHooksOf(const reflect::Type* t) {
  return static_cast<const AppendHooks*>(t->CodecHooks(kAppendHooks));
}

namespace detail {
template <class T>
concept AppendsJSON = requires(const T& v, std::string& out) {
  { v.AppendJSON(out) } -> std::same_as<Result<bool>>;
};
template <class T>
Result<bool> AppendThunk(const void* p, std::string& out) {
  return static_cast<const T*>(p)->AppendJSON(out);
}
template <class T>
inline constexpr AppendHooks kAppendHooksOf{&AppendThunk<T>};
}  // namespace detail

}  // namespace base::json

// The appending hook takes slot 4.
namespace base::reflect {
template <class T>
struct HookFinder<T, 4> {
  static void Find(Type& t) {
    if constexpr (json::detail::AppendsJSON<T>) t.SetCodecHooks(json::kAppendHooks, &json::detail::kAppendHooksOf<T>);
  }
};
}  // namespace base::reflect
