/*
 * Checks how identifiers and events become image paths, who closes an event's lists, what the
 * embedded pictures look like, and how the route answers. The path tests call the functions
 * directly and compare the plain, scoped and already-read variants on the same events. The route
 * tests run a real HTTPS server inside the test process and ask it with curl, which leaves the
 * answer's header and body in files of a temporary folder. Log lines are gathered in a Lines
 * object, and each Take empties it, so a count covers only what was logged since the one before.
 */
#include "ui/imageassistant/imageassistant.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/exec/exec.h"
#include "base/http/recorder.h"
#include "base/json/json.h"
#include "common/specification/runtime/core/scope.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "network/http/server.h"
#include "network/http/tls_testing.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"
#include "ui/describe/describe_testing.h"

namespace ui::imageassistant {
namespace {

namespace rt = common::specification::runtime;
namespace spec = ::specification;

// Log lines, kept from any thread.
class Lines {
 public:
  // The handler keeps a pointer to this object, so the Lines must outlive the loggers it gives
  // out. The level is debug, so that lines of lower levels would be noticed too.
  base::Logger Logger() {
    return base::Logger(base::NewTextHandler([this](std::string_view line) -> base::Error {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      return {};
    }, {base::Level::kDebug}));
  }
  // Hands over the lines and leaves the list empty under the same lock, so a line logged meanwhile
  // lands either in this batch or in the next.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(ImagePathTest, IdentifiersBecomePathsOfTheRoute) {
  struct Case {
    const char* base;
    const char* scheme;
    const char* name;
    const char* want;
  };
  // The rows cover defaults, cleaning and escaping. For "/uii" with "../../../x", the first two
  // ".." remove "builtin" and "uii" and the third stops at the root, giving "/x"; the relative
  // base gives "x" without the slash. The query of a full URL stays behind the new path, and the
  // "%" in "50% off" is itself escaped to "%25".
  const Case cases[] = {
      {"/uii", "", "shut down", "/uii/builtin/shut%20down"},
      {"/uii", "application", "kivo.mail", "/uii/application/kivo.mail"},
      {"/uii", "", "", "/uii/builtin/missing"},
      {"/uii/", "builtin", "a//b/", "/uii/builtin/a/b/"},
      {"/uii", "builtin", "../../../x", "/x"},
      {"uii", "builtin", "../../../x", "x"},
      {"https://example.com:8443/base?q=1", "uti", "public.plain-text", "https://example.com:8443/base/uti/public.plain-text?q=1"},
      {"/uii", "extension", "50% off", "/uii/extension/50%25%20off"},
  };
  for (const Case& c : cases) {
    auto got = UIIdentifierPathFor(c.base, c.scheme, c.name);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.base << " " << c.scheme << " " << c.name;
  }
  // Two ways for a base to be invalid: a percent sign without hex digits, and an IPv6 host whose
  // bracket is not closed.
  EXPECT_FALSE(UIIdentifierPathFor("%zz", "builtin", "sleep").has_value());
  EXPECT_FALSE(UIIdentifierPathFor("http://[::1", "builtin", "sleep").has_value());

