#include "common/edit/reflect.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/format.h"
#include "base/time.h"
#include "base/utf8.h"

namespace common::edit {

using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

namespace {

bool IsReference(Kind k) { return k == Kind::kOptional || k == Kind::kPointer; }
// Bytes are a list of octets.
bool IsList(Kind k) { return k == Kind::kList || k == Kind::kBytes; }
// A time is a record without fields of its own to step into.
bool IsRecord(Kind k) { return k == Kind::kRecord || k == Kind::kTime; }
bool IsNumeric(Kind k) { return base::reflect::IsInt(k) || base::reflect::IsUint(k) || base::reflect::IsFloat(k); }
bool IsInteger(Kind k) { return base::reflect::IsInt(k) || base::reflect::IsUint(k); }

const Type* TextType() { return base::reflect::TypeOf<std::string>(); }

// What a reference refers to, with the reference's rights: whatever is
// reached through a reference may be assigned when it may be read.
Handle Deref(const Handle& h) { return Handle{h.ref.Elem(), h.readable, h.readable}; }

// ---- finding fields by name ----

struct Candidate {
  std::string key;
  std::vector<size_t> path;  // field positions from the record inwards
};

// The visible fields of a record in declaration order (an embedded record's
// own fields right after it), keyed by the tag named tag or by their
// declared names. Built once per record type and tag.
const std::vector<Candidate>& Candidates(const Type* record, const std::string& tag) {
  struct Cache {
    std::shared_mutex mu;
    std::map<std::pair<const Type*, std::string>, std::unique_ptr<const std::vector<Candidate>>> lists;
  };
  static Cache* cache = new Cache();
  auto key = std::make_pair(record, tag);
  {
    std::shared_lock lock(cache->mu);
    if (auto it = cache->lists.find(key); it != cache->lists.end()) return *it->second;
  }
  auto list = std::make_unique<std::vector<Candidate>>();
  // VisibleFields leaves out a promoted field hidden by a shallower one of
  // its name and both of two at the same depth.
  for (base::reflect::VisibleField& vf : base::reflect::VisibleFields(record)) {
    std::string name;
    std::optional<std::string> tagged;
    if (!tag.empty()) tagged = vf.field->GetTag().Lookup(tag);
    if (tagged) name = tagged->substr(0, tagged->find(','));
    else name = std::string(vf.field->Name());
    list->push_back(Candidate{std::move(name), std::move(vf.path)});
  }
  std::unique_lock lock(cache->mu);
  auto [it, _] = cache->lists.emplace(std::move(key), std::move(list));
  return *it->second;
}

// ---- making values present ----

// Makes a null reference to a record, array or list refer to a new zero
// value, and tells the creation hook. Maps, holders and references to
// anything else are never made. A list is never null here: an empty vector
// is already a list to grow or insert into.
base::Error ensureNonNil(const base::Context& ctx, const Handle& v) {
  Ref r = v.ref;
  Kind k = r.GetKind();
  if (k == Kind::kAny || k == Kind::kInterface) return r.IsNil() ? ErrUnsupportedType : base::Error();
  if (!IsReference(k) || !r.IsNil()) return {};
  if (!v.assignable) return ErrNotSettable;
  Kind elem = r.GetType()->elem->kind;
  if (!IsRecord(elem) && elem != Kind::kArray && !IsList(elem)) return ErrUnsupportedType;
  r.Emplace();
  if (!v.readable) return {};
  const CreatedFunc* created = ctx.Value<CreatedKey>();
  if (created == nullptr || !*created) return {};
  return (*created)(ctx, r);
}

// The field at path below s: a promoted field is reached through each
// embedded record in turn, an embedded reference made present on the way.
base::Result<Handle> ensureFieldByIndex(const base::Context& ctx, Handle s, const std::vector<size_t>& path) {
  for (size_t depth = 0; depth < path.size(); ++depth) {
    if (depth > 0 && IsReference(s.ref.GetKind())) {
      QK_RETURN_IF_ERROR(ensureNonNil(ctx, s));
      s = Deref(s);
    }
    const base::reflect::Field& f = s.ref.GetType()->Fields()[path[depth]];
    bool readable = s.readable && f.IsPublic();
    s = Handle{Ref(f.GetType(), f.Ptr(s.ref.Ptr())), readable, readable};
  }
  return s;
}

// ---- text ----

// The text v holds, or refers to, when it is exactly of the plain text type.
const std::string* TextOf(Ref v) {
  if (IsReference(v.GetKind())) v = v.Elem();
  return v.GetType() == TextType() ? static_cast<const std::string*>(v.Ptr()) : nullptr;
}

// Whether a value of type t can be parsed from text: through the type's own
// text hook, or for a reference the hook of the type referred to. Times
// parse as RFC 3339.
bool CanParse(const Type* t) {
  if (IsReference(t->kind)) t = t->elem;
  return t->hooks.unmarshal_text != nullptr || t->kind == Kind::kTime;
}

// Parses text into dst (a reference is made to refer to a new value first).
base::Error ParseInto(Ref dst, std::string_view text) {
  if (IsReference(dst.GetKind())) dst = dst.Emplace();
  if (dst.GetKind() == Kind::kTime && dst.GetType()->hooks.unmarshal_text == nullptr) {
    base::Result<base::Time> t = base::ParseWritable(base::kRFC3339, text);
    if (!t) return t.error();
    *static_cast<base::Time*>(dst.Ptr()) = *t;
    return {};
  }
  return dst.GetType()->hooks.unmarshal_text(dst.Ptr(), text);
}

// A new value of type t parsed from text, or none when t cannot parse text.
base::Result<std::optional<Any>> ParseText(const Type* t, std::string_view text) {
  if (!CanParse(t)) return std::nullopt;
  Any out = Any::Zero(t);
  QK_RETURN_IF_ERROR(ParseInto(out.GetRef(), text));
  return std::optional<Any>(std::move(out));
}

// Text given for a target that parses text becomes the parsed value.
base::Result<std::optional<Any>> unmarshalValue(const Type* target, const Any& v) {
  const std::string* text = TextOf(v.GetRef());
  if (text == nullptr) return std::nullopt;
  return ParseText(target, *text);
}

// A list of texts given for a list whose elements parse text becomes the
// list of parsed elements; an empty list becomes an empty list of the
// target's type. Anything else is left to the later rules.
base::Result<std::optional<Any>> unmarshalSlice(const Type* target, const Any& v) {
  const Type* list = IsReference(target->kind) ? target->elem : target;
  if (!IsList(list->kind)) return std::nullopt;
  Ref given = v.GetRef();
  if (IsReference(given.GetKind())) given = given.Elem();
  if (!IsList(given.GetKind())) return std::nullopt;
  size_t n = given.Len();
  if (n == 0) return std::optional<Any>(Any::Zero(list));
  if (!CanParse(list->elem)) return std::nullopt;
  Any out = Any::Zero(target);
  Ref dst = IsReference(target->kind) ? out.GetRef().Emplace() : out.GetRef();
  dst.Resize(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string* text = TextOf(given.Index(i));
    if (text == nullptr) return std::nullopt;
    QK_RETURN_IF_ERROR(ParseInto(dst.Index(i), *text));
  }
  return std::optional<Any>(std::move(out));
}

// ---- conversions ----

bool IsRuneList(const Type* t) { return t->kind == Kind::kList && t->elem->kind == Kind::kInt32; }

// Types of one structure that may differ only by their names: named
// scalars over one kind, lists, arrays and maps of the same elements.
bool SameStructure(const Type* a, const Type* b) {
  if (a == b) return true;
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case Kind::kList:
    case Kind::kBytes: return a->elem == b->elem;
    case Kind::kArray: return a->elem == b->elem && a->len == b->len;
    case Kind::kMap: return a->key == b->key && a->elem == b->elem;
    case Kind::kBool:
    case Kind::kString: return true;
    default: return IsNumeric(a->kind);
  }
}

enum class Converted { kDone, kNot, kTooShort };

// Converts src into dst by the standard conversions, where one applies.
Converted ConvertInto(Ref dst, Ref src) {
  const Type* to = dst.GetType();
  const Type* from = src.GetType();
  Kind tk = to->kind, fk = from->kind;
  if ((IsNumeric(tk) && IsNumeric(fk)) || (tk == Kind::kBool && fk == Kind::kBool) ||
      ((tk == Kind::kString || tk == Kind::kBytes) && (fk == Kind::kString || fk == Kind::kBytes))) {
    return dst.Set(src) ? Converted::kNot : Converted::kDone;
  }
  if (tk == Kind::kString && IsInteger(fk)) {
    // The single character of that code point.
    bool valid = base::reflect::IsUint(fk) ? src.Uint() <= base::kMaxRune
                                           : src.Int() >= 0 && src.Int() <= static_cast<int64_t>(base::kMaxRune);
    std::string s;
    base::AppendRune(s, valid ? static_cast<char32_t>(src.Uint()) : base::kRuneError);
    dst.SetString(s);
    return Converted::kDone;
  }
  if (fk == Kind::kString && IsRuneList(to)) {
    std::string_view s = src.Str();
    dst.Resize(0);
    while (!s.empty()) {
      base::DecodedRune r = base::DecodeRune(s);
      dst.Append().SetInt(r.rune);
      s.remove_prefix(r.size);
    }
    return Converted::kDone;
  }
  if (tk == Kind::kString && IsRuneList(from)) {
    std::string s;
    for (size_t i = 0; i < src.Len(); ++i) base::AppendRune(s, static_cast<char32_t>(src.Index(i).Int()));
    dst.SetString(s);
    return Converted::kDone;
  }
  if (tk == Kind::kArray && (fk == Kind::kList || fk == Kind::kArray) && to->elem == from->elem) {
    if (src.Len() < to->len) return Converted::kTooShort;
    if (fk == Kind::kArray && src.Len() != to->len) return Converted::kNot;
    for (size_t i = 0; i < to->len; ++i) to->elem->copy(dst.Index(i).Ptr(), src.Index(i).Ptr());
    return Converted::kDone;
  }
  if (!SameStructure(to, from)) return Converted::kNot;
  if (tk == Kind::kList || tk == Kind::kBytes) {
    dst.Resize(src.Len());
    for (size_t i = 0; i < src.Len(); ++i) to->elem->copy(dst.Index(i).Ptr(), src.Index(i).Ptr());
    return Converted::kDone;
  }
  if (tk == Kind::kMap) {
    dst.Reset();
    for (Ref k : src.MapKeys()) to->elem->copy(dst.MapInsert(k).Ptr(), src.MapGet(k).Ptr());
    return Converted::kDone;
  }
  return Converted::kNot;
}

// The value of the target's type that v converts to, if any. wrapped: v
// stands for a new reference to itself, for a target that is a reference.
Converted Convert(const Type* target, const Any& v, bool wrapped, Any& out) {
  Ref src = v.GetRef();
  bool into_reference = wrapped;
  if (!wrapped && IsReference(target->kind) && IsReference(src.GetKind())) {
    into_reference = true;
    src = src.Elem();  // invalid for a null reference
  } else if (!wrapped && (IsReference(target->kind) || IsReference(src.GetKind()))) {
    return Converted::kNot;
  }
  if (!into_reference) {
    out = Any::Zero(target);
    return ConvertInto(out.GetRef(), src);
  }
  // A reference converts to a reference of the same structure, a list to
  // one to an array of its elements.
  const Type* to = target->elem;
  const Type* from = wrapped ? v.GetType() : v.GetType()->elem;
  bool to_array = to->kind == Kind::kArray && (IsList(from->kind) || from->kind == Kind::kArray) && to->elem == from->elem;
  if (!SameStructure(to, from) && !to_array) return Converted::kNot;
  out = Any::Zero(target);
  if (!src.IsValid()) return Converted::kDone;
  return ConvertInto(out.GetRef().Emplace(), src);
}

// Whether a value of type from is stored into to as it is.
bool Assignable(const Type* from, const Type* to) { return base::reflect::AssignableTo(from, to); }

// A new reference of type target to a copy of v (v of the type it refers to).
Any Wrap(const Type* target, const Any& v) {
  Any out = Any::Zero(target);
  target->elem->copy(out.GetRef().Emplace().Ptr(), v.GetRef().Ptr());
  return out;
}

}  // namespace

