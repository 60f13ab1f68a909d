// Elements of model collections.
//
// A collection hands out its elements one at a time as Element values: any
// value together with its type, or none. An element is cheap to copy (copies
// share one held value) and is read back by type:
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
#include <map>
#include <memory>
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

// What an element holds, behind one shared pointer.
class elementHolder {
 public:
  virtual ~elementHolder() = default;
  // The C++ type of the held value, and the value.
  virtual const std::type_info& Type() const = 0;
  virtual const void* Value() const = 0;

  // The object behind the value: what a shared pointer points to, or the
  // value itself when it is of a polymorphic class. ptr is null when there
  // is none.
  struct Object {
    void* ptr = nullptr;
    const std::type_info* cls = nullptr;
    bool polymorphic = false;
  };
  virtual Object GetObject() const = 0;

  // The class whose registered methods the value offers, and the object to
  // call them on: what a shared pointer points to (its dynamic class; the
  // pointee class with no object when null), else a value of class type.
  struct Receiver {
    void* object = nullptr;
    const std::type_info* cls = nullptr;
  };
  virtual Receiver MethodReceiver() const = 0;

  virtual base::reflect::Ref Reflect() const = 0;
  virtual std::string TypeName() const = 0;
  // The value's own String(), when its type (or its pointee's) has one.
  virtual std::optional<std::string> OwnText() const = 0;
};

template <class T>
class holder final : public elementHolder {
 public:
  template <class U>
  explicit holder(U&& v) : value_(std::forward<U>(v)) {}

  const std::type_info& Type() const override { return typeid(T); }
  const void* Value() const override { return &value_; }

  Object GetObject() const override {
    if constexpr (base::reflect::IsSharedPtr<T>::value) {
      using E = std::remove_cv_t<typename T::element_type>;
      if constexpr (std::is_class_v<E>) {
        if (!value_) return {};
        return {const_cast<E*>(value_.get()), &typeid(E), std::is_polymorphic_v<E>};
      } else {
        return {};
      }
    } else if constexpr (std::is_polymorphic_v<T>) {
      return {const_cast<T*>(&value_), &typeid(T), true};
    } else {
      return {};
    }
  }

  Receiver MethodReceiver() const override {
    if constexpr (base::reflect::IsSharedPtr<T>::value) {
      using E = std::remove_cv_t<typename T::element_type>;
      if constexpr (std::is_class_v<E>) {
        E* p = const_cast<E*>(value_.get());
        if (p == nullptr) return {nullptr, &typeid(E)};
        if constexpr (std::is_polymorphic_v<E>) {
          return {dynamic_cast<void*>(p), &typeid(*p)};
        } else {
          return {p, &typeid(E)};
        }
      } else {
        return {};
      }
    } else if constexpr (std::is_class_v<T>) {
      return {const_cast<T*>(&value_), &typeid(T)};
    } else {
      return {};
    }
  }

  base::reflect::Ref Reflect() const override {
    if constexpr (reflectable<T>()) {
      return base::reflect::Ref(base::reflect::TypeOf<T>(), const_cast<T*>(&value_));
    } else {
      return {};
    }
  }

  std::string TypeName() const override { return base::TypeNameOf<T>(); }

  std::optional<std::string> OwnText() const override {
    if constexpr (hasString<T>) {
      return std::string(value_.String());
    } else if constexpr (base::reflect::IsSharedPtr<T>::value) {
      if constexpr (hasString<typename T::element_type>) {
        if (value_) return std::string(value_->String());
      }
      return std::nullopt;
    } else {
      return std::nullopt;
    }
  }

 private:
  T value_;
};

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
      h_ = std::make_shared<const detail::holder<std::string>>(std::string(v));
    } else {
      if constexpr (base::reflect::IsSharedPtr<D>::value) {
        using E = typename D::element_type;
        if constexpr (std::is_polymorphic_v<E> && !base::reflect::detail::IsRecord<std::remove_cv_t<E>>) {
          if (!v) return;
        }
      }
      h_ = std::make_shared<const detail::holder<D>>(std::forward<T>(v));
    }
  }

  bool IsNil() const { return h_ == nullptr; }
  explicit operator bool() const { return h_ != nullptr; }

  // The held value when it is exactly a T; null otherwise.
  template <class T>
  const T* Get() const {
    if (!h_ || h_->Type() != typeid(T)) return nullptr;
    return static_cast<const T*>(h_->Value());
  }

  // The element's object as a C when it is one (see above); null when the
  // element has no object or the object is no C. The pointer keeps the
  // element's value alive.
  template <class C>
    requires std::is_class_v<C>
  std::shared_ptr<C> Cast() const {
    if (!h_) return nullptr;
    detail::elementHolder::Object o = h_->GetObject();
    if (o.ptr == nullptr) return nullptr;
    void* p = detail::CastObject(o.ptr, *o.cls, o.polymorphic, typeid(std::remove_cv_t<C>));
    if (p == nullptr) return nullptr;
    return std::shared_ptr<C>(h_, static_cast<C*>(p));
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
  base::reflect::Ref Ref() const { return h_ ? h_->Reflect() : base::reflect::Ref(); }

  // The Go-style name of the held type, as %T prints it; "<nil>" for none.
  std::string TypeName() const { return h_ ? h_->TypeName() : std::string("<nil>"); }

  // The element's text form: the String() of its type (or of the class a
  // shared pointer points to), else that of a Stringer its object is;
  // nullopt when it has none.
  std::optional<std::string> Text() const;

 private:
  std::shared_ptr<const detail::elementHolder> h_;
};

}  // namespace common::specification::runtime