  // An empty scheme or name takes its default, and only the first "://" separates the two. Text
  // without a separator comes back unchanged.
  const std::pair<const char*, const char*> uiis[] = {
      {"builtin://sleep", "/uii/builtin/sleep"},
      {"builtin://", "/uii/builtin/missing"},
      {"://x", "/uii/builtin/x"},
      {"application://kivo.mail", "/uii/application/kivo.mail"},
      {"sleep", "sleep"},
      {"a://b://c", "/uii/a/b:/c"},
  };
  for (const auto& [uii, want] : uiis) EXPECT_EQ(UIIdentifierPathForUII("/uii", uii).value_or("error"), want) << uii;
  EXPECT_EQ(UIIdentifierPathForUII("%zz", "sleep").value_or("error"), "sleep");  // no identifier, no base read
}

using describe::testing::EventRecord;
using describe::testing::Records;

TEST(ImagePathTest, AnEventsPictureFromItsImageActionsTriggersAndAvailability) {
  // Each row gives an event as JSON and the path expected of it. "notification", "daily" and
  // "warn" have no picture of their own, so those rows show the search moving on to the next
  // source.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"actions":[{"type":"execute external"},{"type":"shut down"}]})", "/uii/builtin/executable"},
      {R"({"actions":[{"type":"notification"}],"triggers":[{"type":"daily","availability":"wake up"}]})",
       "/uii/builtin/wake%20up"},
      {R"({"actions":[{"type":"warn"}],"triggers":[{"type":"log in"}]})", "/uii/builtin/missing"},
      {R"({"image":"application://kivo.mail","actions":[{"type":"sleep"}]})", "/uii/application/kivo.mail"},
      {R"({"image":"","actions":[{"type":"sleep"}]})", "/uii/builtin/sleep"},
      {R"({})", "/uii/builtin/missing"},
      {R"({"triggers":[{"type":"log out"}]})", "/uii/builtin/log%20out"},
      {R"({"actions":[{"type":"audio mute"}]})", "/uii/builtin/audio"},
      // Trigger kinds before availabilities, whatever the trigger order.
      {R"({"triggers":[{"type":"once","availability":"power on"},{"type":"sun"}]})", "/uii/builtin/sun"},
      {R"({"triggers":[{"type":"once","availability":"power on"}]})", "/uii/builtin/alarm%20clock"},
      {R"({"triggers":[{"type":"user session time"}],"actions":[{"type":"launch application"}]})",
       "/uii/builtin/application"},
  };
  Records records;
  for (const auto& [json, want] : cases) {
    // The same record goes through all three functions, so a difference between the plain, scoped
    // and already-read ways shows up as a failure on its row.
    auto event = EventRecord(json);
    EXPECT_EQ(UIIdentifierPathForEvent(base::Background(), "/uii", event).value_or("error"), want) << json;
    EXPECT_EQ(UIIdentifierPathForScopedEvent("/uii", records.View(event)).value_or("error"), want) << json;
    // A fresh view is used for the third variant, whose lists are read by the test itself before
    // the call.
    auto view = records.View(event);
    Records::Lists lists = Records::Read(view);
    EXPECT_EQ(UIIdentifierPathForScopedEvent("/uii", view, lists.actions, lists.triggers).value_or("error"), want)
        << json;
  }
  // No event fails in each variant before the base or the lists are looked at.
  for (auto got : {UIIdentifierPathForEvent(base::Background(), "/uii", nullptr),
                   UIIdentifierPathForScopedEvent("/uii", nullptr),
                   UIIdentifierPathForScopedEvent("/uii", nullptr, {}, {})}) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "event required");
  }
}

// A collection that notes when it is closed, and may fail to close.
class closing final : public rt::IteratorCloser {
 public:
  // The vector of names is held by reference and shared between collections, so it records the
  // order in which they are closed and has to outlive them.
  closing(std::vector<rt::Element> elements, std::string name, std::vector<std::string>& closed, bool fail)
      : elements_(std::move(elements)), name_(std::move(name)), closed_(closed), fail_(fail) {}
  base::Result<rt::Element> Next(const base::Context&) override {
    // A default Element marks the end of the list, and further calls keep returning it.
    return next_ < elements_.size() ? elements_[next_++] : rt::Element();
  }
  base::Error Close() override {
    // The name is noted before the failure is returned, and a second close would be noted again,
    // so the comparisons below also catch a collection closed twice.
    closed_.push_back(name_);
    return fail_ ? base::New(name_ + " would not close") : base::Error();
  }

 private:
  std::vector<rt::Element> elements_;
  size_t next_ = 0;
  std::string name_;
  std::vector<std::string>& closed_;
  bool fail_;
};

// An in-memory event whose lists report their closing. The pointer closed must be set before a
// list is opened, since both methods dereference it.
struct closingEvent : spec::inmemory::Event {
  std::vector<std::string>* closed = nullptr;
  std::vector<rt::Element> actions, triggers;
  bool fail = false;
  spec::Got<spec::Collection> Actions(const base::Context&) const override {
    // Every call makes a new collection with its own copy of the elements and its own position, so
    // one event can be read repeatedly with changed settings.
    return {std::make_shared<closing>(actions, "actions", *closed, fail), {}};
  }
  spec::Got<spec::Collection> Triggers(const base::Context&) const override {
    return {std::make_shared<closing>(triggers, "triggers", *closed, fail), {}};
  }
};

