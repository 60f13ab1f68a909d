#include "ui/ui.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/strings.h"
#include "common/middleware/idrange/idrange.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/line_logger.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "common/specification/runtime/frame/frame.h"
#include "common/specification/runtime/web/api.h"
#include "common/specification/runtime/web/attachment.h"
#include "common/specification/runtime/web/coalesce.h"
#include "common/webform/decoder.h"
#include "common/webform/values.h"
#include "internal/requests/requests.h"
#include "ui/classic/classic.h"
#include "ui/specification/annotation.h"
#include "ui/specification/web.h"
#include "ui/undo/replay.h"

namespace ui {

namespace rt = ::common::specification::runtime;
namespace web = ::common::specification::runtime::web;
namespace frame = ::common::specification::runtime::frame;

namespace {

constexpr std::string_view kRole = "ui";

class serversMuxer final : public Muxer {
 public:
  explicit serversMuxer(network::servers::Servers& servers) : servers_(servers) {}
  void Handle(std::string_view pattern, base::http::Handler handler) override {
    servers_.Handle(pattern, std::move(handler));
  }
  void HandleHead(std::string_view pattern, base::http::Handler head) override {
    servers_.HandleHead(pattern, std::move(head));
  }
  void ServeHTTP(base::http::ResponseWriter& w, base::http::Request& r) override { servers_.ServeHTTP(w, r); }

 private:
  network::servers::Servers& servers_;
};

}  // namespace

std::unique_ptr<Muxer> MuxerOf(network::servers::Servers& servers) { return std::make_unique<serversMuxer>(servers); }

std::string pathValuePattern(std::string_view text) {
  std::string out(text);
  if (out.find("...}") != std::string::npos) return out;
  for (char& c : out) {
    if (c == '.') c = '_';
  }
  return out;
}

std::string urlParam(const base::http::Request& r, std::string_view name) {
  return r.PathValue(pathValuePattern(name));
}

namespace {

// The longest reason of a refusal that reaches the log.
constexpr size_t kReasonBound = 1024;

// What a JSON answer encodes. A collection that selects an element by its
// identifier has walked past it, so the view's value alone would be what is
// left of the list; the distilled level is that element itself.
rt::Element answered(const web::Presentable& p) {
  rt::Element response = p.Response();
  std::vector<std::string> levels = p.Distilled();
  if (levels.empty()) return response;
  web::LinkablePtr focus = p.Distil(levels.back());
  if (!focus || focus == response.Cast<rt::link::Linkable>()) return response;
  return rt::Element(std::move(focus));
}

}  // namespace

web::PresentFunc presenter(web::HRefFunc href, base::Logger logger, base::ClientLines* limit) {
  return [href = std::move(href), logger = std::move(logger), limit](
             base::http::ResponseWriter& w, base::http::Request& r, std::string_view route,
             web::Presentable& p) -> web::AfterResult {
    const base::Error failed = p.Error();
    const rt::HTTPError* h = rt::AsHTTPError(failed);
    if (h && h->IsRedirection()) {
      base::http::Redirect(w, r, h->Location(), h->HTTPStatusCode());
      return {};
    }
    base::ClientLines& lines = limit != nullptr ? *limit : base::ClientLineLimit();
    if (failed && logger.Enabled(r.Context(), base::Level::kInfo) &&
        lines.Allow(base::http::Principal(r.Context()), logger)) {
      // The reason may quote what the client sent.
      logger.Info(r.Context(), "refused", "route", std::string(route), "status",
                  static_cast<int64_t>(h ? h->HTTPStatusCode() : base::http::kStatusInternalServerError), "error",
                  base::Cut(failed, kReasonBound));
    }
    web::Served served = web::ServePresentable(w, r, nullptr, &p, href);
    if (served.err) return {nullptr, served.err};
    if (served.served) return {};
    if (r.header.Get("Accept") != "application/json") {
      base::http::Error(w, "Not Acceptable", base::http::kStatusNotAcceptable);
      return {};
    }
    // The answer is the value the request's link names: the deepest level
    // of the distillation (one element of a list, a field of a record, a
    // page of a list), else the view's value. A collection is read while
    // the call's scope is open, as the list of its elements.
    const rt::Element answer = answered(p);
    frame::ScopedListField list;
    if (auto scoped = answer.To<rt::ScopedIteratorPtr>()) list.list = *scoped;
    auto text = list.list ? base::json::MarshalIndent(base::reflect::Ref::Of(list), "", "  ")
                          : base::json::MarshalIndent(answer.Ref(), "", "  ");
    if (!text) return {nullptr, text.error()};
    auto body = std::make_shared<std::string>(std::move(*text));
    body->push_back('\n');
    w.Header().Set("Content-Type", "application/json");
    return {[&w, body, failed]() -> base::Error {
              if (failed) web::SetStatusCode(w, failed, base::http::kStatusInternalServerError);
              w.Header().Set("Content-Length", std::to_string(body->size()));
              return w.Write(*body);
            },
            {}};
  };
}

UserInterface::UserInterface(broadcast::BroadcastController& bc, base::Logger logger, runloop::RunLoop& rl)
    : broadcast_(bc), logger_(std::move(logger)), rl_(rl) {}

UserInterface::~UserInterface() { broadcast_.RemoveObservationsBy(this); }

base::Error UserInterface::BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&,
                                                broadcast::Broadcaster, std::string_view name, const broadcast::Info&) {
  std::lock_guard lock(m_);
  pending_.emplace_back(name);
  return {};
}

