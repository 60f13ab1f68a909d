#include "base/reflect/copy.h"

#include <unordered_map>
#include <vector>

#include "base/format.h"

namespace base::reflect {

namespace {

// A record that encodes itself is a value: its state may lie outside its
// declared fields.
bool ownCodec(const Type* t) {
  const Hooks& h = t->hooks;
  return h.marshal_text != nullptr || h.unmarshal_text != nullptr || h.marshal_json != nullptr ||
         h.unmarshal_json != nullptr;
}

// Whether a value of type t may hold something that a plain copy would
// share: a pointer, an interface or an Any, at any depth.
bool holdsShared(const Type* t) {
  thread_local std::unordered_map<const Type*, bool> known;
  if (auto it = known.find(t); it != known.end()) return it->second;
  bool shared = false;
  switch (t->kind) {
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kAny: shared = true; break;
    case Kind::kOptional:
    case Kind::kList:
    case Kind::kArray:
    case Kind::kMap: shared = holdsShared(t->elem); break;
    case Kind::kRecord:
      if (ownCodec(t)) break;
      for (const Field& f : t->Fields()) {
        if (holdsShared(f.GetType())) {
          shared = true;
          break;
        }
      }
      break;
    default: break;
  }
  known.emplace(t, shared);
  return shared;
}

// Whether copyInto would copy a value of type t as it is: it holds nothing
// shared and is no record copied field by field, at any depth.
bool plain(const Type* t) {
  thread_local std::unordered_map<const Type*, bool> known;
  if (auto it = known.find(t); it != known.end()) return it->second;
  bool whole = false;
  switch (t->kind) {
    case Kind::kRecord: whole = ownCodec(t); break;
    case Kind::kPointer:
    case Kind::kAny:
    case Kind::kInterface: break;
    case Kind::kOptional: whole = plain(t->elem); break;
    default: whole = !holdsShared(t); break;
  }
  known.emplace(t, whole);
  return whole;
}

Error copyInto(Ref dst, Ref src) {
  const Type* t = src.GetType();
  switch (t->kind) {
    case Kind::kRecord: {
      if (ownCodec(t)) break;
      // Field by field, never the whole record: a record held by a
      // std::shared_ptr keeps what that pointer gave it (its weak self).
      // A field that holds only values is copied as it is.
      for (const Field& f : t->Fields()) {
        const Type* ft = f.GetType();
        if (plain(ft)) {
          ft->copy(f.Ptr(dst.Ptr()), f.Ptr(src.Ptr()));
        } else {
          QK_RETURN_IF_ERROR(copyInto(Ref(ft, f.Ptr(dst.Ptr())), Ref(ft, f.Ptr(src.Ptr()))));
        }
      }
      return {};
    }
    case Kind::kPointer:
    case Kind::kOptional:
      if (src.IsNil()) {
        dst.Reset();
        return {};
      }
      return copyInto(dst.Emplace(), src.Elem());
    case Kind::kList:
    case Kind::kArray: {
      if (!holdsShared(t->elem)) break;
      const size_t n = src.Len();
      if (t->kind == Kind::kList) dst.Resize(n);
      for (size_t i = 0; i < n; ++i) QK_RETURN_IF_ERROR(copyInto(dst.Index(i), src.Index(i)));
      return {};
    }
    case Kind::kMap: {
      if (!holdsShared(t->elem)) break;
      dst.Reset();
      for (const Ref& key : src.MapKeys()) QK_RETURN_IF_ERROR(copyInto(dst.MapInsert(key), src.MapGet(key)));
      return {};
    }
    case Kind::kAny: {
      Ref held = src.Elem();
      if (!held.IsValid() || !holdsShared(held.GetType())) break;
      Any fresh = Any::Zero(held.GetType());
      QK_RETURN_IF_ERROR(copyInto(fresh.GetRef(), held));
      *static_cast<Any*>(dst.Ptr()) = std::move(fresh);
      return {};
    }
    case Kind::kInterface:
      if (src.IsNil()) {
        dst.Reset();
        return {};
      }
      return Errorf("reflect: cannot copy interface value of type %s", t->name);
    default: break;
  }
  t->copy(dst.Ptr(), src.Ptr());
  return {};
}

}  // namespace

Error DeepCopy(Ref dst, Ref src) {
  if (!dst.IsValid() || !src.IsValid() || dst.GetType() != src.GetType()) {
    return Errorf("reflect: cannot copy %s into %s", src.IsValid() ? src.GetType()->name : "<nil>",
                  dst.IsValid() ? dst.GetType()->name : "<nil>");
  }
  if (dst.Ptr() == src.Ptr()) return {};
  return copyInto(dst, src);
}

}  // namespace base::reflect
