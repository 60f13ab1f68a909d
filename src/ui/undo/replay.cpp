#include "ui/undo/replay.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/http/multipart_writer.h"
#include "base/io/io.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/line_logger.h"
#include "common/specification/runtime/web/response.h"
#include "common/specification/runtime/web/route.h"
#include "ui/specification/inmemory/records.h"
#include "ui/undo/undo.h"

namespace ui::undo {

namespace web = ::common::specification::runtime::web;
namespace rt = ::common::specification::runtime;

namespace {

// Replayed requests go to this base; the host is a reserved name that is
// never looked up, and only the path reaches the router.
constexpr std::string_view kBaseURL = "https://undo.invalid/";

base::http::Handler replayHandler(web::Route route, base::Logger logger, rt::LineLoggerPtr lines) {
  return [route = std::move(route), logger = std::move(logger), lines = std::move(lines)](
             base::http::ResponseWriter& w, base::http::Request& r) {
    logger.Debug(r.Context(), "undo handler", "path", r.url.path);
    // A replay shows nothing: only the outcome's error counts.
    web::PresentFunc present = [&logger](base::http::ResponseWriter&, base::http::Request& req,
                                         std::string_view name, web::Presentable& response) -> web::AfterResult {
      base::Error err = response.Error();
      if (err) logger.Error(req.Context(), "undo handler error", "route", name, "error", err);
      return {nullptr, err};
    };
    route.WebHandler(w, r, route.Name, present, web::PathParameter, rt::annotation::MissingAnnotator(), lines);
  };
}

}  // namespace

base::Result<base::http::Handler> NewMux(const web::Router& router, const base::Logger& logger) {
  auto mux = std::make_shared<base::http::ServeMux>();
  QK_RETURN_IF_ERROR(mux->Handle("/", base::http::NotFoundHandler()));
  auto lines = rt::NewLineLogger([logger](std::string_view line) { logger.Info(line); });
  QK_RETURN_IF_ERROR(router.Routes([&](web::Route route) -> base::Error {
    // Views and actions that change nothing are not replayed; nor is a
    // route without an HTML handler, which could not serve the request.
    if (route.Intent == 0 || !route.HasMethod("POST") || !route.WebHandler) return {};
    std::string path = "/" + route.Name;
    return mux->Handle(path, replayHandler(std::move(route), logger, lines));
  }));
  return base::http::Handler([mux](base::http::ResponseWriter& w, base::http::Request& r) { mux->ServeHTTP(w, r); });
}

base::Result<base::http::Request> NewRequest(const base::Context& ctx, const uimodel::Form& form) {
  base::io::StringWriter body;
  base::http::MultipartWriter mw(body);
  std::vector<std::pair<std::string, std::string>> pathValues;
  if (form.PrivateInputs) {
    for (const auto& in : *form.PrivateInputs) {
      if (!in) continue;
      if (IsRequestPathValue(in->PrivateName)) {
        pathValues.emplace_back(in->PrivateName.substr(1), in->PrivateValue);
      } else if (in->PrivateFilename && !in->PrivateFilename->empty()) {
        QK_RETURN_IF_ERROR(mw.WriteFile(in->PrivateName, *in->PrivateFilename, in->PrivateValue));
      } else {
        QK_RETURN_IF_ERROR(mw.WriteField(in->PrivateName, in->PrivateValue));
      }
    }
  }
  QK_RETURN_IF_ERROR(mw.Close());

  const std::string method = form.PrivateMethod && !form.PrivateMethod->empty() ? *form.PrivateMethod : "POST";
  std::string url;
  if (form.PrivateAction && !form.PrivateAction->empty()) url = std::string(kBaseURL) + *form.PrivateAction;
  auto request = QK_TRY(base::http::NewRequestWithContext(
      ctx, method, url, std::make_shared<base::io::StringReader>(body.str())));
  request.header.Set("Content-Type", mw.FormDataContentType());
  for (auto& [name, value] : pathValues) request.SetPathValue(std::move(name), std::move(value));
  return request;
}

}  // namespace ui::undo
