// How the in-memory records' Set stores its arguments: a given optional
// argument replaces its field and counts even when equal, an absent one
// changes nothing (Set never clears); a required value replaces its field
// only when it differs; a given required list replaces it, also when empty.
// Records and lists of records are kept as given, not copied: the record then
// shares them with the caller.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/time.h"
#include "specification/record.h"

namespace specification::inmemory {

template <class T>
bool SetOptional(std::optional<T>& field, std::optional<T> v) {
  if (!v) return false;
  field = std::move(v);
  return true;
}

template <class T>
bool SetOptional(std::shared_ptr<T>& field, std::shared_ptr<T> v) {
  if (!v) return false;
  field = std::move(v);
  return true;
}

template <class T>
bool SetRequired(T& field, const T& v) {
  if (field == v) return false;
  field = v;
  return true;
}

// Times are the same only in every part: the instant and the zone.
inline bool SetRequired(base::Time& field, const base::Time& v) {
  if (field.Equal(v) && field.Location() == v.Location()) return false;
  field = v;
  return true;
}

template <class T>
bool SetRequiredList(RequiredList<T>& field, std::optional<std::vector<T>> v) {
  if (!v) return false;
  field.items = std::move(*v);
  field.set = true;
  return true;
}

}  // namespace specification::inmemory
