// Views and pictures fetched through a notarised session, against a TLS
// server whose answers each case chooses (the daemon's own image route for
// the built-in pictures).
#include <gtest/gtest.h>
#include <time.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "authentication/notary/notary.h"
#include "base/io/io.h"
#include "base/x509/x509_testing.h"
#include "local/encoding.h"
#include "local/local_testing.h"
#include "local/platform.h"
#include "local/session.h"
#include "local/served_testing.h"
#include "local/session_testing.h"
#include "network/http/tls_testing.h"
#include "ui/imageassistant/imageassistant.h"

namespace local {
namespace fetch_test {

namespace nt = network::http::testing;
using base::reflect::Any;

using testing::Page;
using testing::RunUntil;
using testing::PNG;

// Counts only the processor time of the calling thread, so sleep adds nothing: 2 s and 500,000,000
// ns read as 2.5.
double ThreadCPUSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Gives each case an established session against its own page server, with an application whose
// main queue can deliver the answers.
class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    BundleIdentifier.Set("kivo.tarnwick.test");
    session = KIVOQKLSession::sessionWithNotary(KIVOQKLNotary::notaryWithPath(server_.NotaryPath()), recorded_,
                                                recorded_->Observers());
    session->setEventStreamSource("stream");
    // Requests need a notarised session, so a case starts only after it is established; the
    // assertion ends the setup otherwise.
    ASSERT_TRUE(recorded_->WaitFor([](auto& r) { return r.Count(KIVOQKLSessionStateEstablished) > 0; }, 10));
    // The stream is open before a case starts: its lines are logged by then.
    ASSERT_TRUE(testing::Eventually([this] { return server_.StreamOpened(); }, 10));
  }
  // Members are destroyed in reverse order, so recorded_ and server_ would go before session.
  // Resetting it here ends it while both still stand.
  void TearDown() override { session.reset(); }

  void Serve(const std::string& path, Page page) { server_.Serve(path, std::move(page)); }
  // What a case logged, without the session's own lines.
  static std::vector<std::string> Logged(testing::LogLines& log) {
    std::vector<std::string> lines;
    for (std::string& line : log.Take())
      if (!line.starts_with("establishing event stream") && !line.starts_with("notary signature valid"))
        lines.push_back(std::move(line));
    return lines;
  }
  std::string Accepted(const std::string& path) { return server_.Accepted(path); }
  std::vector<std::string> Requests() { return server_.Requests(); }

  // Shared by the two fetch helpers: JSON leaves image empty and Picture leaves root empty. The
  // called flag tells an answer with empty fields from no answer.
  struct Fetched {
    bool called = false;
    bool onMainThread = false;
    Any root;
    std::optional<Image> image;
    std::shared_ptr<const URLResponse> response;
    base::Error error;
  };
  // The callback writes to got by reference, so the helper waits until it has run. The wait must
  // keep the main queue going, because that is how the answer arrives.
  Fetched JSON(const std::string& path) {
    Fetched got;
    KIVOQKLEncoding::jsonFromSession(*session, path, [&](Any root, auto response, base::Error error) {
      // The values follow the order of the fields in Fetched; the empty optional fills the place
      // of image.
      got = {true, platform::isMainThread(), std::move(root), std::nullopt, response, error};
    });
    EXPECT_TRUE(RunUntil([&] { return got.called; }, 10)) << path;
    return got;
  }
  Fetched Picture(const std::string& path, Size size) {
    Fetched got;
    KIVOQKLEncoding::imageFromSession(*session, path, size, [&](std::optional<Image> image, auto response,
                                                                base::Error error) {
      got = {true, platform::isMainThread(), Any(), std::move(image), response, error};
    });
    EXPECT_TRUE(RunUntil([&] { return got.called; }, 10)) << path;
    return got;
  }

  // Each test's notary client makes a key.
  base::x509::testing::ReusedRSAKeys keys_;
  // The argument count, name and vector are declared before app_, so they are ready when it is
  // built and outlast it.
  int argc_ = 1;
  char name_[8] = "local";
  char* argv_[2] = {name_, nullptr};
  platform::Application app_{argc_, argv_, true};
  std::unique_ptr<KIVOQKLSession> session;

