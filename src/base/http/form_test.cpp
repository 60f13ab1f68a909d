/*
 * Runs requests through ParseForm and ParseMultipartForm and checks the values, files, error texts
 * and statuses that come out. PostRequest builds the request from a target, a content type and a
 * raw body, a test sets form_limits where it needs them, and only then parses. The outcome of a
 * parse stays in the request, so several tests parse a second time and expect the same result. The
 * multipart tests also follow spilled files, from the memory limit that sends them to disk to the
 * removal of their folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/http/adapter.h"
#include "base/http/http.h"
#include "base/http/multipart_testing.h"
#include "base/http/recorder.h"

namespace base::http {
namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. On
// failure the test goes on with a default Request. An empty content_type leaves the header unset.
Request PostRequest(std::string target, std::string content_type, std::string body) {
  auto r = NewTestRequest("POST", target, std::move(body));
  EXPECT_TRUE(r.has_value());
  if (!r) return Request();
  if (!content_type.empty()) r->header.Set("Content-Type", std::move(content_type));
  return std::move(*r);
}

using testing::Multipart;

// Reads an uploaded file through a fresh reader, wherever its content is kept. A failed open or
// read is recorded as a test failure and gives "", so callers can compare the result directly.
std::string ReadFile(const FileHeader& fh) {
  auto f = fh.Open();
  EXPECT_TRUE(f.has_value());
  if (!f) return "";
  auto all = ReadAll(**f);
  EXPECT_TRUE(all.has_value());
  return all ? *all : "";
}

TEST(FormTest, URLEncodedBodyAndQueryInTheirCollections) {
  // The space before the semicolon in the content type must not hide the URL-encoded type. Both
  // "+" and "%20" decode to a space, and "name=" gives one empty value rather than no value.
  Request r = PostRequest("/p?q=from-query&k=query", "application/x-www-form-urlencoded ; charset=utf-8",
                          "k=body+1&k=body%202&name=");
  ASSERT_FALSE(r.ParseForm());
  EXPECT_EQ(*r.post_form->Find("k"), (std::vector<std::string>{"body 1", "body 2"}));
  EXPECT_EQ(*r.post_form->Find("name"), std::vector<std::string>{""});
  // A query key must not leak into post_form, which holds the body's values only.
  EXPECT_FALSE(r.post_form->Has("q"));
  // The combined form lists the body's values first.
  EXPECT_EQ(*r.form->Find("k"), (std::vector<std::string>{"body 1", "body 2", "query"}));
  EXPECT_EQ(r.form->Get("q"), "from-query");
  EXPECT_EQ(r.multipart_form, nullptr);
  // Parsed once: a second call does not read the (now empty) body again.
  ASSERT_FALSE(r.ParseForm());
  EXPECT_EQ(r.PostFormValue("k"), "body 1");
  EXPECT_EQ(r.FormValue("q"), "from-query");
}

TEST(FormTest, GetAndOtherTypesLeaveBodyAlone) {
  auto get = NewTestRequest("GET", "/p?a=1");
  ASSERT_TRUE(get.has_value());
  ASSERT_FALSE(get->ParseForm());
  EXPECT_EQ(get->form->Get("a"), "1");
  // A GET still gets a post_form, present but empty, so handlers may use it after ParseForm
  // without asking whether the optional is set.
  EXPECT_TRUE(get->post_form->empty());

  Request json = PostRequest("/p", "application/json", "{\"a\":1}");
  ASSERT_FALSE(json.ParseForm());
  EXPECT_TRUE(json.post_form->empty());
  // The JSON body can still be read in full after ParseForm, so a handler may parse the form first
  // and decode the body later.
  EXPECT_EQ(ReadAll(*json.body).value(), "{\"a\":1}");
}

TEST(FormTest, MalformedAndOversizedURLEncodedBodies) {
  // One bad escape fails the whole parse, although "b=2" after it is well formed.
  Request bad = PostRequest("/p", "application/x-www-form-urlencoded", "a=%zz&b=2");
  auto err = bad.ParseForm();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(StatusForError(err), 400);

  Request big = PostRequest("/p", "application/x-www-form-urlencoded", std::string(2000, 'a'));
  big.form_limits.max_urlencoded_bytes = 1000;
  err = big.ParseForm();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "http: POST too large");
  EXPECT_EQ(StatusForError(err), 413);
  // Parsed once, failure and all: a later reader (a decoder after an
  // earlier parse) gets the same refusal, not the values read before it.
  EXPECT_EQ(big.ParseForm(), err);

  // A default Request has a null body, unlike one with an empty body. With a POST and a
  // URL-encoded type that is an error, not an empty form.
  Request no_body;
  no_body.method = "POST";
  no_body.header.Set("Content-Type", "application/x-www-form-urlencoded");
  EXPECT_EQ(no_body.ParseForm(), ErrMissingBody);
}

TEST(FormTest, MultipartTextsAndTwoFilesSpillingToDisk) {
  std::string big(4096, 'x');
  // The mixed-case media type must still match, while the boundary is used as written. The small
  // file holds CRLF and "--XyZ" followed by "not", which is content: only a complete delimiter
  // line ends a part.
  Request r = PostRequest("/upload?q=1", "Multipart/Form-Data; boundary=XyZ",
                          Multipart({{"name", "", "Ann"},
                                     {"upload", "C:/docs/small.txt", "hello\r\n--XyZnot a boundary"},
                                     {"upload", "big.bin", big},
                                     {"name", "", ""}}));
  // With 1024 bytes of memory for files, the 26-byte file fits and the 4096-byte one goes to disk.
  // Both are uploaded under one name, so they also show that order is kept.
  ASSERT_FALSE(r.ParseMultipartForm(1024));
  ASSERT_NE(r.multipart_form, nullptr);
  const MultipartForm& mf = *r.multipart_form;

  // The four collections.
  EXPECT_EQ(*mf.value.Find("name"), (std::vector<std::string>{"Ann", ""}));
  EXPECT_EQ(*r.post_form->Find("name"), (std::vector<std::string>{"Ann", ""}));
  EXPECT_EQ(*r.form->Find("name"), (std::vector<std::string>{"Ann", ""}));
  EXPECT_EQ(r.form->Get("q"), "1");
  EXPECT_FALSE(mf.value.Has("upload"));
  ASSERT_EQ(mf.file.at("upload").size(), 2u);

  const FileHeader& small = *mf.file.at("upload")[0];
  // Only the last path element of the sent name "C:/docs/small.txt" is kept.
  EXPECT_EQ(small.filename, "small.txt");
  EXPECT_EQ(small.header.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(small.size, 26);
  EXPECT_EQ(ReadFile(small), "hello\r\n--XyZnot a boundary");

  const FileHeader& spilled = *mf.file.at("upload")[1];
  EXPECT_EQ(spilled.size, 4096);
  EXPECT_EQ(ReadFile(spilled), big);
  // Copied out of the form, because mf and spilled dangle once multipart_form is reset below.
  std::string dir = mf.TempDir();
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  // Masking with perms::all leaves the nine rwx bits, so this asks for exactly 0700: no access for
  // group or others.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  auto first = r.FormFile("upload");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->filename, "small.txt");
  // "name" came as text only, so it counts as a missing file.
  EXPECT_EQ(r.FormFile("name").error(), ErrMissingFile);

  // The spilled files go when the form is let go of.
  r.multipart_form.reset();
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(FormTest, ServerRemovesTemporaryFilesWhenTheRequestEnds) {
  std::string dir;
  Handler h = [&dir](ResponseWriter& w, Request& r) {
    // 100 bytes of file against a limit of 16 force a spill, so that there is a folder to remove.
    ASSERT_FALSE(r.ParseMultipartForm(16));
    dir = r.multipart_form->TempDir();
    EXPECT_TRUE(std::filesystem::exists(dir));
    (void)w.Write("ok");
  };
  Request r = PostRequest("/u", "multipart/form-data; boundary=XyZ",
                          Multipart({{"f", "a.txt", std::string(100, 'a')}}));
  auto rec = Record(h, r);
  EXPECT_EQ(rec.body, "ok");
  // If the handler's own assertion failed, it returned early and dir is still empty. Without this
  // check the next line could pass without testing anything.
  ASSERT_FALSE(dir.empty());
  // r is still in scope here, so the folder has to go when the handling ends, not when the
  // caller's request is destroyed.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// n empty header fields of one name: 4 bytes of the body each.
std::string ManyFields(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "X:\r\n";
  return out;
}

TEST(FormTest, MultipartRefusals) {
  struct Case {
    std::string name;
    std::string content_type;
    std::string body;
    // The limits sit just below what each body needs. Two parts of 1 + 50 header fields make 102,
    // one over the bound of 101. In the file header case 500 short fields take only 2000 bytes on
    // the wire yet exceed 8000, so fields must be charged more than their raw length.
    FormLimits limits;
    std::string want;
    int status;
    // Set for the chunked case only; the next case sends the same body with its length known and
    // expects the same refusal.
    bool unknown_length = false;
  } cases[] = {
      {"chunked body over the cap", "multipart/form-data; boundary=XyZ",
       Multipart({{"f", "a", std::string(5000, 'a')}}), FormLimits{.max_multipart_bytes = 4000},
       "http: request body too large", 413, true},
      {"body over the cap", "multipart/form-data; boundary=XyZ", Multipart({{"f", "a", std::string(5000, 'a')}}),
       FormLimits{.max_multipart_bytes = 4000}, "http: request body too large", 413},
      {"texts over the memory", "multipart/form-data; boundary=XyZ",
       Multipart({{"t", "", std::string(3000, 'a')}}), FormLimits{.extra_text_bytes = 1000},
       "multipart: message too large", 413},
      {"file headers over the memory", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n" + ManyFields(500) +
           "\r\ncontent\r\n--XyZ--",
       FormLimits{.extra_text_bytes = 8000}, "multipart: message too large", 413},
      {"too many parts", "multipart/form-data; boundary=XyZ",
       Multipart({{"a", "", "1"}, {"b", "", "2"}, {"c", "", "3"}}), FormLimits{.max_parts = 2},
       "multipart: message too large: more than 2 parts", 413},
      {"header fields over the form's bound", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n" + ManyFields(50) + "\r\nv\r\n" +
           "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n" + ManyFields(50) + "\r\nv\r\n--XyZ--",
       FormLimits{.max_header_fields = 101}, "multipart: message too large: more than 101 header fields", 413},
      {"huge part header", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(1000, 'n') + "\"\r\n\r\nv\r\n--XyZ--",
       FormLimits{.max_part_header_bytes = 200}, "multipart: message too large", 413},
      {"no closing boundary", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue", FormLimits{},
       "multipart: unexpected end of body", 400},
      {"no boundary parameter", "multipart/form-data", "--XyZ--", FormLimits{},
       "no multipart boundary param in Content-Type", 400},
      {"not multipart", "text/plain", "x", FormLimits{}, "request Content-Type isn't multipart/form-data", 400},
      {"malformed header", "multipart/form-data; boundary=XyZ", "--XyZ\r\nno colon here\r\n\r\nv\r\n--XyZ--",
       FormLimits{}, "multipart: malformed part header \"no colon here\"", 400},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = PostRequest("/u", c.content_type, c.body);
    // Must come before the parse, which happens once and keeps its outcome.
    r.form_limits = c.limits;
    if (c.unknown_length) {
      // A length of -1 means unknown, so the cap cannot be judged from an announced length and has
      // to be met while reading.
      r.content_length = -1;
      r.body = std::make_shared<io::StringReader>(c.body);
    }
    // A memory limit of 0 makes the budget for texts exactly extra_text_bytes: 3000 bytes of text
    // fail against 1000.
    auto err = r.ParseMultipartForm(0);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_EQ(StatusForError(err), c.status);
    // A refused body leaves no half-filled form behind, and parsing again repeats the error
    // instead of reading on.
    EXPECT_EQ(r.multipart_form, nullptr);
    EXPECT_EQ(r.ParseMultipartForm(0), err) << "parsed again";
  }
  // At the bound the same form is read.
  Request within = PostRequest("/u", "multipart/form-data; boundary=XyZ",
                               "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n" + ManyFields(50) +
                                   "\r\nv\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n" +
                                   ManyFields(50) + "\r\nv\r\n--XyZ--");
  // 2 * (1 + 50) = 102 fields, so the bound itself is allowed.
  within.form_limits.max_header_fields = 102;
  ASSERT_FALSE(within.ParseMultipartForm(0));
  EXPECT_EQ(within.PostFormValue("b"), "v");
}

TEST(FormTest, MultipartWithBareLineFeedsAndEmptyForm) {
  // Lines end in LF alone here. The LF just before "--b--" belongs to the delimiter, so the value
  // ends at "line2".
  Request lf = PostRequest("/u", "multipart/form-data; boundary=b",
                           "--b\nContent-Disposition: form-data; name=\"a\"\n\nline1\nline2\n--b--\n");
  ASSERT_FALSE(lf.ParseMultipartForm(1 << 20));
  EXPECT_EQ(lf.multipart_form->value.Get("a"), "line1\nline2");

  // A body of nothing but the closing delimiter is a valid form without parts: multipart_form is
  // set and its collections are empty.
  Request empty = PostRequest("/u", "multipart/form-data; boundary=b", "--b--\r\n");
  ASSERT_FALSE(empty.ParseMultipartForm(1 << 20));
  EXPECT_TRUE(empty.multipart_form->value.empty());
  EXPECT_TRUE(empty.multipart_form->file.empty());
}

TEST(FormTest, LargeMultipartBodyStreamsThroughSmallWindow) {
  // A file much larger than the reader's window, with boundary-like text
  // straddling chunk edges.
  std::string content;
  while (content.size() < 300 * 1024) content += "line\r\n--XyZ-ish\r\n";
  // Each repeat is 17 bytes, an odd length, so the near-boundaries fall at shifting offsets within
  // chunks of an even size. "--XyZ-ish" differs from the closing "--XyZ--" only from its second
  // trailing dash on.
  Request r = PostRequest("/u", "multipart/form-data; boundary=XyZ",
                          Multipart({{"f", "big.txt", content}, {"after", "", "tail"}}));
  ASSERT_FALSE(r.ParseMultipartForm(kDefaultMaxMemory));
  EXPECT_EQ(ReadFile(*r.multipart_form->file.at("f")[0]), content);
  // The part after the file shows that the reader found the real delimiter at the end of it.
  EXPECT_EQ(r.multipart_form->value.Get("after"), "tail");
}

}  // namespace
}  // namespace base::http
