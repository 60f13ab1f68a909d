// Reflection over the system's records.
//
// A record is declared once, after its definition and in its own namespace;
// every codec (JSON, XML, property lists, web forms, flattening, deep copy)
// works from that one declaration:
//
//   namespace specification {
//   struct Day { ... };                        // a value with its own hooks
//   struct Event {
//     std::optional<std::string> UniqueID;
//     std::optional<std::vector<std::string>> AccessRights;
//     std::vector<std::shared_ptr<Trigger>> Triggers;
//     int64_t cache = 0;                       // not part of any encoding
//   };
//   QK_RECORD(Event,
//             QK_FIELD(UniqueID, "json:\"uniqueID,omitempty\" plist:\"unique ID,omitempty\""),
//             QK_FIELD(AccessRights, "json:\"accessRights\""),
//             QK_FIELD(Triggers, "json:\"triggers,omitempty\" xml:\"triggers>trigger\""),
//             QK_HIDDEN(cache))
//   }  // namespace specification
//
// Other field forms: QK_EMBED(member, tags) embeds a record member (or a
// std::shared_ptr to one) whose fields each codec promotes by its own rule;
// QK_BASE(BaseType, tags) does the same for a base class. The record's printed
// name is derived from its namespace ("specification.Event"); QK_RECORD_NAMED
// (Type, "pkg.Name", fields...) names it explicitly.
//
// A record's reflection is built once per program: QK_RECORD in the header
// declares it (and costs only its parsing), and QK_DEFINE_RECORD(Type), in
// the record's namespace in exactly one .cpp, builds it and registers the
// record for look-ups by dynamic type (an interface value that holds it)
// from program start:
//
//   // event.cpp
//   namespace specification {
//   QK_DEFINE_RECORD(Event)
//   }  // namespace specification
//
// A record without its QK_DEFINE_RECORD fails to link (an undefined
// QkReflectType); one defined twice fails to link too. A record declared in
// a .cpp (a test's own record) is defined in the same file. Named types,
// enumerations, scalars and containers need no definition: the scalars,
// text, bytes, times and the common containers are built in reflect.cpp,
// the others where they are used.
//
// Types of fields, and their kinds:
//   bool, integers of every width, float, double            scalars
//   std::string                                             String
//   std::vector<uint8_t>                                    Bytes (base64 in JSON)
//   std::vector<T>                                          List
//   std::array<T, N>                                        Array
//   std::map<K, T>                                          Map (K any type with a
//                                                           reflection; codecs
//                                                           decide which keys they
//                                                           can write)
//   a QK_RECORD type                                        Record
//   std::optional<T>                                        Optional (absent, or a T)
//   std::shared_ptr<R>, R a record                          Pointer (null, or an R)
//   std::shared_ptr<I>, I any other polymorphic class       Interface (dynamic type
//                                                           found through the records'
//                                                           registry)
//   base::reflect::Any                                      Any (any value with its type)
//   base::Time                                              Time
//   enum types, QK_NAMED(Type, member) classes              the kind of their
//                                                           representation, named;
//                                                           a named list, array or
//                                                           map has its elements
//
// Hooks are found by their member functions:
//   base::Result<std::string> MarshalText() const;  base::Error UnmarshalText(std::string_view);
//   base::Result<std::string> MarshalJSON() const;  base::Error UnmarshalJSON(std::string_view);
//   std::string String() const;  base::Error SetString(std::string_view);
//   std::vector<std::string> AllStrings() const;
// A codec whose hooks name its own types (XML's MarshalXML takes its
// encoder) finds them itself and keeps them in the type under its key: see
// HookFinder.
//
// At run time:
//   const Type* t = base::reflect::TypeOf<specification::Event>();
//   for (const Field& f : t->Fields()) f.Tag().Get("json");
//   Ref r = Ref::Of(event);  r.Field(0).Emplace().SetString("x");
//   Any copy = Any(event);   copy.As<specification::Event>();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace base {
class Printer;
struct FormatSpec;
}  // namespace base

namespace base::reflect {

enum class Kind : uint8_t {
  kInvalid,
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
  kString,
  kBytes,
  kList,
  kArray,
  kMap,
  kRecord,
  kOptional,
  kPointer,
  kInterface,
  kAny,
  kTime,
};

// The Go-style kind name: "bool", "int64", "float64", "string", "slice",
// "array", "map", "struct", "ptr", "interface".
std::string_view KindName(Kind k);
inline bool IsInt(Kind k) { return k >= Kind::kInt8 && k <= Kind::kInt64; }
inline bool IsUint(Kind k) { return k >= Kind::kUint8 && k <= Kind::kUint64; }
inline bool IsFloat(Kind k) { return k == Kind::kFloat32 || k == Kind::kFloat64; }

class Type;
class Ref;
class Any;

// A field's tag text with Go's StructTag rules: `key:"value" key2:"value2"`.
class Tag {
 public:
  constexpr Tag() = default;
  constexpr explicit Tag(std::string_view text) : text_(text) {}
  std::string_view Text() const { return text_; }
  // The value under key, and whether the key is present.
  std::optional<std::string> Lookup(std::string_view key) const;
  // The value under key; empty when absent.
  std::string Get(std::string_view key) const { return Lookup(key).value_or(""); }

