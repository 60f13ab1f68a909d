// The route table of a model web interface.
//
// A generated constructor appends one route per model operation; during
// start-up the service hub and the browser interface add methods, refine
// handlers, set the base pattern and coalesce routes; then the table is
// mounted and only read. The table takes no lock: it is edited on the thread
// that builds the service hub, before any request arrives.
//
//   WebInterface table(annotator);
//   table.AppendRoute({route1, route2});
//   table.AppendMethod("POST");
//   table.RefineHandler(HandlerType::kAll, runOnLoop);   // applied last, runs first
//
// API handlers read their input with Unmarshal and answer with Marshal
// (api.h), which choose the body format from "Content-Type" and "Accept".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http/http.h"
#include "base/reflect/method.h"
#include "base/reflect/reflect.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/link/linker.h"
#include "common/specification/runtime/web/api.h"
#include "common/specification/runtime/web/refine.h"
#include "common/specification/runtime/web/response.h"
#include "common/specification/runtime/web/route.h"
#include "common/specification/runtime/web/router.h"

namespace common::webform {
class Decoder;
class Encoder;
class Extras;
class FileReaderWriter;
}  // namespace common::webform

namespace common::specification::runtime::web {

class LinkOnto;
struct ALink;
class WebInterface;

// The largest file that a form of a table carries inline: 10 MiB.
inline constexpr int64_t kMaxInlineFileBytes = 10485760;

// A replacement result writer and body reader (see api.h).
using MarshalFunc = std::function<AfterResult(http::ResponseWriter& w, http::Request& r, const Payload& value)>;
using UnmarshalFunc = std::function<base::Error(http::Request& r, base::reflect::Ref record)>;

class WebInterface : public Router, public ReplaceableRoutes {
 public:
  // NewWebInterface: no routes, no base pattern, the annotator (may be null).
  explicit WebInterface(annotation::AnnotatorPtr annotator = nullptr);

  // Adds the route as AppendRoute does. Generated tables fill their defaults
  // first (methods, read-only HTML handler).
  base::Error AddRoute(web::Route route) override;

  // Appends the routes in order, their patterns prepared. Names are not
  // checked for duplicates.
  void AppendRoute(std::vector<web::Route> routes);
  void AppendRoute(web::Route route);
  // Removes the one route of that name; fails with "unable to remove unknown
  // route %q" unless exactly one has it.
  base::Error RemoveRoute(std::string_view name);
  // Replaces the route of the same name with route, which moves to the end
  // of the table. Fails with "nil methods for replacement route %q" when
  // route has no method list, or as RemoveRoute does.
  base::Error ReplaceRoute(web::Route route) override;
  // Adds method to every route that lacks it; those routes move to the end.
  base::Error AppendMethod(std::string_view method);
  // Gives the first route of that name new patterns; fails with "unable to
  // replace patterns for unknown route %q".
  base::Error ReplaceRoutePatterns(std::string_view name, std::vector<std::string> patterns);
  // Asks fn for every pattern of every route and replaces the routes whose
  // patterns change. An error of fn leaves the table unchanged.
  using PatternFunc = std::function<base::Result<std::string>(const web::Route& route, std::string_view pattern)>;
  base::Error ReplacePatterns(const PatternFunc& fn);

  // Wraps both handlers of every route with the refinement, in place. The
  // refinement applied last runs first. A handler a route lacks stays absent.
  void RefineHandler(HandlerType type, CommonHandlerFunc refinement) override;
  // The same for the first route of that name (which moves to the end of the
  // table); fails with "unable to refine handler for unknown route %q".
  base::Error RefineRouteHandler(std::string_view name, HandlerType type, CommonHandlerFunc refinement) override;

  // Copies: changing one changes nothing in the table.
  base::Error Routes(const RouteVisitor& visit) const override;
  std::optional<web::Route> Route(std::string_view name) const override;
  // The first route that lists exactly that pattern.
  std::optional<web::Route> Pattern(std::string_view pattern) const;
  // The table's annotator, or the null annotator when it has none.
  annotation::AnnotatorPtr Annotator() const;

  // The form encoder of action routes: field tag "webform", optional parts
  // enabled, files carried inside the form values (FormFiles).
  const common::webform::Encoder& FormEncoder() const { return *formEncoder; }
  // The one file store of the table's form encoder and decoder: files of up
  // to kMaxInlineFileBytes travel inside the form value.
  const std::shared_ptr<common::webform::FileReaderWriter>& FormFiles() const { return formFiles; }

