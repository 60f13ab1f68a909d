// The observer area as generated: its route table, and what only its HTML
// side does (the API side is served in api/protocol's tests).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/http/recorder.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/web/response.h"
#include "observer/specification/api.h"
#include "observer/specification/web.h"

namespace observer::specification {
namespace {

namespace rt = ::common::specification::runtime;
namespace http = ::base::http;

// Lets every request pass and notes the names it was asked about, so tests can tell that a handler
// consulted it. The list is mutable because Enforce is const.
class NoSentry final : public rt::Sentry {
 public:
  base::Error Enforce(const base::Context&, const std::vector<std::string>& names) const override {
    asked.insert(asked.end(), names.begin(), names.end());
    return {};
  }
  mutable std::vector<std::string> asked;
};

// Notes each call as text, argument included, and never fails; an error seen in a test therefore
// comes from the layers above it.
class FakeObserver final : public ObserverAPI {
 public:
  base::Error Add(const base::Context&, const std::string& v) override { return note("Add " + v); }
  rt::frame::Collected Observe(const base::Context&) override {
    calls.push_back("Observe");
    return {rt::NewSliceIterator(std::vector<std::string>{"a", "b"}).value(), {}};
  }
  base::Error Remove(const base::Context&, const std::string& v) override { return note("Remove " + v); }
  base::Error RemoveAll(const base::Context&) override { return note("RemoveAll"); }
  std::string String() const override { return "Observer"; }
  std::vector<std::string> calls;

 private:
  base::Error note(std::string call) {
    calls.push_back(std::move(call));
    return {};
  }
};

// The members are built in the order they stand, each from those before it: the API from sentry
// and implementation, the table from the API. A new Area starts with empty records.
struct Area {
  std::shared_ptr<NoSentry> sentry = std::make_shared<NoSentry>();
  std::shared_ptr<FakeObserver> impl = std::make_shared<FakeObserver>();
  std::shared_ptr<API> api = NewAPIWithSentry(sentry, impl).value();
  std::shared_ptr<WebInterface> table = NewWebInterface(rt::annotation::MissingAnnotator(), api);
};

TEST(ObserverAreaTest, FourRoutesOpenToAllWithTheBodyCapOfASmallArea) {
  Area area;
  std::vector<std::string> names;
  // The table calls back once per route. Returning no error continues the walk, and a false result
  // means that it ended without one.
  ASSERT_FALSE(area.table->Routes([&](rt::web::Route r) -> base::Error {
    names.push_back(r.Name);
    EXPECT_EQ(*r.Options, (std::map<std::string, std::string>{{"right", "universal"}})) << r.Name;
    // Joined so that one comparison covers three fields: the sum is empty just when all of them
    // are.
    EXPECT_EQ(r.Done + r.Cancel + r.Affects, "") << r.Name;
    EXPECT_EQ(r.Intent, 0) << r.Name;
    return {};
  }));
  EXPECT_EQ(names, (std::vector<std::string>{"observer.observe", "observer.add", "observer.remove",
                                             "observer.removeall"}));
  rt::web::Route observe = *area.table->Route("observer.observe");
  EXPECT_TRUE(observe.Variable);
  EXPECT_EQ(*observe.Methods, std::vector<std::string>{"GET"});
  EXPECT_EQ(observe.Patterns, std::vector<std::string>{"/observer/observe"});
  rt::web::Route removeAll = *area.table->Route("observer.removeall");
  EXPECT_FALSE(removeAll.Variable);
  // GET is among the methods of the route although the action needs a POST; the next test shows
  // the handler itself making that distinction.
  EXPECT_EQ(*removeAll.Methods, (std::vector<std::string>{"GET", "POST"}));
  // 64 * 1024 bytes.
  EXPECT_EQ(area.table->MaxBodyBytes(), 65536);
}

TEST(ObserverAreaTest, RemovingAllFromAPageNeedsAPost) {
  for (std::string method : {"GET", "PUT", "POST"}) {
    SCOPED_TRACE(method);
    // Created per method, so a call recorded for one cannot pass for another's.
    Area area;
    base::Error shown;
    // Takes the place of page rendering and keeps the error the handler wanted to present.
    rt::web::PresentFunc present = [&](http::ResponseWriter&, http::Request&, std::string_view,
                                       rt::web::Presentable& p) -> rt::web::AfterResult {
      shown = p.Error();
      return {};
    };
    http::Request r = http::NewTestRequest(method, "/observer/remove-all").value();
    http::ResponseRecorder w;
    // The handler is fetched by name and called directly, so no router turns a method away first;
    // even PUT, which the route does not list, reaches it.
    area.table->Route("observer.removeall")
        ->WebHandler(w, r, "observer.removeall", present, nullptr, nullptr, nullptr);
    if (method == "POST") {
      EXPECT_FALSE(shown);
      // No error is also the initial value of shown, so the recorded call is what proves that the
      // action ran.
      EXPECT_EQ(area.impl->calls, std::vector<std::string>{"RemoveAll"});
    } else {
      // Refused before the implementation is reached: the status is 405 and nothing was recorded.
      EXPECT_EQ(rt::HTTPStatusCode(shown), 405);
      EXPECT_TRUE(area.impl->calls.empty());
    }
  }
}

TEST(ObserverAreaTest, TheObservedNamesAreOneListInEveryEncoding) {
  Area area;
  for (auto [accept, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "{\"observe\":[\"a\",\"b\"]}\n"},
           {"application/x-plist", "<key>observe</key><array><string>a</string><string>b</string></array>"}}) {
    http::Request r = http::NewTestRequest("GET", "/api/observer/observe").value();
    // For the first case the header stays absent, which selects JSON.
    if (!accept.empty()) r.header.Set("Accept", accept);
    http::ResponseRecorder w;
    area.table->Route("observer.observe")->APIHandler(w, r, nullptr);
    EXPECT_EQ(w.code, 200);
    // Looked for as a part of the body, because the property list has more text around the
    // fragment.
    EXPECT_NE(w.body.find(want), std::string::npos) << w.body;
  }
  // One Area serves both requests, so the sentry was asked once for each encoding.
  EXPECT_EQ(area.sentry->asked, (std::vector<std::string>{"observer.observe", "observer.observe"}));
}

}  // namespace
}  // namespace observer::specification