 private:
  // The daemon's image route for the built-in pictures.
  testing::PageServer server_{"/stream", [](base::http::ResponseWriter& w, base::http::Request& r) {
                                // Returning false says that this handler did not answer the path;
                                // true says that it wrote the reply.
                                if (!r.url.path.starts_with("/uii/")) return false;
                                // The prefix "/uii/" is five characters long, so
                                // "/uii/builtin/sun" is served as "builtin/sun".
                                ui::imageassistant::ServeUUI(w, r, r.url.path.substr(5), base::Logger());
                                return true;
                              }};
  std::shared_ptr<testing::Recorded> recorded_ = std::make_shared<testing::Recorded>();
};

TEST_F(Fetch, ViewsDecodeWhateverTheStatusAndArriveOnTheMainThread) {
  struct Case {
    std::string path;
    Page page;
    std::string value;  // the value as JSON; "" for none
    bool decodingError = false;
  };
  // The null and empty pages both leave no value; decodingError separates them, since null is
  // valid JSON and an empty body is not. The forbidden page fails because its text is no JSON, not
  // because of its 403.
  const std::vector<Case> cases = {
      {"null", {200, "application/json", "null"}, ""},
      {"number", {200, "application/json", "42"}, "42"},
      {"text", {200, "application/json", "\"on\""}, "\"on\""},
      {"status", {200, "application/json", R"({"icon":"uii/builtin/stopped","text":""})"},
       R"({"icon":"uii/builtin/stopped","text":""})"},
      {"forbidden", {403, "text/plain", "forbidden\n"}, "", true},
      {"empty", {200, "application/json", ""}, "", true},
  };
  for (const Case& c : cases) Serve("/" + c.path, c.page);
  for (const Case& c : cases) {
    Fetched got = JSON(c.path);
    EXPECT_TRUE(got.onMainThread) << c.path;
    // Describe is called only on a held value, so "" stands for no value and can't be confused
    // with a JSON string, which keeps its quotes.
    EXPECT_EQ(got.root.HasValue() ? Describe(got.root) : "", c.value) << c.path;
    EXPECT_EQ(static_cast<bool>(got.error), c.decodingError) << c.path << ": " << got.error.Message();
    // An assertion rather than an expectation, because the next check dereferences the response.
    // It also holds for the pages that fail to decode.
    ASSERT_TRUE(got.response) << c.path;
    EXPECT_EQ(got.response->status_code, c.page.status) << c.path;
    EXPECT_EQ(Accepted("/" + c.path), "application/json") << c.path;
  }
}

TEST_F(Fetch, ATypedFetchHandsOnlyTheExpectedKindAndLogsTheRest) {
  Serve("/status", {200, "application/json", R"({"text":"stopped"})"});
  Serve("/status-items", {200, "application/json", R"([{"type":"divider"}])"});
  Serve("/warning", {200, "application/json", "null"});
  struct Case {
    std::string path;
    KIVOQKLEncoding::ValueKind kind;
    std::string logged;  // "" when the handler gets the value
  };
  // The same array page is asked for once as an array and once as a dictionary, so only the
  // expected kind decides between handing over and logging.
  const std::vector<Case> cases = {
      {"status", KIVOQKLEncoding::ValueKind::kDictionary, ""},
      {"status-items", KIVOQKLEncoding::ValueKind::kArray, ""},
      {"status-items", KIVOQKLEncoding::ValueKind::kDictionary,
       R"(request error: Error Domain=NSCocoaErrorDomain Code=2048 "Required response is array, expected dictionary." UserInfo={"URL":"status-items"})"},
      {"warning", KIVOQKLEncoding::ValueKind::kDictionary,
       R"(request error: Error Domain=NSCocoaErrorDomain Code=2048 "Required response is empty, expected dictionary." UserInfo={"URL":"warning"})"},
  };
  for (const Case& c : cases) {
    // Each case has its own log, opened before the request, so no line of an earlier case counts
    // for it.
    testing::LogLines log;
    bool handed = false;
    bool onMainThread = false;
    KIVOQKLEncoding::requireObjectOfClass(c.kind, *session, c.path, [&](Any value) {
      handed = true;
      onMainThread = platform::isMainThread();
      // Exactly one side must be true: a dictionary arrives when one was asked for (true, false),
      // and none when an array was asked for (false, true).
      EXPECT_NE(value.As<Dictionary>() != nullptr, c.kind == KIVOQKLEncoding::ValueKind::kArray) << c.path;
    });
    std::vector<std::string> lines;
    if (c.logged.empty()) {
      ASSERT_TRUE(RunUntil([&] { return handed; }, 10)) << c.path;
      EXPECT_TRUE(onMainThread);
      EXPECT_EQ(Logged(log), std::vector<std::string>{});
    } else {
      // The lines are kept by the condition itself, so the check below compares the batch that
      // ended the wait.
      ASSERT_TRUE(RunUntil([&] { return !(lines = Logged(log)).empty(); }, 10)) << c.path;
      EXPECT_EQ(lines, std::vector<std::string>{c.logged});
      // One more pass of the main queue gives a handler queued by mistake its chance to run before
      // the flag is checked.
      QCoreApplication::processEvents();
      EXPECT_FALSE(handed) << c.path;
    }
  }
}