  // Sets the path prefix of every link; a base that ends with "/" fails with
  // "base must not end with `/`: %q" and the old base stays.
  base::Error SetBase(std::string base) override;
  const std::string& BasePattern() const { return basePattern; }
  // The functions offered to page templates: "alink", "link", "canonical",
  // "onto", "refocus", "navlinks" and "dump" (links.cpp).
  TemplateFuncMap TemplateFuncs() const override;

  // ---- HTML responses (refine.cpp, form.cpp, links.cpp, dump.cpp) ----

  // The route name of the root of every page's link hierarchy.
  const std::string& RootLink() const { return rootLinkName; }
  void SetRootLink(std::string name) { rootLinkName = std::move(name); }
  // Registers the redirection after a successful call of the route name
  // when the operation names none. Fails with "duplicate redirection of %q,
  // previously: %v", "unknown route %q" or "unknown redirection route %q".
  base::Error RedirectNext(const std::string& name, const Redirection& redirection);
  // Completes a response before it is presented: return-onto link, next
  // redirection, the route's annotator, the form's action and its input
  // error marks.
  base::Error RefineResponse(const base::Context& ctx, http::Request* r, std::string_view name,
                             const ParameterFunc& parameter, WebResponse& response) const;
  // Runs the presenter's after function; a failure is logged and answered
  // with its status, else 500.
  void PerformAfterScope(http::ResponseWriter& w, http::Request& r, const LineLoggerPtr& logger,
                         std::string_view name, const AfterFunc& after) const;
  // Reports a failed call: logged, a pending after function dropped (and
  // logged), answered with the error's status, else 500.
  void ReportApplyError(http::ResponseWriter& w, http::Request& r, const LineLoggerPtr& logger,
                        std::string_view name, const base::Error& err, const AfterFunc& after) const;
  // "[ERROR] %s: %s" on logger.
  void LogInternalError(const LineLoggerPtr& logger, http::ResponseWriter& w, http::Request& r,
                        std::string_view name, const base::Error& err) const;
  // "profile[%s] response: %s, presentation: %s" on the standard log.
  void RouteProfile(http::Request& r, std::string_view name, base::Time t0, base::Time t1, base::Time t2,
                    base::Time t3) const;
  // A required parameter: "parameter %q is empty" when absent.
  base::Result<std::string> ParameterString(const ParameterFunc& parameter, const http::Request& r,
                                            std::string_view name) const;
  // A required integer parameter: "parameter %q must be an integer: %w".
  base::Result<int64_t> ParameterInt(const ParameterFunc& parameter, const http::Request& r,
                                     std::string_view name) const;
  // Result values as link parameter texts.
  base::Result<std::string> ResponseString(std::string s) const { return s; }
  base::Result<std::string> ResponseBool(bool b) const { return std::string(b ? "true" : "false"); }
  // A collection has no parameter text: always fails.
  base::Result<std::string> ResponseIterator(const Element& iterator) const;
  // The tag defaults of the record's unset fields at the top-level positions.
  base::Error ApplyDefaultsWithIndexes(base::reflect::Ref record, const std::vector<int>& indexes) const;

  // The submitted form decoded into record, with the submission's extras.
  struct DecodedForm {
    std::shared_ptr<common::webform::Extras> extras;
    base::Error err;
  };
  DecodedForm DecodeForm(http::Request& r, base::reflect::Ref record) const;
  // The form of record, its texts from the annotator's codex when it has
  // one, with a "Cancel" link to the cancel route and an "Expand" button to
  // the alternative route (each when named), linked with linkable's values.
  FormResult EncodeForm(const base::Context& ctx, base::reflect::Ref record, common::webform::Extras& extras,
                        const annotation::AnnotatorPtr& annotator, std::string_view cancel,
                        std::string_view alternative, const link::LinkableParameters* linkable) const;
  // Resets the fields of record named by their form names; each must be
  // tagged removable:"true".
  base::Error ZeroRemovedFields(base::reflect::Ref record, const std::vector<std::string>& names) const;
  // The form of the named route as its own page would show it, its action
  // the route's link.
  FormResult FormFor(http::Request& r, std::string_view name, const LinkableParametersList& linkables,
                     const ParameterFunc& parameter, const annotation::AnnotatorPtr& annotator,
                     const LineLoggerPtr& logger) const;
  FormForFunc FormForHandler(http::Request& r, const ParameterFunc& parameter,
                             const annotation::AnnotatorPtr& annotator, const LineLoggerPtr& logger) const;