 private:
  std::string_view text_;
};

// One declared field of a record.
class Field {
 public:
  std::string_view Name() const { return name_; }
  // The type; resolved on first use, so records may refer to themselves.
  const Type* GetType() const { return type_fn_(); }
  const Tag& GetTag() const { return tag_; }
  // Non-public fields take part in no encoding.
  bool IsPublic() const { return public_; }
  // An embedded record (or pointer to one); its name is the type's short name.
  bool IsEmbedded() const { return embedded_; }
  // The field's position in its record.
  size_t Index() const { return index_; }
  // The field inside a record at `record`.
  void* Ptr(void* record) const { return base_ ? base_(record) : static_cast<char*>(record) + offset_; }
  const void* Ptr(const void* record) const { return Ptr(const_cast<void*>(record)); }

  // Made by the QK_FIELD family of macros.
  constexpr Field() = default;
  constexpr Field(std::string_view name, const Type* (*type_fn)(), size_t offset, std::string_view tag, bool is_public,
                  bool embedded)
      : name_(name), type_fn_(type_fn), offset_(offset), tag_(tag), public_(is_public), embedded_(embedded) {}
  // A base class: reached through a conversion rather than an offset.
  constexpr Field(std::string_view name, const Type* (*type_fn)(), void* (*base)(void*), std::string_view tag)
      : name_(name), type_fn_(type_fn), base_(base), tag_(tag), public_(true), embedded_(true) {}
  void SetIndex(size_t i) { index_ = i; }
  void SetName(std::string_view n) { name_ = n; }

 private:
  std::string_view name_;
  const Type* (*type_fn_)() = nullptr;
  size_t offset_ = 0;
  void* (*base_)(void*) = nullptr;
  Tag tag_;
  bool public_ = false;
  bool embedded_ = false;
  size_t index_ = 0;
};

// Hooks of a type whose signatures name nothing but text; empty where the
// type has none.
struct Hooks {
  Result<std::string> (*marshal_text)(const void*) = nullptr;
  Error (*unmarshal_text)(void*, std::string_view) = nullptr;
  Result<std::string> (*marshal_json)(const void*) = nullptr;
  Error (*unmarshal_json)(void*, std::string_view) = nullptr;
  std::string (*string)(const void*) = nullptr;
  Error (*set_string)(void*, std::string_view) = nullptr;
  std::vector<std::string> (*all_strings)(const void*) = nullptr;
};

// The key of a codec's own hooks: one constant per codec, compared by
// address (the name is for reading).
struct CodecKey {
  std::string_view name;
};

// A codec above the reflection finds its hooks on a type by specialising
// HookFinder for a slot of its own (XML takes 0; a new codec takes a free
// one and says so beside its finder):
//
//   template <class T>
//   struct base::reflect::HookFinder<T, 3> {
//     static void Find(Type& t) {
//       if constexpr (requires(const T& v) { v.MarshalWire(); })
//         t.SetCodecHooks(wire::kHooks, &wire::kHooksOf<T>);
//     }
//   };
//
// Find runs once, where the type's reflection is built, and only for the
// types whose members can be hooks: records, named classes and lists of
// their own (never a standard container, optional, pointer, scalar or
// enumeration). The specialisation must be seen there: it lives in the
// header that declares the types of the codec's hook signatures, which every
// type with such hooks includes.
template <class T, int Slot>
struct HookFinder {
  static void Find(Type&) {}
};
inline constexpr int kHookSlots = 8;

// The run-time description of one C++ type. Made once per type by TypeOf<T>;
// compare types by pointer.
class Type {
 public:
  Kind kind = Kind::kInvalid;
  // The name the system prints: "int64", "[]string", "map[string]int",
  // "*specification.Day", "specification.Event".
  std::string name;
  // Records and named types: the name without its package ("Event").
  std::string short_name;
  // Enumerations and QK_NAMED classes: a named scalar over its kind.
  bool named = false;
  size_t size = 0;
  // List, Array, Optional, Pointer, Map (the value type): the element.
  const Type* elem = nullptr;
  // Map: the key type.
  const Type* key = nullptr;
  // Array: the fixed length.
  size_t len = 0;
  // Named types: where the representation lies inside the value.
  size_t repr_offset = 0;
  const std::type_info* cpp = nullptr;
  Hooks hooks;

  // The hooks a codec keeps for this type under key (its own record of
  // functions), nullptr when it has none.
  const void* CodecHooks(const CodecKey& key) const {
    for (const CodecEntry* e = codec_hooks_; e != nullptr; e = e->next)
      if (e->key == &key) return e->hooks;
    return nullptr;
  }
  // Sets while the type is built (HookFinder); the first set for a key
  // holds.
  void SetCodecHooks(const CodecKey& key, const void* hooks);

  // Records: the declared fields in declaration order.
  const std::vector<Field>& Fields() const;

