// What the generated wire records share: their collections, the dynamic
// defaults of their getters and expansion, the deep copies of hook values,
// required lists and kind views.
//
// A wire record is held nullable field by field; its getters answer the
// defaults of the field table and its ExpandDefaults_ stores them. Lists are
// handed out as collections that read the record's own list, and a union's
// kind as a kind view of the record. Both keep what they read alive: a record
// held by a std::shared_ptr is shared with them; any other record (on the
// stack, a member) is copied when they are made, so they read what it held
// then and never dangle. A const record hands out read-only kind views; only
// a non-const record held by a std::shared_ptr hands out one that changes it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/direct.h"
#include "base/json/json.h"
#include "base/reflect/reflect.h"
#include "base/xml/xml.h"
#include "common/plist/hooks.h"
#include "common/specification/runtime/core/dynamic_default.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/hooks.h"
#include "specification/interfaces.h"

namespace specification {

// "missing defaults: %q" filled with the hooks' names: what ValidDefaults
// gives for hooks not installed, and what an expansion gives when it needs
// one that is not.
base::Error MissingDefaults(const std::vector<std::string>& names);

// What changing a record through a read-only kind view gives (a view made
// by a const record, or by one that no std::shared_ptr holds).
extern const base::Error ErrReadOnlyView;

// The record itself, read-only, as a shared pointer that keeps it alive:
// shared with its owner when a std::shared_ptr holds it, else a copy of it
// made now (a later change to the record does not show through the copy).
template <class R>
std::shared_ptr<const R> SharedRecord(const R& record) {
  if (std::shared_ptr<const R> self = record.weak_from_this().lock()) return self;
  return std::make_shared<const R>(record);
}

// The record itself, to be changed through what is made from it: only when a
// std::shared_ptr holds it (nullptr otherwise: a copy would not take the
// changes to the record).
template <class R>
std::shared_ptr<R> WritableRecord(R& record) {
  return record.weak_from_this().lock();
}

// A closable collection that reads list, a member of record, in place (while
// a std::shared_ptr holds the record; else a copy of the list made now).
template <class R, class T>
Got<Collection> CollectionOf(const R& record, const std::vector<T>& list) {
  std::shared_ptr<const std::vector<T>> items;
  if (std::shared_ptr<const R> self = record.weak_from_this().lock()) {
    items = std::shared_ptr<const std::vector<T>>(std::move(self), &list);
  } else {
    items = std::make_shared<const std::vector<T>>(list);
  }
  auto it = common::specification::runtime::NewSliceIterator(items);
  if (!it) return {std::nullopt, it.error()};
  return {Collection(std::move(*it)), {}};
}

// An optional list: no collection and no error when unset.
template <class R, class T>
Got<Collection> CollectionOf(const R& record, const std::optional<std::vector<T>>& list) {
  if (!list) return {};
  return CollectionOf(record, *list);
}

// A closable collection that keeps list, a default made for this reader.
template <class T>
Got<Collection> CollectionOver(std::vector<T> list) {
  auto it = common::specification::runtime::NewSliceIterator(std::move(list));
  if (!it) return {std::nullopt, it.error()};
  return {Collection(std::move(*it)), {}};
}

// The getter of an unset list whose default is dynamic: writes the debug
// entry "temporary dynamic default" ("struct" record, "field" field), then
// gives the hook's collection and error unchanged, or, with no hook, no
// collection and the dynamic-default sentinel.
Got<Collection> DynamicCollection(const base::Context& ctx, std::string_view record, std::string_view field,
                                  const DefaultFunc<Collection>& hook);

// Writes the debug entry "nil unique identifier" ("struct" record, "field"
// key) to the default logger.
void LogNilUniqueIdentifier(std::string_view record, std::string_view key);

// The key and value of UniqueIdentifierValue for an optional key: an unset
// key is logged (LogNilUniqueIdentifier) and gives the empty text.
template <class T>
std::pair<std::string, std::string> KeyOf(std::string_view record, std::string_view key, const std::optional<T>& v) {
  if (v) return {std::string(key), std::string(*v)};
  LogNilUniqueIdentifier(record, key);
  return {std::string(key), std::string()};
}

// Closes a collection that a hook gave for a copy; a failure is logged at
// error level as "defer close: " and the hook's name, with "error", and
// changes nothing else.
void CloseHookCollection(const base::Context& ctx, std::string_view name, const Collection& collection);

// Expansion of an unset plain field with a dynamic default: the hook's value
// (a hook that gives none leaves the field unset); the hook's error ends the
// expansion with the field unset. A hook that is not installed fails with
// MissingDefaults naming it.
template <class T>
base::Error ExpandFromHook(const base::Context& ctx, std::string_view name, const DefaultFunc<T>& hook,
                           std::optional<T>& field) {
  if (field) return {};
  if (!hook) return MissingDefaults({std::string(name)});
  Got<T> got = hook(ctx);
  if (got.err) return got.err;
  if (got.value) field = std::move(*got.value);
  return {};
}

// Expansion of an unset record or list of records with a dynamic default: the
// hook's record or collection, encoded as JSON and decoded into the field, so
// that the field shares nothing with it. A value that encodes as null leaves
// the field unset; the hook's error, or the copy's, ends the expansion. A
// collection the hook gave is closed on every way out (CloseHookCollection).
template <class V, class F>
base::Error ExpandCopyOfHook(const base::Context& ctx, std::string_view name, const DefaultFunc<V>& hook, F& field) {
  if (field) return {};
  if (!hook) return MissingDefaults({std::string(name)});
  Got<V> got = hook(ctx);
  V value = got.value ? std::move(*got.value) : V();
  base::Error err = got.err;
  if (!err) err = base::json::Convert(base::reflect::Ref::Of(value), base::reflect::Ref::Of(field));
  if constexpr (std::is_same_v<V, Collection>) CloseHookCollection(ctx, name, value);
  return err;
}

// Expands a nested record when it is set.
template <class P>
base::Error ExpandNested(const base::Context& ctx, const P& record) {
  if (!record) return {};
  return record->ExpandDefaults_(ctx);
}

// Expands every present item of a list of records, in order; the first
// error ends it.
template <class P>
base::Error ExpandEach(const base::Context& ctx, const std::optional<std::vector<P>>& list) {
  if (!list) return {};
  for (const P& item : *list) {
    if (item) QK_RETURN_IF_ERROR(item->ExpandDefaults_(ctx));
  }
  return {};
}

// A list that the schema requires: always written, JSON null when it was
// never set and [] when it is empty; a property list always writes its key
// (an empty array when unset); XML writes one element per item and nothing
// for none. Decoding any list (also an empty one) sets it.
template <class T>
struct RequiredList {
  std::vector<T> items;
  bool set = false;

