/*
 * Runs the tool in the test's own process against a fake daemon and checks what it prints, how it
 * fails and which files it writes. One daemon serves all the tests of the fixture: it records a
 * request, then answers by path, and tests compare the record before and after a run to show what
 * was sent. The fixture points the default notary path at this daemon and captures the log for
 * each test, then puts both back. The hint functions are called directly, without a daemon, and
 * malformed flags are tried in a child process because they end it.
 */
#include "cmd/tool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/io/io.h"
#include "base/log.h"
#include "base/x509/x509_testing.h"
#include "cmd/entry/entry.h"
#include "cmd/tool/parameter/parameter.h"
#include "cmd/tool_internal.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "network/client/notary_testing.h"
#include "network/http/tls_testing.h"

namespace cmd {
namespace {

using ::testing::HasSubstr;
using Dict = std::map<std::string, base::reflect::Any>;
using Parameters = network::client::Parameters;
namespace x509 = base::x509;

// A daemon as far as the tool sees one: the notary on a unix socket and the
// API on loopback HTTPS, answering property lists.
class FakeDaemon {
 public:
  // Members are built in the order of their declaration, so the mutex and the record exist before
  // the server that calls serve(). Port 0 lets the system pick a free port on the IPv6 loopback.
  FakeDaemon()
      : served([this](base::http::ResponseWriter& w, base::http::Request& r) { serve(w, r); }, "tcp6", "[::1]:0") {}
  // A copy of the record, oldest request first. An entry is the method, the path, the client
  // certificate's name and the parameters, with spaces between, as in "GET /api/keepalive/ping
  // cn=a" and then the parameters. It grows over the whole suite, so tests look at its end or
  // compare sizes.
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // How many events "eventstore.events" lists.
  std::atomic<int> events_ = 0;

 private:
  // Records the request first, so that refused ones show in Seen() too, then picks the answer by
  // path. Branches that return early write their own body; the others fill the reply that is sent
  // as a property list at the end.
  void serve(base::http::ResponseWriter& w, base::http::Request& r) {
    std::string body = base::io::ReadAll(*r.body).value_or("");
    Dict parameters;
    // A request without a body, such as a GET, is recorded with an empty dictionary.
    if (!body.empty()) (void)common::plist::Unmarshal(body, parameters);
    std::string who = network::client::testing::PeerName(r);
    {
      // The block limits the lock to the record; the reply is made and written without it.
      std::lock_guard lock(mu_);
      seen_.push_back(r.method + " " + r.url.path + " " + who + " " + base::Sprintf("%v", parameters));
    }
    Dict reply;
    std::string path = r.url.path;
    if (path == "/api/keepalive/ping") {
    } else if (path == "/api/authenticator/methods") {
      // In the tool's output the value of such a reply stands alone, without its key: the methods
      // print as a plain list and the version below as a plain string.
      reply["methods"] = std::vector<base::reflect::Any>{std::string("PAM"), std::string("certificate")};
    } else if (path == "/api/build/version") {
      reply["version"] = std::string("1.2.3");
    } else if (path == "/api/echo/parameters") {
      // Sends back what arrived, so that a test can see how the tool read its words: "n:integer=5"
      // must come back as the number 5, not as text.
      reply["method"] = r.method;
      reply["parameters"] = parameters;
    } else if (path == "/api/eventstore/events") {
      // With events_ at 2 the list holds e0 and e1. The count is atomic because a test sets it
      // while the handler may read it.
      std::vector<base::reflect::Any> events;
      for (int i = 0; i < events_; ++i) events.push_back(Dict{{"uniqueID", std::string("e") + std::to_string(i)}});
      reply["events"] = events;
    } else if (path == "/api/scheduler/enabled") {
      // This switch, the two periods, the log level and the events are the five things the tool
      // asks for when it collects a daemon's settings.
      reply["enabled"] = true;
    } else if (path == "/api/notifications/notifyperiod") {
      reply["seconds"] = int64_t{3600};
    } else if (path == "/api/notifications/warningperiod") {
      reply["seconds"] = int64_t{300};
    } else if (path == "/api/log/filterlevel") {
      reply["level"] = std::string("debug");
    } else if (path == "/api/eventstore/store") {
      w.Header().Set("Content-Type", "text/plain; charset=utf-8");
      w.WriteHeader(400);
      (void)w.Write("Bad Request\n");
      // Leaves before the property list is written, which would otherwise follow the error text in
      // the same body.
      return;
    } else if (path == "/api/null") {
      // A property list has no null, so the tool can fetch this reply but cannot print it in its
      // default format.
      w.Header().Set("Content-Type", "application/json");
      (void)w.Write(R"({"value":null})");
      return;
    } else {
      // A path not listed above is refused. "secret.thing" stands for such a request in the tests.
      w.Header().Set("Content-Type", "text/plain");
      w.WriteHeader(403);
      (void)w.Write("authorisation required");
      return;
    }
    w.Header().Set("Content-Type", "application/x-plist");
    (void)w.Write(common::plist::Marshal(reply, common::plist::Format::kXML).value());
  }

