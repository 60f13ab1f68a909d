#include "specification/view.h"

#include "base/json/json.h"
#include "common/specification/runtime/core/line_logger.h"

namespace specification::detail {

namespace {

// The record held behind an interface pointer (invalid when none is).
base::reflect::Ref held(base::reflect::Ref record) {
  if (!record.IsValid() || record.IsNil()) return {};
  return record.Elem();
}

base::Error noRecord() { return base::New("scoped view: no record"); }

}  // namespace

std::string elementTypeName(const rt::Element& e) {
  base::reflect::Ref ref = e.Ref();
  if (ref.IsValid() && ref.GetKind() == base::reflect::Kind::kInterface && !ref.IsNil()) {
    if (const base::reflect::Type* t = ref.Elem().GetType()) return "*" + t->name;
  }
  return e.TypeName();
}

base::Result<std::string> marshalJSON(base::reflect::Ref record) { return base::json::Marshal(record); }

base::Error unmarshalJSON(base::reflect::Ref record, std::string_view data) {
  base::reflect::Ref target = held(record);
  if (!target.IsValid()) return noRecord();
  return base::json::Unmarshal(data, target);
}

base::Error marshalXML(base::reflect::Ref record, base::xml::Encoder& e) {
  base::reflect::Ref target = held(record);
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
  if (scope == nullptr || !scope->scope || !scope->scope->Annotations()) {
    return {nullptr, rt::ErrScopeMissingAnnotations};
  }
  auto [annotator, err] = scope->scope->Annotations()->Get(key);
  return {std::move(annotator), std::move(err)};
}

rt::annotation::AnnotatorPtr listAnnotator(const apiScope& scope, std::string_view viewType, std::string_view key) {
  const rt::annotation::AnnotatorPtr& own = scope.scope->Annotations();
  if (!own) return nullptr;
  auto [found, err] = own->Get(key);
  if (err) {
    rt::Printf(scope.scope->Logger(), "%s: %s", viewType, err.Message());
    return own;
  }
  return found;
}

Got<rt::ScopedIteratorPtr> scopedList(std::string_view viewType, const apiScope& scope, Got<Collection> got,
                                      std::string_view key, rt::IndirectValue item) {
  rt::Scope& s = *scope.scope;
  Collection list = got.value ? *got.value : nullptr;
  if (list) s.DeferClose(list);
  rt::annotation::AnnotatorPtr annotator = listAnnotator(scope, viewType, key);
  if (!list) return {std::nullopt, std::move(got.err)};
  return {rt::NewScopedIterator(s.Context(), s.Logger(), std::move(annotator), list, std::move(item)),
          std::move(got.err)};
}

Got<rt::ScopedIteratorPtr> listView(const rtlink::Linkable& parent, std::string_view viewType, const apiScope& scope,
                                    Got<Collection> got, std::string_view key, rt::IndirectValue item, bool linked,
                                    std::string_view name, std::string_view field) {
  Got<rt::ScopedIteratorPtr> out = scopedList(viewType, scope, std::move(got), key, std::move(item));
  if (out.value && linked) rtlink::SetLinkFrom(**out.value, parent, name, field);
  return out;
}

base::Error mustImplement(std::string_view iface, const rt::Element& item) {
  return rt::NewHTTPError(501, base::New(base::Sprintf("must implement %s: %s", iface, elementTypeName(item))));
}

base::Error unknownField(std::string_view word) {
  return rt::NewHTTPError(404, base::New(base::Sprintf("unknown field: %q", word)));
}

}  // namespace specification::detail