TEST(ImagePathTest, CollectionsAreClosedActionsFirstAndFailuresLogged) {
  Lines lines;
  base::Logger saved = base::DefaultLogger();
  // Close failures go to the default logger rather than to one passed in, so the process-wide
  // logger is swapped for the test and put back below.
  base::SetDefaultLogger(lines.Logger());
  std::vector<std::string> closed;
  // Borrows a real "sleep" action from an event made from JSON; only its kind matters here.
  auto sleep = EventRecord(R"({"actions":[{"type":"sleep"}]})")->PrivateActions->front();

  auto event = std::make_shared<closingEvent>();
  event->closed = &closed;
  event->actions = {rt::Element(std::shared_ptr<spec::Action>(sleep))};
  EXPECT_EQ(UIIdentifierPathForEvent(base::Background(), "/uii", event).value_or("error"), "/uii/builtin/sleep");
  // The triggers are opened although the action already decides the picture, and so they must be
  // closed too.
  EXPECT_EQ(closed, (std::vector<std::string>{"actions", "triggers"}));
  EXPECT_TRUE(lines.Take().empty());

  closed.clear();
  event->fail = true;
  // An element of the wrong type makes the reading fail, while the closes fail as well. The caller
  // must get the reading error, and the two close errors must appear only in the log.
  event->actions = {rt::Element(std::string("not an action"))};
  auto got = UIIdentifierPathForEvent(base::Background(), "/uii", event);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Message().find("unexpected type"), std::string::npos) << got.error().Message();
  EXPECT_EQ(closed, (std::vector<std::string>{"actions", "triggers"}));
  std::vector<std::string> logged = lines.Take();
  // Restored before the size check, because a failing ASSERT leaves the test at once.
  base::SetDefaultLogger(saved);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find(R"(level=ERROR msg="uii actions close error" error="actions would not close")"),
            std::string::npos) << logged[0];
  EXPECT_NE(logged[1].find(R"(msg="uii triggers close error")"), std::string::npos) << logged[1];
}

// A scoped event's lists are left to its scope and fail as its view's lists
// fail.
TEST(ImagePathTest, AScopedEventsListsAreItsScopes) {
  std::vector<std::string> closed;
  auto sleep = EventRecord(R"({"actions":[{"type":"sleep"}]})")->PrivateActions->front();
  auto event = std::make_shared<closingEvent>();
  event->closed = &closed;
  // Builds a request scope around the given annotator. The null case further down shows that
  // reading a scoped list without annotations is an error.
  auto scopeOf = [](rt::annotation::AnnotatorPtr annotations) {
    return std::make_shared<spec::apiScope>(
        spec::apiScope{std::make_shared<rt::Scope>(base::Background(), std::move(annotations), nullptr), nullptr});
  };
  const rt::annotation::AnnotatorPtr annotated = describe::testing::AnyAnnotator::Instance();

  event->actions = {rt::Element(std::shared_ptr<spec::Action>(sleep))};
  auto scope = scopeOf(annotated);
  EXPECT_EQ(UIIdentifierPathForScopedEvent("/uii", spec::newScopedEvent(event, scope)).value_or("error"),
            "/uii/builtin/sleep");
  // Finding the picture must leave the lists open. They are closed only when the scope is
  // unlocked, in the order they were opened: triggers first, the reverse of what the plain variant
  // does.
  EXPECT_TRUE(closed.empty());
  scope->scope->UnlockAll();
  EXPECT_EQ(closed, (std::vector<std::string>{"triggers", "actions"}));

  // The event itself is unchanged, so the missing annotator is the sole reason for this failure.
  auto got = UIIdentifierPathForScopedEvent("/uii", spec::newScopedEvent(event, scopeOf(nullptr)));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), rt::ErrScopeMissingAnnotations)) << got.error().Message();
  EXPECT_TRUE(got.error().Message().starts_with("impression: ")) << got.error().Message();

  event->actions = {rt::Element(std::string("not an action"))};
  got = UIIdentifierPathForScopedEvent("/uii", spec::newScopedEvent(event, scopeOf(annotated)));
  ASSERT_FALSE(got.has_value());
  // The whole message is compared, as the reading of a scoped list names the expected interface
  // and the type it found.
  EXPECT_EQ(got.error().Message(), "must implement Action: string\nunexpected type");
}