  // Every type. The operations below take the address of a value of this
  // type (a named container's operations find the member themselves).
  void* (*new_value)() = nullptr;  // a zero value on the heap
  void (*delete_value)(void*) = nullptr;
  void (*copy)(void* dst, const void* src) = nullptr;
  void (*reset)(void*) = nullptr;  // back to the zero value
  // List, Bytes, Array, Map: size; List, Bytes, Array: element; List,
  // Bytes: resize (new elements zero).
  size_t (*list_size)(const void*) = nullptr;
  void* (*list_at)(void*, size_t) = nullptr;
  void (*list_resize)(void*, size_t) = nullptr;
  // Optional, Pointer, Interface, Any: holds a value; the value; make a zero
  // value (Optional, Pointer) and give it.
  bool (*has)(const void*) = nullptr;
  void* (*get)(void*) = nullptr;
  void* (*emplace)(void*) = nullptr;
  // Interface, Any: the type of what is held (nullptr when unknown).
  const Type* (*dynamic_type)(const void*) = nullptr;
  // Map: the addresses of the keys in order, look up (nullptr when absent),
  // insert-or-get a zero element. A key is passed as the address of a value
  // of the key type.
  void (*map_keys)(const void*, std::vector<const void*>*) = nullptr;
  void* (*map_get)(void*, const void*) = nullptr;
  void* (*map_insert)(void*, const void*) = nullptr;

  // Records: fill in the fields (set once by the record's declaration).
  const std::vector<Field>* (*fields_fn)() = nullptr;

 private:
  // The codecs' hooks in the order set, kept while the program runs (a type
  // with hooks is made once, by TypeOf, and never freed). A list of its own,
  // not a standard container: the container's members that this header's
  // inline code named were instantiated at the end of every unit including it.
  struct CodecEntry {
    const CodecKey* key;
    const void* hooks;
    CodecEntry* next;
  };
  CodecEntry* codec_hooks_ = nullptr;
};

template <class T>
const Type* TypeOf();

// The record type registered for a C++ dynamic type (polymorphic records).
const Type* TypeForTypeInfo(const std::type_info& ti);

// The name of a dynamic type for messages, as %T writes a pointer to it: "*"
// and the registered record's name ("*specification.privateEvent"), else
// "*" and the demangled C++ name.
std::string DynamicTypeName(const std::type_info& ti);

// A typed pointer to a value. Cheap to copy; does not own the value.
class Ref {
 public:
  Ref() = default;
  Ref(const Type* type, void* ptr) : type_(type), ptr_(ptr) {}
  template <class T>
  static Ref Of(T& v) {
    return Ref(TypeOf<std::remove_cv_t<T>>(), const_cast<std::remove_cv_t<T>*>(&v));
  }

  bool IsValid() const { return type_ != nullptr && ptr_ != nullptr; }
  const Type* GetType() const { return type_; }
  Kind GetKind() const { return type_ ? type_->kind : Kind::kInvalid; }
  void* Ptr() const { return ptr_; }
  template <class T>
  T* As() const {
    return type_ == TypeOf<T>() ? static_cast<T*>(ptr_) : nullptr;
  }

  // Record.
  size_t NumFields() const;
  Ref Field(size_t i) const;
  // The first field whose declared name equals name (own fields only).
  Ref FieldByName(std::string_view name) const;

  // List, Array, String, Bytes, Map: the number of elements (bytes for text).
  size_t Len() const;
  // List, Array: element i (no bounds check beyond Len: invalid Ref).
  Ref Index(size_t i) const;
  // List, Bytes: new length; new elements are zero.
  void Resize(size_t n) const;
  // List, Bytes: appends a zero element and gives it.
  Ref Append() const;

  // Optional, Pointer, Interface, Any: whether nothing is held.
  bool IsNil() const;
  // Optional, Pointer, Interface, Any: what is held (invalid when nothing).
  Ref Elem() const;
  // Optional, Pointer: a fresh zero value, held and given.
  Ref Emplace() const;
  // Any kind: back to the zero value.
  void Reset() const;

  // Map: the keys in the map's order, each pointing into the map (read
  // them, never change them); the element under a key of the key type
  // (invalid when absent, or for a key of another type); the element under
  // a key, inserted zero when absent (invalid for a key of another type).
  std::vector<Ref> MapKeys() const;
  Ref MapGet(Ref key) const;
  Ref MapInsert(Ref key) const;
  // The same for maps whose key is text (of kind String); a map keyed by
  // anything else has no keys and no elements here.
  std::vector<std::string> Keys() const;
  Ref MapGet(std::string_view key) const;
  Ref MapInsert(std::string_view key) const;

  // Scalars (named scalars included). Reading a kind of another group gives
  // zero; setting converts as Go's conversions do (integers keep their low
  // bits, reals are truncated toward zero).
  bool Bool() const;
  int64_t Int() const;
  uint64_t Uint() const;
  double Float() const;
  // String and Bytes.
  std::string_view Str() const;
  void SetBool(bool v) const;
  void SetInt(int64_t v) const;
  void SetUint(uint64_t v) const;
  void SetFloat(double v) const;
  void SetString(std::string_view v) const;

  // Go's reflect.Value.IsZero.
  bool IsZero() const;
  // Stores src here: copied when the types are equal, held when this is an
  // Any, converted when Go would convert (numbers of any width and kind,
  // a named type and its representation, text and bytes), else an error
  // "unconvertable value: ...".
  Error Set(Ref src) const;

