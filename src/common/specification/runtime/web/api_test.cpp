/*
 * Checks how request bodies become records and how results and errors become responses, partly
 * through a demo route and partly on a WebInterface directly. In the route tests, post builds a
 * request and DemoTable::Call runs it through Unmarshal, a small operation and Marshal; the tests
 * then compare the recorded response, the log lines and the input that ran. The fields fail and
 * unencodable choose the outcome, so they have to be set before Call. Those tests build a new
 * DemoTable for each case, so no log line or input carries over.
 */
#include "common/specification/runtime/web/api.h"

#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/json/json.h"
#include "base/log.h"
#include "common/plist/marshal.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/scope.h"
#include "common/specification/runtime/web/codec.h"
#include "common/specification/runtime/web/web_interface.h"

namespace demo {

// Name starts out as a non-empty text so that a record left alone can be told from one that was
// overwritten with an empty value.
struct SetEnabledInput {
  bool Enabled = false;
  std::string Name = "default";
  int64_t Port = 0;
  std::vector<std::string> Tags;
};
QK_RECORD(SetEnabledInput, QK_FIELD(Enabled, "json:\"enabled\" plist:\"enabled\""),
          QK_FIELD(Name, "json:\"name\" plist:\"name\""), QK_FIELD(Port, "json:\"port\" plist:\"port\""),
          QK_FIELD(Tags, "json:\"tags,omitempty\" plist:\"tags,omitempty\""))
QK_DEFINE_RECORD(SetEnabledInput)

struct SetEnabledOutput {
  bool Enabled = false;
  std::string Name;
};
QK_RECORD(SetEnabledOutput, QK_FIELD(Enabled, "json:\"enabled\" plist:\"enabled\""),
          QK_FIELD(Name, "json:\"name\" plist:\"name\""))
QK_DEFINE_RECORD(SetEnabledOutput)

// A result whose encoding fails in either form.
struct Unencodable {
  // Both messages contain "for this", the text by which the test recognises either failure in the
  // log.
  base::Result<std::string> MarshalJSON() const { return std::unexpected(base::New("no JSON for this")); }
  base::Result<base::reflect::Any> MarshalPlist() const { return std::unexpected(base::New("no plist for this")); }
};
QK_RECORD(Unencodable)
QK_DEFINE_RECORD(Unencodable)

}  // namespace demo

namespace common::specification::runtime::web {
namespace {

using demo::SetEnabledInput;
using demo::SetEnabledOutput;

// A demo table with one route, "demo.setenabled", whose API handler works
// the way generated handlers do: read the input, run the operation in a
// scope, write the result or the error, run the after function.
struct DemoTable {
  std::shared_ptr<WebInterface> table = NewWebInterface(nullptr);
  std::vector<std::string> log;
  // This lambda and the route's handler both capture this, so a DemoTable has to stay where it was
  // built: a copy or a moved object would still log to, and read from, the old one.
  LineLoggerPtr logger = NewLineLogger([this](std::string_view line) { log.emplace_back(line); });
  std::optional<SetEnabledInput> ran;  // the input the operation ran with
  base::Error fail;                    // what the operation fails with, if anything
  bool unencodable = false;

  DemoTable() {
    Route r;
    r.Name = "demo.setenabled";
    r.Methods = std::vector<std::string>{"POST"};
    r.APIHandler = [this](http::ResponseWriter& w, http::Request& req, const LineLoggerPtr& logger) {
      SetEnabledInput in;
      if (base::Error err = table->Unmarshal(req, in)) {
        Printf(logger, "[ERROR] %s: %s", "demo.setenabled", err.Message());
        // The client gets a fixed text, while the reason for the refusal goes to the log alone.
        http::Error(w, "Bad Request", 400);
        return;
      }
      auto [ctx, cancel] = base::WithCancel(req.Context());
      auto [scope, release] = NewScope(ctx, table->Annotator(), logger);
      AfterResult answer;
      // Set only once Unmarshal has succeeded, so an empty ran proves that the operation was not
      // reached.
      ran = in;
      if (fail) {
        answer = table->Marshal(w, req, fail);
      } else if (unencodable) {
        // Payload::Of only refers to the temporary, which lives until the end of this full
        // expression and thus through the whole Marshal call. Keeping the Payload in a variable
        // first would leave it dangling.
        answer = table->Marshal(w, req, Payload::Of(demo::Unencodable{}));
      } else {
        SetEnabledOutput out{in.Enabled, in.Name};
        answer = table->Marshal(w, req, Payload::Of(out));
      }
      if (answer.err) Printf(logger, "[ERROR] %s: %s", "demo.setenabled", answer.err.Message());
      release();
      cancel();
      // The after function runs last, when the scope is released and the context cancelled, so it
      // can rely on neither. Its error can no longer change the answer and is only logged.
      if (answer.after) {
        if (base::Error err = answer.after()) Printf(logger, "[ERROR] %s: %s", "demo.setenabled", err.Message());
      }
    };
    table->AppendRoute(r);
  }

