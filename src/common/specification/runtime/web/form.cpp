// Action forms: decoding a submitted form, encoding a parameter record as a
// route's form, and building another route's form for the current page.
#include "base/format.h"
#include "base/io/io.h"
#include "base/url/url.h"
#include "common/specification/runtime/annotation/codex.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/web/web_interface.h"
#include "common/structure/structure.h"
#include "common/webform/decoder.h"
#include "common/webform/encoder.h"
#include "common/webform/extras.h"
#include "common/webform/form.h"

namespace common::specification::runtime::web {

// Fills record from the request. The extras are handed back with an error as well as without one,
// so callers test err first.
WebInterface::DecodedForm WebInterface::DecodeForm(http::Request& r, base::reflect::Ref record) const {
  common::webform::DecodeResult d = formDecoder->DecodeRequest(r, record);
  // A form past what a form may carry is refused as too large, as the
  // server refuses a body past its cap.
  if (d.err && http::StatusForError(d.err) == http::kStatusRequestEntityTooLarge) {
    return {std::move(d.extras), NewHTTPError(http::kStatusRequestEntityTooLarge, std::move(d.err))};
  }
  return {std::move(d.extras), std::move(d.err)};
}

// Encodes the record and then adds the optional links; an empty cancel or alternative adds none.
// Any failure returns a null form with the error, never a half-built form. With cancel "items", a
// route pattern /items/{id} and a linkable identified as x1, the cancel link is /items/x1.
FormResult WebInterface::EncodeForm(const base::Context& ctx, base::reflect::Ref record,
                                    common::webform::Extras& extras, const annotation::AnnotatorPtr& annotator,
                                    std::string_view cancel, std::string_view alternative,
                                    const link::LinkableParameters* linkable) const {
  // The cast gives null for a missing annotator and for one of another kind, and the extras then
  // keep the localisation they had. It has to be set before encoding, because the encoder is given
  // these extras.
  if (auto* wf = dynamic_cast<const annotation::WebFormAnnotator*>(annotator.get())) {
    extras.SetLocalise(wf->LocaliseFunc());
  }
  auto form = formEncoder->EncodeWithContext(ctx, record, &extras);
  if (!form) return {nullptr, form.error()};

  std::vector<const link::LinkableParameters*> further;
  // The same linkable supplies parameters to both links.
  if (linkable != nullptr) further.push_back(linkable);
  if (!cancel.empty()) {
    auto href = link(Element(std::string(cancel)), further, link::Role::kRegular);
    if (!href) return {nullptr, href.error()};
    if (base::Error err = (*form)->SetCancelLink("Cancel", *href)) return {nullptr, err};
  }
  if (!alternative.empty()) {
    auto href = link(Element(std::string(alternative)), further, link::Role::kRegular);
    if (!href) return {nullptr, href.error()};
    if (base::Error err = (*form)->AddAlternative("Expand", "wf:alternative", *href,
                                                  common::webform::Intent::kTransform)) {
      return {nullptr, err};
    }
  }
  return {std::move(*form), {}};
}

// Sets the named fields to the zero value of their type. Names that match no field are no error:
// with only such names the record is left as it was.
base::Error WebInterface::ZeroRemovedFields(base::reflect::Ref record, const std::vector<std::string>& names) const {
  common::webform::FieldNames found = QK_TRY(common::webform::FieldsWithNames(record, names));
  if (found.fields.empty()) return {};
  return common::structure::SetNamedValues(
      record, found.fields,
      [](base::reflect::Ref, const base::reflect::Field& f) -> base::Result<base::reflect::Any> {
        // The tag must be exactly "true". A name alone is not enough to clear a field; the record
        // has to allow it.
        if (f.GetTag().Get("removable") != "true") {
          return std::unexpected(
              base::Errorf("unremovable field: %v lacks %q tag: %v", f.Name(), "removable", f.GetTag().Text()));
        }
        return base::reflect::Any::Zero(f.GetType());
      });
}

// Gets the form by running the named route's own handler and recording what it presents. An
// unknown route, or one without a handler, gives neither form nor error, so callers must check the
// form even when err is empty.
FormResult WebInterface::FormFor(http::Request& r, std::string_view name, const LinkableParametersList& linkables,
                                 const ParameterFunc& parameter, const annotation::AnnotatorPtr& annotator,
                                 const LineLoggerPtr& logger) const {
  const web::Route* route = findRoute(name);
  if (route == nullptr || !route->WebHandler) return {};
  WebHandlerFunc handler = route->WebHandler;

  std::vector<const link::LinkableParameters*> further = rawList(linkables);
  // The address is settled before the handler runs, so parameters that do not fit the route fail
  // without running it.
  auto href = link(Element(std::string(name)), further, link::Role::kRegular);
  if (!href) return {nullptr, href.error()};
  auto action = base::url::Parse(*href);
  if (!action) return {nullptr, action.error()};

  link::Values args = link::Arguments(further);
  // Arguments from the linkables win over the caller's parameters. If a linkable says id is x1 and
  // the request says id=query, the handler reads x1. A null parameter function reads as the empty
  // string.
  ParameterFunc withArguments = [args, parameter](const http::Request& req, std::string_view n) -> std::string {
    if (auto it = args.find(n); it != args.end()) return it->second;
    return parameter ? parameter(req, n) : std::string();
  };

  auto [ctx, cancel] = base::WithCancel(r.Context());
  // Cancels the nested context on every return path, after the handler has returned.
  struct canceller {
    base::CancelFunc& c;
    ~canceller() { c(); }
  } cancelOnReturn{cancel};

  // The named route sees a GET without submitted values, so that an action
  // route presents its form instead of acting. The copy has no Content-Type
  // either: a multipart post's copy would otherwise send the form decoder
  // after a multipart body that is no longer there.
  http::Request copy = r.WithContext(ctx);
  copy.method = "GET";
  // The caller may have parsed its post already, so emptying the body is not enough: the three
  // parsed forms are reset as well. The URL is kept, query included.
  copy.body = std::make_shared<base::io::StringReader>("");
  copy.content_length = 0;
  copy.form = base::url::Values();
  copy.post_form = base::url::Values();
  copy.multipart_form = nullptr;
  copy.header.Del("Content-Type");

  FormResult recorded;
  // Takes the place of the page's presenter: it writes nothing and returns no after function. It
  // refers to the local result, so it is valid only during the handler call below. A handler that
  // does not present leaves the result empty.
  PresentFunc present = [&recorded](http::ResponseWriter&, http::Request&, std::string_view,
                                    Presentable& response) -> AfterResult {
    recorded = {response.Form(), response.Error()};
    return {};
  };

  // The nested handler gets this writer instead of the page's own, which belongs to the outer
  // handler.
  impotentResponse w;
  handler(w, copy, name, present, withArguments, annotator, logger);
  // Replaces any action the handler left, so that the form posts to the named route and not to the
  // page showing it. An error may come without a form, hence the check.
  if (recorded.form) recorded.form->SetFormAction(*action);
  return recorded;
}

// The returned function keeps this and the request by reference, so it must not outlive either.
// The parameter function, annotator and logger are copied into it.
FormForFunc WebInterface::FormForHandler(http::Request& r, const ParameterFunc& parameter,
                                         const annotation::AnnotatorPtr& annotator,
                                         const LineLoggerPtr& logger) const {
  return [this, &r, parameter, annotator, logger](std::string_view name, const LinkableParametersList& linkables) {
    return FormFor(r, name, linkables, parameter, annotator, logger);
  };
}

}  // namespace common::specification::runtime::web
