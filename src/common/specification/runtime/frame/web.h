// The steps of a generated area's route handlers.
//
// An API handler (HandleKeepAlivePingAPI):
//
//   Input in;
//   if (!frame::ReadInput(table, w, r, logger, base::reflect::Ref::Of(in))) return;  // 400 answered
//   AfterFunc after;
//   base::Error err = api->Apply(frame::CallContext(r), table.Annotator(), logger, [&](auto&, ScopedAPI& s) {
//     Output out;
//     out.outError = s.KeepAlive.Ping();
//     return frame::Answer(table, w, r, out.outError, base::reflect::Ref::Of(out), after);
//   });
//   frame::FinishAPI(logger, err, after);
//
// An HTML handler runs its body and the presentation inside the area's
// scope through an HTMLCall (RespondImpotently, Respond).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/core/line_logger.h"
#include "common/specification/runtime/frame/stream.h"
#include "common/specification/runtime/web/response.h"
#include "common/specification/runtime/web/route.h"
#include "common/specification/runtime/web/web_interface.h"

namespace common::webform {
class Extras;
enum class Intent : int;
}  // namespace common::webform

namespace common::specification::runtime::frame {

namespace http = base::http;

// The context a request's call runs in: the request's own with a fresh
// refinements record, so that an operation may name the page to show next
// whether an HTML page or an API handler called it (an API answer ignores it).
base::Context CallContext(const http::Request& r);

// The first step of every API handler: a request a browser sends on behalf
// of another site is answered 403 "cross-origin request refused" and true
// is returned. Actions run on GET, and some need no authentication on
// loopback, so any page in a local browser could otherwise trigger them.
// A browser says where a request comes from by "Sec-Fetch-Site" (anything
// but "same-origin" and "none" is refused) or, without it, by "Origin"
// (refused unless it is "https://" and the request's host). Clients that
// are no browser send neither.
bool RefuseCrossSite(http::ResponseWriter& w, const http::Request& r);
// Whether a browser sent the request on behalf of another site (the rule
// above).
bool CrossSite(const http::Request& r);
// The first step of a read-write HTML page: a cross-site POST (the only
// method on which such a page acts) gives the HTTP error 403 "cross-origin
// request refused" and the page runs nothing. Other methods only show a
// form or refuse, so they pass: another page's form lookup copies its
// request as a GET.
base::Error RefuseCrossSitePost(const http::Request& r);

// Reads the request body into input with the table's decoder, then runs
// derive (may be empty: making the argument collections from the decoded
// lists). A failure of either is written to logger as one line and answered
// 400 "Bad Request", or 413 "document too large" when the decoded values
// outgrew the request's budget (base::DocumentTooLargeError); false then.
bool ReadInput(const web::WebInterface& table, http::ResponseWriter& w, http::Request& r, const LineLoggerPtr& logger,
               base::reflect::Ref input, const std::function<base::Error()>& derive = nullptr);

// Inside the call's scope: the operation's error when it failed, else the
// output record, written by the table's encoder (so that scoped lists are
// read while the scope is open). Keeps the encoder's after function; gives
// the encoder's error.
base::Error Answer(const web::WebInterface& table, http::ResponseWriter& w, http::Request& r,
                   const base::Error& operationError, base::reflect::Ref output, web::AfterFunc& after);

// A document an operation hands out (a stream; none: absent), read whole
// while the call's scope still holds it, so that an API answer carries its
// bytes (JSON: base64 text, property list: data). Gives the operation's
// error, else the read's.
base::Error ReadDocument(Reading got, std::optional<std::vector<uint8_t>>& document);

// After the scope: the apply's error written to logger; the after function
// (only a custom encoder gives one) run and its error written too.
void FinishAPI(const LineLoggerPtr& logger, const base::Error& err, const web::AfterFunc& after);

// Which HTML calls log their profile line.
enum class Profile {
  kAlways,        // also a call that failed in its scope
  kAfterSuccess,  // only a call whose scope ended without error
};

// One HTML call of a table.
class HTMLCall {
 public:
  HTMLCall(const web::WebInterface& table, http::ResponseWriter& w, http::Request& r, const web::PresentFunc& present,
           const web::ParameterFunc& parameter, annotation::AnnotatorPtr annotator, LineLoggerPtr logger,
           std::string_view name);

  // The call's context: the request's with a fresh refinements record.
  const base::Context& Context() const { return ctx_; }
  const annotation::AnnotatorPtr& Annotator() const { return annotator_; }
  const LineLoggerPtr& Logger() const { return logger_; }

  // Runs the handler's body (when given) with its times noted; its error is
  // added to the response's. Without a body the times stay unset.
  void Body(web::WebResponse& response, const std::function<base::Error()>& body);
  // Completes the response (annotator, root link, form function, refinement)
  // and presents it; the presenter's after function is kept for Finish.
  base::Error Present(const base::Context& ctx, web::WebResponse& response);
  // After the scope: a failed call reported (its status, else 500), else the
  // after function run; then the route's profile, as profile says.
  void Finish(const base::Error& err, Profile profile = Profile::kAlways);

 private:
  const web::WebInterface& table_;
  http::ResponseWriter& w_;
  http::Request& r_;
  const web::PresentFunc& present_;
  const web::ParameterFunc& parameter_;
  annotation::AnnotatorPtr annotator_;
  LineLoggerPtr logger_;
  std::string name_;
  base::Context ctx_;
  web::AfterFunc after_;
  base::Time times_[4];
};

// The body of an HTML handler of an operation without inputs: anything but
// POST puts the HTTP error 405 into the response and runs nothing.
bool RequirePost(const http::Request& r, web::WebResponse& response);

// How an operation's form is shown: its identifier (common::webform::ToFormID
// of id), its intent, the route its "Cancel" link leads to (none when empty)
// and the link parameters that link carries (none when null).
struct FormShape {
  std::string id;
  common::webform::Intent intent;
  std::string_view cancel;
  const link::LinkableParameters* linkable = nullptr;
};

// The form of an operation with inputs, put into the response: the
// decoded extras say whether secure fields are emptied and carry the
// shape's identifier and intent; no alternative button.
base::Error ShowForm(const web::WebInterface& table, const base::Context& ctx, web::WebResponse& response,
                     base::reflect::Ref input, common::webform::Extras& extras,
                     const annotation::AnnotatorPtr& annotator, const FormShape& shape, bool emptySecureFields);

// Whether a submitted form changed its own structure (an optional part
// added, removed, invalid or its alternative chosen): then it is shown
// again instead of being applied.
bool FormChanged(const common::webform::Extras& extras);

// The end of an HTML body: the result and error stored, the called route
// set, the request's link parameters resolved against the response.
base::Error Respond(web::WebResponse& response, const http::Request& r, const web::ParameterFunc& parameter,
                    std::string route, Element result, base::Error err);

}  // namespace common::specification::runtime::frame