// Width and height of a PNG from its IHDR chunk.
std::pair<uint32_t, uint32_t> pngSize(std::string_view png) {
  // Reads four bytes, most significant first. The cast to uint8_t comes first because char may be
  // signed, and a byte of 0x80 or more would otherwise spread its sign over the upper bits. The
  // bytes 00 00 02 00 give 512.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  // A PNG starts with an 8-byte signature, then a 4-byte chunk length and the chunk type at offset
  // 12; in IHDR the width follows at 16 and the height at 20. The 24 bytes needed are checked
  // before any offset is used, and {0, 0} matches no expected size.
  if (png.size() < 24 || !png.starts_with("\x89PNG\r\n\x1a\n") || png.substr(12, 4) != "IHDR") return {0, 0};
  return {be32(16), be32(20)};
}

TEST(BuiltinImagesTest, EveryNameInBothFormatsAtItsSize) {
  const char* names[] = {"about", "action cog", "add", "alarm clock", "application", "audio", "calendar", "duration",
                         "duration 10m", "duration 10m back", "duration 30m", "duration 30m back", "duration 60m",
                         "duration 60m back", "event store", "executable", "fast user switch", "info", "locked", "log",
                         "log out", "missing", "none", "notifications", "overlay lock", "remote management",
                         "remote management off", "remove", "restart", "restricted", "scheduler", "shut down", "sleep",
                         "start scheduler", "stop scheduler", "stopped", "sun", "wake up"};
  const auto& tree = BuiltinImages();
  size_t files = 0;
  EXPECT_FALSE(tree.Walk([&](std::string_view, std::string_view) -> base::Error {
    ++files;
    return {};
  }));
  // Two files for each of the 38 names, plus the logo, which exists as PNG only: 77 in all. A file
  // added without a name in this list fails here.
  EXPECT_EQ(files, 2 * std::size(names) + 1);
  for (std::string name : names) {
    auto png = tree.Open("embed/" + name + ".png");
    auto pdf = tree.Open("embed/" + name + ".pdf");
    ASSERT_TRUE(png && pdf) << name;
    // The calendar picture is the one exception to the side of 512 pixels.
    uint32_t side = name == "calendar" ? 684 : 512;
    EXPECT_EQ(pngSize(*png), std::make_pair(side, side)) << name;
    EXPECT_TRUE(pdf->starts_with("%PDF-")) << name;
  }
  auto logo = tree.Open("embed/tarnwick.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(pngSize(*logo), std::make_pair(1024u, 1024u));
  EXPECT_FALSE(tree.Open("embed/tarnwick.pdf"));
  // These two names are expected to hold identical bytes.
  EXPECT_EQ(tree.Open("embed/duration 60m.png"), tree.Open("embed/duration 60m back.png"));
}

TEST(ImageRouteTest, AcceptDecidesBetweenPNGAndPDF) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "image/png"},
      {"application/pdf", "application/pdf"},
      {"image/*", "image/png"},
      {"*/*", "image/png"},
      {"text/html", "image/png"},
      {"image/png;q=0.1, application/pdf;q=0.9", "application/pdf"},
      {"application/pdf;q=0.5, image/*;q=0.5", "application/pdf"},  // equal q: the more specific match
      {"application/pdf, image/png", "image/png"},                    // equal q and match: PNG
      {"*/*;q=0.2, application/*;q=0.4, image/png;q=0", "application/pdf"},
      {"application/pdf;q=0, */*", "image/png"},
  };
  for (const auto& [accept, want] : cases) {
    auto got = detail::PreferredImageType(accept);
    ASSERT_TRUE(got.has_value()) << accept;
    EXPECT_EQ(*got, want) << accept;
  }
  // An empty quality is a malformed header and fails, unlike a header that merely names other
  // types.
  EXPECT_FALSE(detail::PreferredImageType("image/png;q=").has_value());
}