const base::Error ErrNotStruct = base::New("not a struct");
const base::Error ErrNotSettable = base::New("not a settable value");
const base::Error ErrNotInterfaceable = base::New("not an interfaceable value");
const base::Error ErrFieldNotFound = base::New("field not found");
const base::Error ErrTypeMismatch = base::New("type mismatch");
const base::Error ErrOutOfRange = base::New("out of range");
const base::Error ErrUnsupportedType = base::New("unsupported type");
const base::Error ErrNotPointer = base::New("not a pointer");
const base::Error ErrInvalidValue = base::New("invalid value");

base::Context WithTag(const base::Context& ctx, std::string tag) {
  return base::WithValue<TagKey>(ctx, std::move(tag));
}

base::Context WithCreated(const base::Context& ctx, CreatedFunc created) {
  return base::WithValue<CreatedKey>(ctx, std::move(created));
}

base::Result<std::unique_ptr<Edit>> New(const base::Context&, Ref doc) {
  return std::unique_ptr<Edit>(std::make_unique<Reflect>(Handle{doc, false, true}));
}

base::Result<std::unique_ptr<Edit>> New(const base::Context& ctx, Editable& doc) { return doc.Edit_(ctx); }

std::string ReflectError::Message() const {
  std::string route;
  for (size_t i = 0; i < Route.size(); ++i) {
    if (i > 0) route += '.';
    route += Route[i];
  }
  std::string value;
  Ref v = Value.GetRef();
  if (!v.IsValid()) value = "<invalid Value>";
  else if (v.GetKind() == Kind::kString) value = v.Str();
  else value = "<" + v.GetType()->name + " Value>";
  return base::Sprintf("edit.Reflect %s: %s: %s: %s", Method, route, value, Err.Message());
}

