// dynamic_cast for paths that cast many objects of few classes.
//
// A failing dynamic_cast walks the object's whole class hierarchy and
// compares type names along the way; the model's views make several per
// record they hand out. DynamicCast gives what dynamic_cast gives and pays
// that walk once per (virtual table, static class, target class) on each
// thread:
//
//   if (auto* closer = base::DynamicCast<Closer>(iterator.get())) ...
//   std::shared_ptr<TriggerOnce> once = base::DynamicPointerCast<TriggerOnce>(trigger);
#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>

namespace base {

namespace detail {

// dynamic_cast with both classes known only at run time: obj points to an
// object of class from; the result points to its subobject of class to, or
// is null when the object is no `to` (or is ambiguously one). Without
// polymorphic, only from itself and its public bases are found.
void* CastObject(void* obj, const std::type_info& from, bool polymorphic, const std::type_info& to);

}  // namespace detail

// dynamic_cast<To*>(p) for a class To (constness as dynamic_cast allows it).
template <class To, class From>
  requires std::is_class_v<To> && std::is_polymorphic_v<From> && (std::is_const_v<To> || !std::is_const_v<From>)
To* DynamicCast(From* p) {
  using F = std::remove_cv_t<From>;
  using T = std::remove_cv_t<To>;
  if constexpr (std::is_base_of_v<T, F>) {
    return p;  // an up-cast needs no walk (an ambiguous base does not compile, as with dynamic_cast)
  } else {
    return static_cast<To*>(detail::CastObject(const_cast<F*>(p), typeid(F), true, typeid(T)));
  }
}

// std::dynamic_pointer_cast<To>(p), sharing p's ownership.
template <class To, class From>
std::shared_ptr<To> DynamicPointerCast(const std::shared_ptr<From>& p) {
  if (To* q = DynamicCast<To>(p.get())) return std::shared_ptr<To>(p, q);
  return nullptr;
}

}  // namespace base
