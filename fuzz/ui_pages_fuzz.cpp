// Posts any form to any action page of the interface model, as the browser
// interface mounts them (coalesced, labelled by the model's codex) over a
// recording classic interface: the first byte picks the action, the second
// the method, the encoding and the sender's site, the rest is the form (a
// query, a URL-encoded or a multipart body). Whatever the form, the page
// must present an outcome: its form, its value or its failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/recorder.h"
#include "base/log.h"
#include "common/specification/runtime/web/coalesce.h"
#include "ui/specification/annotation.h"
#include "ui/specification/classic_testing.h"
#include "ui/specification/inmemory/hooks_testing.h"
#include "ui/specification/web.h"

namespace {

namespace rt = ::common::specification::runtime;
namespace http = ::base::http;
namespace ui = ::ui::specification;

struct Pages {
  ui::inmemory::testhooks::Hooks hooks;
  std::shared_ptr<ui::fakes::RecordingClassic> classic = std::make_shared<ui::fakes::RecordingClassic>();
  std::shared_ptr<ui::WebInterface> table;
  http::ServeMux mux;
  std::vector<std::string> actions;  // each action's first pattern, "{id}" filled
  rt::annotation::AnnotatorPtr annotator = ui::NewCodex(nullptr).value()->WithContext(base::Background());
  rt::LineLoggerPtr logger = rt::NewLineLogger([](std::string_view) {});
  bool presented = false;

  Pages() {
    base::SetLogOutput([](std::string_view) { return base::Error(); });
    table = ui::NewWebInterface(nullptr, ui::NewAPI(classic).value());
    if (rt::web::CoalesceRoutes(*table)) std::abort();
    std::vector<rt::web::Route> all;
    if (table->Routes([&](rt::web::Route r) { return all.push_back(std::move(r)), base::Error(); })) std::abort();
    rt::web::PresentFunc present = [this](http::ResponseWriter&, http::Request&, std::string_view,
                                          rt::web::Presentable&) -> rt::web::AfterResult {
      presented = true;
      return {};
    };
    for (const rt::web::Route& route : all) {
      if (!route.Variable) {
        std::string first = route.Patterns.front();
        if (first.ends_with("/{id}")) first.replace(first.size() - 4, 4, "Item-1");
        actions.push_back(first);
      }
      for (const std::string& method : *route.Methods) {
        for (const std::string& pattern : route.Patterns) {
          rt::web::WebHandlerFunc handler = route.WebHandler;
          std::string name = route.Name;
          auto parameter = [](const http::Request& r, std::string_view n) { return r.PathValue(n); };
          if (mux.Handle(method + " " + pattern,
                         [this, handler, name, present, parameter](http::ResponseWriter& w, http::Request& r) {
                           handler(w, r, name, present, parameter, annotator, logger);
                         })) {
            std::abort();
          }
        }
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Pages* pages = new Pages();
  if (size < 2) return 0;
  const std::string& action = pages->actions[data[0] % pages->actions.size()];
  const uint8_t how = data[1];
  std::string form(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string method = (how & 1) ? "POST" : "GET";
  std::string target = action;
  std::string body;
  if (method == "GET") {
    target += "?" + form;
  } else {
    body = form;
  }
  auto r = http::NewTestRequest(method, target, body);
  if (!r) return 0;  // a query no request line can carry
  r->host = "qk.local";
  if (method == "POST") {
    r->header.Set("Content-Type", (how & 2) ? "multipart/form-data; boundary=B" : "application/x-www-form-urlencoded");
  }
  if (how & 4) r->header.Set("Sec-Fetch-Site", (how & 8) ? "cross-site" : "same-origin");

  pages->presented = false;
  pages->classic->journal.clear();
  http::ResponseRecorder w;
  pages->mux.ServeHTTP(w, *r);
  // Every page presents its outcome, a failure included.
  if (!pages->presented) std::abort();
  return 0;
}
