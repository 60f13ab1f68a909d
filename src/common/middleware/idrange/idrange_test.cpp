/*
 * Runs the middleware around a scripted handler and checks what arrives at a recorder standing in
 * for the real writer. An Answer says what the handler sends, the serve helper passes one request
 * through RangeByID, and Served keeps both the recorded response and what the handler saw of its
 * writer. The tests cover element ranges with their error answers, requests passed straight
 * through, replayed answers other than 200, and a replay whose body write fails.
 */
#include "common/middleware/idrange/idrange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/http/recorder.h"

namespace common::middleware::idrange {
namespace {

using base::http::Header;
using base::http::ResponseRecorder;

// The order c, a, b differs from the sorted order of the JSON members, and b lies inside a, so
// asking for both writes the span twice: within a's fragment and as its own.
const char kPage[] =
    "<!DOCTYPE html><html><head><title>t</title></head><body>"
    "<p id=c>C &amp; co</p><div id=a><span id=b>B</span></div></body></html>";

// What the wrapped handler answers: header fields, then the status calls in
// order, then the body.
struct Answer {
  std::vector<std::pair<const char*, const char*>> fields;
  // Empty means the handler never calls WriteHeader, which leaves the captured status at 0.
  std::vector<int> statuses;
  std::string body;
};

struct Served {
  ResponseRecorder rec;
  int calls = 0;
  bool saw_real_writer = false;
  // Starts true so that the check on it also holds where the handler is never called, as with an
  // empty range.
  bool saw_empty_header = true;
};

// Serves one request through the middleware. The real writer already holds
// one field, as the server's layers may set one before.
void serve(Served& s, std::optional<std::string> range, const Answer& a) {
  auto handler = RangeByID([&](base::http::ResponseWriter& w, base::http::Request&) {
    ++s.calls;
    // Compares addresses: equal when the handler got the recorder itself, different when it got
    // the capturing writer.
    s.saw_real_writer = &w == &s.rec;
    // Has to be read before the handler adds its own fields.
    s.saw_empty_header = w.Header().empty();
    // Add, not Set, so that a name listed twice, such as Set-Cookie, keeps both values.
    for (auto [k, v] : a.fields) w.Header().Add(k, v);
    for (int code : a.statuses) w.WriteHeader(code);
    if (!a.body.empty()) (void)w.Write(a.body);
  });
  auto r = base::http::NewTestRequest("GET", "/page");
  // A failed assertion leaves only this helper; the calling test goes on with an untouched Served.
  ASSERT_TRUE(r.has_value());
  if (range) r->header.Set("Range", *range);
  s.rec.Header().Set("X-Frame-Options", "DENY");
  handler(s.rec, *r);
}

const Answer kHTML{{{"Content-Type", "text/html; charset=utf-8"}, {"Set-Cookie", "s=1"}}, {}, kPage};

TEST(RangeByIDTest, AnswersTheNamedElementsOrAnError) {
  struct Case {
    const char* name;
    std::optional<std::string> range;
    Answer answer;
    int code;
    std::string body;
  };
  const std::string abc =
      R"({"a":"\u003cdiv id=\"a\"\u003e\u003cspan id=\"b\"\u003eB\u003c/span\u003e\u003c/div\u003e",)"
      R"("b":"\u003cspan id=\"b\"\u003eB\u003c/span\u003e",)"
      R"("c":"\u003cp id=\"c\"\u003eC \u0026amp; co\u003c/p\u003e"})";
  const Case cases[] = {
      {"white space of every kind separates", "id=c  a\tb", kHTML, 206, abc},
      {"Unicode white space separates", "id=c\u2003a\u00a0b", kHTML, 206, abc},
      {"a repeated id is one member", "id=b b", kHTML, 206, R"({"b":"\u003cspan id=\"b\"\u003eB\u003c/span\u003e"})"},
      {"no status counts as 200, the type sniffed", "id=b", Answer{{}, {}, kPage}, 206,
       R"({"b":"\u003cspan id=\"b\"\u003eB\u003c/span\u003e"})"},
      {"the last status wins (200)", "id=b", Answer{kHTML.fields, {500, 200}, kPage}, 206,
       R"({"b":"\u003cspan id=\"b\"\u003eB\u003c/span\u003e"})"},
      {"the last status wins (404)", "id=b", Answer{{{"Content-Type", "text/html"}}, {200, 404}, "gone"}, 404, "gone"},
      {"an empty range", "id=", kHTML, 416, "Empty Range header\n"},
      {"a blank range", "id=  \t", kHTML, 416, "Empty Range header\n"},
      {"JSON has no elements", "id=a", Answer{{{"Content-Type", "application/json"}}, {}, "{}"}, 415,
       "Range unsupported: application/json\n"},
      {"an empty body sniffs as text", "id=a", Answer{}, 415, "Range unsupported: text/plain; charset=utf-8\n"},
      {"ids match exactly", "id=A", kHTML, 416, "Missing id: A\n"},
      {"one missing id drops the rest", "id=a zz b", kHTML, 416, "Missing id: zz\n"},
      {"the first in document order", "id=x",
       Answer{kHTML.fields, {}, "<div id=x class=outer><p id=x>inner</p></div><p id=x>later</p>"}, 206,
       R"({"x":"\u003cdiv id=\"x\" class=\"outer\"\u003e\u003cp id=\"x\"\u003einner\u003c/p\u003e\u003c/div\u003e"})"},
      {"attribute names in any case", "id=a", Answer{kHTML.fields, {}, "<P ID=a>x</P>"}, 206,
       R"({"a":"\u003cp id=\"a\"\u003ex\u003c/p\u003e"})"},
      {"only the first id attribute counts", "id=a", Answer{kHTML.fields, {}, "<p id=b ID=a>x</p>"}, 416,
       "Missing id: a\n"},
      {"line separators escaped", "id=a", Answer{kHTML.fields, {}, "<p id=a>\u2028\u2029</p>"}, 206,
       R"({"a":"\u003cp id=\"a\"\u003e\u2028\u2029\u003c/p\u003e"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served s;
    serve(s, c.range, c.answer);
    EXPECT_EQ(s.rec.code, c.code);
    EXPECT_EQ(s.rec.body, c.body);
    EXPECT_FALSE(s.saw_real_writer);
    EXPECT_TRUE(s.saw_empty_header);
    // A range without ids is refused before the handler runs, so it counts 0 calls. A missing id
    // is a 416 too, but is known only once the page is parsed, so it counts 1.
    EXPECT_EQ(s.calls, c.code == 416 && c.body == "Empty Range header\n" ? 0 : 1);
    // The real writer's own field stays; the handler's fields never reach
    // an answer of the middleware's own.
    EXPECT_EQ(s.rec.sent_header.Get("X-Frame-Options"), "DENY");
    if (c.code == 206) {
      // Compares the whole header, so a Set-Cookie leaking from the captured answer would fail
      // here.
      EXPECT_EQ(s.rec.sent_header, (Header{{"Content-Type", "application/json"}, {"X-Frame-Options", "DENY"}}));
    } else if (c.code >= 415 && c.code <= 422) {
      // The middleware's own errors in the table are 415 and 416. The 404 case stays outside this
      // branch because it is the handler's answer replayed with its own fields.
      EXPECT_EQ(s.rec.sent_header, (Header{{"Content-Type", "text/plain; charset=utf-8"},
                                           {"X-Content-Type-Options", "nosniff"},
                                           {"X-Frame-Options", "DENY"}}));
    }
  }
}

