// The JSON field list of a record type, shared by the encoder and decoder.
#pragma once

#include <string>
#include <vector>

#include "base/reflect/reflect.h"

namespace base::json::detail {

struct JSONField {
  std::string name;         // the member name
  std::string folded;       // name with ASCII letters lowered
  std::string quoted;       // "name": as written, escaped
  std::vector<size_t> path; // field positions from the record inwards
  const reflect::Type* type;
  const reflect::Field* field;  // the last of path (the field's own declaration)
  bool ascii = true;         // name holds ASCII only
  bool tagged = false;
  bool omit_empty = false;
};

struct RecordFields {
  std::vector<JSONField> fields;  // in declaration order
  // Position of the field whose name matches key exactly, else under Unicode
  // case folding (base::EqualFold); -1 when none does.
  int Find(std::string_view key) const;
};

// Built once per record type and kept for the process.
const RecordFields& FieldsOf(const reflect::Type* record);

// The field f of record v (a record of the type f was listed for), or an
// invalid ref when an embedded pointer on its way is nil.
inline reflect::Ref FieldOf(reflect::Ref v, const JSONField& f) {
  if (f.path.size() == 1) return reflect::Ref(f.type, f.field->Ptr(v.Ptr()));
  for (size_t k = 0; k < f.path.size(); ++k) {
    if (k > 0 && v.GetKind() == reflect::Kind::kPointer) {
      if (v.IsNil()) return {};
      v = v.Elem();
    }
    v = v.Field(f.path[k]);
  }
  return v;
}

// reflect::IsEmptyValue of a valid v, with the test of an optional value, a
// pointer, an interface or an any-value (most of a record's fields) made
// here rather than through two calls.
inline bool IsEmptyField(reflect::Ref v) {
  const reflect::Type* t = v.GetType();
  switch (t->kind) {
    case reflect::Kind::kOptional:
    case reflect::Kind::kPointer:
    case reflect::Kind::kInterface:
    case reflect::Kind::kAny: return t->has != nullptr && !t->has(v.Ptr());
    default: return reflect::IsEmptyValue(v);
  }
}

// Appends s as a JSON string literal: escapes <, >, &, U+2028, U+2029 and
// control characters; writes invalid UTF-8 as \ufffd.
void AppendQuoted(std::string& out, std::string_view s);

// Removes insignificant white space from valid JSON and escapes its strings
// as the encoder does.
std::string Compact(std::string_view in);

}  // namespace base::json::detail