void UserInterface::Distribute(const base::Context& ctx, const std::vector<std::string>& names) {
  es_.Distribute(ctx, names);
}

void UserInterface::distributePending(const base::Context& ctx) {
  std::vector<std::string> names;
  {
    std::lock_guard lock(m_);
    names.swap(pending_);
  }
  if (!names.empty()) es_.Distribute(ctx, names);
}

base::Error UserInterface::Shutdown() {
  rl_.Remove(kRole);
  return {};
}

base::Result<std::unique_ptr<UserInterface>> New(broadcast::BroadcastController& bc,
                                                 std::shared_ptr<::ui::specification::ClassicUI> classic,
                                                 runloop::RunLoop& rl, Muxer& mux, base::Logger logger,
                                                 std::shared_ptr<internal::Commits> commits,
                                                 network::eventstream::PrincipalFunc principal,
                                                 internal::RoomFunc room) {
  if (!principal) principal = [](const base::http::Request& r) { return base::http::Principal(r.Context()); };
  // 1-2. The front and its stream, which names views instead of variables;
  // its streams count per principal as the observer's do.
  std::unique_ptr<UserInterface> ui(new UserInterface(bc, logger, rl));
  ui->es_.logger = logger.WithGroup("eventstream");
  ui->es_.filter = classic::EventStreamFilter();
  ui->es_.principal = principal;

  // 3-4. The interface model over the view logic (its hooks must be set).
  auto api = QK_TRY(::ui::specification::NewAPI(classic));
  ui->web_ = ::ui::specification::NewWebInterface(rt::annotation::MissingAnnotator(), api);
  ::ui::specification::WebInterface* table = ui->web_.get();

  // 5-6. Every request of the model's routes runs on the run loop.
  auto onLoop = QK_TRY(internal::RunloopInputHandler(rl, kRole, logger.WithGroup("requestloop"), principal));
  // From here on a failure leaves the loop as it was.
  // The actions' rights, asked at their requests' heads too.
  std::map<std::string, base::http::Handler, std::less<>> heads;
  auto built = [&]() -> base::Error {
    // Every decode of a request spends one budget, its room known once the
    // rights below have been asked.
    if (room) table->RefineHandler(web::HandlerType::kAll, internal::OneBudget(room));
    // An action that names the schedule routes it calls (its option
    // "enforce") asks for their rights on the loop before its form and
    // files are decoded: each name is needed, of "a|b" either will do.
    if (const auto* rights = dynamic_cast<const HasRights*>(classic.get())) {
      std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> enforced;
      QK_RETURN_IF_ERROR(table->Routes([&](web::Route route) -> base::Error {
        std::optional<std::string> names = route.Option("enforce");
        if (!names) return {};
        std::vector<std::vector<std::string>> each;
        for (std::string_view n : base::Fields(*names)) {
          std::vector<std::string>& either = each.emplace_back();
          for (std::string_view alternative : base::Split(n, "|")) either.emplace_back(alternative);
        }
        if (each.empty()) return base::Errorf("route %q enforces no right", route.Name);
        enforced.emplace_back(route.Name, std::move(each));
        return {};
      }));
      for (auto& [name, names] : enforced) {
        internal::RightsFunc check = [rights, names = std::move(names)](const base::Context& ctx) -> base::Error {
          for (const std::vector<std::string>& either : names) {
            base::Error refused;
            for (const std::string& alternative : either) {
              refused = rights->EnforceRights(ctx, {alternative});
              if (!refused) break;
            }
            if (refused) return refused;
          }
          return {};
        };
        heads[name] = internal::HeadRights(onLoop, check);
        QK_RETURN_IF_ERROR(table->RefineRouteHandler(name, web::HandlerType::kAll, internal::RightsFirst(check)));
      }
    }
    // The model runs an action on a POST alone: any other request shows a
    // page or a form, and is a query.
    auto kind = [](const base::http::Request& r) {
      return r.method != "POST" ? internal::RequestKind::kQuery : internal::RequestKind::kChange;
    };
    table->RefineHandler(web::HandlerType::kAll,
                         commits ? internal::DurableAnswers(onLoop, commits, logger.WithGroup("requestloop"), kind, principal)
                                 : onLoop);
    // A posted form is parsed before its request goes to the loop, on its
    // connection's worker, once its route's right was asked at its head:
    // the loop is handed the parsed form (the decoders parse a request's
    // form once, failure and all), so that no form's parse, bounded in
    // bytes, parts and header fields, holds another client's turn.
    table->RefineHandler(web::HandlerType::kAll,
                         [](base::http::ResponseWriter& w, base::http::Request& r, const base::http::Handler& next) {
                           if (r.method == "POST") {
                             (void)common::webform::NewRequestValues(r, common::webform::kDecodeMaxMemory);
                           }
                           next(w, r);
                         });

    // 7. The items route serves the stream on the connection's thread,
    // before the hop to the loop: a stream never holds the loop.
    std::optional<web::Route> items = table->Pattern("/{$}");
    if (!items) return base::New("no route handles /");
    QK_RETURN_IF_ERROR(table->RefineRouteHandler(
        items->Name, web::HandlerType::kWeb,
        [es = &ui->es_](base::http::ResponseWriter& w, base::http::Request& r, const base::http::Handler& next) {
          es->Handler(w, r, next);
        }));

    // 8-9. The view logic's own broadcasts, distributed at the end of each
    // cycle.
    bc.AddObserver(ui.get(), dynamic_cast<const void*>(classic.get()));
    QK_RETURN_IF_ERROR(rl.After(kRole, [front = ui.get()] { front->distributePending(base::Background()); }));

    // 10. Routes answered on the connection's thread with an empty view.
    for (auto [name, pattern] : {std::pair{"classic.remove", "/remove"},
                                 std::pair{"classic.softwareupdate", "/software-update"}, std::pair{"root", "/"}}) {
      web::Route route;
      route.Name = name;
      route.Patterns = {pattern};
      QK_RETURN_IF_ERROR(table->AddRoute(std::move(route)));
    }
    table->SetRootLink("root");

    // 11-13. Actions posted to the views they change; the view logic gets
    // the links and the undo router.
    QK_RETURN_IF_ERROR(web::CoalesceRoutes(*table));
    web::HRefFunc href = table->HRefFunc();
    web::PresentFunc present = presenter(href, logger);
    if (auto* linked = dynamic_cast<HasHRefFunc*>(classic.get())) linked->SetHRefFunc(href);
    if (auto* undoable = dynamic_cast<HasUndo*>(classic.get())) {
      undoable->SetUndoHandler(QK_TRY(undo::NewMux(*table, logger)));
    }

    // 14-16. Mounting, each route as it stands now.
    rt::annotation::CodexPtr codex = QK_TRY(::ui::specification::NewCodex(nullptr));
    rt::LineLoggerPtr lines = rt::NewLineLogger([logger](std::string_view line) { logger.Debug(line); });
    return table->Routes([&](web::Route route) -> base::Error {
      if (!route.WebHandler || !route.Methods) return {};
      auto shared = std::make_shared<const web::Route>(std::move(route));
      base::http::Handler handler = common::middleware::idrange::RangeByID(
          [shared, present, codex, lines](base::http::ResponseWriter& w, base::http::Request& r) {
            shared->WebHandler(w, r, shared->Name, present, urlParam, codex->WithContext(r.Context()), lines);
          });
      auto head = heads.find(shared->Name);
      for (const std::string& method : *shared->Methods) {
        for (const std::string& pattern : shared->Patterns) {
          mux.Handle(method + " " + pathValuePattern(pattern), handler);
          if (head != heads.end()) mux.HandleHead(method + " " + pathValuePattern(pattern), head->second);
        }
      }
      return {};
    });
  }();
  if (built) {
    rl.Remove(kRole);
    bc.RemoveObservationsBy(ui.get());
    return std::unexpected(built);
  }
  return ui;
}

}  // namespace ui
