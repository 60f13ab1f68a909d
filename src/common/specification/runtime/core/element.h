// Elements of model collections.
//
// A collection hands out its elements one at a time as Element values: any
// value together with its type, or none. An element is cheap to copy (a
// shared pointer or a small plain value is kept in the element itself, so
// that making one allocates nothing; copies of any other value share it) and
// is read back by type:
//
//   Element e = std::string("Monday");
//   e.Get<std::string>();                  // exact type: pointer to the value, else null
//   e.To<std::string>();                   // a copy, or nullopt
//
//   Element t = std::make_shared<inmemory::Trigger>();
//   t.To<std::shared_ptr<specification::Trigger>>();   // any class the object is
//   t.Cast<ExpandableDefaults>();                      // shared_ptr, or null
//
// A shared pointer to a class converts to a shared pointer to any class that
// its object is (a base, a derived class or a sibling interface: what
// dynamic_cast would find); every other value converts only to its own type.
//
// None is the empty element. A null std::shared_ptr to a polymorphic class
// that is not a record (the form an interface value takes) is none as well,
// so a list of interface values that holds a null ends where the null is.
// A null pointer to a record or to a plain value stays an element: a typed
// null that converts only to its own type and has no object.
#pragma once

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "base/format.h"
#include "base/reflect/method.h"
#include "base/reflect/reflect.h"

namespace common::specification::runtime {

// A value whose text form only its dynamic type knows: an element whose
// static type has no String() is asked through this interface.
class Stringer {
 public:
  virtual ~Stringer() = default;
  virtual std::string String() const = 0;
};

namespace detail {

// dynamic_cast with both classes known only at run time: obj points to an
// object of class from; the result points to its subobject of class to, or
// is null when the object is no `to` (or is ambiguously one). Without
// polymorphic, only from itself and its public bases are found.
void* CastObject(void* obj, const std::type_info& from, bool polymorphic, const std::type_info& to);

// Whether base::reflect can describe T (TypeOf<T> compiles).
template <class T>
constexpr bool reflectable() {
  namespace r = base::reflect;
  if constexpr (std::is_same_v<T, r::Any> || std::is_same_v<T, base::Time> || std::is_same_v<T, std::string>) {
    return true;
  } else if constexpr (r::detail::IsRecord<T> || r::detail::IsNamedClass<T> || std::is_enum_v<T>) {
    return true;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return !std::is_same_v<T, long double>;
  } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
    return false;
  } else if constexpr (r::IsStdVector<T>::value || r::IsStdOptional<T>::value || r::IsStdArray<T>::value) {
    return reflectable<typename T::value_type>();
  } else if constexpr (r::IsStdMap<T>::value) {
    return reflectable<typename T::key_type>() && reflectable<typename T::mapped_type>();
  } else if constexpr (base::reflect::IsSharedPtr<T>::value) {
    using E = typename T::element_type;
    return !std::is_const_v<E> && (r::detail::IsRecord<E> || std::is_polymorphic_v<E>);
  } else {
    return false;
  }
}

template <class T>
concept hasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

// Whether an element keeps a T in itself: shared pointers (which is what
// model collections hand out) and small values that copy as bytes. Any
// other value is kept once, behind a shared pointer that copies share.
// Either way the storage moves as bytes (a shared pointer is a pointer and
// its owner's, and nothing points into it).
template <class T>
constexpr bool storedInline = base::reflect::IsSharedPtr<T>::value ||
                              (std::is_trivially_copyable_v<T> && sizeof(T) <= 2 * sizeof(void*) &&
                               alignof(T) <= alignof(void*));

// What an element knows of the type it holds, one table per type: the
// operations on its storage (a T kept in the element, or a shared pointer
// to a const T). Shared pointers to classes have a table class of their own
// (pointerType below); typeOf is every other type's.
class elementType {
 public:
  // The C++ type of the held value.
  const std::type_info& type;

  // The held value.
  virtual const void* Value(const void* storage) const = 0;

  // The object behind the value: what a shared pointer points to, or the
  // value itself when it is of a polymorphic class. ptr is null when there
  // is none.
  struct Object {
    void* ptr = nullptr;
    const std::type_info* cls = nullptr;
    bool polymorphic = false;
  };
  virtual Object GetObject(const void* storage) const = 0;
  // What keeps that object alive.
  virtual std::shared_ptr<const void> Owner(const void* storage) const = 0;

