#include "ui/undo/replay.h"

#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "common/specification/runtime/web/response.h"
#include "common/specification/runtime/web/web_interface.h"
#include "ui/specification/classic_testing.h"
#include "ui/specification/inmemory/hooks_testing.h"
#include "ui/specification/inmemory/records.h"
#include "ui/specification/web.h"
#include "ui/undo/undo_testing.h"

namespace ui::undo {
namespace replay_test {

namespace web = ::common::specification::runtime::web;
namespace rt = ::common::specification::runtime;
namespace uimodel = ::ui::specification::inmemory;
using testing::LogLines;
using Strings = std::vector<std::string>;

std::shared_ptr<uimodel::Input> In(std::string name, std::string value, std::optional<std::string> filename = {}) {
  auto in = std::make_shared<uimodel::Input>();
  in->PrivateName = std::move(name);
  in->PrivateValue = std::move(value);
  in->PrivateFilename = std::move(filename);
  return in;
}

uimodel::Form Form(std::optional<std::string> action, std::vector<std::shared_ptr<uimodel::Input>> inputs,
                   std::optional<std::string> method = "POST") {
  uimodel::Form f;
  f.PrivateAction = std::move(action);
  f.PrivateMethod = std::move(method);
  f.PrivateInputs = std::move(inputs);
  return f;
}

// What one request carries, as a route's handler sees it: method, path
// value "id" read through the parameter function, fields and files.
struct Seen {
  std::string method, id;
  Strings fields, files;
};

Seen Parse(base::http::Request& r, const web::ParameterFunc& parameter) {
  Seen s{r.method, parameter(r, "id"), {}, {}};
  EXPECT_FALSE(r.ParseMultipartForm(1 << 20));
  if (!r.multipart_form) return s;
  for (const auto& [name, values] : r.multipart_form->value) {
    for (const auto& v : values) s.fields.push_back(name + "=" + v);
  }
  for (const auto& [name, files] : r.multipart_form->file) {
    for (const auto& fh : files) s.files.push_back(name + ":" + fh->filename + ":" + fh->header.Get("Content-Type"));
  }
  return s;
}

// A table of four routes: an action that records what it gets and fails
// when asked to, a view, an action answering only GET, and an action that
// changes nothing.
struct Table {
  std::vector<Seen> seen;
  std::shared_ptr<web::WebInterface> routes = web::NewWebInterface(nullptr);

  Table() {
    web::WebHandlerFunc record = [this](base::http::ResponseWriter& w, base::http::Request& r, std::string_view route,
                                        const web::PresentFunc& present, const web::ParameterFunc& parameter,
                                        const rt::annotation::AnnotatorPtr& annotator, const rt::LineLoggerPtr&) {
      EXPECT_NE(annotator, nullptr);
      seen.push_back(Parse(r, parameter));
      web::WebResponse response;
      const bool fail = std::find(seen.back().fields.begin(), seen.back().fields.end(), "value=fail") !=
                        seen.back().fields.end();
      EXPECT_FALSE(response.SetResponse({}, fail ? base::New("refused") : base::Error()));
      auto after = present(w, r, route, response);
      if (after.err) w.WriteHeader(400);
    };
    auto route = [&](std::string name, web::Intent intent, std::vector<std::string> methods) {
      web::Route r;
      r.Name = std::move(name);
      r.Patterns = {"/x"};
      r.Methods = std::move(methods);
      r.WebHandler = record;
      r.Intent = intent;
      return r;
    };
    routes->AppendRoute({route("classic.editorsubmit", 2, {"GET", "POST"}), route("classic.items", 0, {"GET", "POST"}),
                         route("classic.getonly", 2, {"GET"}), route("classic.nochange", 0, {"POST"})});
  }
};

struct Served {
  int code;
  std::string body;
};

Served Serve(const base::http::Handler& mux, const uimodel::Form& form) {
  auto r = NewRequest(base::Background(), form);
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  base::http::ResponseRecorder w;
  mux(w, *r);
  return {w.code, w.body};
}

TEST(ReplayTest, ServesStateChangingActionsOnly) {
  Table t;
  LogLines log;
  auto mux = NewMux(*t.routes, log.logger).value();
  auto submit = Form("classic.editorsubmit", {In("_id", "editor-1"), In("name", "event.name"), In("value", "Wake")});
  Served ok = Serve(mux, submit);
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.body, "") << "a replay writes nothing";
  ASSERT_EQ(t.seen.size(), 1u);
  EXPECT_EQ(t.seen[0].method, "POST");
  EXPECT_EQ(t.seen[0].id, "editor-1");
  EXPECT_EQ(t.seen[0].fields, (Strings{"name=event.name", "value=Wake"}));
  EXPECT_EQ(log.With({"level=DEBUG", "msg=\"undo handler\"", "path=/classic.editorsubmit"}).size(), 1u);

