// The generated authenticator route table, through a recorder: every route
// as the API mount serves it, and the HTML handlers as a host would.
#include <gtest/gtest.h>

#include "authentication/specification/fakes_testing.h"
#include "authentication/specification/inmemory/records.h"
#include "authentication/specification/web.h"
#include "base/http/recorder.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/webform/form.h"

namespace authentication::specification {
namespace {

using testing::Area;
namespace rt = ::common::specification::runtime;
namespace http = ::base::http;

// What one API call produced: the recorded response and the lines logged while it was served.
struct Served {
  http::ResponseRecorder w;
  std::vector<std::string> lines;
};

// Runs one request through a route's API handler. The handler is looked up by route name, so the
// path in the request is only a filler and plays no part in choosing it.
Served serve(Area& area, std::string_view route, std::string_view method, std::string body = "",
             std::string_view type = "", std::string_view accept = "") {
  Served out;
  http::Request r = http::NewTestRequest(method, "/api/x", std::move(body)).value();
  // An empty type or accept leaves the header out altogether, which is how the tests ask for the
  // default behaviour.
  if (!type.empty()) r.header.Set("Content-Type", std::string(type));
  if (!accept.empty()) r.header.Set("Accept", std::string(accept));
  // The logger writes into out by reference; it is a local of this call and is used only while the
  // handler below runs.
  auto logger = rt::NewLineLogger([&](std::string_view l) { out.lines.emplace_back(l); });
  area.table->Route(route)->APIHandler(out.w, r, logger);
  return out;
}

// Walks the whole table in order and compares each route with the expected row, so adding,
// dropping or moving a route means changing the list below.
TEST(AuthenticatorWebTest, TheTableFollowsTheNamingRules) {
  Area area;
  struct Want {
    std::string name;
    std::vector<std::string> patterns;
    bool variable;
    // None means the route has no "right" option at all, as for deauthenticate and reset.
    std::optional<std::string> right;
  };
  const std::vector<Want> want = {
      {"authenticator.methods", {"/authenticator/methods"}, true, "universal"},
      {"authenticator.authenticate",
       {"/authenticator/authenticate", "/authenticator/authenticate:/{_onto}"},
       false,
       "universal"},
      {"authenticator.exchange", {"/authenticator/exchange", "/authenticator/exchange:/{_onto}"}, false, "universal"},
      {"authenticator.deauthenticate",
       {"/authenticator/deauthenticate", "/authenticator/deauthenticate:/{_onto}"},
       false,
       std::nullopt},
      {"authenticator.converse", {"/authenticator/converse", "/authenticator/converse:/{_onto}"}, false, "universal"},
      {"authenticator.reset", {"/authenticator/reset", "/authenticator/reset:/{_onto}"}, false, std::nullopt},
  };
  size_t i = 0;
  ASSERT_FALSE(area.table->Routes([&](rt::web::Route r) -> base::Error {
    EXPECT_LT(i, want.size());
    // EXPECT_LT does not stop the test, so this return keeps a surplus route from reading past the
    // end of want.
    if (i >= want.size()) return {};
    const Want& w = want[i++];
    EXPECT_EQ(r.Name, w.name);
    EXPECT_EQ(r.Patterns, w.patterns);
    // The one variable route answers GET only; the operations take POST as well.
    const std::vector<std::string> methods =
        w.variable ? std::vector<std::string>{"GET"} : std::vector<std::string>{"GET", "POST"};
    EXPECT_EQ(*r.Methods, methods);
    EXPECT_EQ(r.Variable, w.variable);
    EXPECT_EQ(r.Option("private"), "");
    EXPECT_EQ(r.Option("right"), w.right);
    return {};
  }));
  // The callback never runs for a missing route, so only this count notices a table that is too
  // short.
  EXPECT_EQ(i, want.size());
  // This is the 64 KiB cap that the oversized body in UnreadableBodiesAreBadRequests has to
  // exceed.
  EXPECT_EQ(area.table->MaxBodyBytes(), 65536);
}

TEST(AuthenticatorWebTest, MethodsAnswersTheListByGetAndByPostWithoutBody) {
  Area area;
  // The methods route lists GET alone, so POST is added to the table before the loop tries both.
  ASSERT_FALSE(area.table->AppendMethod("POST"));
  for (std::string method : {"GET", "POST"}) {
    // An iterator is used up by the response that lists it, so each round needs a new one.
    area.impl->methods = rt::NewSliceIterator(
                             std::vector<AuthenticationMethods>{AuthenticationMethods::kPAM, AuthenticationMethods::kLocalPeer})
                             .value();
    Served s = serve(area, "authenticator.methods", method);
    EXPECT_EQ(s.w.code, 200) << method;
    EXPECT_EQ(s.w.body, "{\"methods\":[\"PAM\",\"local peer\"]}\n") << method;
  }
}

TEST(AuthenticatorWebTest, AListAnswersAsAPropertyListArrayWhenAskedFor) {
  Area area;
  area.impl->methods =
      rt::NewSliceIterator(std::vector<AuthenticationMethods>{AuthenticationMethods::kCertificate}).value();
  Served s = serve(area, "authenticator.methods", "GET", "", "", "application/x-plist");
  EXPECT_EQ(s.w.sent_header.Get("Content-Type"), "application/x-plist");
  EXPECT_NE(s.w.body.find("<dict><key>methods</key><array><string>certificate</string></array></dict>"),
            std::string::npos)
      << s.w.body;
}

// The answer has three states. True and false are written out, while an unknown one leaves the key
// out, giving an empty object or dict; a client can so tell "no" from "not known".
TEST(AuthenticatorWebTest, AuthenticateAnswersRequireExchangeOnlyWhenKnown) {
  struct Case {
    std::optional<bool> require;
    std::string accept, want;
  };
  const std::vector<Case> cases = {
      {true, "", "{\"requireExchange\":true}\n"},
      {std::nullopt, "", "{}\n"},
      {false, "application/x-plist", "<dict><key>require exchange</key><false/></dict>"},
      {std::nullopt, "application/x-plist", "<dict></dict>"},
  };
  for (const Case& c : cases) {
    // A new area for each case keeps calls down to the single entry checked at the end of the
    // loop.
    Area area;
    area.impl->requireExchange.value = c.require;
    Served s = serve(area, "authenticator.authenticate", "POST", R"({"token":"PAM"})", "application/json", c.accept);
    EXPECT_EQ(s.w.code, 200);
    // The property list cases name only a fragment of the body, so this searches instead of
    // comparing the whole.
    EXPECT_NE(s.w.body.find(c.want), std::string::npos) << s.w.body;
    EXPECT_EQ(area.impl->calls, (std::vector<std::string>{"Authenticate PAM"}));
  }
}

// Each body must fail while it is being read: the client gets a plain 400, one line is logged, and
// the authenticator is never called.
TEST(AuthenticatorWebTest, UnreadableBodiesAreBadRequests) {
  struct Case {
    std::string name, body;
  };
  // The first body holds a valid value followed by another, so the reader must look past the first
  // one. The last is 70000 characters plus 12 of JSON around them, 70012 bytes against a cap of
  // 65536.
  const std::vector<Case> cases = {
      {"a second JSON value", "{} {}"},
      {"malformed JSON", "{\"token\":"},
      // Beyond the area's cap (the runtime's would have taken it).
      {"a body past 64 KiB", "{\"token\":\"" + std::string(70000, 'x') + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area area;
    Served s = serve(area, "authenticator.authenticate", "POST", c.body, "application/json");
    EXPECT_EQ(s.w.code, 400);
    EXPECT_EQ(s.w.body, "Bad Request\n");
    EXPECT_EQ(s.lines.size(), 1u);
    EXPECT_TRUE(area.impl->calls.empty());
  }
}

// An empty list and a missing one must stay apart: "replies": [] arrives as an iterator with no
// items, and {} arrives as null.
TEST(AuthenticatorWebTest, ExchangeHandsTheRepliesAsAnIteratorOnlyWhenGiven) {
  {
    Area area;
    Served s = serve(area, "authenticator.exchange", "POST", R"({"replies": []})", "application/json");
    EXPECT_EQ(s.w.code, 200);
    // The pointer shows that a list was given, the count of 0 that it was empty; -1 would mean no
    // iterator came.
    EXPECT_NE(area.impl->given, nullptr);
    EXPECT_EQ(area.impl->given_count, 0);
  }
  {
    Area area;
    auto message = std::make_shared<inmemory::AuthenticationMessage>();
    message->PrivateType = AuthenticationMessageType::kPrompt;
    message->PrivateMessage = "Password:";
    message->PrivateEcho = false;
    // The element type is the AuthenticationMessage interface, not the record that implements it,
    // so the list is built from pointers to the interface.
    area.impl->messages =
        rt::NewSliceIterator(std::vector<std::shared_ptr<AuthenticationMessage>>{message}).value();
    Served s = serve(area, "authenticator.exchange", "POST", "{}", "application/json");
    EXPECT_EQ(area.impl->given, nullptr);
    EXPECT_EQ(s.w.body, "{\"messages\":[{\"type\":\"prompt\",\"message\":\"Password:\",\"echo\":false}]}\n");
  }
}

TEST(AuthenticatorWebTest, AListThatCannotBeEncodedIsAnErrorNotAnEmptySuccess) {
  Area area;
  // The number 7 is no authentication message, so encoding the list fails although Exchange itself
  // succeeded.
  area.impl->messages = rt::NewSliceIterator(std::vector<int64_t>{7}).value();
  Served s = serve(area, "authenticator.exchange", "POST");
  // A 500 can be answered only while no success status has gone out, so the list has to be encoded
  // before the response is started.
  EXPECT_EQ(s.w.code, 500);
  EXPECT_EQ(s.lines.size(), 1u);
}

// An operation without a result answers an empty object on success. When it fails, the text of its
// error becomes the body, here with status 400.
TEST(AuthenticatorWebTest, OperationsWithoutResultAnswerAnEmptyRecordOrTheirError) {
  struct Case {
    std::string route, body;
    int code;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"authenticator.deauthenticate", "", 200, "{}\n"},
      {"authenticator.reset", "", 200, "{}\n"},
      {"authenticator.converse", R"({"items":[{"type":1,"message":"x"}]})", 200, "{}\n"},
      {"authenticator.converse", R"({"items":[]})", 400, "invalid request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    Area area;
    // The refusal of the empty list comes from the fake, not from the route: the route passes the
    // empty list on and reports what it gets back.
    if (c.code == 400) area.impl->converseErr = base::New("invalid request");
    // Cases without a body send no content type either.
    Served s = serve(area, c.route, "POST", c.body, c.body.empty() ? "" : "application/json");
    EXPECT_EQ(s.w.code, c.code);
    EXPECT_EQ(s.w.body, c.want);
  }
  // Converse always hands the items over, as PAM messages.
  Area area;
  serve(area, "authenticator.converse", "POST", R"({"items":[{"type":1},{"message":"y"}]})", "application/json");
  // One item has only a type and the other only a message; both count, so a partly filled item is
  // not dropped.
  EXPECT_EQ(area.impl->given_count, 2);
}

TEST(AuthenticatorWebTest, ARefusedResetIsAnsweredByTheSentry) {
  Area area;
  // The sentry is asked by route name, so this must match the name in the table exactly.
  area.sentry->refuse = "authenticator.reset";
  // The refusal carries its own status, which the response takes over together with the message.
  area.sentry->refusal = rt::NewHTTPError(403, base::New("authorisation required"));
  Served s = serve(area, "authenticator.reset", "POST");
  EXPECT_EQ(s.w.code, 403);
  EXPECT_EQ(s.w.body, "authorisation required\n");
  // The sentry is asked before the operation runs, so a refused reset leaves no trace in the
  // authenticator.
  EXPECT_TRUE(area.impl->calls.empty());
}

// An HTML call's presented response.
struct Shown {
  bool presented = false;
  base::Error err;
  std::string form;
  rt::Element response;
};

// Runs one request through a route's HTML handler. The handler draws no page itself but hands the
// outcome to present, which copies it into the result for the test to read.
Shown html(Area& area, std::string_view route, std::string_view method, std::string form = "") {
  Shown out;
  rt::web::PresentFunc present = [&](http::ResponseWriter&, http::Request&, std::string_view,
                                     rt::web::Presentable& p) -> rt::web::AfterResult {
    out.presented = true;
    out.err = p.Error();
    // There may be no form to show, and then the ID stays empty.
    if (p.Form()) out.form = p.Form()->ID;
    out.response = p.Response();
    return {};
  };
  http::Request r = http::NewTestRequest(method, "/authenticator/x", form).value();
  // Only a request with form fields is marked as a form post; the others go without a content
  // type.
  if (!form.empty()) r.header.Set("Content-Type", "application/x-www-form-urlencoded");
  http::ResponseRecorder w;
  area.table->Route(route)->WebHandler(w, r, route, present, nullptr, nullptr, nullptr);
  return out;
}

// A GET must never run an operation. One that takes inputs shows its form, and reset, which takes
// none, answers 405, still through the presenter and not as a bare response.
TEST(AuthenticatorWebTest, HTMLGetShowsTheFormOrRefusesTheMethod) {
  Area area;
  Shown form = html(area, "authenticator.authenticate", "GET");
  EXPECT_TRUE(form.presented);
  EXPECT_FALSE(form.err);
  EXPECT_EQ(form.form, "authenticatorauthenticate");

  Shown reset = html(area, "authenticator.reset", "GET");
  EXPECT_TRUE(reset.presented);
  EXPECT_EQ(rt::HTTPStatusCode(reset.err), 405);
  // Checked before the POST below, so it covers both GET requests.
  EXPECT_TRUE(area.impl->calls.empty());

  Shown posted = html(area, "authenticator.reset", "POST");
  EXPECT_FALSE(posted.err);
  EXPECT_EQ(area.impl->calls, (std::vector<std::string>{"Reset"}));

  // Every operation with inputs shows its own form.
  for (std::string route : {"authenticator.exchange", "authenticator.converse"}) {
    Shown shown = html(area, route, "GET");
    // The form's ID is the route name without its dots: "authenticator.exchange" gives
    // "authenticatorexchange".
    std::string id = route;
    std::erase(id, '.');
    EXPECT_EQ(shown.form, id);
    EXPECT_FALSE(shown.err) << shown.err.Message();
  }
}

TEST(AuthenticatorWebTest, HTMLPostAppliesTheFormAndShowsItAgainOnAnInputError) {
  Area area;
  area.impl->requireExchange.value = false;
  Shown posted = html(area, "authenticator.authenticate", "POST", "token=certificate");
  EXPECT_FALSE(posted.err);
  EXPECT_EQ(posted.form, "");  // applied: no form to show
  EXPECT_EQ(posted.response.To<bool>(), false);  // the page shows the answer itself
  EXPECT_EQ(area.impl->calls, (std::vector<std::string>{"Authenticate certificate"}));

  // %5B and %5D are the brackets, so the fields read items[0].message and items[0].type. Both
  // share index 0 and make up one item, hence the count of 1.
  Shown conversed = html(area, "authenticator.converse", "POST", "items%5B0%5D.message=x&items%5B0%5D.type=1");
  EXPECT_FALSE(conversed.err) << conversed.err.Message();
  EXPECT_EQ(area.impl->given_count, 1);

  // Only the error is replaced here. Being an input error, it brings the form back along with the
  // error, so the user can correct the entry.
  area.impl->requireExchange.err = base::Error(rt::NewInputError(base::New("no such method")));
  Shown again = html(area, "authenticator.authenticate", "POST", "token=nope");
  EXPECT_TRUE(base::Is(again.err, rt::ErrInput));
  EXPECT_EQ(again.form, "authenticatorauthenticate");
}

}  // namespace
}  // namespace authentication::specification
