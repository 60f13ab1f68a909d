// The field schema of records, shared by encoding and decoding: which fields
// a record's dictionary holds, under which keys, and where each field lies.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/reflect/reflect.h"
#include "common/plist/value.h"

namespace common::plist {

// One encodable field of a record.
struct fieldInfo {
  // Field positions from the outer record down to the field: one for a field
  // of the record itself, one more per level of embedded record.
  std::vector<size_t> idx;
  // The dictionary key, and the key every record's dictionary is given (a
  // long one shares one node).
  std::string name;
  std::optional<cfKey> key;
  // Leave the field out when its value is empty.
  bool omitEmpty = false;
  // The field's own type.
  const base::reflect::Type* type = nullptr;
  // The field's declaration, when it lies in the record itself rather than
  // in an embedded one: reached without walking idx.
  const base::reflect::Field* own = nullptr;

  // The field inside record. An embedded record held by an absent reference
  // on the way is made (and stored) when create is set; otherwise the result
  // is an invalid Ref.
  base::reflect::Ref value(base::reflect::Ref record, bool create) const;
};

// A record's schema: its fields in dictionary order.
struct typeInfo {
  std::vector<fieldInfo> fields;
  // The positions in fields in the order of their keys, the order in which
  // the writers put a dictionary: a dictionary built so needs no sorting.
  std::vector<size_t> byKey;
};

// The schema of a record type, built once per process and cached. A type
// that is not a record has an empty schema.
std::shared_ptr<const typeInfo> getTypeInfo(const base::reflect::Type* type);

// The entry of one field of the record itself, from its `plist` tag:
// "key,omitempty"; an empty key (or no tag) keys the field by its name.
fieldInfo structFieldInfo(const base::reflect::Field& field);

// Adds an entry, settling key conflicts: a shallower entry of the same key
// hides the new one; otherwise the new one replaces every entry of its key
// and goes to the end.
void addFieldInfo(typeInfo& info, fieldInfo entry);

// Whether a field tagged omitempty is left out: false, zero, an empty text,
// list, array or map, an absent reference and an empty interface are empty.
// Records and times never are.
bool isEmptyValue(base::reflect::Ref v);

}  // namespace common::plist
