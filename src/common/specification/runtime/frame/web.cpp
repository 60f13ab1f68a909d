/*
 * Carries a web request through an area's operation, from the cross-site check to the answer and
 * the work left for after the scope. An API handler reads its input, answers inside the scope and
 * ends with FinishAPI outside it. An HTML handler uses one HTMLCall, whose Body, Present and
 * Finish run in that order and share the four times and the after function. Errors met on the way
 * are logged, answered or put into the response, depending on the step.
 */
#include "common/specification/runtime/frame/web.h"

#include "base/budget.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/web/api.h"
#include "common/specification/runtime/web/refine.h"
#include "common/webform/extras.h"
#include "common/webform/form.h"
#include "common/webform/namepath.h"

namespace common::specification::runtime::frame {

base::Context CallContext(const http::Request& r) { return web::WithRefinements(r.Context()); }

bool CrossSite(const http::Request& r) {
  // Sec-Fetch-Site decides alone when present, and Origin is then not looked at. For example,
  // "same-site" is refused even if Origin matches the host.
  if (r.header.Has("Sec-Fetch-Site")) {
    std::string site = r.header.Get("Sec-Fetch-Site");
    return site != "same-origin" && site != "none";
  }
  // An exact text comparison, port included, so an http origin is refused even when it names the
  // same host.
  if (r.header.Has("Origin")) return r.header.Get("Origin") != "https://" + r.host;
  return false;
}

bool RefuseCrossSite(http::ResponseWriter& w, const http::Request& r) {
  bool refused = CrossSite(r);
  if (refused) http::Error(w, "cross-origin request refused", http::kStatusForbidden);
  return refused;
}

base::Error RefuseCrossSitePost(const http::Request& r) {
  if (r.method != "POST" || !CrossSite(r)) return {};
  return NewHTTPError(http::kStatusForbidden, base::New("cross-origin request refused"));
}

bool ReadInput(const web::WebInterface& table, http::ResponseWriter& w, http::Request& r, const LineLoggerPtr& logger,
               base::reflect::Ref input, const std::function<base::Error()>& derive) {
  base::Error err = table.Unmarshal(r, input);
  // derive works on decoded input, so it is skipped when decoding failed.
  if (!err && derive) err = derive();
  if (!err) return true;
  Printf(logger, "%s", err.Message());
  // A body whose values outgrow the request's budget is too large, not
  // malformed.
  if (base::As<base::DocumentTooLargeError>(err) != nullptr) {
    http::Error(w, "document too large", http::kStatusRequestEntityTooLarge);
    return false;
  }
  http::Error(w, "Bad Request", http::kStatusBadRequest);
  return false;
}

base::Error Answer(const web::WebInterface& table, http::ResponseWriter& w, http::Request& r,
                   const base::Error& operationError, base::reflect::Ref output, web::AfterFunc& after) {
  // Either branch writes the response, so a failed operation is still answered here, and the
  // returned error is the encoder's, not the operation's.
  web::AfterResult res = operationError ? table.Marshal(w, r, operationError) : table.Marshal(w, r, output);
  after = std::move(res.after);
  return res.err;
}

base::Error ReadDocument(Reading got, std::optional<std::vector<uint8_t>>& document) {
  // An operation error wins even when a stream came with it. With neither, the empty error is
  // returned and document stays unset, meaning absent.
  if (got.err || !got.stream) return std::move(got.err);
  base::Result<std::string> bytes = base::io::ReadAll(*got.stream);
  if (!bytes) return bytes.error();
  // Set even for zero bytes, so an empty document stays distinct from an absent one.
  document.emplace(bytes->begin(), bytes->end());
  return {};
}

void FinishAPI(const LineLoggerPtr& logger, const base::Error& err, const web::AfterFunc& after) {
  if (err) Printf(logger, "%s", err.Message());
  // The after function runs whether or not err is set; a failed apply does not cancel it.
  if (!after) return;
  if (base::Error afterErr = after()) Printf(logger, "%s", afterErr.Message());
}

// The table, writer, request and both functions are kept as references, so they must outlive this
// object; the annotator, logger and name are held by value.
HTMLCall::HTMLCall(const web::WebInterface& table, http::ResponseWriter& w, http::Request& r,
                   const web::PresentFunc& present, const web::ParameterFunc& parameter,
                   annotation::AnnotatorPtr annotator, LineLoggerPtr logger, std::string_view name)
    : table_(table),
      w_(w),
      r_(r),
      present_(present),
      parameter_(parameter),
      annotator_(std::move(annotator)),
      logger_(std::move(logger)),
      name_(name),
      ctx_(CallContext(r)) {}

void HTMLCall::Body(web::WebResponse& response, const std::function<base::Error()>& body) {
  // Without a body both times stay unset: the profile shows no time spent.
  if (!body) return;
  times_[0] = ctx_.Clock().Now();
  // The body's error goes into the response rather than back to the caller, so Present can still
  // show it.
  response.SetError(body());
  times_[1] = ctx_.Clock().Now();
}

base::Error HTMLCall::Present(const base::Context& ctx, web::WebResponse& response) {
  // Any failing step up to the refinement returns before the presenter runs, leaving after_ empty
  // and the last two times unset.
  QK_RETURN_IF_ERROR(response.SetAnnotations(annotator_));
  QK_RETURN_IF_ERROR(response.SetLinkRoot(table_.RootLink()));
  response.SetFormFor(table_.FormForHandler(r_, parameter_, annotator_, logger_));
  QK_RETURN_IF_ERROR(table_.RefineResponse(ctx, &r_, name_, parameter_, response));
  times_[2] = ctx_.Clock().Now();
  web::AfterResult res = present_ ? present_(w_, r_, name_, response) : web::AfterResult{};
  times_[3] = ctx_.Clock().Now();
  // Kept even when the presenter failed, because Finish hands it to ReportApplyError as well.
  after_ = std::move(res.after);
  return res.err;
}

void HTMLCall::Finish(const base::Error& err, Profile profile) {
  if (err) {
    table_.ReportApplyError(w_, r_, logger_, name_, err, after_);
    if (profile == Profile::kAfterSuccess) return;
  } else {
    table_.PerformAfterScope(w_, r_, logger_, name_, after_);
  }
  // Times 0 and 1 enclose the body, 2 and 3 the presenter; a step that was skipped passes its
  // times on unset.
  table_.RouteProfile(r_, name_, times_[0], times_[1], times_[2], times_[3]);
}

bool RequirePost(const http::Request& r, web::WebResponse& response) {
  if (r.method == "POST") return true;
  (void)response.SetResponse({}, NewHTTPError(http::kStatusMethodNotAllowed));
  return false;
}

base::Error ShowForm(const web::WebInterface& table, const base::Context& ctx, web::WebResponse& response,
                     base::reflect::Ref input, common::webform::Extras& extras,
                     const annotation::AnnotatorPtr& annotator, const FormShape& shape, bool emptySecureFields) {
  // The extras are filled in before EncodeForm receives them; what they held from decoding
  // otherwise stays as it was.
  extras.EmptySecureFields = emptySecureFields;
  extras.ID = common::webform::ToFormID(shape.id);
  extras.Intent = shape.intent;
  web::FormResult form = table.EncodeForm(ctx, input, extras, annotator, shape.cancel, "", shape.linkable);
  // The form and its encoding error go in together, and the result is whatever SetForm makes of
  // them.
  return response.SetForm(std::move(form.form), std::move(form.err));
}

bool FormChanged(const common::webform::Extras& extras) {
  return extras.AlternativeOptional || !extras.AddedOptional.empty() || !extras.RemovedOptional.empty() ||
         !extras.InvalidOptional.empty();
}

base::Error Respond(web::WebResponse& response, const http::Request& r, const web::ParameterFunc& parameter,
                    std::string route, Element result, base::Error err) {
  // If SetResponse gives an error, the called route is not set and no link parameters are
  // resolved.
  QK_RETURN_IF_ERROR(response.SetResponse(std::move(result), std::move(err)));
  response.SetCalled(std::move(route));
  return response.DistilResponse(r, parameter);
}

}  // namespace common::specification::runtime::frame
