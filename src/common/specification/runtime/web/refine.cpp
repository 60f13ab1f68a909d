// The steps around a route's HTML handler body: refinement of the response,
// the after function, failure reports and timing, and small helpers for
// handler bodies.
#include <map>

#include "base/format.h"
#include "base/log.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/web/refine.h"
#include "common/specification/runtime/web/web_interface.h"
#include "base/strconv.h"
#include "common/structure/structure.h"
#include "common/webform/form.h"

namespace common::specification::runtime::web {

// Scans in order, so the first of two routes with the same name wins. The pointer refers into
// routes and stays valid only while that container is left unchanged; null means no match.
const web::Route* WebInterface::findRoute(std::string_view name) const {
  for (const web::Route& r : routes) {
    if (r.Name == name) return &r;
  }
  return nullptr;
}

// The checks run in a fixed order: duplicate, unknown route, unknown target. A failure leaves the
// map untouched, so the first registration for a name stays in force. A target such as "/login"
// counts as a path and is not looked up, while "login" must name a route in the table.
base::Error WebInterface::RedirectNext(const std::string& name, const Redirection& redirection) {
  if (auto it = redirectNext.find(name); it != redirectNext.end()) {
    return base::Errorf("duplicate redirection of %q, previously: %v", name, it->second->String());
  }
  if (findRoute(name) == nullptr) return base::Errorf("unknown route %q", name);
  if (!redirection.Route.starts_with('/') && findRoute(redirection.Route) == nullptr) {
    return base::Errorf("unknown redirection route %q", redirection.Route);
  }
  redirectNext.emplace(name, std::make_shared<const Redirection>(redirection));
  return {};
}

// Requires a ctx prepared by WithRefinements, even when r is null, because the lookup of the next
// redirection fails without a record. An error returned midway leaves the earlier steps applied to
// the response.
base::Error WebInterface::RefineResponse(const base::Context& ctx, http::Request* r, std::string_view name,
                                         const ParameterFunc& parameter, WebResponse& response) const {
  if (r != nullptr && parameter) {
    std::string onto = parameter(*r, "_onto");
    if (!onto.empty()) {
      annotation::AnnotatorPtr a = response.StoredAnnotator();
      LinkablePtr linkable = QK_TRY(ontoLinkable(onto, a ? a : annotation::MissingAnnotator()));
      // A null linkable leaves the response as it was. One that is set here takes precedence over
      // the next route chosen below, since LinkNext looks at it first.
      if (linkable) QK_RETURN_IF_ERROR(response.SetLinkOnto(std::move(linkable)));
    }
  }

  std::shared_ptr<Redirection> next = QK_TRY(RefineLinkNext(ctx));
  std::shared_ptr<const Redirection> redirection = next;
  // The redirection registered for the route is consulted only when the operation named none for
  // this request.
  if (!redirection) {
    if (auto it = redirectNext.find(std::string(name)); it != redirectNext.end()) redirection = it->second;
  }
  if (redirection) {
    // Overwrites a next route the handler body may have set. The parameters are cleared here,
    // before LinkNext combines them with the route, so the redirection carries none of them.
    QK_RETURN_IF_ERROR(response.SetLinkNext(redirection->Route));
    if (redirection->ResetLinkParameters) response.ResetLinkParameters();
  }

  if (const annotation::AnnotatorPtr& a = response.StoredAnnotator()) {
    annotation::Annotator::GetResult got = a->Get(name);
    if (got.err) return got.err;
    if (got.annotator) response.ReplaceAnnotator(got.annotator);
  }

  FormPtr form = response.Form();
  if (!form) return {};
  // Fills in the request's own URL only where the form has no action yet, so an explicit action
  // survives.
  if (!form->Action && r != nullptr) form->Action = r->url;

  const InputError* in = base::As<InputError>(response.Error());
  if (in == nullptr || !in->HasReasons()) return {};
  std::map<std::string, InputReason, std::less<>> reasons;
  // If a field is reported twice, the later reason replaces the earlier one.
  for (const fieldReason& f : in->Reasons()) reasons.insert_or_assign(f.field, f.reason);
  // Gives each reason to the first element whose control has that field name, then removes it, so
  // a second control of the same name gets no message. An element that already has an error keeps
  // it, yet still uses up the reason. The callback answers true once no reason is left.
  form->EveryElement([&](common::webform::FormElement& e) {
    if (!e.Control) return false;
    auto it = reasons.find(e.Control->Name);
    if (it == reasons.end()) return false;
    if (e.Error.empty()) e.Error = std::string(String(it->second));
    reasons.erase(it);
    return reasons.empty();
  });
  return {};
}

// The function's error can no longer be returned to a caller, so it is logged and handed to
// SetStatusCode together with status 500.
void WebInterface::PerformAfterScope(http::ResponseWriter& w, http::Request& r, const LineLoggerPtr& logger,
                                     std::string_view name, const AfterFunc& after) const {
  if (!after) return;
  base::Error err = after();
  if (!err) return;
  LogInternalError(logger, w, r, name, err);
  SetStatusCode(w, err, http::kStatusInternalServerError);
}

// Never runs the after function: it only logs that one was dropped, so work placed there does not
// happen when the operation failed.
void WebInterface::ReportApplyError(http::ResponseWriter& w, http::Request& r, const LineLoggerPtr& logger,
                                    std::string_view name, const base::Error& err, const AfterFunc& after) const {
  LogInternalError(logger, w, r, name, err);
  if (after) LogInternalError(logger, w, r, name, base::New("[DEV] After scope function discarded after error."));
  SetStatusCode(w, err, http::kStatusInternalServerError);
}

void WebInterface::LogInternalError(const LineLoggerPtr& logger, http::ResponseWriter&, http::Request&,
                                    std::string_view name, const base::Error& err) const {
  Printf(logger, "[ERROR] %s: %s", name, err.Message());
}

// The time between t1 and t2 belongs to neither figure. With marks at 0, 5, 7 and 10 ms it logs
// 5ms for the response and 3ms for the presentation.
void WebInterface::RouteProfile(http::Request&, std::string_view name, base::Time t0, base::Time t1,
                                base::Time t2, base::Time t3) const {
  base::LogPrintf("profile[%s] response: %s, presentation: %s", name, t1.Sub(t0).String(), t3.Sub(t2).String());
}

// A missing parameter function, an absent parameter and an empty value all end in the same error,
// so callers never receive an empty string.
base::Result<std::string> WebInterface::ParameterString(const ParameterFunc& parameter, const http::Request& r,
                                                        std::string_view name) const {
  std::string v = parameter ? parameter(r, name) : std::string();
  if (v.empty()) return std::unexpected(base::Errorf("parameter %q is empty", name));
  return v;
}

// Reads base 10 only: "12" gives 12 and "1.5" is an error. An empty value already fails in
// ParameterString with its own message.
base::Result<int64_t> WebInterface::ParameterInt(const ParameterFunc& parameter, const http::Request& r,
                                                 std::string_view name) const {
  std::string v = QK_TRY(ParameterString(parameter, r, name));
  auto n = base::ParseInt(v, 10, 64);
  if (!n) return std::unexpected(base::Errorf("parameter %q must be an integer: %w", name, n.error()));
  return *n;
}

base::Result<std::string> WebInterface::ResponseIterator(const Element& iterator) const {
  return std::unexpected(base::Errorf("unsupported link parameter value of type %s", iterator.TypeName()));
}

base::Error WebInterface::ApplyDefaultsWithIndexes(base::reflect::Ref record, const std::vector<int>& indexes) const {
  return common::structure::ApplyDefaultsWithIndexes(record, indexes);
}

}  // namespace common::specification::runtime::web