 private:
  const Type* type_ = nullptr;
  void* ptr_ = nullptr;
};

// Go's emptiness for omitempty: false, 0, "", no elements, nothing held.
// Records and times are never empty.
bool IsEmptyValue(Ref v);

// Whether a value of type from can be stored in to without conversion.
bool AssignableTo(const Type* from, const Type* to);
// Whether Ref::Set converts a value of type from into to.
bool ConvertibleTo(const Type* from, const Type* to);

// One value with its type, owned. Copies are deep.
class Any {
 public:
  Any() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Any> && !std::is_same_v<std::remove_cvref_t<T>, Ref>)
  Any(T&& v)  // NOLINT: implicit, like Go's interface{}
      : type_(TypeOf<std::remove_cvref_t<T>>()), ptr_(new std::remove_cvref_t<T>(std::forward<T>(v))) {}
  // A copy of what ref points to; empty for an invalid ref.
  static Any Copy(Ref ref);
  // A zero value of type.
  static Any Zero(const Type* type);
  Any(const Any& o);
  Any(Any&& o) noexcept : type_(o.type_), ptr_(o.ptr_) {
    o.type_ = nullptr;
    o.ptr_ = nullptr;
  }
  Any& operator=(const Any& o);
  Any& operator=(Any&& o) noexcept;
  ~Any();

  bool HasValue() const { return ptr_ != nullptr; }
  const Type* GetType() const { return type_; }
  Ref GetRef() const { return Ref(type_, ptr_); }
  template <class T>
  T* As() const {
    return type_ == TypeOf<T>() ? static_cast<T*>(ptr_) : nullptr;
  }

 private:
  const Type* type_ = nullptr;
  void* ptr_ = nullptr;
};

// Any prints as the value it holds; its type name is Go's "interface {}".
void QkFormat(Printer& p, const Any& v, const FormatSpec& spec);
std::string QkTypeName(const Any*);

// Go's reflect.VisibleFields: the fields of a record type with those of its
// embedded records after their embedding field, a promoted field hidden by a
// shallower one of the same name left out. Path holds the field positions
// from the outer record inwards.
struct VisibleField {
  std::vector<size_t> path;
  const Field* field;
};
std::vector<VisibleField> VisibleFields(const Type* record);

// Follows path (field positions) from a record; embedded pointers on the way
// are made when create is set, else an invalid Ref is given for a null one.
Ref FieldByPath(Ref record, const std::vector<size_t>& path, bool create);

// Prints a value as Sprintf's %v, %+v and %s do: records as {a b} or
// {Name:a Count:b}, through String() when the type has one.
void FormatValue(Printer& p, Ref v, const FormatSpec& spec);

// The Go-style name of a C++ qualified name: the last namespace and the
// type ("specification::inmemory::Event" -> "inmemory.Event").
std::string GoTypeName(std::string_view cpp_name);

