/*
 * Does the untemplated work of the scoped views: codecs, annotation look-ups, list wrapping, error
 * values and the registration of accessors for reflection. A decoder or XML encoder gets a
 * reference to the interface pointer, steps to the record behind it through held, and hands that
 * record to the library. Lists take one path: listView calls scopedList, which has the runtime
 * wrap the collection, and then adds the link where one is wanted. The functions keep no state of
 * their own; record and scope come from the caller.
 */
#include "specification/view.h"

#include "base/json/json.h"
#include "base/reflect/method.h"
#include "common/specification/runtime/core/scoped_list.h"
#include "specification/accessor_method.h"

namespace specification::detail {

namespace {

// The record held behind an interface pointer (invalid when none is).
base::reflect::Ref held(base::reflect::Ref record) {
  // Elem steps through the pointer, so an unset or nil one is caught first; the invalid Ref
  // returned for it is what the codecs below test.
  if (!record.IsValid() || record.IsNil()) return {};
  return record.Elem();
}

base::Error noRecord() { return base::New("scoped view: no record"); }

}  // namespace

// The listing frame itself is the runtime's (scoped_list.h): these keep the
// views' spellings.
std::string elementTypeName(const rt::Element& e) { return rt::ElementTypeName(e); }

base::Result<std::string> marshalJSON(base::reflect::Ref record) { return base::json::Marshal(record); }

base::Error unmarshalJSON(base::reflect::Ref record, std::string_view data) {
  base::reflect::Ref target = held(record);
  if (!target.IsValid()) return noRecord();
  return base::json::Unmarshal(data, target);
}

base::Error marshalXML(base::reflect::Ref record, base::xml::Encoder& e) {
  base::reflect::Ref target = held(record);
  // Without a record nothing is written and the call succeeds, whereas decoding fails, since the
  // data would have nowhere to go.
  if (!target.IsValid()) return {};
  return e.Encode(target);
}

base::Error unmarshalXML(base::reflect::Ref record, base::xml::Decoder& d, const base::xml::StartElement& start) {
  base::reflect::Ref target = held(record);
  if (!target.IsValid()) return noRecord();
  return d.DecodeElement(target, start);
}

base::Error unmarshalPlist(base::reflect::Ref record, const common::plist::DecodeFunc& decode) {
  base::reflect::Ref target = held(record);
  if (!target.IsValid()) return noRecord();
  return decode(target);
}

rtlink::Linkable::AnnotationsResult annotations(const apiScope* scope, std::string_view key) {
  auto [annotator, err] = rt::ScopeAnnotations(scope ? scope->scope.get() : nullptr, key);
  return {std::move(annotator), std::move(err)};
}

rt::annotation::AnnotatorPtr listAnnotator(const apiScope& scope, std::string_view viewType, std::string_view key) {
  return rt::ListAnnotator(*scope.scope, viewType, key);
}

Got<rt::ScopedIteratorPtr> scopedList(std::string_view viewType, const apiScope& scope, Got<Collection> got,
                                      std::string_view key, rt::IndirectValue item) {
  Collection list = got.value ? *got.value : nullptr;
  rt::ListResult out = rt::ScopedList(viewType, *scope.scope, list, std::move(got.err), key, std::move(item));
  // A null list becomes no value at all, so a caller that finds a value can dereference it. An
  // error may still come beside a list.
  if (!out.list) return {std::nullopt, std::move(out.err)};
  return {std::move(out.list), std::move(out.err)};
}

Got<rt::ScopedIteratorPtr> listView(const rtlink::Linkable& parent, std::string_view viewType, const apiScope& scope,
                                    Got<Collection> got, std::string_view key, rt::IndirectValue item, bool linked,
                                    std::string_view name, std::string_view field) {
  Got<rt::ScopedIteratorPtr> out = scopedList(viewType, scope, std::move(got), key, std::move(item));
  if (out.value && linked) rtlink::SetLinkFrom(**out.value, parent, name, field);
  return out;
}

base::Error mustImplement(std::string_view iface, const rt::Element& item) { return rt::MustImplement(iface, item); }

base::Error notShared(std::string_view view) {
  return base::New(base::Sprintf("scoped view: %s is not held by a shared pointer", view));
}

base::Error kindMustImplement(std::string_view iface, const std::type_info& record) {
  return base::Errorf("must implement %s: %s", iface, base::reflect::DynamicTypeName(record));
}

base::Error unknownField(std::string_view word) {
  return rt::NewHTTPError(404, base::New(base::Sprintf("unknown field: %q", word)));
}

bool RegisterAccessors(const std::type_info& ti, std::span<const Accessor> accessors) {
  std::vector<base::reflect::Method> methods;
  methods.reserve(accessors.size());
  for (const Accessor& a : accessors) {
    base::reflect::Method m;
    m.name = std::string(a.name);
    m.out = {a.result(), base::reflect::ErrorType()};
    if (a.upcast) {
      // The receiver arrives as a bare void pointer to the registered class. Where the accessor
      // belongs to another class, it must be converted first, because that part can lie at a
      // different address.
      m.call = [call = a.call, upcast = a.upcast](void* receiver, std::span<const base::reflect::Ref> args) {
        return call(upcast(receiver), args);
      };
    } else {
      m.call = a.call;
    }
    methods.push_back(std::move(m));
  }
  return base::reflect::RegisterMethods(ti, std::move(methods));
}

}  // namespace specification::detail
