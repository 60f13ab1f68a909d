#include "common/specification/runtime/web/web_interface.h"

#include <algorithm>

#include "base/format.h"
#include "common/structure/structure.h"
#include "common/webform/decoder.h"
#include "common/webform/encoder.h"
#include "common/webform/file/inline.h"

namespace common::specification::runtime::web {

WebInterface::WebInterface(annotation::AnnotatorPtr annotator)
    : annotator(std::move(annotator)),
      formFiles(std::make_shared<common::webform::file::Inline>(kMaxInlineFileBytes)),
      formEncoder(std::make_shared<common::webform::Encoder>(
          common::webform::NewEncoder({common::webform::EncoderFlag::kWithOptionals}))) {
  formEncoder->SetFileReaderWriter(formFiles);
  formDecoder = std::make_shared<common::webform::Decoder>(
      common::webform::NewDecoder({common::webform::EncoderFlag::kWithOptionals}));
  formDecoder->SetZeroFunc(common::structure::DefaultValue);
  formDecoder->SetFileReaderWriter(formFiles);
}

std::shared_ptr<WebInterface> NewWebInterface(annotation::AnnotatorPtr annotator) {
  return std::make_shared<WebInterface>(std::move(annotator));
}

base::Error WebInterface::AddRoute(web::Route route) {
  AppendRoute(std::move(route));
  return {};
}

void WebInterface::AppendRoute(std::vector<web::Route> add) {
  for (web::Route& r : add) AppendRoute(std::move(r));
}

void WebInterface::AppendRoute(web::Route route) {
  route.preparePatterns();
  routes.push_back(std::move(route));
}

std::vector<size_t> WebInterface::find(std::string_view name) const {
  std::vector<size_t> at;
  for (size_t i = 0; i < routes.size(); ++i) {
    if (routes[i].Name == name) at.push_back(i);
  }
  return at;
}

base::Error WebInterface::RemoveRoute(std::string_view name) {
  std::vector<size_t> at = find(name);
  if (at.size() != 1) return base::Errorf("unable to remove unknown route %q", name);
  routes.erase(routes.begin() + static_cast<std::ptrdiff_t>(at.front()));
  return {};
}

base::Error WebInterface::ReplaceRoute(web::Route route) {
  if (!route.Methods) return base::Errorf("nil methods for replacement route %q", route.Name);
  QK_RETURN_IF_ERROR(RemoveRoute(route.Name));
  AppendRoute(std::move(route));
  return {};
}

base::Error WebInterface::AppendMethod(std::string_view method) {
  std::map<std::string, web::Route> noted;
  for (const web::Route& r : routes) {
    if (r.HasMethod(method)) continue;
    web::Route copy = r;
    if (!copy.Methods) copy.Methods.emplace();
    copy.Methods->emplace_back(method);
    noted.insert_or_assign(copy.Name, std::move(copy));
  }
  for (auto& [name, r] : noted) QK_RETURN_IF_ERROR(ReplaceRoute(std::move(r)));
  return {};
}

base::Error WebInterface::ReplaceRoutePatterns(std::string_view name, std::vector<std::string> patterns) {
  std::optional<web::Route> r = Route(name);
  if (!r) return base::Errorf("unable to replace patterns for unknown route %q", name);
  r->Patterns = std::move(patterns);
  return ReplaceRoute(std::move(*r));
}

base::Error WebInterface::ReplacePatterns(const PatternFunc& fn) {
  std::map<std::string, web::Route> noted;
  for (const web::Route& r : routes) {
    std::optional<web::Route> copy;
    for (size_t i = 0; i < r.Patterns.size(); ++i) {
      std::string pattern = QK_TRY(fn(r, r.Patterns[i]));
      if (pattern == r.Patterns[i]) continue;
      if (!copy) copy = r;
      copy->Patterns[i] = std::move(pattern);
    }
    if (copy) noted.insert_or_assign(copy->Name, std::move(*copy));
  }
  for (auto& [name, r] : noted) QK_RETURN_IF_ERROR(ReplaceRoute(std::move(r)));
  return {};
}

web::Route WebInterface::refineRouteHandler(web::Route route, const CommonHandlerFunc& refinement) {
  if (WebHandlerFunc previous = std::move(route.WebHandler)) {
    route.WebHandler = [previous = std::move(previous), refinement](
                           http::ResponseWriter& w, http::Request& r, std::string_view name,
                           const PresentFunc& present, const ParameterFunc& parameter,
                           const annotation::AnnotatorPtr& annotator, const LineLoggerPtr& logger) {
      // The refinement may keep the next handler beyond this call (to run it
      // on another thread): it holds copies of what it passes on.
      http::Handler next = [previous, name = std::string(name), present, parameter, annotator, logger](
                               http::ResponseWriter& w2, http::Request& r2) {
        previous(w2, r2, name, present, parameter, annotator, logger);
      };
      refinement(w, r, next);
    };
  }
  if (APIHandlerFunc previous = std::move(route.APIHandler)) {
    route.APIHandler = [previous = std::move(previous), refinement](http::ResponseWriter& w, http::Request& r,
                                                                    const LineLoggerPtr& logger) {
      http::Handler next = [previous, logger](http::ResponseWriter& w2, http::Request& r2) {
        previous(w2, r2, logger);
      };
      refinement(w, r, next);
    };
  }
  return route;
}

void WebInterface::RefineHandler(HandlerType, CommonHandlerFunc refinement) {
  for (web::Route& r : routes) r = refineRouteHandler(std::move(r), refinement);
}

base::Error WebInterface::RefineRouteHandler(std::string_view name, HandlerType, CommonHandlerFunc refinement) {
  std::optional<web::Route> r = Route(name);
  if (!r) return base::Errorf("unable to refine handler for unknown route %q", name);
  return ReplaceRoute(refineRouteHandler(std::move(*r), refinement));
}

base::Error WebInterface::Routes(const RouteVisitor& visit) const {
  for (const web::Route& r : routes) QK_RETURN_IF_ERROR(visit(r));
  return {};
}

std::optional<web::Route> WebInterface::Route(std::string_view name) const {
  for (const web::Route& r : routes) {
    if (r.Name == name) return r;
  }
  return std::nullopt;
}

std::optional<web::Route> WebInterface::Pattern(std::string_view pattern) const {
  for (const web::Route& r : routes) {
    if (std::find(r.Patterns.begin(), r.Patterns.end(), pattern) != r.Patterns.end()) return r;
  }
  return std::nullopt;
}

annotation::AnnotatorPtr WebInterface::Annotator() const {
  return annotator ? annotator : annotation::MissingAnnotator();
}

base::Error WebInterface::SetBase(std::string base) {
  if (base.ends_with('/')) return base::Errorf("base must not end with `/`: %q", base);
  basePattern = std::move(base);
  return {};
}


}  // namespace common::specification::runtime::web
