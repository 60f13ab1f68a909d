#include "common/specification/runtime/web/web_interface.h"

#include <gtest/gtest.h>

#include "common/webform/encoder.h"
#include "common/webform/file/inline.h"

namespace common::specification::runtime::web {
namespace {

// Discards what is written.
class NullWriter : public http::ResponseWriter {
 public:
  http::Header& Header() override { return header_; }
  void WriteHeader(int) override {}
  base::Error Write(std::string_view) override { return {}; }

 private:
  http::Header header_;
};

Route interfaceRoute(std::string name, std::vector<std::string> methods = {"GET"}, std::vector<std::string> patterns = {}) {
  Route r;
  r.Name = std::move(name);
  r.Methods = std::move(methods);
  r.Patterns = std::move(patterns);
  return r;
}

std::vector<std::string> names(const WebInterface& t) {
  std::vector<std::string> out;
  EXPECT_FALSE(t.Routes([&](Route r) {
    out.push_back(r.Name);
    return base::Error();
  }));
  return out;
}

TEST(WebInterfaceTest, AppendRemoveReplace) {
  WebInterface t;
  t.AppendRoute({interfaceRoute("a"), interfaceRoute("b", {"GET"}, {"/b", "/b/{_range}"}), interfaceRoute("c")});
  // Prepared on the way in.
  EXPECT_EQ(t.Route("b")->PatternWithParameters({{"_range", "-"}}).pattern, "/b/-");
  EXPECT_FALSE(t.Route("z"));

  EXPECT_EQ(t.RemoveRoute("z").Message(), "unable to remove unknown route \"z\"");
  EXPECT_FALSE(t.RemoveRoute("a"));
  EXPECT_EQ(names(t), (std::vector<std::string>{"b", "c"}));

  // A replacement goes to the end, patterns prepared.
  EXPECT_FALSE(t.ReplaceRoute(interfaceRoute("b", {"POST"}, {"/new/{id}"})));
  EXPECT_EQ(names(t), (std::vector<std::string>{"c", "b"}));
  EXPECT_TRUE(t.Route("b")->HasMethod("POST"));
  EXPECT_EQ(t.Route("b")->PatternWithParameters({{"id", "1"}}).pattern, "/new/1");

  // Absent methods are refused; an empty list answers no method.
  Route absent = interfaceRoute("c");
  absent.Methods.reset();
  EXPECT_EQ(t.ReplaceRoute(absent).Message(), "nil methods for replacement route \"c\"");
  EXPECT_TRUE(t.Route("c")->HasMethod("GET"));
  EXPECT_FALSE(t.ReplaceRoute(interfaceRoute("c", {})));
  EXPECT_FALSE(t.Route("c")->HasMethod("GET"));
  EXPECT_EQ(t.ReplaceRoute(interfaceRoute("q")).Message(), "unable to remove unknown route \"q\"");
}

TEST(WebInterfaceTest, DuplicateNamesAreNeitherRemovedNorReplaced) {
  WebInterface t;
  t.AppendRoute({interfaceRoute("a"), interfaceRoute("a", {"POST"})});
  EXPECT_EQ(t.RemoveRoute("a").Message(), "unable to remove unknown route \"a\"");
  EXPECT_EQ(t.ReplaceRoute(interfaceRoute("a")).Message(), "unable to remove unknown route \"a\"");
  EXPECT_EQ(names(t), (std::vector<std::string>{"a", "a"}));
  // The first of the name answers.
  EXPECT_TRUE(t.Route("a")->HasMethod("GET"));
}

TEST(WebInterfaceTest, AppendMethod) {
  WebInterface t;
  t.AppendRoute({interfaceRoute("a", {"POST"}), interfaceRoute("b", {"GET", "POST"}), interfaceRoute("c", {"POST"})});
  EXPECT_FALSE(t.AppendMethod("POST"));
  EXPECT_EQ(names(t), (std::vector<std::string>{"a", "b", "c"}));  // nothing changed

  EXPECT_FALSE(t.AppendMethod("GET"));
  for (const char* n : {"a", "b", "c"}) EXPECT_TRUE(t.Route(n)->HasMethod("GET")) << n;
  EXPECT_EQ(*t.Route("a")->Methods, (std::vector<std::string>{"POST", "GET"}));
  EXPECT_EQ(names(t).front(), "b");  // changed routes moved behind it

  WebInterface dup;
  dup.AppendRoute({interfaceRoute("x", {"GET"}), interfaceRoute("x", {"GET"})});
  EXPECT_EQ(dup.AppendMethod("POST").Message(), "unable to remove unknown route \"x\"");
}

TEST(WebInterfaceTest, ReplacePatterns) {
  WebInterface t;
  t.AppendRoute({interfaceRoute("a", {"GET"}, {"/a", "/a/{x}"}), interfaceRoute("b", {"GET"}, {"/b"})});
  EXPECT_EQ(t.ReplaceRoutePatterns("z", {"/z"}).Message(), "unable to replace patterns for unknown route \"z\"");
  EXPECT_FALSE(t.ReplaceRoutePatterns("b", {"/bee/{y}"}));
  EXPECT_EQ(t.Route("b")->PatternWithParameters({{"y", "1"}}).pattern, "/bee/1");
  EXPECT_EQ(t.Pattern("/bee/{y}")->Name, "b");
  EXPECT_FALSE(t.Pattern("/b"));

  // A failure part-way leaves the table as it was.
  int asked = 0;
  base::Error boom = base::New("boom");
  EXPECT_EQ(t.ReplacePatterns([&](const Route&, std::string_view p) -> base::Result<std::string> {
    if (++asked == 2) return std::unexpected(boom);
    return "/ui" + std::string(p);
  }),
            boom);
  EXPECT_EQ(t.Route("a")->Patterns, (std::vector<std::string>{"/a", "/a/{x}"}));

  std::vector<std::string> seen;
  EXPECT_FALSE(t.ReplacePatterns([&](const Route& r, std::string_view p) -> base::Result<std::string> {
    seen.push_back(r.Name + " " + std::string(p));
    if (r.Name == "b") return std::string(p);
    return "/ui" + std::string(p);
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a /a", "a /a/{x}", "b /bee/{y}"}));
  EXPECT_EQ(t.Route("a")->Patterns, (std::vector<std::string>{"/ui/a", "/ui/a/{x}"}));
  EXPECT_EQ(t.Route("a")->PatternWithParameters({{"x", "1"}}).pattern, "/ui/a/1");
  EXPECT_EQ(names(t), (std::vector<std::string>{"b", "a"}));
}

struct Trace {
  std::vector<std::string> steps;
  CommonHandlerFunc refinement(std::string name) {
    return [this, name](http::ResponseWriter& w, http::Request& r, const http::Handler& next) {
      steps.push_back(name);
      next(w, r);
    };
  }
};

TEST(WebInterfaceTest, RefinementAppliedLastRunsFirst) {
  Trace trace;
  std::string seenName;
  LineLoggerPtr seenLogger;
  Route r = interfaceRoute("observer.observe");
  r.WebHandler = [&](http::ResponseWriter&, http::Request&, std::string_view name, const PresentFunc&,
                     const ParameterFunc& param, const annotation::AnnotatorPtr&, const LineLoggerPtr& logger) {
    trace.steps.push_back("web");
    seenName = std::string(name);
    seenLogger = logger;
    EXPECT_TRUE(param);
  };
  r.APIHandler = [&](http::ResponseWriter&, http::Request&, const LineLoggerPtr& logger) {
    trace.steps.push_back("api");
    seenLogger = logger;
  };
  WebInterface t;
  t.AppendRoute({interfaceRoute("other"), r});
  t.RefineHandler(HandlerType::kAll, trace.refinement("R1"));
  EXPECT_EQ(t.RefineRouteHandler("nope", HandlerType::kAPI, trace.refinement("R2")).Message(),
            "unable to refine handler for unknown route \"nope\"");
  EXPECT_FALSE(t.RefineRouteHandler("observer.observe", HandlerType::kAPI, trace.refinement("R2")));

  NullWriter w;
  http::Request req;
  auto logger = NewLineLogger(nullptr);
  Route got = *t.Route("observer.observe");
  got.APIHandler(w, req, logger);
  EXPECT_EQ(trace.steps, (std::vector<std::string>{"R2", "R1", "api"}));
  EXPECT_EQ(seenLogger, logger);

  trace.steps.clear();
  got.WebHandler(w, req, "observer.observe", nullptr, PathParameter, nullptr, logger);
  EXPECT_EQ(trace.steps, (std::vector<std::string>{"R2", "R1", "web"}));
  EXPECT_EQ(seenName, "observer.observe");

  // A route without handlers keeps none.
  EXPECT_FALSE(t.Route("other")->WebHandler);
  EXPECT_FALSE(t.Route("other")->APIHandler);
}

TEST(WebInterfaceTest, RefinementCanHoldTheNextHandlerBeyondTheCall) {
  http::Handler kept;
  int ran = 0;
  Route r = interfaceRoute("a");
  r.WebHandler = [&](http::ResponseWriter&, http::Request&, std::string_view name, const PresentFunc&,
                     const ParameterFunc&, const annotation::AnnotatorPtr&, const LineLoggerPtr&) {
    EXPECT_EQ(name, "a");
    ++ran;
  };
  WebInterface t;
  t.AppendRoute(r);
  t.RefineHandler(HandlerType::kWeb,
                  [&](http::ResponseWriter&, http::Request&, const http::Handler& next) { kept = next; });
  NullWriter w;
  http::Request req;
  {
    std::string name = "a";
    t.Route("a")->WebHandler(w, req, name, nullptr, nullptr, nullptr, nullptr);
    name = "overwritten";
  }
  EXPECT_EQ(ran, 0);
  kept(w, req);
  EXPECT_EQ(ran, 1);
}

TEST(WebInterfaceTest, RoutesHandsOutCopies) {
  int original = 0;
  Route r = interfaceRoute("a");
  r.APIHandler = [&](http::ResponseWriter&, http::Request&, const LineLoggerPtr&) { ++original; };
  WebInterface t;
  t.AppendRoute(r);
  EXPECT_FALSE(t.Routes([](Route copy) {
    copy.APIHandler = nullptr;
    copy.Name = "changed";
    return base::Error();
  }));
  std::optional<Route> copy = t.Route("a");
  copy->Methods->push_back("DELETE");
  NullWriter w;
  http::Request req;
  t.Route("a")->APIHandler(w, req, nullptr);
  EXPECT_EQ(original, 1);
  EXPECT_FALSE(t.Route("a")->HasMethod("DELETE"));

  base::Error stop = base::New("stop");
  int visited = 0;
  t.AppendRoute(interfaceRoute("b"));
  EXPECT_EQ(t.Routes([&](Route) {
    ++visited;
    return stop;
  }),
            stop);
  EXPECT_EQ(visited, 1);
}

TEST(WebInterfaceTest, AnnotatorAndBase) {
  WebInterface bare;
  ASSERT_TRUE(bare.Annotator());
  EXPECT_EQ(bare.Annotator()->Tag("label").text, "MISSING");
  auto own = annotation::MissingAnnotator();
  EXPECT_EQ(WebInterface(own).Annotator(), own);

  EXPECT_EQ(bare.BasePattern(), "");
  EXPECT_FALSE(bare.SetBase("/ui"));
  EXPECT_EQ(bare.SetBase("/ui/").Message(), "base must not end with `/`: \"/ui/\"");
  EXPECT_EQ(bare.BasePattern(), "/ui");
  EXPECT_FALSE(bare.SetBase(""));
  EXPECT_EQ(bare.BasePattern(), "");
}

TEST(WebInterfaceTest, FormEncoderCarriesFilesInline) {
  WebInterface t;
  const common::webform::Encoder& enc = t.FormEncoder();
  EXPECT_EQ(enc.tag, "webform");
  EXPECT_TRUE(enc.withOptionals);
  EXPECT_FALSE(enc.withOptionalAddEmpty);
  EXPECT_FALSE(enc.disableOmitEmpty);
  EXPECT_FALSE(enc.withSelectElements);
  EXPECT_FALSE(enc.localise);
  EXPECT_EQ(enc.fileReaderWriter, t.FormFiles());
  auto* store = dynamic_cast<common::webform::file::Inline*>(t.FormFiles().get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->MaxBytes, 10485760);
}

TEST(MultiRouterTest, AsksEachRouterInOrder) {
  auto first = std::make_shared<WebInterface>();
  auto second = std::make_shared<WebInterface>();
  first->AppendRoute({interfaceRoute("a", {"GET"}, {"/first"})});
  second->AppendRoute({interfaceRoute("a", {"GET"}, {"/second"}), interfaceRoute("b")});
  auto multi = MultiRouter({first, second});

  EXPECT_EQ(multi->AddRoute(interfaceRoute("c")).Message(), "unsupported");
  EXPECT_EQ(multi->Route("a")->Patterns.front(), "/first");
  EXPECT_EQ(multi->Route("b")->Name, "b");
  EXPECT_FALSE(multi->Route("z"));

  std::vector<std::string> seen;
  EXPECT_FALSE(multi->Routes([&](Route r) {
    seen.push_back(r.Name);
    return base::Error();
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a", "b"}));

  Trace trace;
  EXPECT_FALSE(multi->RefineRouteHandler("b", HandlerType::kAll, trace.refinement("R")));
  EXPECT_EQ(multi->RefineRouteHandler("z", HandlerType::kAll, trace.refinement("R")).Message(),
            "unable to refine handler for unknown route \"z\"\nunable to refine handler for unknown route \"z\"");
  EXPECT_FALSE(MultiRouter({})->RefineRouteHandler("z", HandlerType::kAll, trace.refinement("R")));

  EXPECT_FALSE(multi->SetBase("/api"));
  EXPECT_EQ(first->BasePattern(), "/api");
  EXPECT_EQ(second->BasePattern(), "/api");
  EXPECT_TRUE(multi->SetBase("/x/"));
  EXPECT_EQ(first->BasePattern(), "/api");
}

}  // namespace
}  // namespace common::specification::runtime::web