  // The class whose registered methods the value offers, and the object to
  // call them on: what a shared pointer points to (its dynamic class; the
  // pointee class with no object when null), else a value of class type.
  struct Receiver {
    void* object = nullptr;
    const std::type_info* cls = nullptr;
  };
  virtual Receiver MethodReceiver(const void* storage) const = 0;

  virtual base::reflect::Ref Reflect(const void* storage) const = 0;
  virtual std::string TypeName() const = 0;
  // The value's own String(), when its type (or its pointee's) has one.
  virtual std::optional<std::string> OwnText(const void* storage) const = 0;

  virtual void Copy(void* to, const void* from) const = 0;
  virtual void Destroy(void* storage) const = 0;

 protected:
  constexpr explicit elementType(const std::type_info& t) : type(t) {}
  ~elementType() = default;
};

// Whether T is a shared pointer to a class: what model collections hand out,
// for hundreds of types.
template <class T>
concept sharedObject = base::reflect::IsSharedPtr<T>::value && std::is_class_v<typename T::element_type>;

template <class T>
  requires(!sharedObject<T>)
class typeOf final : public elementType {
  // What the storage holds.
  using Stored = std::conditional_t<storedInline<T>, T, std::shared_ptr<const T>>;

 public:
  constexpr typeOf() : elementType(typeid(T)) {}

  template <class... A>
  static void Emplace(void* storage, A&&... args) {
    if constexpr (storedInline<T>) {
      ::new (storage) T(std::forward<A>(args)...);
    } else {
      ::new (storage) Stored(std::make_shared<const T>(std::forward<A>(args)...));
    }
  }

  static const T& Of(const void* storage) {
    if constexpr (storedInline<T>) {
      return *static_cast<const T*>(storage);
    } else {
      return **static_cast<const Stored*>(storage);
    }
  }

  const void* Value(const void* storage) const override { return &Of(storage); }

  // A shared pointer here points to no class: it has no object.
  Object GetObject(const void* storage) const override {
    if constexpr (std::is_polymorphic_v<T>) {
      return {const_cast<T*>(&Of(storage)), &typeid(T), true};
    } else {
      return {};
    }
  }

  std::shared_ptr<const void> Owner(const void* storage) const override {
    if constexpr (base::reflect::IsSharedPtr<T>::value) {
      return Of(storage);
    } else if constexpr (!storedInline<T>) {
      return *static_cast<const Stored*>(storage);
    } else {
      // A value kept inline has no object (GetObject).
      return nullptr;
    }
  }

  Receiver MethodReceiver(const void* storage) const override {
    if constexpr (std::is_class_v<T> && !base::reflect::IsSharedPtr<T>::value) {
      return {const_cast<T*>(&Of(storage)), &typeid(T)};
    } else {
      return {};
    }
  }

  base::reflect::Ref Reflect(const void* storage) const override {
    if constexpr (reflectable<T>()) {
      return base::reflect::Ref(base::reflect::TypeOf<T>(), const_cast<T*>(&Of(storage)));
    } else {
      return {};
    }
  }

  std::string TypeName() const override { return base::TypeNameOf<T>(); }

  std::optional<std::string> OwnText(const void* storage) const override {
    if constexpr (hasString<T>) {
      return std::string(Of(storage).String());
    } else {
      return std::nullopt;
    }
  }

  void Copy(void* to, const void* from) const override { ::new (to) Stored(*static_cast<const Stored*>(from)); }
  void Destroy(void* storage) const override { static_cast<Stored*>(storage)->~Stored(); }
};

// The table of a shared pointer to a class. Its operations are compiled
// once (element.cpp); a table holds what depends on its type: the pointee's
// class, and small functions where the pointer's own type matters. A
// record's name and text form come from its reflection, which its
// QK_DEFINE_RECORD builds once per program.
class pointerType final : public elementType {
 public:
  template <class P>
  constexpr explicit pointerType(std::type_identity<P>);