namespace detail {

// The type's C++ name in a function's pretty name: "... [with T = ns::Name;
// std::string_view = ...]".
constexpr std::string_view CppNameIn(std::string_view pretty) {
  size_t b = pretty.find("T = ");
  if (b == std::string_view::npos) return pretty;
  b += 4;
  size_t e = pretty.find_first_of(";]", b);
  return pretty.substr(b, e - b);
}
// Found while compiling: no scanning code is made for each type.
template <class T>
constexpr std::string_view CppName() {
  constexpr std::string_view name = CppNameIn(__PRETTY_FUNCTION__);
  return name;
}

template <class T>
concept IsRecord = requires(const T* p) { QkReflectRecord(p); };

template <class T>
concept IsNamedClass = requires(const T* p) { QkReflectNamed(p); };

template <class S, class B>
void* BaseOf(void* record) {
  static_assert(std::is_base_of_v<B, S>, "QK_BASE: not a base class of the record");
  return static_cast<B*>(static_cast<S*>(record));
}

// Builds the field list of a record once (names of embedded fields filled
// in); the first entry of fields is a placeholder. The list lives as long as
// the program, as the types do.
const std::vector<Field>* FinishFields(std::span<const Field> fields);
// Registers a record's C++ type for dynamic look-ups.
bool RegisterRecord(const std::type_info& ti, const Type* (*type_fn)());


// Hook thunks.
template <class T>
Result<std::string> MarshalTextThunk(const void* p) {
  return static_cast<const T*>(p)->MarshalText();
}
template <class T>
Error UnmarshalTextThunk(void* p, std::string_view s) {
  return static_cast<T*>(p)->UnmarshalText(s);
}
template <class T>
Result<std::string> MarshalJSONThunk(const void* p) {
  return static_cast<const T*>(p)->MarshalJSON();
}
template <class T>
Error UnmarshalJSONThunk(void* p, std::string_view s) {
  return static_cast<T*>(p)->UnmarshalJSON(s);
}
template <class T>
std::string StringThunk(const void* p) {
  return static_cast<const T*>(p)->String();
}
template <class T>
Error SetStringThunk(void* p, std::string_view s) {
  return static_cast<T*>(p)->SetString(s);
}
template <class T>
std::vector<std::string> AllStringsThunk(const void* p) {
  return static_cast<const T*>(p)->AllStrings();
}

template <class T>
Hooks HooksOf() {
  Hooks h;
  if constexpr (requires(const T& v) {
                  { v.MarshalText() } -> std::same_as<Result<std::string>>;
                })
    h.marshal_text = &MarshalTextThunk<T>;
  if constexpr (requires(T& v, std::string_view s) {
                  { v.UnmarshalText(s) } -> std::same_as<Error>;
                })
    h.unmarshal_text = &UnmarshalTextThunk<T>;
  if constexpr (requires(const T& v) {
                  { v.MarshalJSON() } -> std::same_as<Result<std::string>>;
                })
    h.marshal_json = &MarshalJSONThunk<T>;
  if constexpr (requires(T& v, std::string_view s) {
                  { v.UnmarshalJSON(s) } -> std::same_as<Error>;
                })
    h.unmarshal_json = &UnmarshalJSONThunk<T>;
  if constexpr (requires(const T& v) {
                  { v.String() } -> std::convertible_to<std::string>;
                })
    h.string = &StringThunk<T>;
  if constexpr (requires(T& v, std::string_view s) {
                  { v.SetString(s) } -> std::same_as<Error>;
                })
    h.set_string = &SetStringThunk<T>;
  if constexpr (requires(const T& v) {
                  { v.AllStrings() } -> std::convertible_to<std::vector<std::string>>;
                })
    h.all_strings = &AllStringsThunk<T>;
  return h;
}

template <class T>
void* NewValue() {
  return new T();
}
template <class T>
void DeleteValue(void* p) {
  delete static_cast<T*>(p);
}
template <class T>
void CopyValue(void* d, const void* s) {
  // Never called with d == s.
  std::destroy_at(static_cast<T*>(d));
  std::construct_at(static_cast<T*>(d), *static_cast<const T*>(s));
}
template <class T>
void ResetValue(void* p) {
  std::destroy_at(static_cast<T*>(p));
  std::construct_at(static_cast<T*>(p));
}

// A trivially copyable value is copied as its bytes and freed as its
// storage, by functions shared by every type of its size.
template <size_t N>
void CopyBytes(void* d, const void* s) {
  std::memcpy(d, s, N);
}
template <size_t N>
void DeleteBytes(void* p) {
  ::operator delete(p, N);
}

template <class T>
void FillCommon(Type* t) {
  t->size = sizeof(T);
  t->cpp = &typeid(T);
  t->new_value = &NewValue<T>;
  if constexpr (std::is_trivially_copyable_v<T> && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    t->delete_value = &DeleteBytes<sizeof(T)>;
    t->copy = &CopyBytes<sizeof(T)>;
  } else {
    t->delete_value = &DeleteValue<T>;
    t->copy = &CopyValue<T>;
  }
  t->reset = &ResetValue<T>;
}

template <class T>
Kind ScalarKind() {
  static_assert(!std::is_same_v<T, long double>, "base::reflect: long double has no kind");
  if constexpr (std::is_same_v<T, bool>) return Kind::kBool;
  else if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? Kind::kFloat32 : Kind::kFloat64;
  else if constexpr (std::is_same_v<T, char>) return Kind::kUint8;
  else if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return Kind::kInt8;
    else if constexpr (sizeof(T) == 2) return Kind::kInt16;
    else if constexpr (sizeof(T) == 4) return Kind::kInt32;
    else return Kind::kInt64;
  } else {
    if constexpr (sizeof(T) == 1) return Kind::kUint8;
    else if constexpr (sizeof(T) == 2) return Kind::kUint16;
    else if constexpr (sizeof(T) == 4) return Kind::kUint32;
    else return Kind::kUint64;
  }
}

// A new type to fill in; FinishType gives it its names: the declared C++
// name of a named type, or one made from its kind and element.
Type* NewType();
void FinishType(Type* t, std::string_view declared_cpp_name);
bool AnyHas(const void* p);
void* AnyGet(void* p);
const Type* AnyType(const void* p);

// Container operations reach the container through an accessor: the value
// itself, or the member of a named class that holds it.
template <class V>
struct Direct {
  using type = V;
  static V& Get(void* p) { return *static_cast<V*>(p); }
};

template <class A>
size_t ListSize(const void* p) {
  return A::Get(const_cast<void*>(p)).size();
}
template <class A>
void* ListAt(void* p, size_t i) {
  return &A::Get(p)[i];
}
template <class A>
void ListResize(void* p, size_t n) {
  A::Get(p).resize(n);
}
template <class O>
bool OptHas(const void* p) {
  return static_cast<bool>(*static_cast<const O*>(p));
}
template <class O>
void* OptGet(void* p) {
  auto& o = *static_cast<O*>(p);
  return o ? static_cast<void*>(&*o) : nullptr;
}
template <class O>
void* OptEmplace(void* p) {
  return &static_cast<O*>(p)->emplace();
}
template <class P>
void* PtrEmplace(void* p) {
  auto& sp = *static_cast<P*>(p);
  sp = std::make_shared<typename P::element_type>();
  return sp.get();
}
template <class P>
void* IfaceGet(void* p) {
  auto& sp = *static_cast<P*>(p);
  return sp ? dynamic_cast<void*>(sp.get()) : nullptr;
}
template <class P>
const Type* IfaceDynamicType(const void* p) {
  auto& sp = *static_cast<const P*>(p);
  return sp ? TypeForTypeInfo(typeid(*sp)) : nullptr;
}
template <class A>
void MapKeys(const void* p, std::vector<const void*>* out) {
  const auto& m = A::Get(const_cast<void*>(p));
  out->reserve(out->size() + m.size());
  for (const auto& kv : m) out->push_back(&kv.first);
}
template <class A>
void* MapGet(void* p, const void* k) {
  auto& m = A::Get(p);
  auto it = m.find(*static_cast<const typename A::type::key_type*>(k));
  return it == m.end() ? nullptr : &it->second;
}
template <class A>
void* MapInsert(void* p, const void* k) {
  return &A::Get(p)[*static_cast<const typename A::type::key_type*>(k)];
}

