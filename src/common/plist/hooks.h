// The hooks by which a type chooses its own property-list form:
//   base::Result<base::reflect::Any> MarshalPlist() const;   (the value to write instead)
//   base::Error UnmarshalPlist(const common::plist::DecodeFunc& decode);
// A header that declares either includes this one, so that the reflection
// finds them wherever the type's reflection is built.
#pragma once

#include <concepts>
#include <functional>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace common::plist {

// Decodes the value being decoded into the given target; may be called
// several times.
using DecodeFunc = std::function<base::Error(base::reflect::Ref)>;

struct Hooks {
  base::Result<base::reflect::Any> (*marshal)(const void*) = nullptr;
  base::Error (*unmarshal)(void*, const DecodeFunc&) = nullptr;
};
inline constexpr base::reflect::CodecKey kHooks{"plist"};
// The type's property-list hooks, nullptr when it has none.
inline const Hooks* HooksOf(const base::reflect::Type* t) {
  return static_cast<const Hooks*>(t->CodecHooks(kHooks));
}

namespace detail {
template <class T>
concept MarshalsPlist = requires(const T& v) {
  { v.MarshalPlist() } -> std::same_as<base::Result<base::reflect::Any>>;
};
template <class T>
concept UnmarshalsPlist = requires(T& v, const DecodeFunc& f) {
  { v.UnmarshalPlist(f) } -> std::same_as<base::Error>;
};
template <class T>
base::Result<base::reflect::Any> MarshalThunk(const void* p) {
  return static_cast<const T*>(p)->MarshalPlist();
}
template <class T>
base::Error UnmarshalThunk(void* p, const DecodeFunc& f) {
  return static_cast<T*>(p)->UnmarshalPlist(f);
}
template <class T>
constexpr Hooks HooksFor() {
  Hooks h;
  if constexpr (MarshalsPlist<T>) h.marshal = &MarshalThunk<T>;
  if constexpr (UnmarshalsPlist<T>) h.unmarshal = &UnmarshalThunk<T>;
  return h;
}
template <class T>
inline constexpr Hooks kHooksOf = HooksFor<T>();
}  // namespace detail

}  // namespace common::plist

// Property lists find their hooks at slot 1.
namespace base::reflect {
template <class T>
struct HookFinder<T, 1> {
  static void Find(Type& t) {
    if constexpr (common::plist::detail::MarshalsPlist<T> || common::plist::detail::UnmarshalsPlist<T>)
      t.SetCodecHooks(common::plist::kHooks, &common::plist::detail::kHooksOf<T>);
  }
};
}  // namespace base::reflect
