#include "base/cast.h"

#include <cxxabi.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace base::detail {

namespace {

// The run-time halves of casts, as the Itanium C++ ABI (which g++ and clang
// follow here) defines them; class types have class type_info objects.
// First a public base of the static class (what a catch clause matches),
// then the object's dynamic class: down and sideways, with no hint about
// how the two classes relate (-1).
void* castSlowly(void* obj, const std::type_info& from, bool polymorphic, const std::type_info& to) {
  if (from == to) return obj;
  const auto* target = static_cast<const abi::__class_type_info*>(&to);
  void* p = obj;
  if (from.__do_upcast(target, &p)) return p;
  if (!polymorphic) return nullptr;
  return abi::__dynamic_cast(obj, static_cast<const abi::__class_type_info*>(&from), target, -1);
}

}  // namespace

void* CastObject(void* obj, const std::type_info& from, bool polymorphic, const std::type_info& to) {
  if (obj == nullptr) return nullptr;
  if (&from == &to) return obj;
  if (!polymorphic) return castSlowly(obj, from, polymorphic, to);
  // A polymorphic object starts with its virtual table pointer, which tells
  // both the complete object's class and which of its subobjects obj is
  // (an object under construction or destruction points to a table of its
  // own): every object with the same pointer casts to the same place
  // relative to itself. The walks through the class hierarchy are paid once
  // per table, class and target on each thread; the answers are kept in
  // small sets (a call's casts are few, but many enough that a single slot
  // per key would see them push each other out).
  constexpr std::ptrdiff_t kNone = PTRDIFF_MIN;
  struct Kept {
    const void* table = nullptr;
    const std::type_info* from = nullptr;
    const std::type_info* to = nullptr;
    std::ptrdiff_t offset = kNone;
  };
  constexpr size_t kWays = 4, kSets = 128;
  thread_local std::array<std::array<Kept, kWays>, kSets> kept;
  const void* table = *static_cast<const void* const*>(obj);
  uint64_t key = reinterpret_cast<uintptr_t>(table) ^ (reinterpret_cast<uintptr_t>(&to) * 0x9E3779B97F4A7C15ULL) ^
                 (reinterpret_cast<uintptr_t>(&from) >> 4);
  std::array<Kept, kWays>& set = kept[(key * 0x9E3779B97F4A7C15ULL) >> 57];
  for (const Kept& k : set) {
    if (k.table == table && k.from == &from && k.to == &to)
      return k.offset == kNone ? nullptr : static_cast<char*>(obj) + k.offset;
  }
  void* p = castSlowly(obj, from, polymorphic, to);
  for (size_t i = kWays - 1; i > 0; --i) set[i] = set[i - 1];
  set[0] = {table, &from, &to, p ? static_cast<char*>(p) - static_cast<char*>(obj) : kNone};
  return p;
}

}  // namespace base::detail
