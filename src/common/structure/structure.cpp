/*
 * Writes tag defaults and caller-supplied values into the fields of a record through reflection.
 * Each entry point first resolves its argument to the record itself, then walks the fields and
 * stops at the first error, leaving earlier writes in place. A default is built as a complete
 * value of the field's own type before the record is touched. The type's own text hook is tried
 * first, and parsing by kind is the fallback. An empty Any means "nothing to store" throughout and
 * is distinct from an error.
 */
#include "common/structure/structure.h"

#include <set>

#include "base/format.h"
#include "base/strconv.h"

namespace common::structure {

using base::reflect::Any;
using base::reflect::Field;
using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

namespace {

bool isReference(const Type* t) { return t && (t->kind == Kind::kOptional || t->kind == Kind::kPointer); }

// The argument's type as the messages name it: the Ref is a reference.
std::string argumentType(Ref r) { return r.IsValid() ? "*" + r.GetType()->name : "<nil>"; }

// The record a reference argument leads to, or the error.
base::Result<Ref> recordOf(Ref arg) {
  if (!arg.IsValid()) return std::unexpected(base::Errorf("must be a pointer: %s", argumentType(arg)));
  Ref r = arg;
  // Follows one level only, so an optional that holds a pointer to a record is refused by the next
  // check.
  if (isReference(r.GetType())) r = r.Elem();
  if (!r.IsValid() || r.GetKind() != Kind::kRecord) {
    // Names the argument rather than what it leads to: an empty optional record is reported with
    // two stars, one for the Ref and one from the type's own name.
    return std::unexpected(base::Errorf("must be a struct: %s", argumentType(arg)));
  }
  return r;
}

// The default text parsed by the kind of t (not a reference).
base::Result<Any> parseByKind(std::string_view text, const Type* t) {
  Kind k = t->kind;
  if (k == Kind::kBool) return Any(QK_TRY(base::ParseBool(text)));
  // Integers are parsed at 64 bits whatever the field's width; the narrowing happens when
  // DefaultValue stores the result.
  if (base::reflect::IsInt(k)) return Any(QK_TRY(base::ParseInt(text, 10, 64)));
  if (base::reflect::IsUint(k)) return Any(QK_TRY(base::ParseUint(text, 10, 64)));
  if (k == Kind::kString) return Any(std::string(text));
  return std::unexpected(base::Errorf("unsupported default for type %q", base::reflect::KindName(k)));
}

}  // namespace

base::Result<Any> DefaultValueUsingStringerInterface(std::string_view text, const Type* t) {
  if (!t) return Any();
  Any made;
  void* target = nullptr;
  if (isReference(t) && t->elem->hooks.set_string) {
    made = Any::Zero(t);
    // The hook writes in place, so the optional or pointer must hold an element before its address
    // is taken. The target lies in storage reached through made, which therefore has to outlive
    // the hook call.
    target = made.GetRef().Emplace().Ptr();
  } else if (!isReference(t) && t->hooks.set_string) {
    made = Any::Zero(t);
    target = made.GetRef().Ptr();
  } else {
    return Any();
  }
  const Type* holder = isReference(t) ? t->elem : t;
  if (base::Error err = holder->hooks.set_string(target, text)) return std::unexpected(err);
  return made;
}

base::Result<Any> DefaultValue(const Type* t, std::string_view tag) {
  auto text = base::reflect::Tag(tag).Lookup("default");
  // Comes before the checks on kind, so an empty default on an unsupported type counts as no
  // default and not as an error.
  if (!text || text->empty()) return Any();
  if ((*text)[0] == ',') return std::unexpected(base::Errorf("[TODO] dynamic default: %q", *text));
  if (t->kind == Kind::kList || t->kind == Kind::kBytes || t->kind == Kind::kArray) {
    return std::unexpected(base::Errorf("[TODO] arrays and slices with defaults"));
  }
  // Must precede parsing by kind: a type with a text hook takes names such as "high", which its
  // underlying kind could not parse.
  Any viaText = QK_TRY(DefaultValueUsingStringerInterface(*text, t));
  if (viaText.HasValue()) return viaText;

  const Type* target = isReference(t) ? t->elem : t;
  Any parsed = QK_TRY(parseByKind(*text, target));
  Any out = Any::Zero(t);
  // Set converts from the parsed 64-bit or text value to the field's type. For an int8_t field,
  // "300" keeps its low eight bits: 300 - 256 = 44.
  Ref dst = isReference(t) ? out.GetRef().Emplace() : out.GetRef();
  QK_RETURN_IF_ERROR(dst.Set(parsed.GetRef()));
  return out;
}

base::Error ApplyDefaultsWithFunc(Ref record, const FieldFilter& filter, const std::vector<int>& options) {
  Ref r = QK_TRY(recordOf(record));
  bool skipPointers = false;
  for (int o : options) skipPointers = skipPointers || o == SkipPointers;
  const auto& fields = r.GetType()->Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    // Runs before the filter is asked, so a malformed default ends the call even on a field the
    // filter would reject. The filter in turn sees only fields that have a default.
    Any def = QK_TRY(DefaultValue(f.GetType(), f.GetTag().Text()));
    if (!def.HasValue()) continue;
    if (!f.IsPublic()) return base::Errorf("unsettable field: %q", f.Name());
    Ref fv = r.Field(i);
    if (isReference(f.GetType())) {
      // Only reference fields can show that they are unset. A plain field is overwritten, since
      // its zero may be a real value.
      if (skipPointers || !fv.IsNil()) continue;
    }
    if (filter && !QK_TRY(filter(f))) continue;
    QK_RETURN_IF_ERROR(fv.Set(def.GetRef()));
  }
  return {};
}

