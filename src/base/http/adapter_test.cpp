/*
 * Checks the adapter by running small handlers through Serve, CheckHead and NewServerRequest
 * against LogSink, which records the calls a server would receive. The compact log, such as
 * "header;body(28);", lets a test compare order and chunk sizes in one string, while code, header
 * and body hold the content. Get supplies a plain HTTP/1.1 request that tests alter for the case
 * at hand. The last test covers Request itself: path values, cloning and in-process construction.
 */
#include "base/http/adapter.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/http/recorder.h"

namespace base::http {
namespace {

// A sink that keeps a log of the calls a server would see.
class LogSink : public ResponseSink {
 public:
  base::Error SendHeader(int code, const Header& header) override {
    ++headers_sent;
    this->code = code;
    this->header = header;
    log += "header;";
    return {};
  }
  base::Error SendBody(std::string_view data) override {
    body.append(data);
    log += "body(" + std::to_string(data.size()) + ");";
    return fail_body;
  }
  base::Error Flush() override {
    log += "flush;";
    return {};
  }
  base::Error SetReadDeadline(const Deadline& d) override {
    log += d.IsZero() ? "read-clear;" : "read-set;";
    return {};
  }
  base::Error SetWriteDeadline(const Deadline& d) override {
    log += d.IsZero() ? "write-clear;" : "write-set;";
    return {};
  }