  // Never set (decoded from null, or never decoded) and holding nothing.
  bool IsNil() const { return !set && items.empty(); }

  base::Result<std::string> MarshalJSON() const {
    if (IsNil()) return std::string("null");
    return base::json::Marshal(items);
  }
  // The same text, written straight into the encoder's output: a view's
  // list of rows is most of its text.
  base::Result<bool> AppendJSON(std::string& out) const {
    if (IsNil()) {
      out += "null";
      return true;
    }
    QK_RETURN_IF_ERROR(base::json::AppendMarshal(out, base::reflect::Ref::Of(items)));
    return true;
  }
  base::Error UnmarshalJSON(std::string_view data) {
    items.clear();
    set = false;
    if (data == "null") return {};
    set = true;
    return base::json::Unmarshal(data, items);
  }
  base::Error UnmarshalPlist(const common::plist::DecodeFunc& decode) {
    set = true;
    return decode(base::reflect::Ref::Of(items));
  }

  friend bool operator==(const RequiredList& a, const RequiredList& b) {
    return a.items == b.items && a.IsNil() == b.IsNil();
  }

  // A named list over items (what base/reflect's QK_NAMED declares).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  friend const base::reflect::detail::NamedInfo& QkReflectNamed(const RequiredList*) {
    static const base::reflect::detail::NamedInfo info{"", offsetof(RequiredList, items),
                                                       &base::reflect::TypeOf<std::vector<T>>};
    return info;
  }
#pragma GCC diagnostic pop
  friend std::vector<T>* QkReflectNamedRepr(const RequiredList*) { return nullptr; }
};

namespace detail {

// The record half of a wire kind view: the record it views (shared with
// every other view of it and with its owner) and the codecs, which read and
// write the whole record. A view made from a const record holds it read-only:
// decoding into it, expanding or setting through it fails with
// ErrReadOnlyView (Set changes nothing). A view made from a writable record
// changes it; a view made empty (for decoding) owns the record it decodes.
template <class R>
class kindView {
 public:
  kindView() = default;
  explicit kindView(std::shared_ptr<const R> record) : record_(std::move(record)) {}
  explicit kindView(std::shared_ptr<R> record) : record_(record), writable_(std::move(record)) {}
  // Read-only without writable (else the same record, to change).
  kindView(std::shared_ptr<const R> record, std::shared_ptr<R> writable)
      : record_(std::move(record)), writable_(std::move(writable)) {}

  // The record viewed; a change to it shows through every view of it.
  const std::shared_ptr<const R>& Record() const { return record_; }
  // The same record to change; nullptr for a read-only view.
  const std::shared_ptr<R>& MutableRecord() { return writable_; }

  base::Result<std::string> MarshalJSON() const {
    if (!record_) return std::string("null");
    return base::json::Marshal(*record_);
  }
  base::Result<bool> AppendJSON(std::string& out) const {
    if (!record_) {
      out += "null";
      return true;
    }
    QK_RETURN_IF_ERROR(base::json::AppendMarshal(out, base::reflect::Ref::Of(*record_)));
    return true;
  }
  base::Error UnmarshalJSON(std::string_view data) {
    R* r = QK_TRY(own());
    return base::json::Unmarshal(data, *r);
  }
  // The record, for the property-list encoder to write in the view's place.
  // Reflection has no const (a Ref of a const value reads it through a plain
  // pointer, as every encoder does); the encoder only reads this one.
  base::Result<base::reflect::Any> MarshalPlist() const {
    return base::reflect::Any(std::const_pointer_cast<R>(record_));
  }
  base::Error UnmarshalPlist(const common::plist::DecodeFunc& decode) {
    R* r = QK_TRY(own());
    return decode(base::reflect::Ref::Of(*r));
  }
  base::Error MarshalXML(base::xml::Encoder& e, const base::xml::StartElement& start) const {
    if (!record_) return {};
    return e.EncodeElement(base::reflect::Ref::Of(*record_), start);
  }
  base::Error UnmarshalXML(base::xml::Decoder& d, const base::xml::StartElement& start) {
    R* r = QK_TRY(own());
    return d.DecodeElement(base::reflect::Ref::Of(*r), start);
  }

 protected:
  // The record to decode into: the writable one, a new one for an empty
  // view, ErrReadOnlyView for a read-only view.
  base::Result<R*> own() {
    if (!record_) {
      writable_ = std::make_shared<R>();
      record_ = writable_;
    }
    if (!writable_) return std::unexpected(ErrReadOnlyView);
    return writable_.get();
  }

  std::shared_ptr<const R> record_;
  std::shared_ptr<R> writable_;  // record_ when the view may change it
};

}  // namespace detail

}  // namespace specification