  // Guards seen_, which the handler writes and the tests read.
  std::mutex mu_;
  std::vector<std::string> seen_;

 public:
  // Last: it goes first, before what its handler uses.
  network::client::testing::NotarisedServer served;
};

// The two outputs are kept apart because help uses both: the usage goes to standard error, the
// request notation to standard output.
struct Outcome {
  base::Error err;
  std::string out, err_text;
};

class ToolTest : public ::testing::Test {
 protected:
  // The daemon is made once for the suite. A test that changes its state, such as events_, has to
  // set it back.
  static void SetUpTestSuite() { daemon_ = new FakeDaemon(); }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override {
    // A run without -url dials this default, which is how most tests reach the fake daemon.
    entry::NotarySocketPath.Set(daemon_->served.dir + "/notary");
    // The sink points at this fixture. A run without -verbose drops it, so a test that needs the
    // log after such a run calls SetUp() again; log_ keeps what it already holds.
    base::SetLogOutput([this](std::string_view line) {
      std::lock_guard lock(logMu_);
      log_ += line;
      return base::Error();
    });
  }
  void TearDown() override {
    // The sink has to go before the fixture it points to.
    base::SetLogOutput(base::StderrWriter());
    entry::NotarySocketPath.Set("/var/tmp/kivo.tarnwick/notary");
  }

  // Runs the tool with the input as its standard input, which "-" reads from. The legal tree holds
  // one short file, so the output of -legal can be compared as a whole.
  Outcome Tool(const std::vector<std::string>& args, std::string input = "") {
    base::io::StringReader in(std::move(input));
    base::io::StringWriter out, err;
    common::application::core::FileTree legal(
        std::vector<std::pair<std::string, std::string_view>>{{"licences/LICENSE.txt", "abc"}});
    Outcome r;
    r.err = cmd::Tool(base::Background(), "1.2.3", legal, args, ToolStreams{&in, &out, &err});
    r.out = out.str();
    r.err_text = err.str();
    return r;
  }
  std::string Log() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  // Owned by the suite: made before its first test and deleted after its last.
  static FakeDaemon* daemon_;
  // Every run of the tool makes its client's key.
  base::x509::testing::ReusedRSAKeys keys_;
  std::mutex logMu_;
  std::string log_;
};
FakeDaemon* ToolTest::daemon_;

// Ends with the opening plist tag, so an expected document is this head, a body and the closing
// tag.
const std::string kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

// One request prints its reply alone. Several print a dictionary by request name in sorted order,
// so build.version stands before keepalive.ping though it was asked later. The same name twice
// leaves one result, which prints alone again, and no request at all prints an empty dictionary.
TEST_F(ToolTest, PrintsTheRepliesAsOneDocument) {
  std::string url = "notary://" + daemon_->served.dir + "/notary";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{"keepalive.ping"}, kPlistHead + "\t<dict>\n\t</dict>\n</plist>\n"},
           {{"-format", "json", "keepalive.ping"}, "{}\n"},
           {{"-format", "json", "authenticator.methods"}, "[\n\t\"PAM\",\n\t\"certificate\"\n]\n"},
           {{"-format", "json", "keepalive.ping", "build.version"},
            "{\n\t\"build.version\": \"1.2.3\",\n\t\"keepalive.ping\": {}\n}\n"},
           {{"-format", "json"}, "{}\n"},
           {{"-format=json", "build.version", "build.version"}, "\"1.2.3\"\n"},
           {{"-url", url, "-format", "json", "build.version"}, "\"1.2.3\"\n"},
           {{"-u", url, "-url", "", "-format", "json", "build.version"}, "\"1.2.3\"\n"},  // empty: the default
           {{"-format", "json", "echo.parameters", "n:integer=5", "s=x"},
            "{\n\t\"method\": \"POST\",\n\t\"parameters\": {\n\t\t\"n\": 5,\n\t\t\"s\": \"x\"\n\t}\n}\n"},
           {{"build.version"}, kPlistHead + "\t<string>1.2.3</string>\n</plist>\n"},
       }) {
    SCOPED_TRACE(base::Sprintf("%q", c.args));
    Outcome r = Tool(c.args);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.out, c.want);
  }
}