void Reflect::MoveOn() {
  if (field_.IsValid()) parent_ = field_;
  field_ = Handle{};
}

base::Error Reflect::Fail(std::string_view method, Ref value, base::Error err) const {
  return base::MakeError<ReflectError>(std::string(method), route_, Any::Copy(value), std::move(err));
}

base::Result<Edit*> Reflect::Field_(const base::Context& ctx, std::string_view name) {
  MoveOn();
  Handle p = parent_;
  Kind k = p.ref.GetKind();
  bool record = IsReference(k) ? IsRecord(p.ref.GetType()->elem->kind) : IsRecord(k);
  if (!record) return std::unexpected(Fail("field", p.ref, ErrNotStruct));
  QK_RETURN_IF_ERROR(ensureNonNil(ctx, p));
  Handle s = IsReference(k) ? Deref(p) : p;

  const std::string* tag = ctx.Value<TagKey>();
  static const std::string kNoTag;
  const Candidate* found = nullptr;
  for (const Candidate& c : Candidates(s.ref.GetType(), tag ? *tag : kNoTag)) {
    if (c.key == name) {
      found = &c;
      break;
    }
  }
  if (found == nullptr) return std::unexpected(Fail("field", s.ref, ErrFieldNotFound));
  base::Result<Handle> f = ensureFieldByIndex(ctx, s, found->path);
  if (!f) return std::unexpected(Fail("field", s.ref, f.error()));
  field_ = *f;
  route_.emplace_back(name);
  return this;
}

