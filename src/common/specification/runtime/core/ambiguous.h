// The Ambiguous interface of a reflected value whose class implements it.
//
// Reflection reaches a record by its own type, not by the interfaces its
// class implements, so a value of several types held by its own holder
// class (a std::shared_ptr<HolderClass> field) is not seen as Ambiguous by
// code that knows it only through reflection. Each holder class registers
// itself once, in its .cpp:
//
//   QK_AMBIGUOUS(AmbiguousConditionNotBefore)
//
// and such code asks AmbiguousOf(*type->cpp, ptr).
#pragma once

#include <typeinfo>

#include "common/specification/runtime/core/interfaces.h"

namespace common::specification::runtime {

using AmbiguousCast = const Ambiguous* (*)(const void* value);

// Registers the cast of class ti (safe at static initialisation).
bool RegisterAmbiguous(const std::type_info& ti, AmbiguousCast cast);
// The interface of the value at ptr, of class ti; null when ti registered none.
const Ambiguous* AmbiguousOf(const std::type_info& ti, const void* ptr);

template <class T>
bool RegisterAmbiguous() {
  return RegisterAmbiguous(typeid(T), [](const void* p) -> const Ambiguous* { return static_cast<const T*>(p); });
}

}  // namespace common::specification::runtime

#define QK_AMBIGUOUS(T) \
  [[maybe_unused]] static const bool qk_ambiguous_##T = ::common::specification::runtime::RegisterAmbiguous<T>();