// A format the tool cannot print in is refused before anything is sent: a
// change whose answer could not be shown is not made. Writers print none.
TEST_F(ToolTest, FormatIsCheckedBeforeAnythingIsSent) {
  // The record is shared by the suite, so only its growth shows whether this run sent anything.
  size_t before = daemon_->Seen().size();
  Outcome r = Tool({"-format", "yaml", "keepalive.ping", "build.version"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "invalid format: yaml (the formats are plist, the default, and json)");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(daemon_->Seen().size(), before);
  // There is no such socket, yet the error is about the format: the check comes even before the
  // connection.
  r = Tool({"-url", "notary:///none/notary", "-format", "yaml", "keepalive.ping"});
  EXPECT_THAT(r.err.Message(), ::testing::StartsWith("invalid format: yaml"));
  // Written requests are a property list whatever -format says, so here the unknown format does no
  // harm.
  r = Tool({"-format", "yaml", "-to-file-configuration", "-", "keepalive.ping"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_THAT(r.out, HasSubstr("<string>keepalive.ping</string>"));

  // The format is a known one this time, and the reply is what cannot be shown: its value is null.
  // This error comes after the request was sent.
  r = Tool({"null"});
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Message(), HasSubstr("illegal format: "));
}

TEST_F(ToolTest, RequestsFromAConfigurationFileReplaceTheWords) {
  // The same request twice, differing only in whether the "parameters" key is there at all.
  std::vector<Dict> file = {Dict{{"request", std::string("echo.parameters")}},
                            Dict{{"request", std::string("echo.parameters")}, {"parameters", Dict{}}}};
  std::string bytes = common::plist::Marshal(file, common::plist::Format::kBinary).value();
  size_t before = daemon_->Seen().size();
  // The word build.version gives way to the file: two requests are recorded, both from the
  // standard input.
  Outcome r = Tool({"-format", "json", "-from-file-configuration", "-", "build.version"}, bytes);
  ASSERT_FALSE(r.err) << r.err.Message();
  // Without parameters a GET; with them, even none, a POST; the later
  // reply under a name wins.
  EXPECT_EQ(r.out, "{\n\t\"method\": \"POST\",\n\t\"parameters\": {}\n}\n");
  auto seen = daemon_->Seen();
  ASSERT_EQ(seen.size(), before + 2);
  EXPECT_THAT(seen[before], ::testing::StartsWith("GET /api/echo/parameters "));
  EXPECT_THAT(seen[before + 1], ::testing::StartsWith("POST /api/echo/parameters "));

  // The same requests as XML in a file; the run above read them in binary form.
  std::string path = daemon_->served.dir + "/requests.plist";
  std::ofstream(path) << common::plist::Marshal(file, common::plist::Format::kXML).value();
  EXPECT_FALSE(Tool({"-from-file-configuration", path}).err);
  EXPECT_TRUE(Tool({"-from-file-configuration", "-"}, "not a property list").err);
  // The error has to name the file that could not be opened.
  EXPECT_THAT(Tool({"-from-file-configuration", daemon_->served.dir + "/none"}).err.Message(), HasSubstr("none"));
}

TEST_F(ToolTest, Failures) {
  // A pair on disk for the certificate cases. Given without its key, the certificate fails at
  // opening an empty path, hence "open : "; given as its own key, it is found but holds no key.
  auto a = network::http::testing::Authority::Make("a");
  std::string cert = daemon_->served.dir + "/a.pem", key = daemon_->served.dir + "/a.key";
  std::ofstream(cert) << a.pem;
  std::ofstream(key) << a.key_pem;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each row pairs arguments with a text the error must contain. A word with "=" belongs to the
  // request before it, so "x=1" on its own is refused.
  for (const Case& c : std::vector<Case>{
           {{"secret.thing"}, R"(http error: Forbidden (403): "authorisation required")"},
           {{"x=1"}, "invalid arguments: illegal parameter without request: x=1"},
           {{"-url", "notary://" + daemon_->served.dir + "/none", "a"}, "dial unix " + daemon_->served.dir + "/none: "},
           {{"-url", "notary:relative"}, "path must be absolute"},
           {{"-url", "%zz"}, "invalid URL: "},
           // An address is no URL: the hint names the ones read.
           {{"-url", "::1", "a"},
            "invalid URL: parse \"::1\": missing protocol scheme (the tool reads notary:, qk:, https: and dnssd: "
            "URLs, this daemon's as notary:///path/to/notary)"},
           {{"scheduler.setenabled", "enabled:boolean=maybe"},
            "invalid arguments: invalid coercion: unable to cast \"maybe\" of type string to bool (a boolean is "
            "written true or false, or 1, 0, t, f, T, F, TRUE, FALSE, True or False)"},
           {{"-client-certificate", cert, "keepalive.ping"}, "client-certificate: open : "},
           {{"-client-certificate", cert, "-client-key", cert}, "client-certificate: "},
           {{"-url", "qk:///tmp/x.sock", "a"}, "invalid connection: "},
           // What the tool makes of a mistyped URL, said with its failure.
           {{"-url", "htps://127.0.0.1:1", "a"},
            "(the scheme \"htps\" is none of notary, qk, https and dnssd: it is taken as qk, the framed protocol at "
            "127.0.0.1:1)"},
           {{"-url", "notary://run" + daemon_->served.dir + "/none", "a"},
            "(the notary's socket is the URL's path, " + daemon_->served.dir +
                "/none; \"run\" is a host and not used: name the socket by its absolute path, "
                "notary:///path/to/notary)"},
       }) {
    SCOPED_TRACE(base::Sprintf("%q", c.args));
    Outcome r = Tool(c.args);
    ASSERT_TRUE(r.err);
    EXPECT_THAT(r.err.Message(), HasSubstr(c.err));
    // A failed run prints no partial document.
    EXPECT_EQ(r.out, "");
  }
  // A certificate of the user's own is presented instead of the notary's.
  Outcome r = Tool({"-client-certificate", cert, "-client-key", key, "keepalive.ping"});
  ASSERT_FALSE(r.err) << r.err.Message();
  // The spaces around the name match the whole field, so "cn=a" cannot be taken for the start of a
  // longer name. Without a certificate of the user's own, the name is the effective user ID, as
  // checked below.
  EXPECT_THAT(daemon_->Seen().back(), HasSubstr(" cn=a "));
  EXPECT_FALSE(Tool({"keepalive.ping"}).err);
  EXPECT_THAT(daemon_->Seen().back(), HasSubstr(" cn=" + std::to_string(::geteuid()) + " "));
}

// A name its operation does not know is sent with a warning naming the
// operation's own; a refusal names what the operation takes and what was
// given. Operations the model does not hold are not judged.
TEST(ToolParameters, NamesAreHeldAgainstTheOperation) {
  using base::reflect::Any;
  // The warning quotes the unknown name and offers the operation's own with type and default, so
  // that a swap of two letters can be seen.
  EXPECT_EQ(unknownParameterWarnings("scheduler.setenabled", Parameters{{"enabeld", Any(true)}}),
            (std::vector<std::string>{"qkctl: scheduler.setenabled has no parameter \"enabeld\", which is sent as "
                                      "given and ignored; it takes the parameter \"enabled\" (boolean, default "
                                      "true)"}));
  // An operation known to take no parameters still gets a warning. That differs from
  // keepalive.ping below, which the model does not hold and which gets none.
  EXPECT_EQ(unknownParameterWarnings("scheduler.enabled", Parameters{{"x", Any(1)}}),
            (std::vector<std::string>{"qkctl: scheduler.enabled has no parameter \"x\", which is sent as given and "
                                      "ignored; it takes no parameters"}));
  EXPECT_TRUE(unknownParameterWarnings("scheduler.setenabled", Parameters{{"enabled", Any(true)}}).empty());
  EXPECT_TRUE(unknownParameterWarnings("keepalive.ping", Parameters{{"x", Any(1)}}).empty());
  // Missing parameters are no matter for a warning; refusalHint names them once the daemon has
  // refused.
  EXPECT_TRUE(unknownParameterWarnings("scheduler.adjust", std::nullopt).empty());

  // Each with its type: a value of another type is told from a misspelt name.
  EXPECT_EQ(refusalHint("scheduler.adjust", Parameters{}),
            "scheduler.adjust takes the parameters \"trigger ID\" (string) and \"date\" (date); the request gave none");
  // The hint does not say which name is wrong. It sets both lists side by side, and here they
  // differ only in the case of "ID".
  EXPECT_EQ(refusalHint("scheduler.cancel", Parameters{{"trigger id", Any(std::string("t"))}}),
            "scheduler.cancel takes the parameters \"trigger ID\" (string) and \"until\" (date); the request gave "
            "\"trigger id\" (string)");
  // The right name with a value of the wrong type: the text "false" shows as a string against the
  // boolean.
  EXPECT_EQ(refusalHint("scheduler.setenabled", Parameters{{"enabled", Any(std::string("false"))}}),
            "scheduler.setenabled takes the parameter \"enabled\" (boolean, default true); the request gave "
            "\"enabled\" (string)");
  // The types are named as property lists name them: an int64_t is an integer and 2.5 a real.
  EXPECT_EQ(refusalHint("eventstore.store", Parameters{{"events", Any(int64_t{1})}, {"x", Any(2.5)}}),
            "eventstore.store takes the parameters \"events\" (plist) and \"replace existing\" (boolean, default "
            "false); the request gave \"events\" (integer) and \"x\" (real)");
  // Without a model of the operation there is no hint, even for a refused request.
  EXPECT_EQ(refusalHint("keepalive.ping", Parameters{}), std::nullopt);

  // A list read from a JSON document is said to be json, with what that
  // does to its dates; read from a property list it is one.
  const Parameters events{{"events", Any(std::vector<Any>{Any(Dict{{"date", Any(std::string("2099-01-01"))}})})}};
  // The part both hints below share; they differ only in what they say of the value given.
  const std::string takesEvents =
      "eventstore.store takes the parameters \"events\" (plist) and \"replace existing\" (boolean, default false); ";
  // The last argument tells the form a parameter was read from. The value is the same in both
  // calls, so only this entry brings in the advice on dates.
  EXPECT_EQ(refusalHint("eventstore.store", events, {{"events", "json"}}),
            takesEvents + "the request gave \"events\" (json); read as json, a document's dates are texts, which the "
                          "daemon does not take for dates: write it as a property list, its dates as <date>, and "
                          "read it as plist");
  EXPECT_EQ(refusalHint("eventstore.store", events, {{"events", "plist"}}),
            takesEvents + "the request gave \"events\" (plist)");
}

// A body past the records the daemon reads from one request is said to be
// so, counted as the daemon counts; one within it is left to the other
// hints.
TEST(ToolParameters, ARefusalOfTooManyRecordsSaysSo) {
  using base::reflect::Any;
  // Each event is a dictionary with one text. It counts as one record, since the text inside is
  // neither a dictionary nor a list item.
  auto events = [](size_t n) {
    return Parameters{{"events", Any(std::vector<Any>(n, Any(Dict{{"name", Any(std::string("e"))}})))}};
  };
  // The body's own dictionary counts: 99,999 events and it make the most.
  const size_t limit = 100000;
  EXPECT_EQ(tooManyRecordsHint("eventstore.store", events(limit - 1)), std::nullopt);
  // 100,000 events and the body's dictionary make 100,001 records, one over the bound.
  EXPECT_EQ(tooManyRecordsHint("eventstore.store", events(limit)),
            "eventstore.store: the request holds more than 100000 records (dictionaries and list items), the most the "
            "daemon reads from one request; it refused the whole request and changed nothing: store the events in "
            "several requests, each of fewer records and without \"replace existing\", which would remove what the "
            "one before stored");
  // Items of a list count as well as dictionaries: half as many events
  // each with a trigger list of one text pass it too.
  Parameters nested{{"events", Any(std::vector<Any>(limit / 2 + 1, Any(Dict{{"t", Any(std::vector<Any>{Any(1.0)})}})))}};
  // 50,001 events with one list item each make 100,002 records, and the body's dictionary 100,003.
  // This request gets the general advice, without the words on "replace existing" that a store
  // gets.
  EXPECT_THAT(tooManyRecordsHint("listen.setsourceoptions", nested).value_or(""),
              ::testing::EndsWith("changed nothing: send it as several requests"));
  // A request without parameters has nothing to count.
  EXPECT_EQ(tooManyRecordsHint("eventstore.store", std::nullopt), std::nullopt);
}

// A refusal (the fake refuses every store) names its likely cause: past
// the records' bound that, else what was given against what is taken.
TEST_F(ToolTest, ARefusalSaysWhatItMeans) {
  std::string dir = daemon_->served.dir;
  // 100,001 empty events are enough to pass the bound; their content does not matter to the count.
  std::vector<base::reflect::Any> many(100001, base::reflect::Any(Dict{}));
  std::ofstream(dir + "/many.plist") << common::plist::Marshal(many, common::plist::Format::kBinary).value();
  // The date is text here, as JSON has no dates, which is what the hint on json warns about.
  std::ofstream(dir + "/one.json") << R"([{"date": "2099-01-01T09:00:00Z"}])";
  struct Case {
    std::string word, want;
  };
  // The first row passes the bound and gets that hint in place of the list of parameters. The
  // others are within it and differ in how the value was read: from a JSON file, or as a plain
  // word, which is a string.
  for (const Case& c : std::vector<Case>{
           {"events=(plist:file://" + dir + "/many.plist)",
            "(eventstore.store: the request holds more than 100000 records (dictionaries and list items)"},
           {"events=(json:file://" + dir + "/one.json)", "the request gave \"events\" (json); read as json"},
           {"events=x", "the request gave \"events\" (string))"},
       }) {
    Outcome r = Tool({"eventstore.store", c.word});
    ASSERT_TRUE(r.err) << c.word;
    // The daemon's own answer comes first, its body quoted with the newline escaped, and the hint
    // follows in parentheses.
    EXPECT_THAT(r.err.Message(), ::testing::StartsWith("http error: Bad Request (400): \"Bad Request\\n\" ("));
    EXPECT_THAT(r.err.Message(), HasSubstr(c.want));
  }
}

TEST_F(ToolTest, TheLogIsShownWithVerboseOnly) {
  Outcome r = Tool({"secret.thing"});
  ASSERT_TRUE(r.err);
  // The exit status is the same with and without -verbose; the flag changes the log alone.
  EXPECT_EQ(entry::ExitStatus(r.err), 1);
  EXPECT_EQ(Log(), "");

  SetUp();  // the capture again
  r = Tool({"-verbose", "secret.thing"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(entry::ExitStatus(r.err), 1);
  EXPECT_THAT(Log(), HasSubstr("connecting to: " + daemon_->served.dir + "/notary\n"));
  EXPECT_THAT(Log(), HasSubstr("http error: Forbidden (403)"));
}

TEST_F(ToolTest, HelpVersionAndLegalEndTheRun) {
  size_t before = daemon_->Seen().size();
  // Help wins over -version and -legal, and over the words too: "x=1" without a request fails in
  // an ordinary run but not here.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-help"}, {"-h", "-version", "-legal"}, {"-help", "x=1"}}) {
    Outcome r = Tool(args);
    ASSERT_FALSE(r.err);
    EXPECT_THAT(r.err_text, ::testing::StartsWith("Usage of tool:\n"));
    // The default in the usage text follows the socket path that SetUp has set, so it names the
    // fake daemon.
    EXPECT_THAT(r.err_text, HasSubstr("  -url string\n    \tURL to connect to (notary://, https://, qk://, dnssd://). "
                                      "(default \"notary://" + daemon_->served.dir + "/notary\")\n"));
    EXPECT_THAT(r.out, ::testing::StartsWith("\n# Request Notation\n"));
    EXPECT_THAT(r.out, HasSubstr("./qkctl eventstore.store events=(plist:"));
    EXPECT_THAT(r.out, HasSubstr("README.md"));
  }
  // Of the two flags -version wins: the output is this one line, without the licences.
  Outcome r = Tool({"-version", "-legal"});
  EXPECT_EQ(r.out, "kivo.tarnwick.qkctl v1.2.3\n");
  r = Tool({"-v"});
  EXPECT_EQ(r.out, "kivo.tarnwick.qkctl v1.2.3\n");
  // The request after -legal is not sent, as the count below shows.
  r = Tool({"-legal", "keepalive.ping"});
  EXPECT_EQ(r.out, "# licences/LICENSE.txt\n\nabc\n");
  EXPECT_EQ(daemon_->Seen().size(), before);
  // The version handed to Tool ends up in this global setting as well.
  EXPECT_EQ(tool::parameter::FetchUserAgent.Get(), "kivo.tarnwick.qkctl/1.2.3");
}

// The requests of the next test as a file. Keys are sorted, so "parameters" stands before
// "request", and keepalive.ping, given none, has no "parameters" key. There is no newline at the
// end: files hold exactly this text, while standard output gets one more newline.
const std::string kConfiguration =
    kPlistHead +
    "\t<array>\n\t\t<dict>\n\t\t\t<key>parameters</key>\n\t\t\t<dict>\n\t\t\t\t<key>enabled</key>\n"
    "\t\t\t\t<true/>\n\t\t\t</dict>\n\t\t\t<key>request</key>\n\t\t\t<string>scheduler.setenabled</string>\n"
    "\t\t</dict>\n\t\t<dict>\n\t\t\t<key>request</key>\n\t\t\t<string>keepalive.ping</string>\n\t\t</dict>\n"
    "\t</array>\n</plist>";

TEST_F(ToolTest, WritersWithRequestsContactNothing) {
  size_t before = daemon_->Seen().size();
  const std::vector<std::string> requests{"scheduler.setenabled", "enabled:boolean=true", "keepalive.ping"};
  // Puts the flags before the same three words each time, so the runs differ only in where they
  // write.
  auto with = [&](std::vector<std::string> flags) {
    flags.insert(flags.end(), requests.begin(), requests.end());
    return Tool(flags);
  };
  Outcome r = with({"-to-file-configuration", "-"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.out, kConfiguration + "\n");

  std::string dir = daemon_->served.dir + "/written";
  // A path gets ".plist" unless it ends so already, and case counts: "cfg.PLIST" becomes
  // "cfg.PLIST.plist". Directories on the way, such as "new/a.b", are made.
  for (auto [given, written] : std::vector<std::pair<std::string, std::string>>{
           {"cfg", "cfg.plist"}, {"cfg.PLIST", "cfg.PLIST.plist"}, {"new/a.b/c", "new/a.b/c.plist"},
           {"d.plist", "d.plist"}}) {
    SCOPED_TRACE(given);
    ASSERT_FALSE(with({"-file-configuration", dir + "/" + given}).err);
    std::string path = dir + "/" + written;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, kConfiguration);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type from the mode and keeps the permission bits. A new file is for
    // its owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/new/a.b").c_str(), &st), 0);
  // A directory the tool makes is closed to others as well.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // An existing file keeps its mode; read back, the same requests.
  ::chmod((dir + "/cfg.plist").c_str(), 0640);
  ASSERT_FALSE(with({"-to-file-configuration", dir + "/cfg"}).err);
  ASSERT_EQ(::stat((dir + "/cfg.plist").c_str(), &st), 0);
  // 0640 is not the mode of a new file, so a file put in place of the old one with the usual 0600
  // would show here.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  r = Tool({"-from-file-configuration", dir + "/cfg.plist", "-to-file-configuration", "-"});
  EXPECT_EQ(r.out, kConfiguration + "\n");

  // With both paths only the package is written; with the in-place switch
  // too, still the package.
  ASSERT_FALSE(with({"-to-file-configuration", dir + "/both", "-to-file-configuration-package", dir + "/both",
                     "-as-file-configuration"}).err);
  EXPECT_TRUE(std::filesystem::exists(dir + "/both.pkg"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/both.plist"));
  // Without a package path the switch does not get in the way of the plain file.
  ASSERT_FALSE(with({"-as-file-configuration", "-to-file-configuration", dir + "/only"}).err);
  EXPECT_TRUE(std::filesystem::exists(dir + "/only.plist"));
  // None of the runs above has reached the daemon, neither writing files nor reading them back.
  EXPECT_EQ(daemon_->Seen().size(), before);

  // A path to write to may come without requests and then collects the daemon's settings; this
  // switch alone does not, and asks for a request.
  r = Tool({"-as-file-configuration"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "at least one request is required");
  // cfg.plist is a file by now, so the directory that the path needs cannot be made.
  r = with({"-to-file-configuration", dir + "/cfg.plist/x"});
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Message(), ::testing::StartsWith("file configuration: mkdir " + dir + "/cfg.plist: "));
}

TEST_F(ToolTest, CollectModeWritesWhatRestoresTheDaemonsSettings) {
  std::string dir = daemon_->served.dir + "/collected";
  daemon_->events_ = 0;
  // No request is given, so the tool asks the daemon for its settings and writes requests that
  // would set them again.
  Outcome r = Tool({"-verbose", "-to-file-configuration", dir + "/none"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_THAT(Log(), HasSubstr("collecting default file configuration settings\n"));
  EXPECT_THAT(Log(), HasSubstr("preparing file configuration to:\n- set the log level to \"debug\"\n"
                               "- not affect existing events\n- set the notify period to 3600 seconds\n"
                               "- set the warning period to 300 seconds\n- set scheduler enabled to true\n"));
  EXPECT_THAT(Log(), HasSubstr("writing file configuration to: \"" + dir + "/none\"\n"));
  auto seen = daemon_->Seen();
  // The loop below starts five from the end. The sizes are unsigned, so with fewer entries the
  // subtraction would wrap round to a huge index.
  ASSERT_GE(seen.size(), 5u);
  std::vector<std::string> asked;
  // Keeps method and path. The search starts at 4, past the space after "GET", so it finds the
  // space that ends the path and cuts off the certificate's name and the parameters.
  for (size_t i = seen.size() - 5; i < seen.size(); ++i) asked.push_back(seen[i].substr(0, seen[i].find(' ', 4)));
  EXPECT_EQ(asked, (std::vector<std::string>{"GET /api/eventstore/events", "GET /api/scheduler/enabled",
                                             "GET /api/notifications/notifyperiod",
                                             "GET /api/notifications/warningperiod", "GET /api/log/filterlevel"}));
  // The file holds requests, so this run collects nothing and hands them through to standard
  // output, as a property list in spite of "-format json".
  r = Tool({"-from-file-configuration", dir + "/none.plist", "-format", "json", "-to-file-configuration", "-"});
  std::vector<Dict> written;
  ASSERT_FALSE(common::plist::Unmarshal(r.out, written).err) << r.out;
  std::vector<std::string> names;
  for (auto& d : written) names.push_back(*d["request"].As<std::string>());
  // Four requests for five questions: without events there is no eventstore.store, so restoring
  // leaves the daemon's events as they are.
  EXPECT_EQ(names, (std::vector<std::string>{"log.setfilterlevel", "notifications.setnotifyperiod",
                                             "notifications.setwarningperiod", "scheduler.setenabled"}));
  EXPECT_THAT(r.out, HasSubstr("<key>seconds</key>\n\t\t\t\t<integer>3600</integer>"));

  // With events they replace the daemon's; both paths: both written, and an
  // empty request file collects as well.
  daemon_->events_ = 2;
  // An array without entries, on the shared head; it counts as no requests.
  std::ofstream(dir + "/empty.plist") << kPlistHead << "<array/></plist>";
  SetUp();  // the capture again: a run without -verbose discarded it
  r = Tool({"-verbose", "-from-file-configuration", dir + "/empty.plist", "-to-file-configuration", dir + "/two",
            "-to-file-configuration-package", dir + "/two"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_THAT(Log(), HasSubstr("- replace all existing events, with 2 events\n"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/two.pkg"));
  std::ifstream in(dir + "/two.plist");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // With this set, the store that restores the two events removes the ones the daemon holds by
  // then.
  EXPECT_THAT(text, HasSubstr("<key>replace existing</key>\n\t\t\t\t<true/>"));
  EXPECT_THAT(text, HasSubstr("<string>eventstore.store</string>"));
  // Later tests share this daemon and expect it without events.
  daemon_->events_ = 0;
}

// EXPECT_EXIT makes each call in a child process, since the tool itself exits with status 2 here.
// No streams are passed, so the messages go to the process's standard error, which is what the
// patterns are matched against.
TEST(ToolFlags, MalformedFlagsEndTheProcessWithStatusTwo) {
  common::application::core::FileTree legal;
  EXPECT_EXIT((void)cmd::Tool(base::Background(), "1", legal, {"-bogus"}), ::testing::ExitedWithCode(2),
              "flag provided but not defined: -bogus\nUsage of tool:\n");
  EXPECT_EXIT((void)cmd::Tool(base::Background(), "1", legal, {"-format"}), ::testing::ExitedWithCode(2),
              "flag needs an argument: -format");
}

}  // namespace
}  // namespace cmd
