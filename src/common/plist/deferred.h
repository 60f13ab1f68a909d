// A part of a property list kept as it was read, to be decoded later into
// whatever its reader asks for.
//
// A document whose parts belong to different readers (the state file: one
// key per component) is read once; each reader then decodes its own part
// straight into its records, with no tree of plain values built on the way:
//
//   std::map<std::string, common::plist::Deferred> parts;
//   auto [format, err] = common::plist::Unmarshal(bytes, parts);
//   Settings settings;
//   err = parts["settings"].Decode(settings);
//
// A decode into a Deferred target keeps the node at hand (of any kind, in
// any form of document) and the document it belongs to. Decode follows
// Unmarshal's rules for that document (texts of an OpenStep document
// convert as the target needs); its budgets are the whole document's and
// those its decode was given, as if the part were decoded with it. A Deferred is written (Marshal) as the plain values
// it holds. Copies share the document, which nobody changes.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/plist/hooks.h"

namespace common::plist {

class cfValue;

class Deferred {
 public:
  Deferred() = default;

  // Whether a value was kept (a missing key keeps none).
  bool HasValue() const { return node_ != nullptr; }

  // Decodes the value into target; no value leaves target as it was.
  base::Error Decode(base::reflect::Ref target) const;
  template <class T>
    requires(!std::is_const_v<T> && !std::is_same_v<T, base::reflect::Ref>)
  base::Error Decode(T& target) const {
    return Decode(base::reflect::Ref::Of(target));
  }

  // The value as plain values, as a decode into base::reflect::Any gives
  // them; an empty Any when none was kept.
  base::Result<base::reflect::Any> Value() const;

  // Written as its plain values.
  base::Result<base::reflect::Any> MarshalPlist() const { return Value(); }

 private:
  friend class Decoder;
  // The node, owned through the document it belongs to.
  std::shared_ptr<const cfValue> node_;
  // The size of that document, which bounds what a decode may produce.
  uint64_t documentSize_ = 0;
  // Read from an OpenStep document: texts convert as the target needs.
  bool lax_ = false;
  // The budget of the decode that kept it (UnmarshalOptions).
  int64_t maxBytes_ = 0;
  uint64_t maxRecords_ = 0;
};
QK_RECORD_NAMED(Deferred, "plist.Deferred")

}  // namespace common::plist