TEST(ImageRouteTest, ABrokenTreeAnswers500) {
  Lines lines;
  // The only file lies outside "embed/", so the folder of pictures comes out empty and counts as
  // an error.
  common::application::core::FileTree broken(std::vector<std::pair<std::string, std::string_view>>{{"other/missing.png", "x"}});
  base::http::ResponseRecorder rec;
  auto r = base::http::NewTestRequest("GET", "/uii/builtin/sleep");
  ASSERT_TRUE(r.has_value());
  detail::ServeUUIFrom(broken, rec, *r, "builtin/sleep", lines.Logger());
  EXPECT_EQ(rec.code, 500);
  // The answer is plain status text, since the fallback picture would have to come from the same
  // folder.
  EXPECT_EQ(rec.body, "Internal Server Error\n");
  auto logged = lines.Take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(R"(level=ERROR msg="invalid fs" uii=builtin/sleep error=)"), std::string::npos) << logged[0];
}

// The route on a loopback HTTPS server, asked by curl.
class ImageRouteOverHTTPS : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = network::http::testing::Authority::Make("localhost");
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() / ("qk-uii-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "ca.pem") << ca_.pem;
    // Handle returns an error for a bad or conflicting pattern, so false means that the route was
    // registered.
    ASSERT_FALSE(mux_.Handle("GET /uii/{uii...}", [this](base::http::ResponseWriter& w, base::http::Request& r) {
      ServeUUI(w, r, r.PathValue("uii"), log_);
    }));
    // Port 0 lets the system pick a free one, which Get learns from the listener's address. The
    // socket is open before the serving thread starts, so the first request need not wait for that
    // thread.
    auto ln = network::http::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln.has_value());
    listener_ = *ln;
    auto tls = std::make_shared<network::http::TLSConfig>();
    tls->get_certificate = [cert = ca_.cert] { return cert; };
    network::http::ServerOptions opts;
    opts.handler = mux_.AsHandler();
    opts.tls = tls;
    server_ = std::make_unique<network::http::Server>(std::move(opts));
    // Serve blocks until the server is closed, so it runs on a thread of its own, and the future
    // is kept for TearDown to wait on.
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(listener_); });
  }
  void TearDown() override {
    (void)server_->Close();
    // Comes after Close, which ends Serve; waiting first would never return. Only then is the
    // folder removed.
    serving_.wait();
    std::filesystem::remove_all(dir_);
  }

  struct Answer {
    int code = 0;
    std::map<std::string, std::string> header;  // lower-case names
    std::string body;
  };
  Answer Get(const std::string& path, std::vector<std::string> extra = {}) {
    // The certificate made in SetUp is the one authority curl accepts. The header goes to "head"
    // and the body to "body", and each request overwrites both.
    std::vector<std::string> args = {"-sS", "--http1.1", "--cacert", (dir_ / "ca.pem").string(), "-D",
                                     (dir_ / "head").string(), "-o", (dir_ / "body").string()};
    // The extra options go before the URL, so a test can add headers or change the method.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("https://" + listener_->Addr() + path);
    auto out = base::exec::Command("/usr/bin/curl", args).Output();
    EXPECT_TRUE(out.has_value()) << path << ": " << out.error().Message();
    Answer a;
    std::ifstream head(dir_ / "head");
    std::string line;
    while (std::getline(head, line)) {
      // Header lines end in CR LF and getline removes only the LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK" is cut after the first space, and stoi stops at the next one, giving
        // 200.
        a.code = std::stoi(line.substr(line.find(' ') + 1));
        continue;
      }
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // Header names are case-insensitive, so they are stored in lower case for lookup. The cast
      // is needed because tolower is undefined for negative values.
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      // Skips the colon and the space after it. A repeated header keeps its last value.
      a.header[name] = line.substr(colon + 2);
    }
    std::ifstream body(dir_ / "body", std::ios::binary);
    a.body.assign(std::istreambuf_iterator<char>(body), {});
    return a;
  }

  Lines lines_;
  // Made from lines_, so it has to be declared after it: members are initialized in the order of
  // their declaration.
  base::Logger log_ = lines_.Logger();
  network::http::testing::Authority ca_;
  std::filesystem::path dir_;
  base::http::ServeMux mux_;
  std::shared_ptr<network::http::Listener> listener_;
  std::unique_ptr<network::http::Server> server_;
  std::future<base::Error> serving_;
};

