/*
 * Implements the shared-pointer table once for all pointee types, forwarding to functions that the
 * table's constructor chose for the pointer type. Optional entries are null where they do not
 * apply, so they are tested before use. Element's own methods rule out none, then ask the table of
 * the held type.
 */
#include "common/specification/runtime/core/element.h"

#include "base/cast.h"

namespace common::specification::runtime {

namespace detail {

void* CastObject(void* obj, const std::type_info& from, bool polymorphic, const std::type_info& to) {
  return base::detail::CastObject(obj, from, polymorphic, to);
}

const void* pointerType::Value(const void* storage) const { return storage; }

elementType::Object pointerType::GetObject(const void* storage) const {
  void* p = object_(storage);
  if (p == nullptr) return {};
  return {p, &pointee_, polymorphic_};
}

std::shared_ptr<const void> pointerType::Owner(const void* storage) const { return owner_(storage); }

elementType::Receiver pointerType::MethodReceiver(const void* storage) const {
  void* p = object_(storage);
  // Null must leave before complete_ runs, whose typeid on a null object would throw. complete_
  // matters under multiple inheritance, where the pointee can be a subobject at another address
  // than the whole object.
  if (p == nullptr) return {nullptr, &pointee_};
  if (complete_ != nullptr) return complete_(p);
  return {p, &pointee_};
}

base::reflect::Ref pointerType::Reflect(const void* storage) const {
  if (reflect_ == nullptr) return {};
  return base::reflect::Ref(reflect_(), const_cast<void*>(storage));
}

std::string pointerType::TypeName() const {
  if (record_ != nullptr) return "*" + record_()->name;
  // The constructor sets exactly one of record_ and name_, so name_ is callable here.
  return name_();
}

std::optional<std::string> pointerType::OwnText(const void* storage) const {
  void* p = object_(storage);
  if (p == nullptr) return std::nullopt;
  if (record_ != nullptr) {
    if (auto string = record_()->hooks.string) return string(p);
    return std::nullopt;
  }
  if (text_ != nullptr) return text_(p);
  return std::nullopt;
}

void pointerType::Copy(void* to, const void* from) const { copy_(to, from); }
void pointerType::Destroy(void* storage) const { destroy_(storage); }

}  // namespace detail

Element::MethodSet Element::Methods() const {
  if (!t_) return {};
  detail::elementType::Receiver r = t_->MethodReceiver(storage_);
  // A typed null still has a class and passes this test, giving its methods with a null receiver.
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