  const void* Value(const void* storage) const override;
  Object GetObject(const void* storage) const override;
  std::shared_ptr<const void> Owner(const void* storage) const override;
  Receiver MethodReceiver(const void* storage) const override;
  base::reflect::Ref Reflect(const void* storage) const override;
  std::string TypeName() const override;
  std::optional<std::string> OwnText(const void* storage) const override;
  void Copy(void* to, const void* from) const override;
  void Destroy(void* storage) const override;

 private:
  // The class pointed to (cv-qualifiers dropped), and whether it is
  // polymorphic.
  const std::type_info& pointee_;
  bool polymorphic_;
  void (*copy_)(void* to, const void* from);
  void (*destroy_)(void* storage);
  // What the pointer points to (as a pointee, converted to void*), or null.
  void* (*object_)(const void* storage);
  std::shared_ptr<const void> (*owner_)(const void* storage);
  // Polymorphic pointees: the complete object of a pointee and its class.
  Receiver (*complete_)(void* object);
  // The pointer's reflection; null where reflection does not describe it.
  const base::reflect::Type* (*reflect_)();
  // Records: the pointee's reflection, with the record's name and its
  // String() as the String hook. Other classes: the pointer's name, and the
  // pointee's String() when it has one.
  const base::reflect::Type* (*record_)();
  std::string (*name_)();
  std::string (*text_)(const void* object);
};

template <class P>
void copyPointer(void* to, const void* from) {
  ::new (to) P(*static_cast<const P*>(from));
}
template <class P>
void destroyPointer(void* storage) {
  static_cast<P*>(storage)->~P();
}
template <class P>
void* pointeeOf(const void* storage) {
  using E = std::remove_cv_t<typename P::element_type>;
  return const_cast<E*>(static_cast<const P*>(storage)->get());
}
template <class P>
std::shared_ptr<const void> ownerOf(const void* storage) {
  return *static_cast<const P*>(storage);
}
template <class E>
elementType::Receiver completeObject(void* object) {
  E* p = static_cast<E*>(object);
  return {dynamic_cast<void*>(p), &typeid(*p)};
}
template <class E>
std::string textOf(const void* object) {
  return std::string(static_cast<const E*>(object)->String());
}

template <class P>
constexpr pointerType::pointerType(std::type_identity<P>)
    : elementType(typeid(P)),
      pointee_(typeid(std::remove_cv_t<typename P::element_type>)),
      polymorphic_(std::is_polymorphic_v<typename P::element_type>),
      copy_(&copyPointer<P>),
      destroy_(&destroyPointer<P>),
      object_(&pointeeOf<P>),
      owner_(&ownerOf<P>),
      complete_(nullptr),
      reflect_(nullptr),
      record_(nullptr),
      name_(nullptr),
      text_(nullptr) {
  using E = std::remove_cv_t<typename P::element_type>;
  if constexpr (std::is_polymorphic_v<E>) complete_ = &completeObject<E>;
  if constexpr (reflectable<P>()) reflect_ = &base::reflect::TypeOf<P>;
  if constexpr (base::reflect::detail::IsRecord<E>) {
    record_ = &base::reflect::TypeOf<E>;
  } else {
    name_ = &base::TypeNameOf<P>;
    if constexpr (hasString<E>) text_ = &textOf<E>;
  }
}

// The one table of each type.
template <class T>
inline constexpr typeOf<T> typeTable{};
template <class P>
inline constexpr pointerType pointerTable{std::type_identity<P>{}};

}  // namespace detail

class Element {
 public:
  // None.
  Element() = default;
  Element(std::nullptr_t) {}  // NOLINT: implicit, none

