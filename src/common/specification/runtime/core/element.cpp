#include "common/specification/runtime/core/element.h"

#include <cxxabi.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace common::specification::runtime {

namespace detail {

namespace {

// The run-time halves of casts, as the Itanium C++ ABI (which g++ and clang
// follow here) defines them; class types have class type_info objects.
// First a public base of the static class (what a catch clause matches),
// then the object's dynamic class: down and sideways, with no hint about
// how the two classes relate (-1).
void* castSlowly(void* obj, const std::type_info& from, bool polymorphic, const std::type_info& to) {
  const auto* target = static_cast<const abi::__class_type_info*>(&to);
  void* p = obj;
  if (from.__do_upcast(target, &p)) return p;
  if (!polymorphic) return nullptr;
  return abi::__dynamic_cast(obj, static_cast<const abi::__class_type_info*>(&from), target, -1);
}

}  // namespace

void* CastObject(void* obj, const std::type_info& from, bool polymorphic, const std::type_info& to) {
  if (obj == nullptr) return nullptr;
  if (from == to) return obj;
  if (!polymorphic) return castSlowly(obj, from, polymorphic, to);
  // A polymorphic object starts with its virtual table pointer, which tells
  // both the complete object's class and which of its subobjects obj is:
  // every object with the same pointer casts to the same place relative to
  // itself. The walks through the class hierarchy above are paid once per
  // table and target on each thread (a list's elements are cast alike).
  struct Kept {
    const void* table = nullptr;
    const std::type_info* from = nullptr;
    const std::type_info* to = nullptr;
    std::ptrdiff_t offset = 0;
    bool found = false;
  };
  thread_local std::array<Kept, 64> kept;
  const void* table = *static_cast<const void* const*>(obj);
  auto key = reinterpret_cast<uintptr_t>(table) ^ (reinterpret_cast<uintptr_t>(&to) >> 3) ^
             (reinterpret_cast<uintptr_t>(&from) >> 5);
  Kept& slot = kept[(key >> 3) % kept.size()];
  if (slot.table != table || slot.from != &from || slot.to != &to) {
    void* p = castSlowly(obj, from, polymorphic, to);
    slot = {table, &from, &to, p ? static_cast<char*>(p) - static_cast<char*>(obj) : 0, p != nullptr};
  }
  return slot.found ? static_cast<char*>(obj) + slot.offset : nullptr;
}

}  // namespace detail

Element::MethodSet Element::Methods() const {
  if (!h_) return {};
  detail::elementHolder::Receiver r = h_->MethodReceiver();
  if (r.cls == nullptr) return {};
  return {base::reflect::Methods(*r.cls), r.object};
}

std::optional<std::string> Element::Text() const {
  if (!h_) return std::nullopt;
  if (std::optional<std::string> own = h_->OwnText()) return own;
  if (std::shared_ptr<Stringer> s = Cast<Stringer>()) return s->String();
  return std::nullopt;
}

}  // namespace common::specification::runtime
