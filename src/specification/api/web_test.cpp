// The schedule's route table served through the recorder: each route's API
// handler reads its body, runs its operation behind the sentry over
// recording fakes and answers the output record or the error; requests a
// browser sends for another site, and bodies of too many records, are
// refused before anything runs.
#include "specification/api/web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/defaults/defaults.h"
#include "base/http/recorder.h"
#include "base/log.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/errors.h"
#include "specification/api/fakes_testing.h"
#include "specification/inmemory/records.h"

namespace specification {
namespace {

using namespace fakes;  // NOLINT: the fakes are this test's vocabulary
namespace http = ::base::http;

// Allows everyone unless refusal is set; counts what it is asked.
struct countingSentry final : rt::Sentry {
  // The count goes up before the answer, so a refused call is counted too. A default-made refusal
  // is no error and lets the call pass.
  base::Error Enforce(const base::Context&, const std::vector<std::string>&) const override {
    ++asked;
    return refusal;
  }
  // Mutable because Enforce is const and still has to count.
  mutable int asked = 0;
  base::Error refusal;
};

// n copies of item joined by commas.
std::string repeated(std::string_view item, int n) {
  std::string out;
  // One byte more per copy for its comma. The last copy has none, so the reserve is one byte over:
  // three copies of "{}" make 8 bytes and 9 are reserved.
  out.reserve((item.size() + 1) * n);
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out;
}

// Builds a fresh set of fakes, one sentry, the API over both and the route table over the API for
// each test. Tests steer a request through fakes and sentry, send it with serve or json, and then
// read the recorder, the fakes' journal, the sentry's count and the logged lines.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An error converts to true, so ASSERT_FALSE passes when there is none; the same form is used
    // for calls that return a base::Error throughout.
    ASSERT_FALSE(api::defaults::SetDynamicDefaults());
    // The API shares the sentry object with the fixture, so a test can set refusal between two
    // requests and the next one meets it.
    api = fakes.NewWithSentry(sentry).value();
    table = NewWebInterface(rt::annotation::MissingAnnotator(), api);
  }

  // The route's API handler on a request with the header fields and body.
  http::ResponseRecorder serve(std::string_view route, std::string_view method, const http::Header& header,
                               std::string body) {
    // The URL is the same for whichever route is tested: the handler is taken from the table by
    // name below, so the path has no part in choosing it.
    http::Request r = http::NewTestRequest(method, "/api/x", std::move(body)).value();
    for (const auto& [key, values] : header) {
      // Added one by one rather than set, so a field with several values keeps them.
      for (const std::string& v : values) r.header.Add(key, v);
    }
    http::ResponseRecorder w;
    auto route_ = table->Route(route);
    // EXPECT, not ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns a recorder. The condition is therefore tested again before the call,
    // and for a missing route the untouched recorder comes back.
    EXPECT_TRUE(route_ && route_->APIHandler) << route;
    if (route_ && route_->APIHandler) route_->APIHandler(w, r, logger);
    return w;
  }
  // Shorthand for a POST with the JSON content type. That field matters even for an empty body:
  // with it an empty body is a decoding error for an operation with arguments, without it the
  // arguments are merely absent.
  http::ResponseRecorder json(std::string_view route, std::string body) {
    return serve(route, "POST", {{"Content-Type", "application/json"}}, std::move(body));
  }

  // Declared first and so destroyed last, after the API and the table that were built on it.
  Fakes fakes;
  std::shared_ptr<countingSentry> sentry = std::make_shared<countingSentry>();
  std::shared_ptr<API> api;
  std::shared_ptr<WebInterface> table;
  std::vector<std::string> lines;
  // Copies each line into lines, since the view passed in need not outlive the call. Being
  // declared after lines, the fixture's logger is let go before them.
  rt::LineLoggerPtr logger = rt::NewLineLogger([this](std::string_view l) { lines.emplace_back(l); });
};

