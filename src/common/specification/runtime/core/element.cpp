#include "common/specification/runtime/core/element.h"

#include "base/cast.h"

namespace common::specification::runtime {

namespace detail {

void* CastObject(void* obj, const std::type_info& from, bool polymorphic, const std::type_info& to) {
  return base::detail::CastObject(obj, from, polymorphic, to);
}

}  // namespace detail

Element::MethodSet Element::Methods() const {
  if (!t_) return {};
  detail::elementType::Receiver r = t_->MethodReceiver(storage_);
  if (r.cls == nullptr) return {};
  return {base::reflect::Methods(*r.cls), r.object};
}

std::optional<std::string> Element::Text() const {
  if (!t_) return std::nullopt;
  if (std::optional<std::string> own = t_->OwnText(storage_)) return own;
  if (std::shared_ptr<Stringer> s = Cast<Stringer>()) return s->String();
  return std::nullopt;
}

}  // namespace common::specification::runtime