base::Result<Edit*> Reflect::Index_(const base::Context& ctx, int64_t i) {
  if (i < 0) return std::unexpected(Fail("negative index", Ref(), ErrOutOfRange));
  MoveOn();
  Handle p = parent_;
  Kind k = p.ref.GetKind();
  // Growth is bounded before anything changes: the position may come from a
  // submitted form.
  if (i >= kMaxListLength && p.IsValid()) {
    const Type* list = IsReference(k) ? p.ref.GetType()->elem : p.ref.GetType();
    Ref present = IsReference(k) ? p.ref.Elem() : p.ref;
    if (IsList(list->kind) && static_cast<uint64_t>(i) >= present.Len()) return std::unexpected(ErrOutOfRange);
  }
  QK_RETURN_IF_ERROR(ensureNonNil(ctx, p));
  Handle s = IsReference(k) ? Deref(p) : p;
  Kind sk = s.ref.GetKind();
  if (!IsList(sk) && sk != Kind::kArray) return std::unexpected(ErrUnsupportedType);
  size_t at = static_cast<size_t>(i);
  if (at >= s.ref.Len()) {
    if (sk == Kind::kArray) return std::unexpected(ErrOutOfRange);
    if (!p.assignable) return std::unexpected(ErrNotSettable);
    s.ref.Resize(at + 1);
  }
  field_ = Handle{s.ref.Index(at), s.readable, s.readable};
  route_.push_back(std::to_string(at));
  return this;
}

base::Result<Edit*> Reflect::At_(const base::Context& ctx, int64_t i) {
  MoveOn();
  Handle p = parent_;
  QK_RETURN_IF_ERROR(ensureNonNil(ctx, p));
  Handle s = IsReference(p.ref.GetKind()) ? Deref(p) : p;
  if (!IsList(s.ref.GetKind())) return std::unexpected(ErrUnsupportedType);
  size_t n = s.ref.Len();
  if (i < -1 || (i >= 0 && static_cast<uint64_t>(i) > n)) return std::unexpected(ErrOutOfRange);
  size_t at = i == -1 ? n : static_cast<size_t>(i);
  // A list behind a reference is written through it.
  if (!s.assignable) return std::unexpected(ErrNotSettable);
  s.ref.Resize(n + 1);
  const Type* elem = s.ref.GetType()->elem;
  for (size_t j = n; j > at; --j) elem->copy(s.ref.Index(j).Ptr(), s.ref.Index(j - 1).Ptr());
  s.ref.Index(at).Reset();
  field_ = Handle{s.ref.Index(at), s.readable, s.readable};
  route_.push_back(std::to_string(at));
  return this;
}