  // Links. A target is a text (a route name, or a path beginning with "/")
  // or a linkable; further linkables add their identifiers and link values.
  base::Result<std::string> Link(const Element& target, const LinkableParametersList& further = {}) const;
  base::Result<std::string> Canonical(const Element& target, const LinkableParametersList& further = {}) const;
  base::Result<std::shared_ptr<web::LinkOnto>> LinkOnto(const Element& target,
                                                   const LinkableParametersList& further = {}) const;
  // The linkable that a packed return-onto value stands for, or null.
  base::Result<LinkablePtr> ontoLinkable(std::string_view value, const annotation::AnnotatorPtr& annotator) const;
  base::Result<std::shared_ptr<web::ALink>> ALink(const Element& target,
                                                  const LinkableParametersList& further = {}) const;
  // The navigation trail, neighbours that lead to the same page merged.
  base::Result<std::vector<std::shared_ptr<web::ALink>>> NavLinks(const FocusLinks& entries) const;
  // The redirection to a linkable's link, status 302.
  web::HRefFunc HRefFunc() const;
  // An HTML fragment describing value, for inspection: its type, its
  // accessors (the registered accessor methods of its class, never called,
  // then its record's public fields with their values), label, identifier,
  // links, annotations and, for a collection, the items it yields (reading
  // them consumes it).
  base::Result<annotation::HTML> Dump(const Element& value) const;

  // Fills record from the request body, by its "Content-Type". See api.h.
  base::Error Unmarshal(http::Request& r, base::reflect::Ref record) const;
  template <class T>
  base::Error Unmarshal(http::Request& r, T& record) const {
    return Unmarshal(r, base::reflect::Ref::Of(record));
  }
  // Answers a result, as JSON or (when "Accept" asks for exactly
  // "application/x-plist") an XML property list, or an error as plain text
  // with its status. See api.h.
  AfterResult Marshal(http::ResponseWriter& w, http::Request& r, const Payload& value) const;

  // The most bytes of a request body that Unmarshal reads.
  int64_t MaxBodyBytes() const { return maxBodyBytes_; }
  void SetMaxBodyBytes(int64_t n) { maxBodyBytes_ = n; }
  // The most records (objects, dictionaries, list items) a body that
  // Unmarshal reads may hold.
  uint64_t MaxBodyRecords() const { return maxBodyRecords_; }
  void SetMaxBodyRecords(uint64_t n) { maxBodyRecords_ = n; }
  // Replacements for the body reader and result writer; the daemon's tables
  // set neither.
  void SetUnmarshal(UnmarshalFunc f) { unmarshal_ = std::move(f); }
  void SetMarshal(MarshalFunc f) { marshal_ = std::move(f); }

 protected:
  std::vector<web::Route> routes;
  std::string basePattern;
  std::string rootLinkName;
  // The next route after a successful post, by route name.
  std::map<std::string, std::shared_ptr<const Redirection>> redirectNext;
  annotation::AnnotatorPtr annotator;
  std::shared_ptr<common::webform::FileReaderWriter> formFiles;
  std::shared_ptr<common::webform::Encoder> formEncoder;
  // The form decoder: tag "webform", optional parts, declared defaults as
  // zero values, formFiles.
  std::shared_ptr<common::webform::Decoder> formDecoder;

 private:
  // The parameters of the list, as link takes them.
  static std::vector<const link::LinkableParameters*> rawList(const LinkableParametersList& list);
  // The link of target with the role (Link, Canonical).
  base::Result<std::string> link(const Element& target, const std::vector<const link::LinkableParameters*>& further,
                                 link::Role role) const;
  // The first route named name, or null.
  const web::Route* findRoute(std::string_view name) const;

  // The route with both handlers wrapped by refinement.
  static web::Route refineRouteHandler(web::Route route, const CommonHandlerFunc& refinement);
  // Positions of the routes named name.
  std::vector<size_t> find(std::string_view name) const;

  UnmarshalFunc unmarshal_;
  MarshalFunc marshal_;
  int64_t maxBodyBytes_ = kDefaultMaxBodyBytes;
  uint64_t maxBodyRecords_ = kDefaultMaxBodyRecords;
};

std::shared_ptr<WebInterface> NewWebInterface(annotation::AnnotatorPtr annotator);

// Whether the dump lists m as an accessor: exported, no argument besides its
// receiver, and one result or two whose second is an error. The type of its
// first result when it is one, else null.
const base::reflect::Type* isAccessorMethod(const base::reflect::Method& m);

}  // namespace common::specification::runtime::web