// Walks one table of requests through the handlers and compares status, body, content type and the
// calls that reached the fakes, so a row shows both what the client gets and how far the request
// came.
TEST_F(WebTest, RoutesAnswerTheirOutputRecordOrTheirError) {
  const http::Header none;
  const http::Header json = {{"Content-Type", "application/json"}};
  const http::Header plist = {{"Accept", "application/x-plist"}};
  // Set once for the whole table. Of the rows below just build.restart calls this fake's failing
  // operation, and it answers 422 with the error's text.
  fakes.build->fail = base::Error(rt::NewInputError(base::New("restart refused")));
  struct Case {
    std::string route;
    std::string method;
    http::Header header;
    std::string body;
    int code;
    std::string answer;
    // Holds the arguments as the implementation received them, with defaults filled in. Empty
    // means the request was stopped before a fake was called.
    Journal journal;  // what the fakes were asked
  };
  // The journals show absent arguments being completed: the first row sends no body and still
  // reaches the fake with "information", and the last gives a date and a latitude and arrives with
  // sunrise and -0.0005 added. Decoding errors answer the bare "Bad Request", whereas validation
  // errors carry their report, as in (101<100) for a level of 101.
  const std::vector<Case> cases = {
      // Bodies: none, JSON with or without charset, unknown keys ignored.
      {"log.setfilterlevel", "POST", none, "", 200, "{}\n", {"log.setfilterlevel information"}},
      {"log.setfilterlevel", "POST", {{"Content-Type", "application/json; charset=utf-8"}}, R"({"level":"debug","x":1})",
       200, "{}\n", {"log.setfilterlevel debug"}},
      {"log.setfilterlevel", "POST", json, "", 400, "Bad Request\n", {}},
      {"log.setfilterlevel", "POST", json, R"({"level":"info"})", 400, "Bad Request\n", {}},
      {"log.setfilterlevel", "POST", json, R"({"level":7})", 400, "Bad Request\n", {}},
      {"log.setfilterlevel", "POST", {{"Content-Type", "text/plain"}}, "level", 400, "Bad Request\n", {}},
      // A query never reads its body.
      {"scheduler.enabled", "POST", json, "{{{", 200, "{\"enabled\":true}\n", {"scheduler.enabled"}},
      {"scheduler.enabled", "GET", {{"Accept", "application/x-plist, application/json"}}, "", 200,
       "{\"enabled\":true}\n", {"scheduler.enabled"}},
      {"scheduler.enabled", "GET", {{"Accept", "application/x-plist;q=1"}}, "", 200, "{\"enabled\":true}\n",
       {"scheduler.enabled"}},
      // Actions run on GET too; null leaves an argument absent.
      {"scheduler.setenabled", "GET", json, R"({"enabled":false})", 200, "{}\n", {"scheduler.setenabled false"}},
      {"scheduler.setenabled", "GET", json, R"({"enabled":null})", 200, "{}\n", {"scheduler.setenabled true"}},
      {"build.restart", "GET", json, "{{{", 422, "restart refused\n", {"build.restart"}},
      // Optional results are left out, required ones always written.
      {"softwareupdate.available", "GET", none, "", 200, "{}\n", {"softwareupdate.available"}},
      {"timezone.utcoffset", "GET", none, "", 200, "{\"utcOffset\":0}\n", {"timezone.utcoffset"}},
      {"eventstore.history", "POST", json, R"({"uniqueID":"e"})", 200, "{\"eventHistory\":null}\n",
       {"eventstore.history e"}},
      // Validation answers with its report, before the sentry.
      {"audio.setsystemvolume", "POST", json, R"({"level":101})", 400,
       "set system volume: maximum constraint (101<100)\n", {}},
      {"eventstore.remove", "GET", none, "", 400, "remove: minimum constraint (0>1)\n", {}},
      // Lists: absent stays absent where there is no default, empty is empty.
      {"eventstore.store", "POST", json, "{}", 200, "{}\n", {"eventstore.store false"}},
      {"eventstore.store", "POST", json, R"({"events":[],"replaceExisting":true})", 200, "{}\n",
       {"eventstore.store true"}},
      {"listen.applysocket", "POST", json, R"({"uniqueID":"s","protocolFamily":"IPv5"})", 400, "Bad Request\n", {}},
      {"listen.applysocket", "POST", json, R"({"uniqueID":"s","bonjourDomains":[],"options":["use computer name"]})",
       200, "{}\n", {"listen.applysocket s - - IPv4 ssl:false 0 items 1 items"}},
      {"listen.applysocket", "POST", json, R"({"uniqueID":"s","protocolFamily":"IPv6","ssl":{"keychain":"kc"}})", 200,
       "{}\n", {"listen.applysocket s - - IPv6 ssl:true - -"}},
      {"astronomic.sunobservation", "POST", json, R"({"date":"2026-12-17T10:00:00Z","latitude":10})", 200,
       "{\"date\":\"2026-12-17T10:00:00Z\"}\n",
       {"astronomic.sunobservation sunrise 10 -0.0005 2026-12-17T10:00:00Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    // The fakes live as long as the test, so without this a row would also find the calls of the
    // rows before it.
    fakes.journal.clear();
    http::ResponseRecorder w = serve(c.route, c.method, c.header, c.body);
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(w.body, c.answer);
    EXPECT_EQ(fakes.journal, c.journal);
    // Successful answers are JSON here, since no row asks for a property list alone. Errors are
    // plain text, with nosniff telling a browser not to guess another type from the content.
    if (c.code == 200) {
      EXPECT_EQ(w.sent_header.Get("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(w.sent_header.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.sent_header.Get("X-Content-Type-Options"), "nosniff");
    }
  }

  // A property list when it is the one type asked for.
  http::ResponseRecorder w = serve("scheduler.enabled", "GET", plist, "");
  EXPECT_EQ(w.sent_header.Get("Content-Type"), "application/x-plist");
  // Searched for as a fragment, so the property list's surrounding markup does not matter to the
  // test.
  EXPECT_NE(w.body.find("<dict><key>enabled</key><true/></dict>"), std::string::npos) << w.body;
}

TEST_F(WebTest, AnUnreadableBodyIsLoggedAndNothingElseHappens) {
  struct Case {
    std::string body;
    std::string line;
  };
  // The first body is a complete object followed by a second one: the rest is refused, not
  // dropped, so neither value of enabled is applied. The second is empty under a JSON content
  // type; its blank line means the logged text is not compared, only that there is one.
  const std::vector<Case> cases = {
      {R"({"enabled":true} {"enabled":false})", "unexpected data after request"},
      {"", ""},  // the decoder's own text
  };
  for (const Case& c : cases) {
    lines.clear();
    EXPECT_EQ(json("scheduler.setenabled", c.body).code, 400);
    // Fatal, because lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), 1u);
    if (!c.line.empty()) {
      EXPECT_EQ(lines[0], c.line);
    }
  }
  // Checked after the loop and never reset in it, so it covers both bodies: decoding comes before
  // the sentry, and a body that fails there costs no permission check.
  EXPECT_EQ(sentry->asked, 0);
  EXPECT_TRUE(fakes.journal.empty());
}

// Sets an error either in the fake or in the sentry and checks which status the API side makes of
// it, and whether the operation was reached.
TEST_F(WebTest, FailuresOfTheOperationAnswerWithTheirStatus) {
  struct Case {
    base::Error fail;
    base::Error refusal;
    int code;
    std::string answer;
    // True when the fake's own method ran and failed, false when the sentry stopped the call
    // first.
    bool reached;
  };
  // The kind of error picks the status: an input error gives 422, a plain error 400, and an HTTP
  // error keeps the status it carries, here 403. In each case the body is the error's text and a
  // newline.
  const std::vector<Case> cases = {
      {base::Error(rt::NewInputError(base::New("bad"))), {}, 422, "bad\n", true},
      {base::New("no restart function"), {}, 400, "no restart function\n", true},
      {{}, rt::NewHTTPError(403, base::New("authorisation required")), 403, "authorisation required\n", false},
  };
  for (const Case& c : cases) {
    fakes.journal.clear();
    // Both errors are assigned for each row, the empty ones too, so that a row does not run with
    // the error of the one before.
    fakes.build->fail = c.fail;
    sentry->refusal = c.refusal;
    http::ResponseRecorder w = serve("build.restart", "POST", {}, "");
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(w.body, c.answer);
    EXPECT_EQ(fakes.journal.size(), c.reached ? 1u : 0u);
  }
  // A refused query answers the refusal, not its empty value.
  http::ResponseRecorder w = serve("scheduler.enabled", "GET", {}, "");
  EXPECT_EQ(w.code, 403);
  EXPECT_EQ(w.body, "authorisation required\n");
  // These failures are told to the client and not logged, unlike an unreadable body, which is
  // logged and answered with a bare "Bad Request".
  EXPECT_TRUE(lines.empty());
}

TEST_F(WebTest, EqualEventsAreRefusedByTheStoresValidation) {
  // Both events can be decoded and agree in identifier and name, so it is the comparison between
  // them that fails. The report names the list under "store" with no index, and the store itself
  // is not called.
  http::ResponseRecorder w =
      json("eventstore.store", R"({"events":[{"uniqueID":"e1","name":"a"},{"uniqueID":"e1","name":"a"}]})");
  EXPECT_EQ(w.code, 400);
  EXPECT_EQ(w.body, "store: unique constraint\n");
  EXPECT_TRUE(fakes.journal.empty());
}

// Tests the cap from both sides. The body's own object is counted with the items, so 100,000 items
// make 100,001 records and are refused, while 99,999 items make exactly 100,000 and pass.
TEST_F(WebTest, ABodyOfTooManyRecordsIsRefusedBeforeItIsDecoded) {
  // 100,000 events and the body's own object: one record too many.
  lines.clear();
  http::ResponseRecorder w = json("eventstore.store", "{\"events\":[" + repeated("{}", 100000) + "]}");
  EXPECT_EQ(w.code, 400);
  EXPECT_EQ(w.body, "Bad Request\n");
  // The limit is named in the log alone; the client gets the same "Bad Request" as for any other
  // undecodable body in these tests.
  EXPECT_EQ(lines, std::vector<std::string>{"request body holds more than 100000 records"});
  EXPECT_EQ(sentry->asked, 0);
  EXPECT_TRUE(fakes.journal.empty());

  // Texts count as list items; an object inside a list counts once.
  auto domains = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ",\"d" : "\"d") + std::to_string(i) + "\"";
    return "{\"uniqueID\":\"s\",\"bonjourDomains\":[" + out + "]}";
  };
  EXPECT_EQ(json("listen.applysocket", domains(100000)).code, 400);
  fakes.journal.clear();
  w = json("listen.applysocket", domains(99999));
  // The message is cut to 200 characters, so a failure does not print a very long body.
  EXPECT_EQ(w.code, 200) << w.body.substr(0, 200);
  EXPECT_EQ(fakes.journal, (Journal{"listen.applysocket s - - IPv4 ssl:false 99999 items -"}));

  // 99,999 events are read.
  http::Request r = http::NewTestRequest("POST", "/api/x", "{\"events\":[" + repeated("{}", 99999) + "]}").value();
  r.header.Set("Content-Type", "application/json");
  eventstorestoreInputUIVarient in;
  ASSERT_FALSE(table->Unmarshal(r, in));
  // Fatal, as the next line dereferences the optional. An absent list would be no value at all,
  // not an empty list.
  ASSERT_TRUE(in.Events.has_value());
  EXPECT_EQ(in.Events->size(), 99999u);

  // The same cap holds for property lists.
  std::string items;
  // Again 100,000 texts, which with the dict around them are one record too many.
  for (int i = 0; i < 100000; ++i) items += "<string>local</string>";
  // The property list calls the argument "Bonjour domains" where JSON has "bonjourDomains"; the
  // two formats have their own key for the same field.
  w = serve("listen.applysocket", "POST", {{"Content-Type", "application/x-plist"}},
            "<plist><dict><key>Bonjour domains</key><array>" + items + "</array></dict></plist>");
  EXPECT_EQ(w.code, 400);
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  // The earlier refusals of this test have left their lines too, so the newest one is compared.
  EXPECT_EQ(lines.back(), "request body holds more than 100000 records");
}

TEST_F(WebTest, RequestsFromAnotherSiteAreRefusedBeforeAnythingRuns) {
  struct Case {
    http::Header header;
    int code;
  };
  const std::vector<Case> cases = {
      {{{"Origin", "https://evil.example"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://example.com"}}, 403},
      {{{"Origin", "http://example.com"}}, 403},
      {{{"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Sec-Fetch-Site", "none"}, {"Origin", "https://evil.example"}}, 200},
      {{{"Origin", "https://example.com"}}, 200},
      {{}, 200},
  };
  for (const Case& c : cases) {
    fakes.journal.clear();
    sentry->asked = 0;
    // One action and one query, both sent by GET, so the table shows that neither reading nor the
    // GET method exempts a request from the check.
    for (std::string route : {"audio.setvolume", "scheduler.enabled"}) {
      SCOPED_TRACE(route + " " + c.header.Wire());
      http::ResponseRecorder w = serve(route, "GET", c.header, "");
      EXPECT_EQ(w.code, c.code);
      if (c.code == 403) {
        EXPECT_EQ(w.body, "cross-origin request refused\n");
      }
    }
    // Two routes are served per row, hence two journal entries and two questions to the sentry, or
    // none of either when the requests are refused.
    EXPECT_EQ(fakes.journal.size(), c.code == 200 ? 2u : 0u);
    EXPECT_EQ(sentry->asked, c.code == 200 ? 2 : 0);
  }
}

// The table's routes: names, patterns, methods, options.
TEST_F(WebTest, TheTableHoldsEveryRouteInOrder) {
  std::vector<rt::web::Route> routes;
  // The comma expression stores the route and then yields an empty error, which is what the
  // callback has to return.
  ASSERT_FALSE(table->Routes([&](rt::web::Route r) { return routes.push_back(std::move(r)), base::Error(); }));
  // One route per operation of model/specification/api.yaml, in its order.
  std::vector<std::string> operations, served;
  for (const auto& op : specification::Operations()) operations.emplace_back(op.route);
  for (const rt::web::Route& r : routes) served.push_back(r.Name);
  // Compares the order as well as the names, so an operation moved in the model has to move in the
  // table too. Fatal, since the rest of the test relies on this list.
  ASSERT_EQ(served, operations);
  ASSERT_GE(routes.size(), 2u);
  EXPECT_EQ(routes.front().Name, "client.localhostname");
  EXPECT_EQ(routes.back().Name, "listen.fetchsource");

  // The collections' counts; every other query has its page only, every
  // action its page and its page returning onto a link.
  const std::map<std::string, size_t> collections = {
      {"log.recent", 5},         {"power.sources", 2},          {"domainstore.domains", 3},
      {"authorisation.rights", 2}, {"eventstore.events", 40},    {"scheduler.pending", 57},
      {"scheduler.active", 41},  {"scheduler.assistants", 2},   {"ondemand.available", 40},
      {"notifications.current", 57}, {"notifications.warning", 57}, {"listen.sockets", 4},
      {"listen.sources", 4}};
  std::map<std::string, std::vector<std::string>> patterns;  // past the base, by route
  // A set drops repeats, so it ends up smaller than routes if two operations share a name.
  std::set<std::string> names;
  std::vector<std::string> public_, private_, both;  // routes with options, by whether they are private
  for (const rt::web::Route& r : routes) {
    SCOPED_TRACE(r.Name);
    names.insert(r.Name);
    ASSERT_FALSE(r.Patterns.empty());
    // The base has to be the first pattern. As it begins each of the others, and a text sorts
    // before its own extensions, the sorted order checked next puts it there.
    const std::string& base = r.Patterns.front();
    EXPECT_TRUE(std::is_sorted(r.Patterns.begin(), r.Patterns.end()));
    for (const std::string& p : r.Patterns) {
      EXPECT_TRUE(p.starts_with(base)) << p;
      // Cutting off the base leaves the part that depends on the listed elements, so routes with
      // different bases can be compared. A route with its base alone gets no entry.
      if (p != base) patterns[r.Name].push_back(p.substr(base.size()));
    }
    EXPECT_TRUE(r.WebHandler && r.APIHandler);
    EXPECT_TRUE(r.Done.empty() && r.Cancel.empty() && r.Affects.empty() && r.Intent == 0);
    // Variable tells queries from actions here: a query answers GET alone, an action GET and POST.
    if (r.Variable) {
      EXPECT_EQ(r.Methods, std::vector<std::string>{"GET"});
      auto c = collections.find(r.Name);
      EXPECT_EQ(r.Patterns.size(), c == collections.end() ? 1u : c->second);
    } else {
      EXPECT_EQ(r.Methods, (std::vector<std::string>{"GET", "POST"}));
      // An action at /x has /x itself and /x:/{_onto}, in that order.
      EXPECT_EQ(r.Patterns, (std::vector<std::string>{base, base + ":/{_onto}"}));
    }
    if (r.Options) {
      (r.Options->contains("private") ? private_ : public_).push_back(r.Name);
      if (r.Options->contains("private")) {
        EXPECT_EQ(r.Options->at("private"), "");
      }
      // A route with two options is entered here in addition to its list above:
      // audio.setsystemvolume stands in private_ and in both.
      if (r.Options->size() == 2) both.push_back(r.Name);
    }
  }
  EXPECT_EQ(names.size(), routes.size()) << "two operations share a route name";
  // The routes the model gives options (an operation's "options:" in
  // model/specification/api.yaml): one given a right or made private is
  // added here.
  EXPECT_EQ(public_, (std::vector<std::string>{"log.recent", "log.filterlevel", "log.setfilterlevel",
                                                "astronomic.sunobservation", "audio.setsystemmute", "audio.setvolume",
                                                "audio.setmute", "notifications.postpone", "notifications.cancel"}));
  EXPECT_EQ(private_,
            (std::vector<std::string>{"domainstore.domains", "audio.systemmastervolume", "audio.setsystemvolume",
                                      "audio.setsystemmastervolume", "softwareupdate.state",
                                      "softwareupdate.statemessage", "softwareupdate.stateprogress",
                                      "softwareupdate.lastcheck", "softwareupdate.nextcheck",
                                      "softwareupdate.available", "softwareupdate.check", "softwareupdate.install",
                                      "scheduler.assistants", "listen.sources", "listen.sourceoptions",
                                      "listen.setsourceoptions", "listen.applysource", "listen.removesource",
                                      "listen.fetchsource"}));
  EXPECT_EQ(both, (std::vector<std::string>{"audio.setsystemvolume", "audio.setsystemmastervolume"}));

  // Base patterns split at capitals, an acronym one word.
  EXPECT_EQ(table->Route("timezone.utcoffset")->Patterns.front(), "/time-zone/utc-offset");
  EXPECT_EQ(table->Route("softwareupdate.statemessage")->Patterns.front(), "/software-update/state-message");
  EXPECT_EQ(table->Route("client.localhostname")->Patterns.front(), "/client/local-host-name");

  EXPECT_EQ(table->Route("log.recent")->Patterns,
            (std::vector<std::string>{"/log/recent", "/log/recent/{_range}", "/log/recent/{_range}/{_unique}",
                                      "/log/recent/{_range}/{_unique}/attributes/{_unique_attributes__range}",
                                      "/log/recent/{_range}/{_unique}/{_unique__field}"}));
  auto has = [&](std::string_view route, std::string_view pattern) {
    // Copied into a local, so that begin and end belong to one list that lives until the search is
    // over.
    std::vector<std::string> ps = table->Route(route)->Patterns;
    return std::find(ps.begin(), ps.end(), pattern) != ps.end();
  };
  EXPECT_TRUE(has("eventstore.events",
                  "/event-store/events/{_range}/{_unique}/actions/{_unique_actions__range}/application-description/"
                  "additional-environment/{_unique_actions_applicationdescription_additionalenvironment__range}/"
                  "{_unique_actions_applicationdescription_additionalenvironment__unique}"));
  EXPECT_TRUE(has("scheduler.pending", "/scheduler/pending/{_range}/{_unique}/original/sample/{_unique_original_sample__field}"));
  EXPECT_TRUE(has("scheduler.pending", "/scheduler/pending/{_range}/{_unique}/original/{_unique_original__field}"));
  // The same elements link alike whatever lists them.
  EXPECT_EQ(patterns["eventstore.events"], patterns["ondemand.available"]);
  EXPECT_EQ(patterns["scheduler.pending"], patterns["notifications.current"]);
  EXPECT_NE(patterns["notifications.warning"], patterns["scheduler.pending"]);
  // The three patterns of this route include no link to a field of its elements, unlike those of
  // log.recent.
  EXPECT_FALSE(has("domainstore.domains", "/domain-store/domains/{_range}/{_unique}/{_unique__field}"));
  // Index 3 is the last of the four patterns, the longest one in sorted order.
  EXPECT_EQ(table->Route("listen.sockets")->Patterns[3], "/listen/sockets/{_range}/{_unique}/{_unique__field}");
  EXPECT_EQ(table->Route("listen.sources")->Patterns[3], "/listen/sources/{_range}/{_unique}/{_unique__field}");
}

// The page side: what a present function sees and what a failure logs.
class PageTest : public WebTest {
 protected:
  void SetUp() override {
    // The override hides the base's SetUp, so it has to be called by name; without it there would
    // be no table to ask for a route.
    WebTest::SetUp();
    // The log output is global and the function set here holds this, so TearDown must put the
    // standard error writer back before the fixture is destroyed. Otherwise later log lines would
    // be written into a dead object.
    base::SetLogOutput([this](std::string_view s) {
      standard += s;
      return base::Error();
    });
  }
  void TearDown() override { base::SetLogOutput(base::StderrWriter()); }

  // The counterpart of serve for the page side: it calls WebHandler instead of APIHandler and
  // hands it present, which the handler calls once the operation has run.
  http::ResponseRecorder page(std::string_view route, std::string_view method, const rt::web::PresentFunc& present) {
    http::Request r = http::NewTestRequest(method, "/x", "").value();
    http::ResponseRecorder w;
    auto found = table->Route(route);
    EXPECT_TRUE(found && found->WebHandler);
    if (found && found->WebHandler) found->WebHandler(w, r, route, present, nullptr, nullptr, logger);
    return w;
  }

  std::string standard;  // the standard log
};

TEST_F(PageTest, AddedRoutesGetTheDefaultsAndComeLast) {
  size_t before = 0;
  // Counts the generated routes first, so that the added ones can be looked up by position behind
  // them.
  ASSERT_FALSE(table->Routes([&](rt::web::Route) { return ++before, base::Error(); }));
  rt::web::Route extra, again;
  extra.Name = "extra.page";
  extra.Patterns = {"/extra/page"};
  // A name the table already has. Adding it is accepted and gives a further route with its own
  // patterns; the generated one is not replaced.
  again.Name = "build.version";
  again.Patterns = {"/build/again"};
  ASSERT_FALSE(table->AddRoute(extra));
  ASSERT_FALSE(table->AddRoute(again));
  std::vector<rt::web::Route> routes;
  ASSERT_FALSE(table->Routes([&](rt::web::Route r) { return routes.push_back(std::move(r)), base::Error(); }));
  ASSERT_EQ(routes.size(), before + 2);
  EXPECT_EQ(routes[before].Name, "extra.page");
  // No method was given above, so GET is the default filled in by the table. An API handler is not
  // added, so the route exists as a page alone.
  EXPECT_EQ(routes[before].Methods, std::vector<std::string>{"GET"});
  EXPECT_FALSE(routes[before].APIHandler);
  EXPECT_EQ(routes[before + 1].Name, "build.version");
  EXPECT_EQ(routes[before + 1].Patterns, std::vector<std::string>{"/build/again"});

  // The added page is an empty read-only call, presented as usual.
  bool presented = false;
  http::ResponseRecorder w = page("extra.page", "GET", [&](http::ResponseWriter&, http::Request&, std::string_view,
                                                          rt::web::Presentable& response) {
    // The cast to a reference throws if the response does not carry the API, so the lines after it
    // can rely on p.
    auto& p = dynamic_cast<WebResponseWithAPI&>(response);
    presented = p.API() != nullptr && !p.Error() && !p.Response();
    return rt::web::AfterResult{};
  });
  EXPECT_TRUE(presented);
  EXPECT_EQ(w.code, 200);
  // The profile of a page that succeeds goes to the standard log, not to the logger passed to the
  // handler.
  EXPECT_NE(standard.find("profile[extra.page] response: 0s"), std::string::npos) << standard;
}

TEST_F(PageTest, AFailedPresentationIsReportedWithoutProfile) {
  const base::Error broken = base::New("template broken");
  // Counted over all rows and checked once after the loop: an after function must not run when the
  // presentation failed.
  int afterRan = 0;
  struct Case {
    base::Error err;
    bool withAfter;
    int code;
    std::vector<std::string> lines;
  };
  // On the page side a plain error becomes 500, where the API side makes 400 of one. An HTTP error
  // keeps its status, and 404 without a cause is logged with the status's own text. The last row
  // also returns an after function, and that it is dropped is logged on a second line.
  const std::vector<Case> cases = {
      {broken, false, 500, {"[ERROR] build.restart: template broken"}},
      {rt::NewHTTPError(404), false, 404, {"[ERROR] build.restart: Not Found"}},
      {broken, true, 500,
       {"[ERROR] build.restart: template broken",
        "[ERROR] build.restart: [DEV] After scope function discarded after error."}},
  };
  for (const Case& c : cases) {
    lines.clear();
    standard.clear();
    fakes.journal.clear();
    http::ResponseRecorder w = page("build.restart", "POST", [&](http::ResponseWriter&, http::Request&,
                                                                 std::string_view, rt::web::Presentable&) {
      rt::web::AfterFunc after;
      // Left empty unless the row asks for it, so the first two rows return an error with nothing
      // to discard.
      if (c.withAfter) after = [&] { return ++afterRan, base::Error(); };
      return rt::web::AfterResult{after, c.err};
    });
    EXPECT_EQ(fakes.journal, Journal{"build.restart"});  // the body ran first
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(lines, c.lines);
    // Searches the standard log, which is cleared for each row, so a profile line written for a
    // failed page would be found.
    EXPECT_EQ(standard.find("profile["), std::string::npos) << standard;
  }
  EXPECT_EQ(afterRan, 0);
}

}  // namespace
}  // namespace specification