TEST_F(Fetch, PicturesAreTemplatesByTheirRoleAndScaledOnlyToAWholeSize) {
  // Twice as wide as high, so fitting into 16 by 16 must give 16 by 8; a stretch to the full
  // square would show.
  const std::string png = PNG(64, 32);
  Serve("/template", {200, "image/png;role=template", png});
  Serve("/spaced", {200, "image/png; role=template", png});
  Serve("/plain", {200, "image/png", png});
  Serve("/page", {200, "text/html", "<html><body>not here</body></html>"});
  struct Case {
    std::string path;
    Size size;
    bool image;
    Size shown;
    bool isTemplate;
  };
  // A size with a zero side leaves the picture at its own 64 by 32. The HTML page gives no image,
  // yet no error, and its response still arrives.
  const std::vector<Case> cases = {
      {"template", {}, true, {64, 32}, true},
      {"spaced", {16, 16}, true, {16, 8}, true},
      {"plain", {16, 0}, true, {64, 32}, false},
      {"plain", {0, 16}, true, {64, 32}, false},
      {"page", {16, 16}, false, {}, false},
      // The daemon's built-in picture, preferred as PDF: drawn at the size.
      {"uii/builtin/sun", {16, 16}, true, {16, 16}, true},
  };
  for (const Case& c : cases) {
    Fetched got = Picture(c.path, c.size);
    EXPECT_TRUE(got.onMainThread) << c.path;
    EXPECT_FALSE(got.error) << c.path;
    ASSERT_EQ(got.image.has_value(), c.image) << c.path;
    ASSERT_TRUE(got.response) << c.path;
    // The page without a picture ends here, as the checks below read the image.
    if (!c.image) continue;
    EXPECT_EQ(got.image->size(), c.shown) << c.path << " " << got.image->size().width << "x" << got.image->size().height;
    EXPECT_EQ(got.image->isTemplate(), c.isTemplate) << c.path;
    EXPECT_FALSE(got.image->bitmap().isNull()) << c.path;
  }
  EXPECT_EQ(Accepted("/plain"), "application/pdf;q=0.9,image/*;q=0.8");
  // The PDF was drawn at the size asked for, not resampled from its own.
  Fetched sun = Picture("uii/builtin/sun", {16, 16});
  ASSERT_TRUE(sun.image);
  EXPECT_EQ(sun.response->header.Get("Content-Type"), "application/pdf;role=template");
  // Looks at the pixels of the bitmap, where size() above gives only the size the image reports.
  EXPECT_EQ(sun.image->bitmap().size(), QSize(16, 16));
}