template <class T>
const std::vector<Field>* RecordFields() {
  return QkReflectRecord(static_cast<const T*>(nullptr)).fields;
}

template <class T>
Type* BuildType();

// A record's and a named type's statics hold nothing to destroy at exit.
struct RecordInfo {
  std::string_view name;  // explicit Go-style name, or empty
  const std::vector<Field>* fields;
};

struct NamedInfo {
  std::string_view name;
  size_t offset;
  const Type* (*repr)();
};

// The member of a named class T that holds its representation.
template <class T>
struct InNamed {
  using type = std::remove_pointer_t<decltype(QkReflectNamedRepr(static_cast<const T*>(nullptr)))>;
  static type& Get(void* p) {
    static const size_t offset = QkReflectNamed(static_cast<const T*>(nullptr)).offset;
    return *reinterpret_cast<type*>(static_cast<char*>(p) + offset);
  }
};


}  // namespace detail

namespace detail {
// The argument of a record's QkReflectType: a tag that no other record's
// converts to (a derived record is not its base), found by argument-dependent
// look-up in the record's namespace.
template <class T>
struct Exact {};

template <class T>
concept IsDefinedRecord = requires { QkReflectType(Exact<T>{}); };
}  // namespace detail

template <class T>
const Type* TypeOf() {
  if constexpr (detail::IsDefinedRecord<T>) {
    return QkReflectType(detail::Exact<T>{});
  } else {
    static const Type* const type = detail::BuildType<T>();
    return type;
  }
}

// Built once, in reflect.cpp: the types that nearly every codec and record
// uses.
#define QK_DETAIL_COMMON_TYPES(X)                                                                        \
  X(bool) X(int8_t) X(int16_t) X(int32_t) X(int64_t) X(uint8_t) X(uint16_t) X(uint32_t) X(uint64_t)    \
  X(float) X(double) X(std::string) X(std::vector<uint8_t>) X(::base::Time) X(Any)                     \
  X(std::optional<bool>) X(std::optional<int32_t>) X(std::optional<int64_t>) X(std::optional<uint32_t>) \
  X(std::optional<uint64_t>) X(std::optional<double>) X(std::optional<std::string>)                    \
  X(std::optional<::base::Time>) X(std::vector<std::string>) X(std::vector<int64_t>)                   \
  X(std::vector<Any>) X(std::optional<std::vector<std::string>>) X(std::map<std::string, std::string>) \
  X(std::map<std::string, int64_t>) X(std::map<std::string, Any>)                                      \
  X(std::optional<std::map<std::string, std::string>>)
#define QK_DETAIL_EXTERN_TYPE(...) extern template const Type* TypeOf<__VA_ARGS__>();
QK_DETAIL_COMMON_TYPES(QK_DETAIL_EXTERN_TYPE)
#undef QK_DETAIL_EXTERN_TYPE

template <class T>
struct IsStdVector : std::false_type {};
template <class T, class A>
struct IsStdVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdOptional : std::false_type {};
template <class T>
struct IsStdOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsStdMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsStdMap<std::map<K, V, C, A>> : std::true_type {};

// A class of its own that reflects as a list, as std::vector does: it
// declares `using reflect_list = void;` and has value_type, size(), a const
// operator[] and resize(n). Reflection reads its elements through the const
// operator[] alone (a codec encoding it on another thread changes nothing);
// it writes elements only after a resize through reflection, which must
// leave every element the list's own to change.
template <class T>
concept ReflectsAsList = requires { typename T::reflect_list; };