TEST(RangeByIDTest, OtherRequestsReachTheHandlerUntouched) {
  // In turn: no header at all, another unit, the prefix in the wrong case, and a leading space
  // that keeps the value from starting with "id=".
  for (std::optional<std::string> range : {std::optional<std::string>(), std::optional<std::string>("bytes=0-10"),
                                           std::optional<std::string>("ID=a"), std::optional<std::string>(" id=a")}) {
    Served s;
    serve(s, range, kHTML);
    EXPECT_TRUE(s.saw_real_writer);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.rec.code, 200);
    EXPECT_EQ(s.rec.body, kPage);
    EXPECT_EQ(s.rec.sent_header.Get("Set-Cookie"), "s=1");
  }
}

TEST(RangeByIDTest, ReplaysAnAnswerOtherThan200) {
  Served s;
  // Set beforehand to show that the replay replaces a field of the same name: the answer must
  // carry "/next" alone, while X-Frame-Options, which the handler does not set, survives.
  s.rec.Header().Set("Location", "/elsewhere");
  serve(s, "id=a", Answer{{{"Location", "/next"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, {303}, "see /next"});
  EXPECT_EQ(s.rec.code, 303);
  EXPECT_EQ(s.rec.body, "see /next");
  EXPECT_EQ(s.rec.sent_header.Get("Location"), "/next");
  EXPECT_EQ(std::vector<std::string>(s.rec.sent_header.Values("Set-Cookie").begin(),
                                     s.rec.sent_header.Values("Set-Cookie").end()),
            (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(s.rec.sent_header.Get("X-Frame-Options"), "DENY");
}

// A writer whose first body write fails after the status went out.
class BrokenWriter : public base::http::ResponseWriterWrapper {
 public:
  using ResponseWriterWrapper::ResponseWriterWrapper;
  base::Error Write(std::string_view data) override {
    // Returns before reaching the inner writer, so nothing of the first body is recorded. Later
    // writes pass through.
    if (writes++ == 0) return base::New("write: broken pipe");
    return Inner().Write(data);
  }
  int writes = 0;
};

// The 404 is replayed first: its status goes out, then its body fails. The middleware then answers
// with the error's message and 500, but the status can no longer change, so only the message
// arrives, through the second write.
TEST(RangeByIDTest, AFailedReplayEndsInA500AsFarAsItCan) {
  ResponseRecorder rec;
  BrokenWriter w(rec);
  auto handler = RangeByID([](base::http::ResponseWriter& cw, base::http::Request&) {
    cw.WriteHeader(404);
    (void)cw.Write("not here");
  });
  auto r = base::http::NewTestRequest("GET", "/page");
  ASSERT_TRUE(r.has_value());
  r->header.Set("Range", "id=a");
  handler(w, *r);
  EXPECT_EQ(rec.code, 404);  // already sent when the body failed
  EXPECT_EQ(rec.body, "write: broken pipe\n");
  // One failed write of the captured body and one of the error text; "not here" is not tried
  // again.
  EXPECT_EQ(w.writes, 2);
}

}  // namespace
}  // namespace common::middleware::idrange