TEST_F(Fetch, ContentTypeParametersAreReadAsThePicturesFetchReadsThem) {
  struct Case {
    std::string text, mediaType;
    std::map<std::string, std::string> parameters;
  };
  // A value ends at a comma, and that comma is not stepped over: after role = "template" the next
  // name starts on it and is read as ",size". Space before a delimiter stays too, hence "image/png
  // " and "role ".
  const std::vector<Case> cases = {
      {"image/png;role=template", "image/png", {{"role", "template"}}},
      {"  image/png ;  role = template", "image/png ", {{"role ", "template"}}},
      {"application/pdf", "application/pdf", {}},
      {"image/png;role=template,size=16", "image/png", {{"role", "template"}, {",size", "16"}}},
      {"image/png;role=", "image/png", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    auto got = KIVOQKLEncoding::contentTypeParameters(c.text);
    EXPECT_EQ(got.mediaType, c.mediaType) << c.text;
    EXPECT_EQ(got.parameters, c.parameters) << c.text;
  }
}

TEST_F(Fetch, ASynchronousFetchOnTheMainThreadRunsTheLoopWithoutSpinning) {
  // The last field delays the answer by a second, long enough to tell a sleeping wait from a
  // spinning one.
  Serve("/slow", {200, "application/json", R"({"ok":true})", 1 * base::Second});
  testing::LogLines log;
  bool posted = false;
  // Queued before the fetch and run by nothing else here, so it shows that the wait itself serves
  // the main queue.
  platform::mainQueueAsync([&] { posted = true; });
  base::Error error;
  double before = ThreadCPUSeconds();
  Any got = KIVOQKLEncoding::jsonFromSession(*session, "slow", "status", &error);
  // Processor time spent in the fetch alone. A loop that polled through the delay would use nearly
  // the whole second, far above the 0.3 allowed below.
  double spent = ThreadCPUSeconds() - before;
  EXPECT_FALSE(error) << error.Message();
  EXPECT_EQ(Describe(got), R"({"ok":true})");
  EXPECT_TRUE(posted) << "the main queue runs during the wait";
  // A second of waiting: the thread slept through it.
  EXPECT_LT(spent, 0.3);
  // Read before the image fetch, whose own wait on the main thread logs a second warning.
  EXPECT_EQ(Logged(log), std::vector<std::string>{"WARNING: waiting for semaphore on main thread: json from session/status"});

  // The error variable is used again: a success overwrites it with an empty error.
  std::optional<Image> image = KIVOQKLEncoding::imageFromSession(*session, "uii/builtin/sun", {16, 16}, "icon", &error);
  EXPECT_FALSE(error);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->isTemplate());
}

TEST_F(Fetch, ASynchronousFetchOffTheMainThreadTimesOutWhileTheMainThreadIsBusy) {
  Serve("/status", {200, "application/json", R"({"text":""})"});
  // With the main thread free, the answer comes in time.
  std::optional<std::pair<bool, base::Error>> done;
  std::thread off([&] {
    base::Error err;
    Any got = KIVOQKLEncoding::jsonFromSession(*session, "status", "free", &err);
    // The result is handed over through the main queue, so done is written and read on the main
    // thread alone and needs no lock. The lambda copies ok and err because the worker's locals end
    // with it.
    platform::mainQueueAsync([&done, ok = got.HasValue(), err] { done.emplace(ok, err); });
  });
  // The loop must run before the join: joining first would block the main thread, and with it the
  // answer the worker waits for.
  EXPECT_TRUE(RunUntil([&] { return done.has_value(); }, 10));
  off.join();
  EXPECT_TRUE(done->first);
  EXPECT_FALSE(done->second) << done->second.Message();

  // Busy: the answer waits for the main queue, which this thread holds.
  auto waited = std::async(std::launch::async, [&] {
    base::Error error;
    Any got = KIVOQKLEncoding::jsonFromSession(*session, "status", "busy", &error);
    return std::make_pair(got.HasValue(), error);
  });
  // Blocks the main thread without running its queue. The completion can't be delivered, so the
  // worker waits out kSemaphoreTimeout and returns the error made in waitForSemaphore.
  auto [value, error] = waited.get();
  EXPECT_FALSE(value);
  EXPECT_TRUE(IsError(error, NSPOSIXErrorDomain, 60)) << error.Message();
  // The late answer is dropped without harm.
  QCoreApplication::processEvents();
}

