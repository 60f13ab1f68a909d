/*
 * Implements the type-erased side of reflection: a Type holds a kind and the operations for one
 * C++ type, a Ref pairs a Type with an address, and an Any owns a value made through its Type. Ref
 * goes through those operations for containers, optionals and pointers, and straight to memory for
 * scalars. A Ref that is invalid or of the wrong kind generally reads as zero or empty and ignores
 * writes, while Set reports an Error. Record types are registered by type_info, so that the
 * dynamic type of an object leads back to its description. Field lookup by path and formatting are
 * built on Ref alone.
 */
#include "base/reflect/reflect.h"

#include <cxxabi.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/strconv.h"

namespace base::reflect {

// Several kinds share a name (bytes and list are both slice, optional and pointer both ptr), so a
// name can't be turned back into a kind. The last return serves values outside the enumeration.
std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kInvalid: return "invalid";
    case Kind::kBool: return "bool";
    case Kind::kInt8: return "int8";
    case Kind::kInt16: return "int16";
    case Kind::kInt32: return "int32";
    case Kind::kInt64: return "int64";
    case Kind::kUint8: return "uint8";
    case Kind::kUint16: return "uint16";
    case Kind::kUint32: return "uint32";
    case Kind::kUint64: return "uint64";
    case Kind::kFloat32: return "float32";
    case Kind::kFloat64: return "float64";
    case Kind::kString: return "string";
    case Kind::kBytes: return "slice";
    case Kind::kList: return "slice";
    case Kind::kArray: return "array";
    case Kind::kMap: return "map";
    case Kind::kRecord: return "struct";
    case Kind::kOptional: return "ptr";
    case Kind::kPointer: return "ptr";
    case Kind::kInterface: return "interface";
    case Kind::kAny: return "interface";
    case Kind::kTime: return "struct";
  }
  return "invalid";
}