base::Error ApplyDefaultsWithIndexes(Ref record, const std::vector<int>& indexes, const std::vector<int>& options) {
  // Duplicate positions collapse, and a position that no field has is ignored without an error.
  std::set<int> wanted(indexes.begin(), indexes.end());
  return ApplyDefaultsWithFunc(
      record, [&](const Field& f) -> base::Result<bool> { return wanted.contains(static_cast<int>(f.Index())); },
      options);
}

base::Error SetNamedValues(Ref record, const std::vector<std::string>& names, const ValueFunc& fn) {
  // Returns before the argument is examined, so even an invalid Ref succeeds when there are no
  // names.
  if (names.empty()) return {};
  Ref r = QK_TRY(recordOf(record));
  auto visible = base::reflect::VisibleFields(r.GetType());
  for (const auto& name : names) {
    // The shallowest field of that name; two at that depth are ambiguous.
    const base::reflect::VisibleField* found = nullptr;
    bool ambiguous = false;
    for (const auto& vf : visible) {
      if (vf.field->Name() != name) continue;
      if (!found || vf.path.size() < found->path.size()) {
        // A shallower match also clears the ambiguity found deeper down: path lengths 2, 2, 1 end
        // with the last field and no conflict.
        found = &vf;
        ambiguous = false;
      } else if (vf.path.size() == found->path.size()) {
        ambiguous = true;
      }
    }
    if (!found || ambiguous) return base::Errorf("unknown field: %s", name);
    if (!found->field->IsPublic()) return base::Errorf("unsettable field: %q", name);
    // With false, an empty embedded pointer on the path is not filled; the result is an invalid
    // Ref, caught below.
    Ref fv = base::reflect::FieldByPath(r, found->path, false);
    if (!fv.IsValid()) return base::Errorf("field %q lies in an empty embedded record", name);
    // The callback gets a Ref to the live field, so it can derive the new value from the current
    // one.
    auto v = fn(fv, *found->field);
    if (!v) return base::Errorf("value for %q: %w", name, v.error());
    if (!v->HasValue()) continue;
    QK_RETURN_IF_ERROR(fv.Set(v->GetRef()));
  }
  return {};
}

}  // namespace common::structure