TEST_F(Fetch, AFailedRequestReportsItsOwnError) {
  // A session that never notarises refuses every request.
  auto unsigned_ = KIVOQKLSession::sessionWithNotary(KIVOQKLNotary::notaryWithPath("/nonexistent/notary"),
                                                     std::weak_ptr<KIVOQKLSessionDelegate>());
  // Shared by both synchronous fetches below; each one overwrites it.
  base::Error error;
  Any got = KIVOQKLEncoding::jsonFromSession(*unsigned_, "status", "refused", &error);
  EXPECT_FALSE(got.HasValue());
  // The session's error passes through jsonFromSession unchanged, with no decoding error put in
  // its place.
  EXPECT_TRUE(IsError(error, NSURLErrorDomain, -1)) << error.Message();
  std::optional<Image> image = KIVOQKLEncoding::imageFromSession(*unsigned_, "uii/builtin/sun", {}, "refused", &error);
  EXPECT_FALSE(image);
  EXPECT_TRUE(IsError(error, NSURLErrorDomain, -1)) << error.Message();
  testing::LogLines log;
  // The log is read right after this call with no wait, which relies on the refusal being told
  // before the call returns. jsonFromSession passes a request error on directly, so no turn of the
  // main queue is needed.
  KIVOQKLEncoding::requireObjectOfClass(KIVOQKLEncoding::ValueKind::kDictionary, *unsigned_, "status",
                                        [](Any) { ADD_FAILURE() << "a failure reached the handler"; });
  // The refusing session logs its own retries beside.
  std::vector<std::string> lines;
  for (std::string& line : Logged(log))
    if (line.starts_with("request error: ")) lines.push_back(std::move(line));
  // Exactly one line is expected, and the assertion also guards the index below.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("request error: Error Domain=NSURLErrorDomain Code=-1")) << lines[0];
}

// A form's answer is where the daemon's redirections lead (an opened
// editor's record), within the daemon alone.
TEST_F(Fetch, FormsFollowTheDaemonsRedirections) {
  // The last field is the address the page redirects to. After a 302 the POST is followed by a
  // GET, so the form's fields are not sent again.
  Serve("/editor-open", {302, "text/plain", "", {}, false, "/editor/-/e1"});
  Serve("/editor/-/e1", {200, "application/json", R"({"id":"e1"})"});
  // A 307 keeps the method, so the server sees a second POST.
  Serve("/again", {307, "text/plain", "", {}, false, "/echo"});
  Serve("/echo", {200, "application/json", "true"});
  // Leads to another host, so it is not followed: the form's answer is the 302 itself, with the
  // URL still at /away.
  Serve("/away", {302, "text/plain", "", {}, false, "https://elsewhere.invalid/editor/-/e1"});
  // Redirects to itself, so only the limit on redirections can end it.
  Serve("/loop", {302, "text/plain", "", {}, false, "/loop"});
  struct Submitted {
    bool called = false;
    std::optional<std::string> data;
    std::shared_ptr<const URLResponse> response;
    base::Error error;
  };
  // Submits one form and blocks until its answer comes. The promise is shared with the callback,
  // so an answer after the wait has ended still has a place to go.
  auto submit = [&](const std::string& action) {
    Dictionary form = {{"action", Any(action)}, {"method", Any(std::string("post"))}};
    Array inputs{Any(Dictionary{{"name", Any(std::string("event id"))}, {"value", Any(std::string("a"))}})};
    // The answer comes on the URL session's thread: handed over, not polled.
    auto answered = std::make_shared<std::promise<Submitted>>();
    (void)Requests();
    KIVOQKLEncoding::submitForm(&form, &inputs, std::nullopt, *session,
                                [answered](std::optional<std::string> data, auto response, base::Error error) {
                                  answered->set_value({true, std::move(data), response, error});
                                });
    auto got = answered->get_future();
    // Bounds the wait, as get() alone would block for good without an answer. On a timeout the
    // future is left alone and an empty Submitted is returned.
    const bool called = got.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(called) << action;
    return called ? got.get() : Submitted{};
  };
  struct Case {
    std::string action;
    int status;
    std::string path;                    // of the answer's URL
    std::vector<std::string> requests;   // as the server saw them
  };
  const std::vector<Case> cases = {
      {"/editor-open", 200, "/editor/-/e1", {"POST /editor-open", "GET /editor/-/e1"}},
      {"/again", 200, "/echo", {"POST /again", "POST /echo"}},
      {"/away", 302, "/away", {"POST /away"}},
  };
  for (const Case& c : cases) {
    Submitted got = submit(c.action);
    ASSERT_FALSE(got.error) << c.action << ": " << got.error.Message();
    ASSERT_TRUE(got.response) << c.action;
    EXPECT_EQ(got.response->status_code, c.status) << c.action;
    EXPECT_EQ(got.response->URL.path, c.path) << c.action;
    // Compares methods and paths in the order the server saw them, so an extra or missing hop
    // fails the case.
    EXPECT_EQ(Requests(), c.requests) << c.action;
  }
  EXPECT_EQ(Accepted("/editor/-/e1"), "application/json");
  Submitted looped = submit("/loop");
  EXPECT_TRUE(IsError(looped.error, NSURLErrorDomain, -1007)) << looped.error.Message();
  // The first POST is no redirection, hence one request more than the limit.
  EXPECT_EQ(Requests().size(), static_cast<size_t>(URLSession::kMaxRedirects + 1));
}