  // Goes straight to the handler without any routing, so the method and path of the request play
  // no part in the outcome.
  http::ResponseRecorder Call(http::Request& req) {
    http::ResponseRecorder w;
    table->Route("demo.setenabled")->APIHandler(w, req, logger);
    return w;
  }
};

// An empty content_type or accept leaves the header out altogether instead of setting it to an
// empty value.
http::Request post(std::string content_type, std::string body, std::string accept = "") {
  http::Request r = *http::NewTestRequest("POST", "/api/demo/setenabled", std::move(body));
  if (!content_type.empty()) r.header.Set("Content-Type", std::move(content_type));
  if (!accept.empty()) r.header.Set("Accept", std::move(accept));
  return r;
}

// Compared byte for byte. Unlike the JSON answers, it ends without a newline.
const char kXMLPlistOut[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict><key>enabled</key><true/><key>name</key><string>lamp</string></dict></plist>";

// The cases send the same two values and vary the headers and the spelling. The first one shows
// that the media type is matched regardless of case and that its charset parameter does not
// disturb the match.
TEST(APIBodyTest, JSONInJSONOrPropertyListOut) {
  struct Case {
    std::string content_type, body, accept;
    std::string want_type, want_body;
  } cases[] = {
      {"Application/JSON; charset=utf-8", R"({"enabled":true,"name":"lamp"})", "", "application/json",
       "{\"enabled\":true,\"name\":\"lamp\"}\n"},
      // Trailing white space is fine; member names match regardless of case.
      {"application/json", "{\"Enabled\":true,\"name\":\"lamp\"}  \r\n\t ", "application/json", "application/json",
       "{\"enabled\":true,\"name\":\"lamp\"}\n"},
      {"application/json", R"({"enabled":true,"name":"lamp"})", "application/x-plist", "application/x-plist",
       kXMLPlistOut},
      // Only the exact value asks for a property list.
      {"application/json", R"({"enabled":true,"name":"lamp"})", "application/x-plist;q=1", "application/json",
       "{\"enabled\":true,\"name\":\"lamp\"}\n"},
      {"application/json", R"({"enabled":true,"name":"lamp"})", "application/x-plist, application/json",
       "application/json", "{\"enabled\":true,\"name\":\"lamp\"}\n"},
      {"application/json", R"({"enabled":true,"name":"lamp"})", "*/*", "application/json",
       "{\"enabled\":true,\"name\":\"lamp\"}\n"},
  };
  for (const auto& c : cases) {
    DemoTable demo;
    http::Request r = post(c.content_type, c.body, c.accept);
    http::ResponseRecorder w = demo.Call(r);
    EXPECT_EQ(w.code, 200) << c.content_type << " " << c.accept;
    EXPECT_EQ(w.sent_header.Get("Content-Type"), c.want_type) << c.accept;
    EXPECT_EQ(w.body, c.want_body) << c.accept;
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty log.
    EXPECT_TRUE(demo.log.empty()) << demo.log.front();
  }
}

// An empty logged text means that the wording is left open: some error must be logged, but its
// text comes from the decoders or the media type parser. In the first two cases the leading object
// decodes without trouble, and it is the rest of the body that fails the request.
TEST(APIBodyTest, BadBodiesAreAnsweredBadRequest) {
  struct Case {
    std::string content_type, body, logged;
  } cases[] = {
      {"application/json", R"({"enabled":true} {"enabled":false})", "unexpected data after request"},
      {"application/json", R"({"enabled":true}x)", "unexpected data after request"},
      {"application/json", "", ""},  // the decoder's end-of-input error
      {"application/json", R"({"port":1.5})", ""},
      {"text/plain", "hello", "unsupported Content-Type"},
      {"application/x-plist", "not a property list (", ""},
      {"application/json; charset", "{}", ""},  // malformed media type
      {"", "{}", "unsupported Content-Type"},    // taken as application/octet-stream
  };
  for (const auto& c : cases) {
    DemoTable demo;
    http::Request r = post(c.content_type, c.body);
    http::ResponseRecorder w = demo.Call(r);
    EXPECT_EQ(w.code, 400) << c.content_type << " " << c.body;
    EXPECT_EQ(w.body, "Bad Request\n");
    EXPECT_EQ(w.sent_header.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(demo.ran) << "the operation must not run for " << c.body;
    // This has to be an ASSERT, since the lines below index the first entry.
    ASSERT_EQ(demo.log.size(), 1u);
    EXPECT_TRUE(demo.log[0].starts_with("[ERROR] demo.setenabled: ")) << demo.log[0];
    if (!c.logged.empty()) {
      EXPECT_EQ(demo.log[0], "[ERROR] demo.setenabled: " + c.logged);
    }
  }
}

// An unsupported type gets through here because the length is 0. The test request still carries a
// body stream, though an empty one; without it Unmarshal would fail earlier with "expect data with
// non-empty Content-Type".
TEST(APIBodyTest, NoBodyRunsWithDefaults) {
  DemoTable demo;
  http::Request r = post("text/plain", "");
  http::ResponseRecorder w = demo.Call(r);
  EXPECT_EQ(w.code, 200);
  ASSERT_TRUE(demo.ran);
  EXPECT_EQ(demo.ran->Name, "default");
  EXPECT_EQ(w.body, "{\"enabled\":false,\"name\":\"default\"}\n");
}

// Both formats travel under the same Content-Type, and the decoder is given nothing but the body,
// so it has to tell XML from binary by the bytes themselves.
TEST(APIBodyTest, PropertyListBodiesOfEveryForm) {
  SetEnabledInput sent{true, "lamp", 8080, {"a", "b"}};
  for (auto format : {common::plist::Format::kXML, common::plist::Format::kBinary}) {
    DemoTable demo;
    std::string body = *common::plist::Marshal(sent, format);
    http::Request r = post("application/x-plist", body);
    http::ResponseRecorder w = demo.Call(r);
    EXPECT_EQ(w.code, 200) << format;
    ASSERT_TRUE(demo.ran) << format;
    EXPECT_EQ(demo.ran->Enabled, true);
    EXPECT_EQ(demo.ran->Name, "lamp");
    EXPECT_EQ(demo.ran->Port, 8080);
    EXPECT_EQ(demo.ran->Tags, (std::vector<std::string>{"a", "b"}));
  }
}

// Text and status can come from different errors. A cascade answers with the text of its first
// error and the status found innermost: plain with 403, then with 404, gives "plain" and 403. A
// cascade without any HTTP status gives 500. A 404 wrapped by Errorf is not looked through and
// gives 400, the status of a plain error.
TEST(APIBodyTest, ErrorsAreAnsweredWithTheirOwnStatus) {
  auto input = NewInputError(base::New("port must be below 65536"));
  input->Append("port", InputReason::kAboveRange);
  base::Error plain = base::New("plain");
  struct Case {
    base::Error err;
    int status;
    std::string body;
  } cases[] = {
      {base::Error(input), 422, "port must be below 65536\n"},
      {NewHTTPError(404), 404, "Not Found\n"},
      {base::Errorf("loading: %w", NewHTTPError(404)), 400, "loading: Not Found\n"},
      {plain, 400, "plain\n"},
      {CascadeError(CascadeError(plain, NewHTTPError(403)), NewHTTPError(404)), 403, "plain\n"},
      {CascadeError(plain, base::New("other")), 500, "plain\n"},
  };
  for (const auto& c : cases) {
    DemoTable demo;
    demo.fail = c.err;
    // The request asks for a property list, yet the errors must come back as plain text:
    // WriteAnswer handles them before it looks at Accept.
    http::Request r = post("application/json", "{}", "application/x-plist");
    r.header.Set("Content-Length", "2");
    http::ResponseRecorder w = demo.Call(r);
    EXPECT_EQ(w.code, c.status) << c.err.Message();
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.sent_header.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.sent_header.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(w.sent_header.Has("Content-Length"));
  }
}

TEST(APIBodyTest, AnUnencodableResultIsAFailureNotAnEmptySuccess) {
  for (std::string accept : {"", "application/x-plist"}) {
    DemoTable demo;
    demo.unencodable = true;
    http::Request r = post("application/json", "{}", accept);
    http::ResponseRecorder w = demo.Call(r);
    EXPECT_EQ(w.code, 500) << accept;
    EXPECT_NE(w.body, "");
    EXPECT_EQ(w.sent_header.Get("Content-Type"), "text/plain; charset=utf-8");
    // A failed encoding takes two ways: the client sees it as the 500, and it returns in
    // answer.err, from which the handler logs this one line.
    ASSERT_EQ(demo.log.size(), 1u);
    EXPECT_TRUE(demo.log[0].starts_with("[ERROR] demo.setenabled: ")) << demo.log[0];
    EXPECT_NE(demo.log[0].find("for this"), std::string::npos) << demo.log[0];
  }
}

// A body stream that counts what is read from it.
class CountingReader : public base::io::Reader {
 public:
  explicit CountingReader(size_t size) : left_(size) {}
  // Hands out spaces until left_ is used up. The end is reported on its own, with no bytes, by the
  // call after the last data: a size of 3 read through a buffer of 2 gives 2, 1 and then ErrEOF.
  // An empty buffer is not taken for the end and gets 0 without an error.
  base::io::IOResult Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), left_);
    std::fill_n(buf.data(), n, ' ');
    left_ -= n;
    read += n;
    if (n == 0 && !buf.empty()) return {0, base::io::ErrEOF};
    return {n, {}};
  }
  size_t read = 0;