TEST_F(ImageRouteOverHTTPS, BuiltinPicturesByAccept) {
  const auto& tree = BuiltinImages();
  std::string png(*tree.Open("embed/sleep.png")), pdf(*tree.Open("embed/sleep.pdf"));
  struct Case {
    std::vector<std::string> curl;
    std::string type;
    // Points at one of the two pictures above, which outlive the table.
    const std::string* body;
  };
  const Case cases[] = {
      {{"-H", "Accept: application/pdf"}, "application/pdf;role=template", &pdf},
      {{}, "image/png;role=template", &png},
      {{"-H", "Accept: image/*"}, "image/png;role=template", &png},
      {{"-H", "Accept: text/html"}, "image/png;role=template", &png},
      {{"-H", "Accept: image/png;q=0.1, application/pdf;q=0.9"}, "application/pdf;role=template", &pdf},
  };
  for (const Case& c : cases) {
    Answer a = Get("/uii/builtin/sleep", c.curl);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.header["content-type"], c.type);
    EXPECT_EQ(a.header["cache-control"], "private,max-age=86400");
    EXPECT_EQ(a.header["accept-ranges"], "bytes");
    // A picture embedded in the program has no modification time, so none may be claimed.
    EXPECT_FALSE(a.header.contains("last-modified"));
    EXPECT_EQ(a.body, *c.body);
  }
  // The range includes both ends, so 0-9 asks for ten bytes and the status is 206, partial
  // content.
  Answer range = Get("/uii/builtin/sleep", {"-H", "Range: bytes=0-9"});
  EXPECT_EQ(range.code, 206);
  EXPECT_EQ(range.body, png.substr(0, 10));
  Answer head = Get("/uii/builtin/sleep", {"-I"});  // curl writes the header where the body would go
  EXPECT_EQ(head.code, 200);
  EXPECT_EQ(head.header["content-length"], std::to_string(png.size()));
  EXPECT_EQ(head.body.find("\x89PNG"), std::string::npos);
  Answer bad = Get("/uii/builtin/sleep", {"-H", "Accept: image/png;q=oops"});
  EXPECT_EQ(bad.header["content-type"], "image/png;role=template");
  auto logged = lines_.Take();
  // Exactly one line for all the requests of this test: the malformed quality is logged, and the
  // good requests before it log nothing.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(R"(level=WARN msg="accept header error" uii=builtin/sleep)"), std::string::npos) << logged[0];
}

