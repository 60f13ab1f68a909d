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

// Appends s as a JSON string literal: escapes <, >, &, U+2028, U+2029 and
// control characters; writes invalid UTF-8 as \ufffd.
void AppendQuoted(std::string& out, std::string_view s);

// Removes insignificant white space from valid JSON and escapes its strings
// as the encoder does.
std::string Compact(std::string_view in);

}  // namespace base::json::detail