base::Result<Any> Reflect::Value_(const base::Context&) {
  if (!field_.IsValid()) return Any();
  if (!field_.readable) return std::unexpected(ErrNotInterfaceable);
  return Any::Copy(field_.ref);
}

base::Error Reflect::Set_(const base::Context& ctx, Any v) {
  Handle target = Target();
  if (!target.assignable) return ErrNotSettable;
  return Store(ctx, target, std::move(v));
}

base::Error Reflect::Set_(const base::Context& ctx, const SetFunc& f) {
  Handle target = Target();
  if (!target.assignable) return ErrNotSettable;
  if (!f) return Fail("set unassignable", Ref(), ErrTypeMismatch);
  base::Result<Any> made = f(ctx, target.ref);
  if (!made) return made.error();
  if (const SetValue* s = made->As<SetValue>(); s != nullptr && *s == SetValue::kNothing) return {};
  return Store(ctx, target, *std::move(made));
}

base::Error Reflect::Store(const base::Context&, const Handle& target, Any given) {
  Ref t = target.ref;
  const Type* tt = t.GetType();
  if (!given.HasValue()) {
    if (!IsReference(tt->kind) && !IsList(tt->kind)) return Fail("set to nil", t, ErrTypeMismatch);
    t.Reset();
    return {};
  }

  // v: the value as the rules below have made it so far.
  Any made;
  const Any* v = &given;
  auto become = [&](Any next) {
    made = std::move(next);
    v = &made;
  };
  if (auto parsed = unmarshalValue(tt, *v); !parsed) return parsed.error();
  else if (*parsed) become(**std::move(parsed));
  if (auto parsed = unmarshalSlice(tt, *v); !parsed) return parsed.error();
  else if (*parsed) become(**std::move(parsed));

  bool wrapped = false;  // v stands for a new reference to itself
  if (!Assignable(v->GetType(), tt)) {
    Kind vk = v->GetType()->kind;
    if (IsReference(tt->kind) && !IsReference(vk)) {
      if (v->GetType() == tt->elem) become(Wrap(tt, *v));
      else wrapped = true;
    } else if (!IsReference(tt->kind) && IsReference(vk)) {
      Ref elem = v->GetRef().Elem();
      if (elem.IsValid() && elem.GetKind() == tt->kind) become(Any::Copy(elem));
    }
  }
  if (!Assignable(v->GetType(), tt) || wrapped) {
    Any converted;
    switch (Convert(tt, *v, wrapped, converted)) {
      case Converted::kDone:
        become(std::move(converted));
        wrapped = false;
        break;
      case Converted::kTooShort: return Fail("set len mismatch", v->GetRef(), ErrTypeMismatch);
      case Converted::kNot: break;
    }
  }
  if (!Assignable(v->GetType(), tt) || wrapped) {
    if (given.GetType() != TextType()) {
      base::Result<std::string> text = toString(given.GetRef());
      if (!text) return text.error();
      base::Result<std::optional<Any>> parsed = ParseText(tt, *text);
      if (!parsed) return parsed.error();
      if (*parsed) {
        become(**std::move(parsed));
        wrapped = false;
      }
    }
  }
  if (!Assignable(v->GetType(), tt) || wrapped) return Fail("set unassignable", v->GetRef(), ErrTypeMismatch);
  return t.Set(v->GetRef());
}

base::Result<std::string> Reflect::toString(Ref v) const {
  const Type* int64_type = base::reflect::TypeOf<int64_t>();
  Ref held = IsReference(v.GetKind()) ? v.Elem() : v;
  if (held.IsValid()) {
    if (held.GetType() == int64_type) return std::to_string(held.Int());
    if (held.GetKind() == Kind::kTime) return static_cast<const base::Time*>(held.Ptr())->Format(base::kRFC3339);
    const base::reflect::Hooks& hooks = held.GetType()->hooks;
    if (hooks.string != nullptr) return hooks.string(held.Ptr());
    if (hooks.marshal_text != nullptr) return hooks.marshal_text(held.Ptr());
  }
  return std::unexpected(Fail("unsupported string conversion", v, ErrUnsupportedType));
}

}  // namespace common::edit