namespace detail {

template <class V>
constexpr bool IsContainer =
    IsStdVector<V>::value || ReflectsAsList<V> || IsStdArray<V>::value || IsStdMap<V>::value;

template <class A>
void* OwnListAt(void* p, size_t i) {
  const auto& list = A::Get(p);
  return const_cast<typename A::type::value_type*>(&list[i]);
}

// The element operations of a container type V, reached through accessor A.
template <class V, class A>
void FillContainer(Type* t) {
  if constexpr (IsStdVector<V>::value) {
    t->elem = TypeOf<typename V::value_type>();
    t->list_size = &ListSize<A>;
    t->list_at = &ListAt<A>;
    t->list_resize = &ListResize<A>;
  } else if constexpr (ReflectsAsList<V>) {
    t->elem = TypeOf<typename V::value_type>();
    t->list_size = &ListSize<A>;
    t->list_at = &OwnListAt<A>;
    t->list_resize = &ListResize<A>;
  } else if constexpr (IsStdArray<V>::value) {
    t->elem = TypeOf<typename V::value_type>();
    t->len = std::tuple_size_v<V>;
    t->list_size = &ListSize<A>;
    t->list_at = &ListAt<A>;
  } else if constexpr (IsStdMap<V>::value) {
    t->key = TypeOf<typename V::key_type>();
    t->elem = TypeOf<typename V::mapped_type>();
    t->list_size = &ListSize<A>;
    t->map_keys = &MapKeys<A>;
    t->map_get = &MapGet<A>;
    t->map_insert = &MapInsert<A>;
  }
}

template <class T>
void FindCodecHooks(Type* t) {
  [t]<int... Slot>(std::integer_sequence<int, Slot...>) {
    (HookFinder<T, Slot>::Find(*t), ...);
  }(std::make_integer_sequence<int, kHookSlots>{});
}

template <class T>
Type* BuildType() {
  Type* t = NewType();
  FillCommon<T>(t);
  // Hooks are members of a class of our own (a record, a named class, a
  // list of its own): the standard containers, optionals, pointers, scalars,
  // text, enumerations, Any and Time have none, and skip the search.
  if constexpr (IsRecord<T> || IsNamedClass<T> || ReflectsAsList<T>) {
    t->hooks = HooksOf<T>();
    FindCodecHooks<T>(t);
  }
  std::string_view declared;  // the C++ name a named type is printed by
  if constexpr (std::is_same_v<T, Any>) {
    t->kind = Kind::kAny;
    t->has = &AnyHas;
    t->get = &AnyGet;
    t->dynamic_type = &AnyType;
  } else if constexpr (std::is_same_v<T, Time>) {
    t->kind = Kind::kTime;  // every codec writes times itself: no hooks
  } else if constexpr (IsRecord<T>) {
    t->kind = Kind::kRecord;
    t->name = QkReflectRecord(static_cast<const T*>(nullptr)).name;
    declared = CppName<T>();
    t->fields_fn = &RecordFields<T>;
  } else if constexpr (IsNamedClass<T>) {
    const NamedInfo& info = QkReflectNamed(static_cast<const T*>(nullptr));
    t->kind = info.repr()->kind;
    t->named = true;
    t->repr_offset = info.offset;
    declared = CppName<T>();
    using Repr = typename InNamed<T>::type;
    static_assert(!IsStdOptional<Repr>::value && !IsSharedPtr<Repr>::value && !std::is_same_v<Repr, Any>,
                  "QK_NAMED: the member is a scalar, text, bytes, list, array, map or time");
    if constexpr (IsContainer<Repr>) FillContainer<Repr, InNamed<T>>(t);
  } else if constexpr (std::is_enum_v<T>) {
    t->kind = ScalarKind<std::underlying_type_t<T>>();
    t->named = true;
    declared = CppName<T>();
  } else if constexpr (std::is_arithmetic_v<T>) {
    t->kind = ScalarKind<T>();
    if constexpr (std::is_same_v<T, int>) t->name = "int";
    if constexpr (std::is_same_v<T, unsigned>) t->name = "uint";
  } else if constexpr (std::is_same_v<T, std::string>) {
    t->kind = Kind::kString;
  } else if constexpr (IsContainer<T>) {
    if constexpr (std::is_same_v<T, std::vector<uint8_t>>) t->kind = Kind::kBytes;
    else if constexpr (IsStdVector<T>::value || ReflectsAsList<T>) t->kind = Kind::kList;
    else if constexpr (IsStdArray<T>::value) t->kind = Kind::kArray;
    else t->kind = Kind::kMap;
    FillContainer<T, Direct<T>>(t);
  } else if constexpr (IsStdOptional<T>::value) {
    t->kind = Kind::kOptional;
    t->elem = TypeOf<typename T::value_type>();
    t->has = &OptHas<T>;
    t->get = &OptGet<T>;
    t->emplace = &OptEmplace<T>;
  } else if constexpr (IsSharedPtr<T>::value) {
    using E = typename T::element_type;
    t->has = &OptHas<T>;
    if constexpr (IsRecord<E>) {
      t->kind = Kind::kPointer;
      t->elem = TypeOf<E>();
      t->get = &OptGet<T>;
      t->emplace = &PtrEmplace<T>;
    } else {
      static_assert(std::is_polymorphic_v<E>,
                    "base::reflect: std::shared_ptr of a type that is neither a record nor an interface");
      t->kind = Kind::kInterface;
      declared = CppName<E>();
      t->get = &IfaceGet<T>;
      t->dynamic_type = &IfaceDynamicType<T>;
    }
  } else {
    static_assert(sizeof(T) == 0, "base::reflect: this type has no reflection; declare it with QK_RECORD");
  }
  FinishType(t, declared);
  return t;
}

}  // namespace detail

}  // namespace base::reflect

// Declares a record: QK_RECORD(Type, QK_FIELD(member, "tags"), ...). Use it at
// namespace scope in the record's own namespace, after the definition.
#define QK_RECORD(T, ...) QK_RECORD_NAMED(T, "", __VA_ARGS__)

