#include "base/json/copy.h"

#include <cmath>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/json/direct.h"
#include "base/json/fields_internal.h"
#include "base/json/json.h"
#include "base/time.h"
#include "base/utf8.h"

namespace base::json {

namespace {

using reflect::Kind;
using reflect::Ref;
using reflect::Type;

// The value through its text, as the whole copy would take it.
Error viaText(Ref dst, Ref src) {
  std::string text = QK_TRY(Marshal(src));
  return Unmarshal(text, dst);
}

// A type whose JSON form the codec does not make from its kind.
bool ownForm(const Type* t) {
  return t->hooks.marshal_json != nullptr || t->hooks.unmarshal_json != nullptr ||
         t->hooks.marshal_text != nullptr || t->hooks.unmarshal_text != nullptr || HooksOf(t) != nullptr ||
         AppendHooksOf(t) != nullptr;
}

// A type whose JSON form is the string of its own text and nothing else (an
// enumeration, as a rule).
bool ownText(const Type* t) {
  return t->hooks.marshal_text != nullptr && t->hooks.unmarshal_text != nullptr && t->hooks.marshal_json == nullptr &&
         t->hooks.unmarshal_json == nullptr && HooksOf(t) == nullptr && AppendHooksOf(t) == nullptr;
}

// Such a value through its text alone: the encoder quotes that text and the
// decoder hands the string back to the type's reader. Anything that would
// not come back as it went (an error, invalid UTF-8) takes the JSON text, so
// that the copy fails or reads as the codec would have it.
Error viaOwnText(Ref dst, Ref src) {
  const Type* t = src.GetType();
  Result<std::string> text = t->hooks.marshal_text(src.Ptr());
  if (!text || !ValidUTF8(*text)) return viaText(dst, src);
  if (t->hooks.unmarshal_text(dst.Ptr(), *text)) return viaText(dst, src);
  return {};
}

// What parsing the RFC 3339 text of tm gives, without the text: the same
// instant (to the nanosecond, without a monotonic reading) in UTC for "Z",
// else in the local zone when it had that offset then, else in a zone of
// that offset alone. An offset the text cannot write whole (seconds of a
// local mean time) is left to the text.
std::optional<Time> readBack(const Time& tm) {
  const int offset = tm.ZoneOffset();
  if (offset % 60 != 0) {
    auto read = Parse(kRFC3339, tm.Format(kRFC3339Nano));
    return read ? std::optional<Time>(*read) : std::nullopt;
  }
  Time t = Time::FromUnix(tm.Unix(), tm.Nanosecond(), UTC());
  if (offset == 0) return t;
  Time local = t.In(Local());
  return local.ZoneOffset() == offset ? local : t.In(FixedZone("", offset));
}

// depth counts as the encoder counts it, so that a value too deep for it
// fails here with its error.
Error copyValue(Ref dst, Ref src, size_t depth);

Error copyRecord(Ref dst, Ref src, size_t depth) {
  for (const detail::JSONField& f : detail::FieldsOf(src.GetType()).fields) {
    if (f.path.size() == 1) {  // a field of the record itself
      Ref from = detail::FieldOf(src, f);
      if (f.omit_empty && detail::IsEmptyField(from)) continue;
      QK_RETURN_IF_ERROR(copyValue(detail::FieldOf(dst, f), from, depth + 1));
      continue;
    }
    Ref from = src;
    Ref to = dst;
    bool absent = false;
    for (size_t k = 0; k < f.path.size(); ++k) {
      if (k > 0 && from.GetKind() == Kind::kPointer) {
        if (from.IsNil()) {
          absent = true;  // the promoted fields of an absent embedded record
          break;
        }
        from = from.Elem();
        to = to.IsNil() ? to.Emplace() : to.Elem();
      }
      from = from.Field(f.path[k]);
      to = to.Field(f.path[k]);
    }
    if (absent || (f.omit_empty && reflect::IsEmptyValue(from))) continue;
    QK_RETURN_IF_ERROR(copyValue(to, from, depth + 1));
  }
  return {};
}

Error copyMap(Ref dst, Ref src, size_t depth) {
  const Type* kt = src.GetType()->key;
  if (kt->kind != Kind::kString || ownForm(kt)) return viaText(dst, src);
  const std::vector<Ref> keys = src.MapKeys();
  // Keys that are not valid UTF-8 may meet as one.
  for (const Ref& key : keys) {
    if (!ValidUTF8(key.Str())) return viaText(dst, src);
  }
  for (const Ref& key : keys) QK_RETURN_IF_ERROR(copyValue(dst.MapInsert(key), src.MapGet(key), depth + 1));
  return {};
}

Error copyValue(Ref dst, Ref src, size_t depth) {
  if (depth > kMaxDepth) {
    return Errorf("json: unsupported value: nesting deeper than %d levels", static_cast<int>(kMaxDepth));
  }
  const Type* t = src.GetType();
  switch (t->kind) {
    case Kind::kOptional:
    case Kind::kPointer:
      // Written as null, read back as nothing.
      if (src.IsNil()) return {};
      if (ownForm(t)) break;
      return copyValue(dst.IsNil() ? dst.Emplace() : dst.Elem(), src.Elem(), depth + 1);
    case Kind::kInterface:
    case Kind::kAny:
      if (src.IsNil()) return {};
      break;
    default: break;
  }
  if (ownForm(t)) return ownText(t) ? viaOwnText(dst, src) : viaText(dst, src);
  switch (t->kind) {
    case Kind::kBool: dst.SetBool(src.Bool()); return {};
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64: dst.SetInt(src.Int()); return {};
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64: dst.SetUint(src.Uint()); return {};
    case Kind::kFloat32:
    case Kind::kFloat64:
      // The shortest digits read back at the field's width.
      if (!std::isfinite(src.Float())) return viaText(dst, src);
      dst.SetFloat(src.Float());
      return {};
    case Kind::kString:
      if (!ValidUTF8(src.Str())) return viaText(dst, src);
      dst.SetString(src.Str());
      return {};
    case Kind::kBytes: dst.SetString(src.Str()); return {};
    case Kind::kTime: {
      const Time& tm = *static_cast<const Time*>(src.Ptr());
      if (tm.Year() < 0 || tm.Year() > 9999 || !HasTextForm(tm)) return viaText(dst, src);
      auto read = readBack(tm);
      if (!read) return viaText(dst, src);
      *static_cast<Time*>(dst.Ptr()) = *read;
      return {};
    }
    case Kind::kList:
    case Kind::kArray: {
      const size_t n = src.Len();
      if (t->kind == Kind::kList) dst.Resize(n);
      for (size_t i = 0; i < n; ++i) QK_RETURN_IF_ERROR(copyValue(dst.Index(i), src.Index(i), depth + 1));
      return {};
    }
    case Kind::kMap: return copyMap(dst, src, depth);
    case Kind::kRecord: return copyRecord(dst, src, depth);
    default: break;
  }
  // Interfaces and any-values read back as their decoder makes them.
  return viaText(dst, src);
}

}  // namespace

Error Copy(reflect::Ref dst, reflect::Ref src) {
  if (!dst.IsValid() || !src.IsValid() || dst.GetType() != src.GetType()) {
    return Errorf("json: cannot copy %s into %s", src.IsValid() ? src.GetType()->name : "<nil>",
                  dst.IsValid() ? dst.GetType()->name : "<nil>");
  }
  return copyValue(dst, src, 0);
}

}  // namespace base::json