 private:
  size_t left_;
};

TEST(UnmarshalTest, BodiesAreCapped) {
  WebInterface table;
  table.SetMaxBodyBytes(1024);
  // The first length, 1 GiB, is refused by comparing the announced size. The second, -1, announces
  // nothing, so the limit has to take effect while the 1 MiB stream is being read.
  for (int64_t announced : {int64_t{1} << 30, int64_t{-1}}) {
    auto body = std::make_shared<CountingReader>(size_t{1} << 20);
    http::Request r;
    r.method = "POST";
    r.header.Set("Content-Type", "application/json");
    r.body = body;
    r.content_length = announced;
    SetEnabledInput in;
    base::Error err = table.Unmarshal(r, in);
    ASSERT_TRUE(err) << announced;
    EXPECT_NE(base::As<http::MaxBytesError>(err), nullptr);
    EXPECT_NE(err.Message().find("body too large"), std::string::npos) << err.Message();
    // One byte past the limit of 1024 is allowed, because only that byte tells a body that just
    // fits from one that is too large.
    EXPECT_LE(body->read, 1025u) << "read past the cap";
    if (announced > 0) {
      EXPECT_EQ(body->read, 0u) << "an announced oversize body is refused unread";
    }
  }
  EXPECT_GE(kDefaultMaxBodyBytes, int64_t{32} << 20);
  EXPECT_EQ(WebInterface().MaxBodyBytes(), kDefaultMaxBodyBytes);
}

// An object counts as one record wherever it stands, and a list counts through its items, not for
// itself. So {"tags":["a","b"]} is 1 + 2 = 3, and [[1, 2], [], [[3]]] is 3 items, plus 1 and 2,
// plus [3], plus 3, which makes 7. An object that is a list item is not counted a second time.
TEST(UnmarshalTest, RecordsAreCountedOnTheTextBeforeDecoding) {
  struct Case {
    std::string body;
    uint64_t records;
  };
  const std::vector<Case> cases = {
      {"7", 0},
      {"{}", 1},
      {R"({"tags":["a","b"]})", 3},
      {"[{}, {}, {\"a\": {}}]", 4},                    // an object in a list counts once
      {"[[1, 2], [], [[3]]]", 7},                      // lists in lists are items too
      {R"({"name":"{[{[\"]}]}", "tags":[true,-1.5e3,null]})", 4},  // text is no structure
      {"[" + std::string(20, '[') + std::string(20, ']') + "]", 11},  // stops past the limit
  };
  for (const Case& c : cases) {
    // With the limit of 10, the deeply nested case ends at 11 although it holds 20 nested lists:
    // the result is exact only up to the limit, which is enough for Unmarshal's comparison.
    EXPECT_EQ(codec::CountJSONRecords(c.body, 10), c.records) << c.body;
  }
  EXPECT_EQ(codec::CountPlistRecords("<plist><array><dict/><string>a</string><array/></array></plist>", 5).value(), 3u);
  // The property list counter can fail, here on unclosed elements, while the JSON counter returns
  // a bare number and leaves malformed text to the decoder.
  EXPECT_FALSE(codec::CountPlistRecords("<plist><array>", 5).has_value());

  WebInterface table;
  EXPECT_EQ(table.MaxBodyRecords(), kDefaultMaxBodyRecords);
  // Both bodies below hold 3 records, one object or dictionary and two list items, so they are
  // just one over this limit.
  table.SetMaxBodyRecords(2);
  for (const auto& [type, body] : std::vector<std::pair<std::string, std::string>>{
           {"application/json", R"({"tags":["a","b"]})"},
           {"application/x-plist", "<plist><dict><key>tags</key><array><string>a</string><string>b</string></array></dict></plist>"}}) {
    SetEnabledInput in;
    http::Request r = post(type, body);
    EXPECT_EQ(table.Unmarshal(r, in).Message(), "request body holds more than 2 records") << type;
    EXPECT_TRUE(in.Tags.empty()) << "nothing was decoded";
  }
  SetEnabledInput in;
  // One object and one item make 2 records. A body that exactly reaches the limit is accepted.
  http::Request r = post("application/json", R"({"tags":["a"]})");
  EXPECT_FALSE(table.Unmarshal(r, in));
  EXPECT_EQ(in.Tags, std::vector<std::string>{"a"});
}

TEST(UnmarshalTest, RequestsWithoutBodyStream) {
  WebInterface table;
  SetEnabledInput in;
  // A value that differs from the default, so that the checks below notice if the record is reset
  // or written to.
  in.Port = 7;

  http::Request get;  // made inside the process: no body stream, length 0
  EXPECT_FALSE(table.Unmarshal(get, in));
  EXPECT_EQ(in.Port, 7);

  http::Request typed;
  typed.header.Set("Content-Type", "application/json");
  EXPECT_EQ(table.Unmarshal(typed, in).Message(), "expect data with non-empty Content-Type");
  // Without a Content-Type this counts as application/octet-stream, but the missing stream is
  // noticed before the type is compared, hence the same message as above.
  http::Request sized;
  sized.content_length = 5;
  EXPECT_EQ(table.Unmarshal(sized, in).Message(), "expect data with non-empty Content-Type");

  // A body of unknown length (chunked) with another type is refused.
  http::Request chunked;
  chunked.header.Set("Content-Type", "text/plain");
  chunked.body = std::make_shared<base::io::StringReader>("hello");
  chunked.content_length = -1;
  EXPECT_EQ(table.Unmarshal(chunked, in).Message(), "unsupported Content-Type");
  EXPECT_EQ(in.Port, 7);
}

TEST(UnmarshalTest, ReplacementReader) {
  WebInterface table;
  int calls = 0;
  // The request below has a type and a body that the built-in reader would refuse, so success
  // shows that its checks are bypassed. The Ref leads to the caller's own record, which is why the
  // new name is visible in it afterwards.
  table.SetUnmarshal([&](http::Request&, base::reflect::Ref record) {
    ++calls;
    record.As<SetEnabledInput>()->Name = "replaced";
    return base::Error();
  });
  http::Request r = post("text/plain", "ignored");
  SetEnabledInput in;
  EXPECT_FALSE(table.Unmarshal(r, in));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(in.Name, "replaced");
}

// A writer that takes values.
class ValueWriter : public http::ResponseRecorder, public ResponseEncoder {
 public:
  // Marshal passes the payload on unopened, so errors arrive here too and are kept apart from
  // results. A result is noted only if As yields a SetEnabledOutput.
  base::Error Encode(const Payload& value) override {
    if (value.IsError()) errors.push_back(value.Err());
    else if (auto* out = value.Value().As<SetEnabledOutput>()) names.push_back(out->Name);
    return {};
  }
  std::vector<base::Error> errors;
  std::vector<std::string> names;
};

TEST(MarshalTest, EncodersAndReplacementWriters) {
  WebInterface table;
  http::Request r = post("", "");
  ValueWriter w;
  SetEnabledOutput out{true, "lamp"};
  base::Error err = NewHTTPError(404);
  EXPECT_FALSE(table.Marshal(w, r, Payload::Of(out)).err);
  EXPECT_FALSE(table.Marshal(w, r, err).err);
  EXPECT_EQ(w.names, (std::vector<std::string>{"lamp"}));
  EXPECT_EQ(w.errors, (std::vector<base::Error>{err}));
  // ValueWriter is a recorder as well, so bytes from WriteAnswer would show up here; an empty body
  // proves that the value went to Encode alone.
  EXPECT_EQ(w.body, "");

  int afters = 0;
  table.SetMarshal([&](http::ResponseWriter& w2, http::Request&, const Payload&) {
    (void)w2.Write("replaced");
    return AfterResult{[&] {
                         ++afters;
                         return base::Error();
                       },
                       {}};
  });
  http::ResponseRecorder plain;
  AfterResult got = table.Marshal(plain, r, Payload::Of(out));
  // Marshal returns the after function without running it. That is left to the caller, so the
  // single call below brings the count to 1.
  ASSERT_TRUE(got.after);
  EXPECT_FALSE(got.after());
  EXPECT_EQ(afters, 1);
  EXPECT_EQ(plain.body, "replaced");
}

TEST(MarshalTest, ReplacesAnEarlierContentType) {
  WebInterface table;
  http::Request r = post("", "", "application/x-plist");
  http::ResponseRecorder w;
  w.Header().Set("Content-Type", "text/html");
  SetEnabledOutput out{true, "lamp"};
  EXPECT_FALSE(table.Marshal(w, r, Payload::Of(out)).err);
  // Setting the header must replace the earlier text/html; adding to it would leave two values.
  EXPECT_EQ(w.sent_header.Values("Content-Type").size(), 1u);
  EXPECT_EQ(w.sent_header.Get("Content-Type"), "application/x-plist");
  EXPECT_EQ(w.body, kXMLPlistOut);
}

// Only an error that is itself an HTTP error supplies its status: the 404 wrapped in "ctx: %w" is
// logged and takes the fallback of 500, just like the plain one.
TEST(SetStatusCodeTest, OwnStatusOrLoggedFallback) {
  std::vector<std::string> lines;
  base::SetLogOutput([&](std::string_view line) {
    lines.emplace_back(line);
    return base::Error();
  });
  struct Case {
    base::Error err;
    int want;
    bool logs;
  } cases[] = {
      {NewHTTPError(403), 403, false},
      {base::Error(NewInputError()), 422, false},
      {base::New("plain"), 500, true},
      {base::Errorf("ctx: %w", NewHTTPError(404)), 500, true},
  };
  for (const auto& c : cases) {
    // Lines from the case before would otherwise break both the size check and the check for
    // silence.
    lines.clear();
    http::ResponseRecorder w;
    SetStatusCode(w, c.err, 500);
    EXPECT_EQ(w.code, c.want) << c.err.Message();
    EXPECT_EQ(w.body, "");
    if (c.logs) {
      ASSERT_EQ(lines.size(), 1u);
      // Searched for within the line, so text that the log puts around the message does not
      // matter.
      EXPECT_NE(lines[0].find("[DEVELOPMENT] Using fallback HTTP status 500 for error: " + c.err.Message()),
                std::string::npos)
          << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  base::SetLogOutput(base::StderrWriter());
}

}  // namespace
}  // namespace common::specification::runtime::web

namespace common::specification::runtime::web {
namespace {

TEST(MarshalTest, NoValueAtAll) {
  // An empty error stands for no value: JSON null, and no property list.
  WebInterface table;
  http::Request r = post("", "");
  http::ResponseRecorder w;
  // The empty error picks Payload's error constructor, yet IsError is false for it, so WriteAnswer
  // treats it as a result and encodes a Ref that was never given a value.
  EXPECT_FALSE(table.Marshal(w, r, base::Error()).err);
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.body, "null\n");

  http::Request rp = post("", "", "application/x-plist");
  http::ResponseRecorder wp;
  // The property list encoder fails before anything is sent, so the status can still become 500.
  EXPECT_TRUE(table.Marshal(wp, rp, base::Error()).err);
  EXPECT_EQ(wp.code, 500);
}

}  // namespace
}  // namespace common::specification::runtime::web
