#include "common/specification/runtime/web/coalesce.h"

#include <map>
#include <set>

#include "base/io/io.h"
#include "base/log.h"
#include "common/specification/runtime/core/line_logger.h"
#include "common/webform/decoder.h"
#include "common/webform/values.h"

namespace common::specification::runtime::web {

std::string errRequireImpotentRoutes::Message() const {
  std::string out = "can not coalesce non-impotent routes: ";
  for (size_t i = 0; i < invalid.size(); ++i) {
    if (i > 0) out += ", ";
    out += invalid[i];
  }
  return out;
}

class affectingSnapshot {
 public:
  std::optional<std::string> called;
  bool calledWithoutError = false;
  base::Error err;
  FormPtr form;
  Element parameters;
  Element response;
  LinkablePtr next;
  base::Error nextErr;
  std::vector<attachment> attachments;
  base::Error attachmentsErr;
};

namespace {

std::shared_ptr<affectingSnapshot> snapshot(Presentable& q) {
  auto s = std::make_shared<affectingSnapshot>();
  s->called = q.Called();
  s->calledWithoutError = q.CalledWithoutError();
  s->err = q.Error();
  s->form = q.Form();
  s->parameters = q.Parameters();
  s->response = q.Response();
  if (auto next = q.LinkNext()) {
    s->next = *next;
  } else {
    s->nextErr = next.error();
  }
  s->attachmentsErr = q.Attachments([&](std::string_view name, const std::shared_ptr<base::io::Reader>& content,
                                        bool download, std::string_view mediaType) -> AttachmentVisit {
    s->attachments.push_back({std::string(name), content, download, std::string(mediaType)});
    return {};
  });
  return s;
}

WebHandlerFunc coalescingHandler(std::map<std::string, WebHandlerFunc, std::less<>> affecting, WebHandlerFunc own) {
  return [affecting = std::move(affecting), own = std::move(own)](
             http::ResponseWriter& w, http::Request& r, std::string_view route, const PresentFunc& present,
             const ParameterFunc& parameter, const annotation::AnnotatorPtr& annotator,
             const LineLoggerPtr& logger) {
    std::unique_ptr<coalescePresent> cp = coalescePresentation(std::string(route), present);
    if (r.method == "POST") {
      // "+request" is read from the whole form, parsed here within the
      // decoder's caps once for every later reader. A form that does not
      // parse (past its parts or its bytes, malformed) is answered with its
      // error: read as a form without "+request" it would show the page,
      // as if nothing had been asked, and the action would be dropped
      // unsaid.
      const std::string media = common::webform::extractContentType(r.header.Get("Content-Type"));
      if (media.empty() || media == "application/x-www-form-urlencoded" || media == "multipart/form-data") {
        auto parsed = common::webform::NewRequestValues(r, common::webform::kDecodeMaxMemory);
        if (!parsed) {
          http::Error(w, parsed.error().Message(), http::StatusForError(parsed.error()));
          return;
        }
      }
      std::string request = r.PostFormValue("+request");
      if (!request.empty()) {
        auto it = affecting.find(request);
        if (it == affecting.end()) {
          Printf(logger, "%s: ignoring unknown coalesce request: %s", r.url.path, request);
        } else {
          ParameterFunc fromForm = [parameter](const http::Request& req, std::string_view name) -> std::string {
            std::string key = "_" + std::string(name);
            // The form was parsed when "+request" was read.
            if (req.form) {
              std::string v = req.form->Get(key);
              if (!v.empty()) return v;
            }
            return parameter ? parameter(req, name) : std::string();
          };
          // Notes whether the affecting handler answered the request itself.
          http::NotingWriter tw(w);
          it->second(tw, r, request, cp->affecting(), fromForm, annotator, logger);
          // The action answered the request itself (a failed call's
          // status, say): one response gets one answer, so no page.
          if (tw.Began()) return;
          r.method = "GET";
          if (r.body) {
            r.body = std::make_shared<base::io::StringReader>("");
            r.content_length = 0;
          }
        }
      }
    }
    if (cp->HasAffectedState()) {
      own(w, r, route, cp->present(), parameter, annotator, logger);
    } else {
      own(w, r, route, present, parameter, annotator, logger);
    }
  };
}

}  // namespace

coalescePresent::coalescePresent(std::string route, PresentFunc original)
    : route_(std::move(route)), original_(std::move(original)) {}
coalescePresent::~coalescePresent() = default;

std::unique_ptr<coalescePresent> coalescePresentation(std::string route, PresentFunc original) {
  return std::make_unique<coalescePresent>(std::move(route), std::move(original));
}

PresentFunc coalescePresent::affecting() {
  return [this](http::ResponseWriter&, http::Request& r, std::string_view, Presentable& q) -> AfterResult {
    affected_ = snapshot(q);
    if (affected_->err) {
      base::DefaultLogger().Warn("AFFECTING ERROR", "error", affected_->err.Message(), "url", r.url.String(),
                                 "called", affected_->called.value_or(""));
    }
    return {};
  };
}

PresentFunc coalescePresent::present() {
  return [this](http::ResponseWriter& w, http::Request& r, std::string_view route, Presentable& p) -> AfterResult {
    presentable_ = &p;
    return original_(w, r, route, *this);
  };
}

Presentable::AnnotationsResult coalescePresent::Annotations() {
  if (!presentable_) return {annotation::MissingAnnotator(), {}};
  return presentable_->Annotations();
}

base::Error coalescePresent::Attachments(const AttachmentVisitor& visit) {
  if (affected_) {
    for (const attachment& a : affected_->attachments) {
      AttachmentVisit v = visit(a.name, a.content, a.download, a.mediaType);
      if (v.err) return v.err;
      if (v.stop) return {};
    }
    if (affected_->attachmentsErr) return affected_->attachmentsErr;
  }
  return presentable_ ? presentable_->Attachments(visit) : base::Error();
}

std::optional<std::string> coalescePresent::Called() const {
  if (affected_ && affected_->called) return affected_->called;
  return presentable_ ? presentable_->Called() : std::nullopt;
}

bool coalescePresent::CalledWithoutError() const {
  if (affected_ && !affected_->calledWithoutError) return false;
  return presentable_ && presentable_->CalledWithoutError();
}

LinkablePtr coalescePresent::Distil(std::string_view prefix) const {
  return presentable_ ? presentable_->Distil(prefix) : nullptr;
}
LinkablePtr coalescePresent::DistilFocus(std::string_view prefix) const {
  return presentable_ ? presentable_->DistilFocus(prefix) : nullptr;
}
std::vector<std::string> coalescePresent::Distilled() const {
  return presentable_ ? presentable_->Distilled() : std::vector<std::string>();
}

base::Error coalescePresent::Error() const {
  if (affected_ && affected_->err) return affected_->err;
  return presentable_ ? presentable_->Error() : base::Error();
}

FormPtr coalescePresent::Form() const {
  if (affected_ && affected_->form) return affected_->form;
  return presentable_ ? presentable_->Form() : nullptr;
}

FormResult coalescePresent::FormFor(std::string_view route, const LinkableParametersList& linkables) {
  return presentable_ ? presentable_->FormFor(route, linkables) : FormResult{};
}

base::Result<FocusLinks> coalescePresent::LinkHierachy() {
  return presentable_ ? presentable_->LinkHierachy() : FocusLinks();
}

base::Result<LinkablePtr> coalescePresent::LinkNext() {
  if (affected_) {
    if (affected_->nextErr) return std::unexpected(affected_->nextErr);
    if (affected_->next && affected_->next->LinkOrigin() != route_) return affected_->next;
  }
  return presentable_ ? presentable_->LinkNext() : LinkablePtr();
}

Element coalescePresent::Parameters() const {
  if (affected_ && !affected_->parameters.IsNil()) return affected_->parameters;
  return presentable_ ? presentable_->Parameters() : Element();
}

Element coalescePresent::Response() const {
  if (affected_ && !affected_->response.IsNil()) return affected_->response;
  return presentable_ ? presentable_->Response() : Element();
}

base::Error CoalesceRoutes(ReplaceableRoutes& routes) {
  std::set<std::string, std::less<>> gets;
  std::map<std::string, std::vector<web::Route>> affects;
  QK_RETURN_IF_ERROR(routes.Routes([&](web::Route route) -> base::Error {
    if (route.HasMethod("GET")) gets.insert(route.Name);
    if (!route.Affects.empty()) affects[route.Affects].push_back(std::move(route));
    return {};
  }));

  std::vector<std::string> invalid;
  for (const auto& [name, list] : affects) {
    if (!gets.contains(name)) invalid.push_back(name);
  }
  if (!invalid.empty()) return base::MakeError<errRequireImpotentRoutes>(std::move(invalid));

  for (const auto& [name, list] : affects) {
    std::map<std::string, WebHandlerFunc, std::less<>> handlers;
    for (const web::Route& a : list) handlers.insert_or_assign(a.Name, a.WebHandler);
    std::optional<web::Route> affected = routes.Route(name);
    if (!affected) return base::MakeError<errMissingRoute>(name);
    web::Route copy = *affected;
    if (!copy.HasMethod("POST")) {
      if (!copy.Methods) copy.Methods.emplace();
      copy.Methods->push_back("POST");
    }
    copy.WebHandler = coalescingHandler(std::move(handlers), copy.WebHandler);
    QK_RETURN_IF_ERROR(routes.ReplaceRoute(std::move(copy)));
  }
  return {};
}

}  // namespace common::specification::runtime::web