  int code = 0;
  int headers_sent = 0;
  Header header;
  std::string body;
  std::string log;
  base::Error fail_body;
};

// The default Host is there because Incoming defaults to HTTP/1.1, which is refused without one. A
// header passed in replaces it whole, so such callers add their own Host.
Incoming Get(std::string target, Header header = {{"Host", "localhost"}}) {
  Incoming in;
  in.method = "GET";
  in.target = std::move(target);
  in.header = std::move(header);
  return in;
}

TEST(AdapterTest, OneStatusSniffedTypeAndLength) {
  LogSink sink;
  auto err = Serve(
      [](ResponseWriter& w, Request&) {
        w.WriteHeader(201);
        w.WriteHeader(500);  // ignored
        (void)w.Write("<html><body>");
        (void)w.Write("hi</body></html>");
      },
      Get("/x"), sink);
  EXPECT_FALSE(err);
  EXPECT_EQ(sink.code, 201);
  EXPECT_EQ(sink.headers_sent, 1);
  // 12 bytes from the first write and 16 from the second make 28. Both fit in the buffer, so the
  // length is known when Finish sends the header, and the sink sees one body call.
  EXPECT_EQ(sink.header, (Header{{"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", "28"}}));
  EXPECT_EQ(sink.body, "<html><body>hi</body></html>");
  EXPECT_EQ(sink.log, "header;body(28);");
}

// A head check that lets its request go on hands its context to the
// request's handling, marked as no check's, and keeps nothing of it: what
// the context holds (a session, say) is let go with the outcome.
struct Held {
  using Type = std::shared_ptr<int>;
};
TEST(AdapterTest, AHeadCheckPassesItsContextOnAndKeepsNothing) {
  LogSink sink;
  // Watches the value without owning it: once the handler's own pointer is gone, only contexts can
  // keep it alive.
  std::weak_ptr<int> held;
  HeadOutcome out = CheckHead(
      [&](ResponseWriter& w, Request& r) {
        EXPECT_TRUE(InHeadCheck(r.Context()));
        w.Header().Set("Set-Cookie", "a=b");
        auto value = std::make_shared<int>(7);
        held = value;
        PassHead(r.WithContext(base::WithValue<Held>(r.Context(), value)));
      },
      Get("/x"), sink);
  EXPECT_FALSE(out.answered);
  // The handler set a field but wrote nothing, so it did not answer, and the field comes back in
  // the outcome.
  EXPECT_EQ(sink.headers_sent, 0);
  EXPECT_EQ(out.header, (Header{{"Set-Cookie", "a=b"}}));
  EXPECT_FALSE(InHeadCheck(out.ctx));
  ASSERT_NE(out.ctx.Value<Held>(), nullptr);
  EXPECT_EQ(**out.ctx.Value<Held>(), 7);
  // Drops the outcome's context, the last one that should hold the value. If the check kept the
  // passed context, the two would hold each other and held would not expire.
  out = HeadOutcome();
  EXPECT_TRUE(held.expired()) << "the passed context outlived its outcome";

  // One that answers: the answer is the request's.
  HeadOutcome refused = CheckHead([](ResponseWriter& w, Request&) { Error(w, "no", 403); }, Get("/x"), sink);
  EXPECT_TRUE(refused.answered);
  EXPECT_EQ(sink.code, 403);
  EXPECT_EQ(sink.body, "no\n");
}

TEST(AdapterTest, HeaderChangesAfterStatusDoNotCount) {
  LogSink sink;
  (void)Serve(
      [](ResponseWriter& w, Request&) {
        w.Header().Set("X-Before", "1");
        w.WriteHeader(200);
        // The one-byte body is still buffered when the handler ends, so the header goes out after
        // this change. X-After is missing because WriteHeader took a copy, not because the header
        // had already left.
        w.Header().Set("X-After", "2");
        (void)w.Write("a");
      },
      Get("/"), sink);
  EXPECT_EQ(sink.header.Get("X-Before"), "1");
  EXPECT_FALSE(sink.header.Has("X-After"));
}

TEST(AdapterTest, StreamingFlushesWithoutLengthAndClearsDeadlines) {
  LogSink sink;
  (void)Serve(
      [](ResponseWriter& w, Request&) {
        // A default Deadline is the zero time, which clears. Both calls go straight to the sink,
        // ahead of the header.
        ASSERT_FALSE(w.SetReadDeadline({}));
        ASSERT_FALSE(w.SetWriteDeadline({}));
        w.Header().Set("Content-Type", "text/event-stream");
        w.WriteHeader(200);
        // Nothing is buffered yet, so this sends the header and flushes without a body call. From
        // here on writes skip the buffer, which is why the 10 bytes show up before the second
        // flush.
        ASSERT_FALSE(w.Flush());
        (void)w.Write("event: a\n\n");
        ASSERT_FALSE(w.Flush());
      },
      Get("/events"), sink);
  EXPECT_EQ(sink.log, "read-clear;write-clear;header;flush;body(10);flush;");
  EXPECT_FALSE(sink.header.Has("Content-Length"));
}

TEST(AdapterTest, LargeBodiesGoOutBeforeTheHandlerEnds) {
  LogSink sink;
  std::string chunk(1500, 'a');
  (void)Serve(
      [&](ResponseWriter& w, Request&) {
        (void)w.Write(chunk);
        (void)w.Write(chunk);
        (void)w.Write(chunk);
      },
      Get("/big"), sink);
  // The first 1500 bytes are buffered; the second write would make 3000, past the 2048 limit, so
  // header and buffer go out, then the second and third chunk directly. The total was unknown at
  // that point, hence no Content-Length.
  EXPECT_EQ(sink.log, "header;body(1500);body(1500);body(1500);");
  EXPECT_FALSE(sink.header.Has("Content-Length"));
  EXPECT_EQ(sink.header.Get("Content-Type"), "text/plain; charset=utf-8");

  // A first write past the buffer is still sniffed.
  LogSink big;
  (void)Serve([&](ResponseWriter& w, Request&) { (void)w.Write("%PDF-" + std::string(5000, 'x')); }, Get("/pdf"),
              big);
  // The buffer is empty when this write overflows it, so the type comes from the pending bytes,
  // and no empty body call precedes the 5005.
  EXPECT_EQ(big.log, "header;body(5005);");
  EXPECT_EQ(big.header.Get("Content-Type"), "application/pdf");
}

TEST(AdapterTest, HeaderWithLineBreakIsRefused) {
  // The third value needs its explicit size: built from the literal alone it would end at the NUL
  // and be plain "a".
  for (std::string bad : {std::string("/next\r\nSet-Cookie: stolen=1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    LogSink sink;
    base::Error write_err;
    (void)Serve(
        [&](ResponseWriter& w, Request&) {
          w.Header().Set("Location", bad);
          w.WriteHeader(302);
          // 3000 bytes overflow the buffer, so the header is checked inside this Write and the
          // handler sees the error. A short body would be accepted and the 500 sent only at
          // Finish.
          write_err = w.Write(std::string(3000, 'x'));
        },
        Get("/"), sink);
    EXPECT_EQ(write_err, ErrInvalidHeader);
    EXPECT_EQ(sink.code, 500);
    EXPECT_FALSE(sink.header.Has("Location"));
    EXPECT_EQ(sink.body, "Internal Server Error\n");
  }
  // The recorder refuses the same way.
  ResponseRecorder rec;
  rec.Header().Set("X", "a\rb");
  EXPECT_EQ(rec.Write("body"), ErrInvalidHeader);
  EXPECT_EQ(rec.code, 500);
  EXPECT_FALSE(rec.sent_header.Has("X"));
}

TEST(AdapterTest, NoBodyForHeadAnd304) {
  LogSink head;
  Incoming in = Get("/");
  in.method = "HEAD";
  (void)Serve([](ResponseWriter& w, Request&) { (void)w.Write("hello"); }, std::move(in), head);
  EXPECT_EQ(head.body, "");
  // The bytes are counted but not sent, so HEAD announces the length GET would have.
  EXPECT_EQ(head.header.Get("Content-Length"), "5");

  LogSink not_modified;
  base::Error err;
  (void)Serve(
      [&](ResponseWriter& w, Request&) {
        w.Header().Set("Content-Type", "text/plain");
        w.WriteHeader(304);
        err = w.Write("x");
      },
      Get("/"), not_modified);
  // The refused write does not spoil the answer: the 304 is still sent, and the Content-Type the
  // handler set is removed from it.
  EXPECT_EQ(err, ErrBodyNotAllowed);
  EXPECT_EQ(not_modified.code, 304);
  EXPECT_TRUE(not_modified.header.empty());
}

TEST(AdapterTest, DeclaredLengthIsNotExceeded) {
  LogSink sink;
  base::Error err;
  (void)Serve(
      [&](ResponseWriter& w, Request&) {
        w.Header().Set("Content-Length", "3");
        ASSERT_FALSE(w.Write("abc"));
        err = w.Write("d");
      },
      Get("/"), sink);
  EXPECT_TRUE(err);
  EXPECT_EQ(sink.body, "abc");
}

TEST(AdapterTest, SinkFailureIsReported) {
  LogSink sink;
  sink.fail_body = New("connection reset");
  // The single byte is only buffered, so Write succeeds; the failure comes when Finish sends it
  // and reaches the caller through Serve.
  auto err = Serve([](ResponseWriter& w, Request&) { (void)w.Write("x"); }, Get("/"), sink);
  EXPECT_EQ(err.Message(), "connection reset");
}

TEST(AdapterTest, MalformedRequestsAreAnsweredWithClientErrors) {
  struct Case {
    std::string name;
    Incoming in;
    int code;
    std::string message;
  } cases[] = {
      {"negative length", Get("/", {{"Host", "h"}, {"Content-Length", "-1"}}), 400, "bad Content-Length \"-1\""},
      {"length with sign", Get("/", {{"Host", "h"}, {"Content-Length", "+5"}}), 400, "bad Content-Length \"+5\""},
      {"absurd length", Get("/", {{"Host", "h"}, {"Content-Length", "99999999999999999999"}}), 400,
       "bad Content-Length \"99999999999999999999\""},
      {"length beyond the cap", Get("/", {{"Host", "h"}, {"Content-Length", "999999999999"}}), 413,
       "http: request body too large"},
      {"two lengths", Get("/", {{"Host", "h"}, {"Content-Length", "1"}, {"Content-Length", "2"}}), 400,
       "http: message cannot contain multiple Content-Length headers"},
      {"length and chunked",
       Get("/", {{"Host", "h"}, {"Content-Length", "1"}, {"Transfer-Encoding", "chunked"}}), 400,
       "http: request with both Content-Length and Transfer-Encoding"},
      {"other coding", Get("/", {{"Host", "h"}, {"Transfer-Encoding", "gzip"}}), 501,
       "unsupported transfer encoding: \"gzip\""},
      {"no host", Get("/", {}), 400, "missing required Host header"},
      {"two hosts", Get("/", {{"Host", "a"}, {"Host", "b"}}), 400, "too many Host headers"},
      {"header value with LF", Get("/", {{"Host", "h"}, {"X", "a\nb"}}), 400,
       "invalid header field value for \"X\""},
      {"bad escape", Get("/%zz"), 400, "parse \"/%zz\": invalid URL escape \"%zz\""},
      {"relative target", Get("x/y"), 400, "parse \"x/y\": invalid URI for request"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a cap of 1048576, 999999999999 parses and is too large (413), while the 20-digit length
    // does not fit int64_t and is malformed (400).
    c.in.max_body_bytes = 1 << 20;
    auto r = NewServerRequest(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
    EXPECT_EQ(StatusForError(r.error()), c.code);

    LogSink sink;
    bool called = false;
    // Refusing a request is no sink failure, so Serve returns no error though the handler did not
    // run.
    EXPECT_FALSE(Serve([&](ResponseWriter&, Request&) { called = true; }, c.in, sink));
    EXPECT_FALSE(called);
    EXPECT_EQ(sink.code, c.code);
    EXPECT_EQ(sink.header.Get("Connection"), "close");
    EXPECT_EQ(sink.body, StatusText(c.code) + ": " + c.message + "\n");
  }
}

TEST(AdapterTest, BuildsTheRequest) {
  Incoming in;
  in.method = "POST";
  in.target = "/api/x?a=1";
  in.proto = "HTTP/1.0";
  in.header = {{"Host", "example.org:8443"}, {"content-length", "5"}, {"x-multi", "1"}, {"X-Multi", "2"}};
  in.body = std::make_shared<io::StringReader>("hello and more");
  in.remote_addr = "[::1]:5000";
  auto r = NewServerRequest(std::move(in));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->url.path, "/api/x");
  EXPECT_EQ(r->url.raw_query, "a=1");
  EXPECT_EQ(r->host, "example.org:8443");
  EXPECT_FALSE(r->header.Has("Host"));
  EXPECT_EQ(r->header.Values("X-Multi").size(), 2u);
  EXPECT_EQ(r->content_length, 5);
  EXPECT_EQ(r->proto_minor, 0);
  EXPECT_EQ(r->remote_addr, "[::1]:5000");
  EXPECT_EQ(r->request_uri, "/api/x?a=1");
  // The body stops at the announced length.
  auto body = ReadAll(*r->body);
  // The stream holds 14 bytes against 5 announced. The surplus makes the read fail instead of
  // being cut off.
  EXPECT_FALSE(body.has_value());

  // Without a length and without a coding there is no body.
  auto get = NewServerRequest(Get("/"));
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->content_length, 0);
  ASSERT_NE(get->body, nullptr);
  EXPECT_EQ(ReadAll(*get->body).value(), "");

  // A chunked body is read up to the cap.
  Incoming chunked = Get("/", {{"Host", "h"}, {"Transfer-Encoding", "chunked"}});
  chunked.body = std::make_shared<io::StringReader>(std::string(100, 'a'));
  // The length is unknown up front, so building succeeds and the 413 only arises when reading
  // passes 50 of the 100 bytes.
  chunked.max_body_bytes = 50;
  auto cr = NewServerRequest(std::move(chunked));
  ASSERT_TRUE(cr.has_value());
  EXPECT_EQ(cr->content_length, -1);
  auto read = ReadAll(*cr->body);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(StatusForError(read.error()), 413);
}

TEST(RequestTest, ContextPathValuesAndClone) {
  auto r = NewTestRequest("GET", "/a");
  ASSERT_TRUE(r.has_value());
  r->SetPathValue("id", "1");
  r->SetPathValue("id", "2");
  r->SetPathValue("extra", "x");
  EXPECT_EQ(r->PathValue("id"), "2");
  EXPECT_EQ(r->PathValue("extra"), "x");
  EXPECT_EQ(r->PathValue("none"), "");

  auto [ctx, cancel] = WithCancel(r->Context());
  Request clone = r->Clone(ctx);
  clone.header.Set("X", "changed");
  // Cancels the derived context only: the clone sees it, the original request does not.
  cancel();
  EXPECT_TRUE(clone.Context().Err());
  EXPECT_FALSE(r->Context().Err());
  EXPECT_FALSE(r->header.Has("X"));
  EXPECT_EQ(clone.PathValue("id"), "2");

  auto in_process = NewRequest("POST", "https://example.org/api/x", std::make_shared<io::StringReader>("{}"));
  ASSERT_TRUE(in_process.has_value());
  EXPECT_EQ(in_process->content_length, 2);
  EXPECT_EQ(in_process->host, "example.org");
  EXPECT_FALSE(NewRequest("BAD METHOD", "/").has_value());
  EXPECT_FALSE(NewRequest("GET", "/%zz").has_value());
}

}  // namespace
}  // namespace base::http
