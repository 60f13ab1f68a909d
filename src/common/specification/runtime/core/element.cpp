#include "common/specification/runtime/core/element.h"

#include <cxxabi.h>

namespace common::specification::runtime {

namespace detail {

void* CastObject(void* obj, const std::type_info& from, bool polymorphic, const std::type_info& to) {
  if (obj == nullptr) return nullptr;
  if (from == to) return obj;
  // The run-time halves of casts, as the Itanium C++ ABI (which g++ and
  // clang follow here) defines them; class types have class type_info
  // objects. First a public base of the static class (what a catch clause
  // matches), then the object's dynamic class: down and sideways, with no
  // hint about how the two classes relate (-1).
  const auto* target = static_cast<const abi::__class_type_info*>(&to);
  void* p = obj;
  if (from.__do_upcast(target, &p)) return p;
  if (!polymorphic) return nullptr;
  return abi::__dynamic_cast(obj, static_cast<const abi::__class_type_info*>(&from), target, -1);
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
