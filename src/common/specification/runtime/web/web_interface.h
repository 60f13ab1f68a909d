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
#include "base/reflect/reflect.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/web/api.h"
#include "common/specification/runtime/web/route.h"
#include "common/specification/runtime/web/router.h"

namespace common::webform {
class Encoder;
class FileReaderWriter;
}  // namespace common::webform

namespace common::specification::runtime::web {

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
  // The functions offered to page templates. Completed with the template
  // operations; until then the table offers none.
  TemplateFuncMap TemplateFuncs() const override;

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
  // The form decoder (tag "webform", optional parts, declared defaults as
  // zero values) joins these with the form-decoding package and shares
  // formFiles.

 private:
  // The route with both handlers wrapped by refinement.
  static web::Route refineRouteHandler(web::Route route, const CommonHandlerFunc& refinement);
  // Positions of the routes named name.
  std::vector<size_t> find(std::string_view name) const;

  UnmarshalFunc unmarshal_;
  MarshalFunc marshal_;
  int64_t maxBodyBytes_ = kDefaultMaxBodyBytes;
};

std::shared_ptr<WebInterface> NewWebInterface(annotation::AnnotatorPtr annotator);

}  // namespace common::specification::runtime::web