// The field list is a template over the record type itself, so that a
// header declaring many records costs only its parsing: it is instantiated
// where QK_DEFINE_RECORD builds the reflection.
#define QK_RECORD_NAMED(T, go_name, ...)                                                         \
  const ::base::reflect::Type* QkReflectType(::base::reflect::detail::Exact<T>);                 \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")        \
  template <class QkSelf>                                                                        \
    requires std::is_same_v<QkSelf, T>                                                           \
  const ::base::reflect::detail::RecordInfo& QkReflectRecord(const QkSelf*) {                    \
    using Self [[maybe_unused]] = QkSelf;                                                        \
    static constexpr ::base::reflect::Field kFields[] = {::base::reflect::Field(), __VA_ARGS__}; \
    static const ::base::reflect::detail::RecordInfo info{go_name,                               \
                                                          ::base::reflect::detail::FinishFields(kFields)}; \
    return info;                                                                                 \
  }                                                                                              \
  _Pragma("GCC diagnostic pop") QK_DETAIL_PRINTING(T)

#define QK_DETAIL_PRINTING(T)                                                                    \
  template <class QkSelf>                                                                        \
    requires std::is_same_v<QkSelf, T>                                                           \
  std::string QkTypeName(const QkSelf*) {                                                        \
    return ::base::reflect::TypeOf<QkSelf>()->name;                                              \
  }                                                                                              \
  template <class QkSelf>                                                                        \
    requires std::is_same_v<QkSelf, T>                                                           \
  void QkFormat(::base::Printer& p, const QkSelf& v, const ::base::FormatSpec& spec) {           \
    ::base::reflect::FormatValue(p, ::base::reflect::Ref::Of(v), spec);                          \
  }

#define QK_DETAIL_FIELD(member, tag, is_public, embedded)                                              \
  ::base::reflect::Field(#member, &::base::reflect::TypeOf<std::remove_cv_t<decltype(Self::member)>>, \
                         __builtin_offsetof(Self, member), tag, is_public, embedded)

// A public field, with its tag text (may be empty).
#define QK_FIELD(member, ...) QK_DETAIL_FIELD(member, "" __VA_ARGS__, true, false)
// A field that no encoding sees (Go's unexported field).
#define QK_HIDDEN(member, ...) QK_DETAIL_FIELD(member, "" __VA_ARGS__, false, false)
// An embedded record member (a record or a std::shared_ptr to one).
#define QK_EMBED(member, ...) QK_DETAIL_FIELD(member, "" __VA_ARGS__, true, true)
// A base class embedded as a record.
#define QK_BASE(Base, ...)                                                                              \
  ::base::reflect::Field("", &::base::reflect::TypeOf<Base>, &::base::reflect::detail::BaseOf<Self, Base>, \
                         "" __VA_ARGS__)

// Builds a record's reflection and registers the record for look-ups by
// dynamic type from program start. Write it once per record, in one .cpp, in
// the namespace of the record's QK_RECORD.
#define QK_DEFINE_RECORD(T)                                                                     \
  const ::base::reflect::Type* QkReflectType(::base::reflect::detail::Exact<T>) {               \
    static const ::base::reflect::Type* const type = ::base::reflect::detail::BuildType<T>();  \
    return type;                                                                                \
  }                                                                                             \
  QK_DETAIL_DEFINE_REGISTER(T, __COUNTER__)
#define QK_DETAIL_DEFINE_REGISTER(T, n) QK_DETAIL_DEFINE_REGISTER2(T, n)
#define QK_DETAIL_DEFINE_REGISTER2(T, n)                    \
  [[maybe_unused]] static const bool qk_registered_##n =   \
      ::base::reflect::detail::RegisterRecord(typeid(T), &::base::reflect::TypeOf<T>);

// Declares a named type: a class whose value is one member of a scalar,
// text, bytes, list, array or map type (Go's `type Day int`, `type Codes
// []int64`). Codecs read and write the member as they would the member
// itself; hooks of the class apply first.
#define QK_NAMED(T, member)                                                                       \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")        \
  template <class QkSelf>                                                                        \
    requires std::is_same_v<QkSelf, T>                                                           \
  const ::base::reflect::detail::NamedInfo& QkReflectNamed(const QkSelf*) {                      \
    static const ::base::reflect::detail::NamedInfo info{                                        \
        "", __builtin_offsetof(QkSelf, member),                                                  \
        &::base::reflect::TypeOf<std::remove_cvref_t<decltype(std::declval<QkSelf&>().member)>>}; \
    return info;                                                                                 \
  }                                                                                              \
  template <class QkSelf>                                                                        \
    requires std::is_same_v<QkSelf, T>                                                           \
  std::remove_cvref_t<decltype(std::declval<QkSelf&>().member)>* QkReflectNamedRepr(const QkSelf*); \
  _Pragma("GCC diagnostic pop") QK_DETAIL_PRINTING(T)

// A named type whose reflection is built once per program, as a record's is:
// QK_NAMED_ONCE(Type, member) beside its definition declares it, and
// QK_DEFINE_NAMED(Type), in the type's namespace in exactly one .cpp, builds
// it (a generated model's enumerations and scalars: used in every object of
// the model, built in one). Without the definition the program fails to link.
#define QK_NAMED_ONCE(T, member)                                                 \
  const ::base::reflect::Type* QkReflectType(::base::reflect::detail::Exact<T>); \
  QK_NAMED(T, member)
#define QK_DEFINE_NAMED(T)                                                                     \
  const ::base::reflect::Type* QkReflectType(::base::reflect::detail::Exact<T>) {              \
    static const ::base::reflect::Type* const type = ::base::reflect::detail::BuildType<T>(); \
    return type;                                                                               \
  }