  struct Case {
    const char* name;
    uimodel::Form form;
    int code;
    std::string body;
  } refused[] = {
      {"a view", Form("classic.items", {}), 404, "404 page not found\n"},
      {"an action answering GET only", Form("classic.getonly", {}), 404, "404 page not found\n"},
      {"an action that changes nothing", Form("classic.nochange", {}), 404, "404 page not found\n"},
      {"an unknown route", Form("classic.nothing", {}), 404, "404 page not found\n"},
      {"no action", Form(std::nullopt, {}), 301, ""},
  };
  for (const auto& c : refused) {
    Served s = Serve(mux, c.form);
    EXPECT_EQ(s.code, c.code) << c.name;
    if (c.code == 404) {
      EXPECT_EQ(s.body, c.body) << c.name;
    }
  }
  EXPECT_EQ(t.seen.size(), 1u);
}

TEST(ReplayTest, HandlerErrorsAreLoggedAndHandedBack) {
  Table t;
  LogLines log;
  auto mux = NewMux(*t.routes, log.logger).value();
  Served s = Serve(mux, Form("classic.editorsubmit", {In("value", "fail")}));
  EXPECT_EQ(s.code, 400);
  EXPECT_EQ(log.With({"level=ERROR", "msg=\"undo handler error\"", "route=classic.editorsubmit", "error=refused"}).size(),
            1u);
}

// The interface model's own route table over a recording classic
// interface: a replayed form reaches the action with its item and fields.
TEST(ReplayTest, OverTheInterfaceModelRoutes) {
  ::ui::specification::inmemory::testhooks::Hooks hooks;
  auto classic = std::make_shared<::ui::specification::fakes::RecordingClassic>();
  auto table = ::ui::specification::NewWebInterface(nullptr, ::ui::specification::NewAPI(classic).value());
  LogLines log;
  auto mux = NewMux(*table, log.logger).value();

  struct Case {
    const char* name;
    uimodel::Form form;
    int code;
    Strings journal;
  } cases[] = {
      {"an editor's change",
       Form("classic.editorsubmit", {In("_id", "editor-1"), In("name", "event.name"), In("value", "Wake up")}), 200,
       {"EditorSubmit editor-1 event.name Wake up"}},
      {"a rename", Form("classic.eventstoresetname", {In("id", "QUJD"), In("name", "Alarm")}), 200,
       {"EventStoreSetName QUJD Alarm"}},
      {"a view", Form("classic.mainwindow", {}), 404, {}},
      {"no action", Form(std::nullopt, {In("name", "x")}), 301, {}},
  };
  for (const auto& c : cases) {
    classic->journal.clear();
    Served s = Serve(mux, c.form);
    EXPECT_EQ(s.code, c.code) << c.name << ": " << s.body;
    EXPECT_EQ(classic->journal, c.journal) << c.name;
    if (c.code == 200) {
      EXPECT_EQ(s.body, "") << c.name;
    }
  }

  classic->err = base::New("no such editor");
  Serve(mux, Form("classic.editorsubmit", {In("_id", "editor-9"), In("name", "n"), In("value", "v")}));
  EXPECT_EQ(log.With({"level=ERROR", "msg=\"undo handler error\"", "route=classic.editorsubmit",
                      "error=\"no such editor\""})
                .size(),
            1u);
}

TEST(ReplayTest, RequestsFromForms) {
  auto form = Form("classic.importschedule",
                   {In("replace existing", "true"), In("schedule", "bytes\r\n", "snapshot.qk-schedule"),
                    In("note", "v", ""), In("_id", "A")},
                   std::nullopt);
  auto a = NewRequest(base::Background(), form).value();
  auto b = NewRequest(base::Background(), form).value();
  EXPECT_EQ(a.method, "POST");
  EXPECT_EQ(a.url.path, "/classic.importschedule");
  EXPECT_EQ(a.PathValue("id"), "A");
  const std::string type = a.header.Get("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  EXPECT_NE(type, b.header.Get("Content-Type"));

  Seen sa = Parse(a, web::PathParameter), sb = Parse(b, web::PathParameter);
  EXPECT_EQ(sa.fields, (Strings{"note=v", "replace existing=true"}));
  EXPECT_EQ(sa.files, (Strings{"schedule:snapshot.qk-schedule:application/octet-stream"}));
  EXPECT_EQ(sa.id, "A");
  EXPECT_EQ(sa.fields, sb.fields);
  EXPECT_EQ(sa.files, sb.files);
  auto content = a.FormFile("schedule").value()->Open().value();
  EXPECT_EQ(base::io::ReadAll(*content).value(), "bytes\r\n");

  auto withMethod = NewRequest(base::Background(), Form("x", {}, "PUT")).value();
  EXPECT_EQ(withMethod.method, "PUT");
  EXPECT_FALSE(NewRequest(base::Background(), Form("x", {}, "BAD METHOD")).has_value());
}

}  // namespace replay_test
}  // namespace ui::undo