// Walks pairs of the form name:"value" separated by spaces. For json:"a,omitempty" xml:"b" and the
// key xml, the json pair is cut off whole and then b is returned. The first pair with the key
// wins, and malformed text ends the search with no result, even if a good pair follows it.
std::optional<std::string> Tag::Lookup(std::string_view key) const {
  std::string_view tag = text_;
  while (!tag.empty()) {
    size_t i = 0;
    while (i < tag.size() && tag[i] == ' ') ++i;
    tag.remove_prefix(i);
    if (tag.empty()) break;
    i = 0;
    while (i < tag.size() && static_cast<unsigned char>(tag[i]) > ' ' && tag[i] != ':' && tag[i] != '"' &&
           tag[i] != 0x7f)
      ++i;
    // The name must not be empty, and a colon and an opening quote must follow it directly. The
    // size test comes first so that both characters can be read.
    if (i == 0 || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') break;
    std::string_view name = tag.substr(0, i);
    tag.remove_prefix(i + 1);
    i = 1;
    while (i < tag.size() && tag[i] != '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the value.
      if (tag[i] == '\\') ++i;
      ++i;
    }
    if (i >= tag.size()) break;
    // Both quotes stay in the piece because Unquote takes a quoted literal and resolves the
    // escapes itself.
    std::string_view qvalue = tag.substr(0, i + 1);
    tag.remove_prefix(i + 1);
    if (name == key) {
      Result<std::string> v = Unquote(qvalue);
      if (!v) break;
      return *std::move(v);
    }
  }
  return std::nullopt;
}

const std::vector<Field>& Type::Fields() const {
  // The result is a reference, so types without a fields function need a lasting empty list to
  // refer to.
  static const std::vector<Field> kNone;
  return fields_fn ? *fields_fn() : kNone;
}

// Keeps the last two parts of a qualified name and joins them with a dot: x::y::Box becomes y.Box.
// A :: inside angle brackets or parentheses does not split, so ns::Box<a::B> becomes ns.Box<a::B>.
// If no part is left after the filter, the name is returned unchanged.
std::string GoTypeName(std::string_view cpp) {
  std::vector<std::string_view> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < cpp.size(); ++i) {
    char c = cpp[i];
    if (c == '<' || c == '(') ++depth;
    else if (c == '>' || c == ')') --depth;
    else if (depth == 0 && c == ':' && i + 1 < cpp.size() && cpp[i + 1] == ':') {
      parts.push_back(cpp.substr(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  parts.push_back(cpp.substr(start));
  // Anonymous namespaces ("(anonymous namespace)", "{anonymous}") have no Go name.
  std::erase_if(parts, [](std::string_view p) { return p.empty() || p.front() == '(' || p.front() == '{'; });
  if (parts.empty()) return std::string(cpp);
  if (parts.size() == 1) return std::string(parts[0]);
  return std::string(parts[parts.size() - 2]) + "." + std::string(parts.back());
}

// Entries form a linked list and a new one goes to the end, so earlier ones keep their place. The
// key is stored by address and must outlive the type.
void Type::SetCodecHooks(const CodecKey& key, const void* hooks) {
  CodecEntry** end = &codec_hooks_;
  while (*end != nullptr) end = &(*end)->next;
  *end = new CodecEntry{&key, hooks, nullptr};
}

namespace detail {

Type* NewType() { return new Type(); }

// Gives a type its name once its kind and parts are set. Composed names are built from those of
// the element and key, so these must be finished first: a map from string to a list of int64
// becomes map[string][]int64. A name already present is kept, and a declared name goes before one
// made from the kind.
void FinishType(Type* t, std::string_view declared) {
  if (t->name.empty()) {
    if (!declared.empty()) {
      t->name = GoTypeName(declared);
    } else {
      switch (t->kind) {
        case Kind::kAny: t->name = "interface {}"; break;
        case Kind::kTime: t->name = "time.Time"; break;
        case Kind::kString: t->name = "string"; break;
        case Kind::kBytes: t->name = "[]uint8"; break;
        case Kind::kList: t->name = "[]" + t->elem->name; break;
        case Kind::kArray: t->name = "[" + std::to_string(t->len) + "]" + t->elem->name; break;
        case Kind::kMap: t->name = "map[" + t->key->name + "]" + t->elem->name; break;
        case Kind::kOptional:
        case Kind::kPointer: t->name = "*" + t->elem->name; break;
        default: t->name = std::string(KindName(t->kind));
      }
    }
  }
  // The short name is the part after the last dot, so time.Time gives Time. FinishFields uses it
  // to name embedded fields. An undeclared list, map or pointer type gets none here.
  if (!declared.empty() || t->kind == Kind::kRecord || t->kind == Kind::kTime) {
    size_t dot = t->name.rfind('.');
    t->short_name = dot == std::string::npos ? t->name : t->name.substr(dot + 1);
  }
}

// These three give Any's accessors the untyped signatures that a Type's operations have, so that
// Ref can treat an any-value like any other holder.
bool AnyHas(const void* p) { return static_cast<const Any*>(p)->HasValue(); }
void* AnyGet(void* p) { return static_cast<Any*>(p)->GetRef().Ptr(); }
const Type* AnyType(const void* p) { return static_cast<const Any*>(p)->GetType(); }

// Copies the declared fields without the first entry, so the span must hold at least that one.
// Indices are set after the drop and therefore match positions in the list, as Ref::Field needs.
// An embedded field takes the short name of its type, or of the type it points to.
const std::vector<Field>* FinishFields(std::span<const Field> declared) {
  auto* list = new std::vector<Field>(declared.begin() + 1, declared.end());
  std::vector<Field>& fields = *list;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].SetIndex(i);
    if (fields[i].IsEmbedded()) {
      const Type* t = fields[i].GetType();
      if (t->kind == Kind::kPointer) t = t->elem;
      if (!t->short_name.empty()) fields[i].SetName(t->short_name);
    }
  }
  return list;
}

namespace {
struct Registry {
  std::shared_mutex mu;
  std::unordered_map<std::type_index, const Type* (*)()> types;
};
Registry& TheRegistry() {
  // Created on first use, so records can register during static initialisation in whatever order
  // the files run, and never destroyed, so lookups still work during exit.
  static Registry* r = new Registry();
  return *r;
}
}  // namespace

bool RegisterRecord(const std::type_info& ti, const Type* (*type_fn)()) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  // A second registration of the same type changes nothing, as emplace keeps the entry it finds.
  r.types.emplace(std::type_index(ti), type_fn);
  return true;
}

}  // namespace detail

// Writes the type as a pointer, with a leading star. A registered type uses its reflected name,
// others the demangled C++ name, or the raw one if demangling fails. The demangled buffer comes
// from malloc and must be freed here; freeing null is harmless.
std::string DynamicTypeName(const std::type_info& ti) {
  if (const Type* t = TypeForTypeInfo(ti)) return "*" + t->name;
  int status = 0;
  char* name = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
  std::string out = "*" + std::string(status == 0 && name != nullptr ? name : ti.name());
  std::free(name);
  return out;
}

const Type* TypeForTypeInfo(const std::type_info& ti) {
  // The types an encoder meets in a row are few (the dynamic types of one
  // list's interface values): each thread keeps the last ones it found, by
  // address, ahead of the registry's lock and its hash of the type's name.
  // A type once registered stays, so a kept answer never goes stale.
  struct Found {
    const std::type_info* ti = nullptr;
    const Type* type = nullptr;
  };
  thread_local std::array<Found, 16> kept;
  // The low four address bits are dropped before one of the 16 slots is chosen: address 0x1230
  // gives 0x123, slot 3. Two types that share a slot push each other out, which costs a registry
  // lookup but never gives a wrong type, as the full address is compared.
  Found& slot = kept[(reinterpret_cast<uintptr_t>(&ti) >> 4) % kept.size()];
  if (slot.ti == &ti) return slot.type;
  detail::Registry& r = detail::TheRegistry();
  const Type* (*fn)() = nullptr;
  {
    std::shared_lock lock(r.mu);
    auto it = r.types.find(std::type_index(ti));
    if (it != r.types.end()) fn = it->second;
  }
  // A miss is not kept, so a type registered later is still found.
  if (!fn) return nullptr;
  // The type function runs after the lock is released, so building a type here could itself
  // register others without blocking on this thread's own lock.
  slot = {&ti, fn()};
  return slot.type;
}

// ---- Ref ----

namespace {

// A scalar's value may lie at an offset inside its type, so scalar access has to go through this
// address and not the bare pointer of the Ref.
void* ScalarPtr(const Type* t, void* p) { return static_cast<char*>(p) + t->repr_offset; }

// Reads any integer kind into 64 bits. A uint64 keeps its bit pattern, so its maximum comes out as
// -1 and callers cast back to get the unsigned value.
int64_t ReadInt(Kind k, const void* p) {
  switch (k) {
    case Kind::kInt8: { int8_t v; std::memcpy(&v, p, 1); return v; }
    case Kind::kInt16: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case Kind::kInt32: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case Kind::kInt64: { int64_t v; std::memcpy(&v, p, 8); return v; }
    case Kind::kUint8: { uint8_t v; std::memcpy(&v, p, 1); return v; }
    case Kind::kUint16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case Kind::kUint32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case Kind::kUint64: { uint64_t v; std::memcpy(&v, p, 8); return static_cast<int64_t>(v); }
    case Kind::kBool: return *static_cast<const bool*>(p) ? 1 : 0;
    case Kind::kFloat32: { float v; std::memcpy(&v, p, 4); return static_cast<int64_t>(v); }
    case Kind::kFloat64: { double v; std::memcpy(&v, p, 8); return static_cast<int64_t>(v); }
    default: return 0;
  }
}

// Stores the low bits that fit and drops the rest: 300 written to a uint8 leaves 44. Signed and
// unsigned kinds of one width share a case because their two's complement bits are the same.
void WriteBits(Kind k, void* p, uint64_t bits) {
  switch (k) {
    case Kind::kInt8:
    case Kind::kUint8: { uint8_t v = static_cast<uint8_t>(bits); std::memcpy(p, &v, 1); break; }
    case Kind::kInt16:
    case Kind::kUint16: { uint16_t v = static_cast<uint16_t>(bits); std::memcpy(p, &v, 2); break; }
    case Kind::kInt32:
    case Kind::kUint32: { uint32_t v = static_cast<uint32_t>(bits); std::memcpy(p, &v, 4); break; }
    case Kind::kInt64:
    case Kind::kUint64: std::memcpy(p, &bits, 8); break;
    default: break;
  }
}

double ReadFloat(Kind k, const void* p) {
  if (k == Kind::kFloat32) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (k == Kind::kFloat64) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
  }
  // Unsigned values must be cast back before the conversion, or a uint64 of 2^63 would become a
  // negative real.
  if (IsUint(k)) return static_cast<double>(static_cast<uint64_t>(ReadInt(k, p)));
  return static_cast<double>(ReadInt(k, p));
}

// A real truncated toward zero, kept inside the 64-bit range (NaN gives 0).
int64_t TruncToInt(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal rounds up to 2^63, the first value that does not fit. Comparing with
  // >= keeps it away from the cast below, which is undefined out of range.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
// Like TruncToInt but for uint64, with 2^64 as the upper bound. Values of -1 and below are
// truncated as signed and wrap, so -3.7 gives 2^64 - 3. NaN and values between -1 and 0 give 0.
uint64_t TruncToUint(double v) {
  if (std::isnan(v) || v <= -1.0) return v <= -1.0 ? static_cast<uint64_t>(TruncToInt(v)) : 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

}  // namespace

size_t Ref::NumFields() const { return GetKind() == Kind::kRecord ? type_->Fields().size() : 0; }

Ref Ref::Field(size_t i) const {
  if (GetKind() != Kind::kRecord || !ptr_) return {};
  const auto& fs = type_->Fields();
  if (i >= fs.size()) return {};
  return Ref(fs[i].GetType(), fs[i].Ptr(ptr_));
}

// Names are searched in this record's own list only; fields promoted from embedded records are
// reached with VisibleFields and FieldByPath.
Ref Ref::FieldByName(std::string_view name) const {
  if (GetKind() != Kind::kRecord || !ptr_) return {};
  for (const auto& f : type_->Fields())
    if (f.Name() == name) return Ref(f.GetType(), f.Ptr(ptr_));
  return {};
}

size_t Ref::Len() const {
  if (!IsValid()) return 0;
  switch (type_->kind) {
    case Kind::kString: return static_cast<const std::string*>(ScalarPtr(type_, ptr_))->size();
    case Kind::kBytes:
    case Kind::kList:
    case Kind::kMap: return type_->list_size(ptr_);
    case Kind::kArray: return type_->len;
    default: return 0;
  }
}

Ref Ref::Index(size_t i) const {
  if (!IsValid() || (type_->kind != Kind::kList && type_->kind != Kind::kArray && type_->kind != Kind::kBytes))
    return {};
  if (i >= Len()) return {};
  return Ref(type_->elem, type_->list_at(ptr_, i));
}

void Ref::Resize(size_t n) const {
  if (IsValid() && type_->list_resize) type_->list_resize(ptr_, n);
}

// Grows the list by one and refers to the new last element, whose index is the old length.
Ref Ref::Append() const {
  if (!IsValid() || (type_->kind != Kind::kList && type_->kind != Kind::kBytes)) return {};
  size_t n = Len();
  type_->list_resize(ptr_, n + 1);
  return Ref(type_->elem, type_->list_at(ptr_, n));
}

// An invalid Ref counts as nil. A type without a has operation, such as a number or a list, is
// never nil, even when empty.
bool Ref::IsNil() const {
  if (!IsValid()) return true;
  return type_->has ? !type_->has(ptr_) : false;
}

// An optional or pointer has its element type fixed in the Type, while an interface or any-value
// must be asked what it holds now. If an interface's dynamic type has no description the result is
// invalid although IsNil is false, so callers must check the result as well.
Ref Ref::Elem() const {
  if (!IsValid() || !type_->has || !type_->has(ptr_)) return {};
  switch (type_->kind) {
    case Kind::kOptional:
    case Kind::kPointer: return Ref(type_->elem, type_->get(ptr_));
    case Kind::kInterface:
    case Kind::kAny: {
      const Type* dt = type_->dynamic_type(ptr_);
      if (!dt) return {};
      return Ref(dt, type_->get(ptr_));
    }
    default: return {};
  }
}

Ref Ref::Emplace() const {
  if (!IsValid() || !type_->emplace) return {};
  return Ref(type_->elem, type_->emplace(ptr_));
}

void Ref::Reset() const {
  if (IsValid()) type_->reset(ptr_);
}

// The key addresses arrive as const and lose that only to fit into a Ref. Use these Refs for
// reading: changing a key in place would break the map's order or hashing.
std::vector<Ref> Ref::MapKeys() const {
  std::vector<Ref> keys;
  if (GetKind() != Kind::kMap || !ptr_) return keys;
  std::vector<const void*> at;
  type_->map_keys(ptr_, &at);
  keys.reserve(at.size());
  for (const void* k : at) keys.emplace_back(type_->key, const_cast<void*>(k));
  return keys;
}

Ref Ref::MapGet(Ref key) const {
  // The map operation receives the key as a bare address and can't check it, so a key of another
  // type, even a similar one, must be stopped here.
  if (GetKind() != Kind::kMap || !ptr_ || !key.IsValid() || key.GetType() != type_->key) return {};
  void* p = type_->map_get(ptr_, key.Ptr());
  return p ? Ref(type_->elem, p) : Ref();
}

Ref Ref::MapInsert(Ref key) const {
  if (GetKind() != Kind::kMap || !ptr_ || !key.IsValid() || key.GetType() != type_->key) return {};
  return Ref(type_->elem, type_->map_insert(ptr_, key.Ptr()));
}

namespace {

// A key of a text-keyed map's key type holding s; invalid for a map keyed
// otherwise.
Ref TextKey(const Type* map, std::string_view s, std::string& plain, Any& named) {
  if (map->key == TypeOf<std::string>()) {
    plain.assign(s);
    return Ref::Of(plain);
  }
  if (map->key->kind != Kind::kString) return {};
  named = Any::Zero(map->key);
  named.GetRef().SetString(s);
  return named.GetRef();
}

}  // namespace

std::vector<std::string> Ref::Keys() const {
  std::vector<std::string> keys;
  if (GetKind() != Kind::kMap || type_->key->kind != Kind::kString) return keys;
  for (Ref k : MapKeys()) keys.emplace_back(k.Str());
  return keys;
}

Ref Ref::MapGet(std::string_view key) const {
  if (GetKind() != Kind::kMap) return {};
  std::string plain;
  Any named;
  // For a map not keyed by text the key is invalid, and the overload taking a Ref turns that into
  // an empty result.
  return MapGet(TextKey(type_, key, plain, named));
}

Ref Ref::MapInsert(std::string_view key) const {
  if (GetKind() != Kind::kMap) return {};
  std::string plain;
  Any named;
  return MapInsert(TextKey(type_, key, plain, named));
}

bool Ref::Bool() const {
  if (GetKind() != Kind::kBool || !ptr_) return false;
  return *static_cast<const bool*>(ScalarPtr(type_, ptr_));
}

// Accepts integers and reals but not bools, which give 0. Reals are truncated and held to the
// 64-bit range first.
int64_t Ref::Int() const {
  if (!IsValid()) return 0;
  Kind k = type_->kind;
  if (!IsInt(k) && !IsUint(k) && !IsFloat(k)) return 0;
  if (IsFloat(k)) return TruncToInt(ReadFloat(k, ScalarPtr(type_, ptr_)));
  return ReadInt(k, ScalarPtr(type_, ptr_));
}

uint64_t Ref::Uint() const {
  if (!IsValid()) return 0;
  Kind k = type_->kind;
  if (IsFloat(k)) return TruncToUint(ReadFloat(k, ScalarPtr(type_, ptr_)));
  if (!IsInt(k) && !IsUint(k)) return 0;
  return static_cast<uint64_t>(ReadInt(k, ScalarPtr(type_, ptr_)));
}

double Ref::Float() const {
  if (!IsValid()) return 0;
  Kind k = type_->kind;
  if (!IsInt(k) && !IsUint(k) && !IsFloat(k)) return 0;
  return ReadFloat(k, ScalarPtr(type_, ptr_));
}

// The view points into the referenced string or bytes, so it holds only until that value is
// changed or destroyed.
std::string_view Ref::Str() const {
  if (!IsValid()) return {};
  if (type_->kind == Kind::kString) return *static_cast<const std::string*>(ScalarPtr(type_, ptr_));
  if (type_->kind == Kind::kBytes) {
    auto* v = static_cast<const std::vector<uint8_t>*>(ScalarPtr(type_, ptr_));
    return std::string_view(reinterpret_cast<const char*>(v->data()), v->size());
  }
  return {};
}

void Ref::SetBool(bool v) const {
  if (GetKind() == Kind::kBool && ptr_) *static_cast<bool*>(ScalarPtr(type_, ptr_)) = v;
}

// Narrow integer targets keep only the low bits and report nothing: 300 set on an int8 stores 44.
void Ref::SetInt(int64_t v) const {
  if (!IsValid()) return;
  Kind k = type_->kind;
  void* p = ScalarPtr(type_, ptr_);
  if (IsInt(k) || IsUint(k)) WriteBits(k, p, static_cast<uint64_t>(v));
  else if (k == Kind::kFloat32) *static_cast<float*>(p) = static_cast<float>(v);
  else if (k == Kind::kFloat64) *static_cast<double*>(p) = static_cast<double>(v);
}

void Ref::SetUint(uint64_t v) const {
  if (!IsValid()) return;
  Kind k = type_->kind;
  void* p = ScalarPtr(type_, ptr_);
  if (IsInt(k) || IsUint(k)) WriteBits(k, p, v);
  else if (k == Kind::kFloat32) *static_cast<float*>(p) = static_cast<float>(v);
  else if (k == Kind::kFloat64) *static_cast<double*>(p) = static_cast<double>(v);
}

// For integer targets the real is first brought into the 64-bit range and then cut to the target's
// width, so 300.7 set on a uint8 becomes 300 and is stored as 44.
void Ref::SetFloat(double v) const {
  if (!IsValid()) return;
  Kind k = type_->kind;
  void* p = ScalarPtr(type_, ptr_);
  if (k == Kind::kFloat32) *static_cast<float*>(p) = static_cast<float>(v);
  else if (k == Kind::kFloat64) *static_cast<double*>(p) = v;
  else if (IsInt(k)) WriteBits(k, p, static_cast<uint64_t>(TruncToInt(v)));
  else if (IsUint(k)) WriteBits(k, p, TruncToUint(v));
}

void Ref::SetString(std::string_view v) const {
  if (!IsValid()) return;
  void* p = ScalarPtr(type_, ptr_);
  if (type_->kind == Kind::kString) static_cast<std::string*>(p)->assign(v);
  else if (type_->kind == Kind::kBytes) static_cast<std::vector<uint8_t>*>(p)->assign(v.begin(), v.end());
}

// Arrays and records are zero when all their parts are, checked recursively. A pointer, optional
// or any-value is zero only when it holds nothing, so a pointer to 0 is not zero.
bool Ref::IsZero() const {
  if (!IsValid()) return true;
  Kind k = type_->kind;
  switch (k) {
    case Kind::kBool: return !Bool();
    case Kind::kFloat32:
    case Kind::kFloat64: return Float() == 0;
    case Kind::kString:
    case Kind::kBytes: return Len() == 0;
    case Kind::kList:
    case Kind::kMap: return type_->list_size(ptr_) == 0;
    case Kind::kArray:
      for (size_t i = 0; i < type_->len; ++i)
        if (!Index(i).IsZero()) return false;
      return true;
    case Kind::kRecord:
      for (size_t i = 0; i < NumFields(); ++i)
        if (!Field(i).IsZero()) return false;
      return true;
    case Kind::kOptional:
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kAny: return !type_->has(ptr_);
    case Kind::kTime: return static_cast<const Time*>(ptr_)->IsZero();
    case Kind::kInvalid: return true;
    default: return ReadInt(k, ScalarPtr(type_, ptr_)) == 0;
  }
}

// Differs from IsZero for composite values: a record or time is never empty, and an array is empty
// only if its length is 0, so an array of three zeros is zero but not empty.
bool IsEmptyValue(Ref v) {
  switch (v.GetKind()) {
    case Kind::kString:
    case Kind::kBytes:
    case Kind::kList:
    case Kind::kMap:
    case Kind::kArray: return v.Len() == 0;
    case Kind::kBool: return !v.Bool();
    case Kind::kFloat32:
    case Kind::kFloat64: return v.Float() == 0;
    case Kind::kOptional:
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kAny: return v.IsNil();
    case Kind::kRecord:
    case Kind::kTime:
    case Kind::kInvalid: return false;
    default: return v.Uint() == 0;
  }
}

namespace {
bool Numeric(Kind k) { return IsInt(k) || IsUint(k) || IsFloat(k); }
bool Textual(Kind k) { return k == Kind::kString || k == Kind::kBytes; }
}  // namespace

// Only the very same Type object or an any-value target will do, so types are compared by address
// and not by name.
bool AssignableTo(const Type* from, const Type* to) {
  if (!from || !to) return false;
  return from == to || to->kind == Kind::kAny;
}

// The pairs of kinds here match the conversions in Ref::Set, so a change to one needs the same
// change in the other.
bool ConvertibleTo(const Type* from, const Type* to) {
  if (AssignableTo(from, to)) return true;
  if (Numeric(from->kind) && Numeric(to->kind)) return true;
  if (Textual(from->kind) && Textual(to->kind)) return true;
  if (from->kind == Kind::kBool && to->kind == Kind::kBool) return true;
  return false;
}

Error Ref::Set(Ref src) const {
  if (!IsValid()) return Errorf("reflect: set of an invalid value");
  if (!src.IsValid()) return Errorf("reflect: set from an invalid value");
  if (src.type_ == type_) {
    // Setting a value from itself is skipped, so copy never gets the same address twice.
    if (src.ptr_ != ptr_) type_->copy(ptr_, src.ptr_);
    return {};
  }
  // A source of this same type was copied above, so an any-value is not wrapped in another one
  // here.
  if (type_->kind == Kind::kAny) {
    *static_cast<Any*>(ptr_) = Any::Copy(src);
    return {};
  }
  Kind from = src.GetKind(), to = type_->kind;
  if (Numeric(from) && Numeric(to)) {
    // The source kind picks the setter, so that large unsigned values survive: the uint64 maximum
    // set on a float64 gives about 1.8e19, where SetInt would store -1.
    if (IsFloat(from)) SetFloat(src.Float());
    else if (IsUint(from)) SetUint(src.Uint());
    else SetInt(src.Int());
    return {};
  }
  if (Textual(from) && Textual(to)) {
    std::string copy(src.Str());
    SetString(copy);
    return {};
  }
  if (from == Kind::kBool && to == Kind::kBool) {
    SetBool(src.Bool());
    return {};
  }
  return Errorf("reflect: value of type %s can not be converted to type %s", src.type_->name, type_->name);
}

// ---- Any ----

Any Any::Copy(Ref ref) {
  Any a;
  if (!ref.IsValid()) return a;
  a.type_ = ref.GetType();
  a.ptr_ = a.type_->new_value();
  a.type_->copy(a.ptr_, ref.Ptr());
  return a;
}

Any Any::Zero(const Type* type) {
  Any a;
  if (!type) return a;
  a.type_ = type;
  a.ptr_ = type->new_value();
  return a;
}

Any::Any(const Any& o) {
  if (o.ptr_) {
    type_ = o.type_;
    ptr_ = type_->new_value();
    type_->copy(ptr_, o.ptr_);
  }
}

Any& Any::operator=(const Any& o) {
  // The copy is complete before the move assignment frees the old value, so a copy that throws
  // leaves this object as it was.
  if (this != &o) *this = Any(o);
  return *this;
}

Any& Any::operator=(Any&& o) noexcept {
  if (this != &o) {
    if (ptr_) type_->delete_value(ptr_);
    type_ = o.type_;
    ptr_ = o.ptr_;
    // The source is emptied because the pointer now has a new owner; otherwise both destructors
    // would delete it.
    o.type_ = nullptr;
    o.ptr_ = nullptr;
  }
  return *this;
}

Any::~Any() {
  if (ptr_) type_->delete_value(ptr_);
}

// ---- Visible fields ----

namespace {

// Collects fields depth first and settles name clashes as Go does: the shallower field hides the
// deeper, and two at the same depth hide each other. The lists fields and dropped run in parallel,
// and by_name holds positions in them because growing the vector moves its elements.
struct VisibleWalker {
  std::vector<VisibleField> fields;
  std::unordered_map<std::string_view, size_t> by_name;
  std::vector<bool> dropped;
  std::unordered_set<const Type*> visiting;
  std::vector<size_t> index;

  void Walk(const Type* t) {
    // Stops at a type already open on the current path, as when a record embeds a pointer to
    // itself. The type is released at the end of the walk, so it can be met again on another
    // branch and clash by name there.
    if (!visiting.insert(t).second) return;
    for (const Field& f : t->Fields()) {
      index.push_back(f.Index());
      bool add = true;
      auto it = by_name.find(f.Name());
      if (it != by_name.end()) {
        VisibleField& old = fields[it->second];
        if (index.size() == old.path.size()) {
          // The dropped entry stays in by_name, so a third field of that name and depth is refused
          // as well. If embedded A and B both have X, neither X is visible, but an X declared
          // directly in the outer record still is.
          dropped[it->second] = true;
          add = false;
        } else if (index.size() < old.path.size()) {
          dropped[it->second] = true;
        } else {
          add = false;
        }
      }
      if (add) {
        // The current path is copied into the entry, since index goes on changing during the walk.
        fields.push_back(VisibleField{index, &f});
        dropped.push_back(false);
        by_name[f.Name()] = fields.size() - 1;
      }
      if (f.IsEmbedded()) {
        const Type* ft = f.GetType();
        if (ft->kind == Kind::kPointer) ft = ft->elem;
        if (ft->kind == Kind::kRecord) Walk(ft);
      }
      index.pop_back();
    }
    visiting.erase(t);
  }
};

}  // namespace

std::vector<VisibleField> VisibleFields(const Type* record) {
  VisibleWalker w;
  if (!record || record->kind != Kind::kRecord) return {};
  w.Walk(record);
  std::vector<VisibleField> out;
  // Fields are dropped only at the end, as one met late can still hide one found earlier.
  for (size_t i = 0; i < w.fields.size(); ++i)
    if (!w.dropped[i]) out.push_back(std::move(w.fields[i]));
  return out;
}

// Follows the indices from a record, passing through pointers and optionals before each step but
// not after the last, so a final pointer field is returned as it is. With create, nil holders on
// the way are filled, and they remain filled if a later index fails. An empty path gives the
// record itself.
Ref FieldByPath(Ref record, const std::vector<size_t>& path, bool create) {
  Ref cur = record;
  for (size_t i : path) {
    while (cur.GetKind() == Kind::kPointer || cur.GetKind() == Kind::kOptional) {
      if (cur.IsNil()) {
        if (!create) return {};
        cur = cur.Emplace();
      } else {
        cur = cur.Elem();
      }
    }
    cur = cur.Field(i);
    if (!cur.IsValid()) return {};
  }
  return cur;
}

// Prints a value by its kind, calling itself for parts: a list as [1 2], a map as map[a:1 b:2], a
// record as {1 2}. The spec is passed down unchanged, so the verb applies to each leaf.
void FormatValue(Printer& p, Ref v, const FormatSpec& spec) {
  if (!v.IsValid()) {
    p.Nil(spec);
    return;
  }
  const Type* t = v.GetType();
  // A type's own text form is used for these three verbs only; with others, such as d or x, the
  // value is printed by its kind.
  if (t->hooks.string && (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q')) {
    p.String(t->hooks.string(v.Ptr()), spec, t->name);
    return;
  }
  std::string& out = p.Out();
  switch (t->kind) {
    case Kind::kBool: p.Bool(v.Bool(), spec); return;
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64: p.Int(v.Int(), spec, t->name); return;
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64: p.Uint(v.Uint(), spec, t->name); return;
    // The value has been widened to double by now, so the original width must be passed along.
    case Kind::kFloat32: p.Float(v.Float(), 32, spec, t->name); return;
    case Kind::kFloat64: p.Float(v.Float(), 64, spec, t->name); return;
    case Kind::kString: p.String(v.Str(), spec, t->name); return;
    case Kind::kTime: p.String(static_cast<const Time*>(v.Ptr())->String(), spec, t->name); return;
    case Kind::kBytes:
      // With the text and hex verbs, bytes are printed as one string; otherwise they go on as a
      // list of numbers.
      if (spec.verb == 's' || spec.verb == 'q' || spec.verb == 'x' || spec.verb == 'X') {
        p.Bytes(v.Str(), spec, t->name);
        return;
      }
      [[fallthrough]];
    case Kind::kList:
    case Kind::kArray:
      out += '[';
      for (size_t i = 0; i < v.Len(); ++i) {
        if (i) out += ' ';
        FormatValue(p, v.Index(i), spec);
      }
      out += ']';
      return;
    case Kind::kMap: {
      out += "map[";
      bool first = true;
      for (Ref k : v.MapKeys()) {
        if (!first) out += ' ';
        first = false;
        FormatValue(p, k, spec);
        out += ':';
        FormatValue(p, v.MapGet(k), spec);
      }
      out += ']';
      return;
    }
    case Kind::kRecord: {
      out += '{';
      const auto& fs = t->Fields();
      for (size_t i = 0; i < fs.size(); ++i) {
        if (i) out += ' ';
        // The plus flag adds names, turning {1 2} into {a:1 b:2}.
        if (spec.plus_v) {
          out += fs[i].Name();
          out += ':';
        }
        FormatValue(p, v.Field(i), spec);
      }
      out += '}';
      return;
    }
    case Kind::kOptional:
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kAny: {
      // Holders print what they hold. An interface whose dynamic type has no description passes
      // this test, but its Elem is invalid and prints as nil through the check at the top.
      if (v.IsNil()) {
        p.Nil(spec);
        return;
      }
      FormatValue(p, v.Elem(), spec);
      return;
    }
    case Kind::kInvalid: p.Nil(spec); return;
  }
}

void QkFormat(Printer& p, const Any& v, const FormatSpec& spec) { FormatValue(p, v.GetRef(), spec); }
// Names the any-value type itself, whatever it holds, so the pointer is not used.
std::string QkTypeName(const Any*) { return "interface {}"; }

// The list macro applies this to each of its types, which places their TypeOf instantiations in
// this file. It takes variable arguments because a type such as a map has commas that would
// otherwise split it.
#define QK_DETAIL_INSTANTIATE_TYPE(...) template const Type* TypeOf<__VA_ARGS__>();
QK_DETAIL_COMMON_TYPES(QK_DETAIL_INSTANTIATE_TYPE)
#undef QK_DETAIL_INSTANTIATE_TYPE

}  // namespace base::reflect