  // An element holding v (texts given as character pointers are held as
  // std::string). A null shared pointer to an interface gives none.
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Element> && !std::is_same_v<std::decay_t<T>, std::nullptr_t>)
  Element(T&& v) {  // NOLINT: implicit, like an interface value
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
      emplace<std::string>(v);
    } else {
      if constexpr (base::reflect::IsSharedPtr<D>::value) {
        using E = typename D::element_type;
        if constexpr (std::is_polymorphic_v<E> && !base::reflect::detail::IsRecord<std::remove_cv_t<E>>) {
          if (!v) return;
        }
      }
      emplace<D>(std::forward<T>(v));
    }
  }

  Element(const Element& other) : t_(other.t_) {
    if (t_) t_->Copy(storage_, other.storage_);
  }
  // A move relocates the storage as bytes: it holds a shared pointer or a
  // value that copies as bytes (storedInline), and either stays whole when
  // its bytes move elsewhere, the source then left without a value.
  Element(Element&& other) noexcept : t_(other.t_) {
    if (t_) std::memcpy(storage_, other.storage_, sizeof storage_);
    other.t_ = nullptr;
  }
  Element& operator=(const Element& other) {
    if (this != &other) {
      Element copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Element& operator=(Element&& other) noexcept {
    if (this != &other) {
      reset();
      if (other.t_) std::memcpy(storage_, other.storage_, sizeof storage_);
      t_ = other.t_;
      other.t_ = nullptr;
    }
    return *this;
  }
  ~Element() { reset(); }

  bool IsNil() const { return t_ == nullptr; }
  explicit operator bool() const { return t_ != nullptr; }

  // The held value when it is exactly a T; null otherwise.
  template <class T>
  const T* Get() const {
    if (!t_ || t_->type != typeid(T)) return nullptr;
    return static_cast<const T*>(t_->Value(storage_));
  }

  // The element's object as a C when it is one (see above); null when the
  // element has no object or the object is no C. The pointer keeps the
  // element's value alive.
  template <class C>
    requires std::is_class_v<C>
  std::shared_ptr<C> Cast() const {
    if (!t_) return nullptr;
    detail::elementType::Object o = t_->GetObject(storage_);
    if (o.ptr == nullptr) return nullptr;
    void* p = detail::CastObject(o.ptr, *o.cls, o.polymorphic, typeid(std::remove_cv_t<C>));
    if (p == nullptr) return nullptr;
    return std::shared_ptr<C>(t_->Owner(storage_), static_cast<C*>(p));
  }

  // The element as a T: the element itself for T = Element, the held value
  // for its own type, the object as U for T = std::shared_ptr<U>; nullopt
  // otherwise.
  template <class T>
  std::optional<T> To() const {
    if constexpr (std::is_same_v<T, Element>) {
      return *this;
    } else {
      if (const T* v = Get<T>()) return *v;
      if constexpr (base::reflect::IsSharedPtr<T>::value) {
        using U = typename T::element_type;
        if constexpr (std::is_class_v<U>) {
          if (std::shared_ptr<U> p = Cast<U>()) return T(std::move(p));
        }
      }
      return std::nullopt;
    }
  }

  // The methods registered (base::reflect::RegisterMethods) for the
  // element's class: the dynamic class of what a shared pointer points to,
  // else the held type; with the object to call them on (null for a null
  // pointer, whose methods are still listed).
  struct MethodSet {
    std::span<const base::reflect::Method> methods;
    void* receiver = nullptr;
  };
  MethodSet Methods() const;

  // The held value for the codecs; invalid for none and for a type that
  // reflection does not describe.
  // The reference points into the element (or what its copies share): it
  // is valid while the element is.
  base::reflect::Ref Ref() const { return t_ ? t_->Reflect(storage_) : base::reflect::Ref(); }

  // The Go-style name of the held type, as %T prints it; "<nil>" for none.
  std::string TypeName() const { return t_ ? t_->TypeName() : std::string("<nil>"); }

  // The element's text form: the String() of its type (or of the class a
  // shared pointer points to), else that of a Stringer its object is;
  // nullopt when it has none.
  std::optional<std::string> Text() const;

 private:
  template <class T, class... A>
  void emplace(A&&... args) {
    if constexpr (detail::sharedObject<T>) {
      ::new (storage_) T(std::forward<A>(args)...);
      t_ = &detail::pointerTable<T>;
    } else {
      detail::typeOf<T>::Emplace(storage_, std::forward<A>(args)...);
      t_ = &detail::typeTable<T>;
    }
  }
  void reset() {
    if (t_) t_->Destroy(storage_);
    t_ = nullptr;
  }

  // What the storage holds (none: null), and the storage: the value itself
  // or a shared pointer to it (detail::storedInline).
  const detail::elementType* t_ = nullptr;
  alignas(void*) unsigned char storage_[2 * sizeof(void*)];
};

}  // namespace common::specification::runtime