TEST_F(ImageRouteOverHTTPS, EverythingElseGetsTheFallbackPicture) {
  std::string missing(*BuiltinImages().Open("embed/missing.png"));
  struct Case {
    std::string path;
    std::vector<std::string> curl;
    std::string log;
  };
  // One row for each kind of refusal: a picture that lacks the wanted format, an unknown name, an
  // empty name and an unknown scheme. The first asks for a PDF where only a PNG exists and must
  // not be given the PNG.
  const Case cases[] = {
      {"/uii/builtin/tarnwick", {"-H", "Accept: application/pdf"}, R"(level=WARN msg="image not found" uii=builtin/tarnwick)"},
      {"/uii/builtin/await", {}, R"(msg="image not found" uii=builtin/await)"},
      {"/uii/builtin/", {}, R"(level=WARN msg="malformed uii" uii=builtin/)"},
      {"/uii/other/x", {}, R"(level=WARN msg="unsupported uii" uii=other/x)"},
  };
  for (const Case& c : cases) {
    Answer a = Get(c.path, c.curl);
    EXPECT_EQ(a.code, 404) << c.path;
    EXPECT_EQ(a.header["cache-control"], "no-cache") << c.path;
    // The fallback stays a PNG even for the client that asked for PDF.
    EXPECT_EQ(a.header["content-type"], "image/png") << c.path;
    EXPECT_EQ(a.body, missing) << c.path;
    auto logged = lines_.Take();
    ASSERT_EQ(logged.size(), 1u) << c.path;
    EXPECT_NE(logged[0].find(c.log), std::string::npos) << logged[0];
  }
  // The same name succeeds without the Accept header of the first row, which shows that the format
  // alone made it fail.
  Answer tarnwick = Get("/uii/builtin/tarnwick");
  EXPECT_EQ(tarnwick.code, 200);
  EXPECT_EQ(tarnwick.body, *BuiltinImages().Open("embed/tarnwick.png"));
}

TEST_F(ImageRouteOverHTTPS, IconsFromThePlatform) {
  // Stands in for the platform's icon lookup as long as it is in scope, so the answers do not
  // depend on the machine running the test.
  platform::testing::StandInMachine machine;
  Answer a = Get("/uii/application/kivo.mail");
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.header["content-type"], "image/png");
  EXPECT_EQ(a.header["cache-control"], "private,max-age=86400");
  EXPECT_TRUE(a.body.starts_with("\x89PNG")) << a.body;
  Answer ext = Get("/uii/extension/txt");
  EXPECT_EQ(ext.code, 200);
  EXPECT_TRUE(ext.body.starts_with("\x89PNG"));

  // A PNG's signature alone takes 8 bytes, so any PNG icon exceeds this limit. The setting is
  // shared by the process and goes back to 16 MiB before the result is checked.
  MaxIconBytes.Set(8);
  Answer big = Get("/uii/uti/public.text");
  MaxIconBytes.Set(16 << 20);
  EXPECT_EQ(big.code, 404);
  // Drops the lines of the oversized icon, so the count below covers the last request alone.
  lines_.Take();

  // Points the lookup at a file that does not exist, so it fails outright instead of finding no
  // icon.
  platform::external::SetPath(machine.File("no-such-assistant"));
  Answer gone = Get("/uii/application/kivo.mail");
  EXPECT_EQ(gone.code, 404);
  EXPECT_EQ(gone.header["cache-control"], "no-cache");
  auto logged = lines_.Take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(R"(msg="image not found" uii=application/kivo.mail)"), std::string::npos) << logged[0];
}

// Resident memory of this process, in bytes.
int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  // The second field counts resident pages, hence the multiplication by the page size.
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST_F(ImageRouteOverHTTPS, LongPathsAndHeadersAreAnsweredInFlatMemory) {
  // Makes a path of 20000 characters in 10000 segments. Its scheme is still "builtin", so it
  // counts as an unknown picture and gets a 404.
  std::string segments;
  for (int i = 0; i < 10000; ++i) segments += "/s";
  // Just under 64 KiB: the HTTP/1.1 parser keeps a field value's length in
  // 16 bits.
  std::string accept(65000, 'a');
  // Places a comma at every eighth character, which makes 8125 entries of seven letters. None of
  // them names an offered type, so the PNG is served with 200.
  for (size_t i = 7; i < accept.size(); i += 8) accept[i] = ',';
  int64_t before = 0;
  for (int round = 0; round < 10; ++round) {
    // Two rounds warm up the server, and the growth over the remaining eight must stay below 16
    // MiB. The server runs inside this process, so its memory is counted, while curl's is not.
    if (round == 2) before = residentBytes();  // after the first allocations settle
    EXPECT_EQ(Get("/uii/builtin" + segments).code, 404);
    EXPECT_EQ(Get("/uii/builtin/sleep", {"-H", "Accept: " + accept}).code, 200);
  }
  EXPECT_LT(residentBytes() - before, 16 << 20);
}

}  // namespace
}  // namespace ui::imageassistant