// The delegate owns its session, and the session holds it only while it
// tells it of events. An owner that lets go while the event is told leaves
// that hold the last: the delegate and its session end on the main thread,
// not on the URL session's own thread (which cannot join itself).
class Owner : public KIVOQKLSessionDelegate {
 public:
  explicit Owner(std::thread::id* endedOn) : endedOn_(endedOn) {}
  ~Owner() override {
    // The session ends before the thread is noted, so a recorded id means that the session's end
    // has completed too.
    session.reset();
    *endedOn_ = std::this_thread::get_id();
  }
  void sessionEventStream(KIVOQKLSession&, const std::vector<KIVOQKLEvent>&) override {
    // Set before the loop: the test lets go only once it has seen this, when the session is sure
    // to hold the delegate.
    told = true;
    // Told until the owner has let go (or 10 s have passed).
    for (int i = 0; i < 1000 && !letGo; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::unique_ptr<KIVOQKLSession> session;
  // Both flags are atomic because the test's thread and the thread telling the event each write
  // one and read the other.
  std::atomic<bool> told = false;
  std::atomic<bool> letGo = false;

 private:
  // Points to a variable of the test, which must outlive the delegate, as the destructor writes
  // through it.
  std::thread::id* endedOn_;
};

TEST(SessionDelegate, LetGoWhileAnEventIsToldEndsOnTheMainThread) {
  base::x509::testing::ReusedRSAKeys keys;
  int argc = 1;
  char name[] = "local";
  char* argv[] = {name, nullptr};
  platform::Application app(argc, argv, true);
  // Sends a single event and then keeps the stream open. The flush puts the event on its way
  // before the long sleep.
  testing::PageServer server("/stream", [](base::http::ResponseWriter& w, base::http::Request& r) {
    if (r.url.path != "/events") return false;
    w.Header().Set("Content-Type", "text/event-stream");
    (void)w.Write("event: told\ndata: \n\n");
    (void)w.Flush();
    (void)base::Sleep(r.Context(), 60 * base::Second);
    return true;
  });
  // A default id matches no running thread, so the last check can't pass unless the destructor has
  // written it.
  std::thread::id endedOn;
  auto owner = std::make_shared<Owner>(&endedOn);
  // The delegate exists before its session because the session takes it at creation; only
  // afterwards can it become the session's owner.
  owner->session = KIVOQKLSession::sessionWithNotary(KIVOQKLNotary::notaryWithPath(server.NotaryPath()), owner);
  owner->session->setEventStreamSource("events");
  // Waits until the delegate is inside its callback. Letting go earlier could destroy it here,
  // with no hold of the session to test.
  ASSERT_TRUE(RunUntil([&] { return owner->told.load(); }, 10));

  // Watches for the delegate's end without keeping it alive.
  std::weak_ptr<Owner> weak = owner;
  Owner* held = owner.get();  // alive while the session tells it
  owner.reset();
  // The owner must let go before the flag is set. In the other order the session could drop its
  // hold first, and owner.reset() would end the delegate on this thread without testing anything.
  held->letGo = true;
  // The main loop has to run here, since the delegate's end is to take place on this thread.
  EXPECT_TRUE(RunUntil([&] { return weak.expired(); }, 10));
  EXPECT_EQ(endedOn, std::this_thread::get_id());
}

}  // namespace fetch_test
}  // namespace local
