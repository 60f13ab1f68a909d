/*
 * Checks what a WebResponse stores, refuses and links to, and how its attachments reach an HTTP
 * client. The first tests drive the setters directly. The later ones pass a filled response
 * through ServeAttachment or ServePresentable into a recorder and compare status, headers and
 * body, using a small in-memory cache and seekable contents defined here. Calls that can refuse
 * return an error, so EXPECT_FALSE around a setter means that it succeeded.
 */
#include "common/specification/runtime/web/response.h"

#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/interfaces.h"
#include "common/specification/runtime/link/impression.h"
#include "common/specification/runtime/web/attachment.h"
#include "common/specification/runtime/web/links.h"
#include "common/specification/runtime/web/web_interface.h"
#include "common/webform/form.h"

namespace common::specification::runtime::web {
namespace {

// A result that is present as a pointer but reports itself as nil, which SetResponse must treat
// like no result at all.
struct nothing final : Nilable {
  bool IsNil_() const override { return true; }
};

TEST(WebResponseTest, FreshResponse) {
  WebResponse resp;
  EXPECT_FALSE(resp.Called());
  EXPECT_FALSE(resp.CalledWithoutError());
  EXPECT_TRUE(resp.Distilled().empty());
  EXPECT_TRUE(resp.LinkHierachy()->empty());
  EXPECT_EQ(*resp.LinkNext(), nullptr);
  // The counter shows that the visitor is not called even once for a response without attachments;
  // an empty error alone would not prove that.
  int visits = 0;
  EXPECT_FALSE(resp.Attachments([&](auto, auto, auto, auto) {
    ++visits;
    return AttachmentVisit{};
  }));
  EXPECT_EQ(visits, 0);
  EXPECT_EQ(resp.LinkParameters()->size(), 0u);
}

TEST(WebResponseTest, SetOnceRules) {
  WebResponse resp;
  // Annotations installs the null annotator, which then counts as stored.
  EXPECT_EQ(resp.Annotations().annotator, annotation::MissingAnnotator());
  // Even the identical annotator is refused: what counts is that one is stored, not whether the
  // new one differs.
  base::Error err = resp.SetAnnotations(annotation::MissingAnnotator());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("overwriting annotator ")) << err.Message();

  base::Error e1 = base::New("e1");
  // An error alone is already an outcome. The value offered next is refused, and Response() stays
  // nil rather than holding "v".
  EXPECT_FALSE(resp.SetResponse({}, e1));
  EXPECT_EQ(resp.SetResponse(Element(std::string("v")), {}).Message(), "overwriting error e1");
  EXPECT_TRUE(resp.Response().IsNil());

  WebResponse r2;
  EXPECT_FALSE(r2.SetResponse(Element(std::string("v")), {}));
  // The message names the value that is kept ("v"), not the one that was refused ("w").
  EXPECT_EQ(r2.SetResponse(Element(std::string("w")), {}).Message(), "overwriting response v");

  // A Nilable that is nil is no result.
  WebResponse r3;
  EXPECT_FALSE(r3.SetResponse(Element(std::make_shared<nothing>()), {}));
  EXPECT_TRUE(r3.Response().IsNil());

  auto form = std::make_shared<common::webform::Form>();
  form->ID = "settings";
  // A call that brings an error stores no form, so the next call can still set one. The third call
  // is refused, and its message carries the ID of the stored form.
  EXPECT_EQ(r3.SetForm(nullptr, base::New("bad")).Message(), "form error: bad");
  EXPECT_FALSE(r3.SetForm(form, {}));
  EXPECT_EQ(r3.SetForm(std::make_shared<common::webform::Form>(), {}).Message(), "overwriting form settings");
  EXPECT_EQ(r3.Form(), form);
}

TEST(WebResponseTest, ErrorsAndCalls) {
  WebResponse resp;
  // An empty error leaves the response without one. Two real errors are then joined in the order
  // they were set, so the second does not replace the first.
  resp.SetError({});
  EXPECT_FALSE(resp.Error());
  base::Error a = base::New("a"), b = base::New("b");
  resp.SetError(a);
  resp.SetError(b);
  auto* c = base::As<cascadeError>(resp.Error());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Wraps(), (std::vector<base::Error>{a, b}));

  // The call is recorded although errors are stored, so Called and CalledWithoutError disagree.
  // The redirection depends on this: the 302 to "/x" must not be written after a failed call.
  resp.SetCalled("x");
  EXPECT_EQ(resp.Called(), "x");
  EXPECT_FALSE(resp.CalledWithoutError());
  base::http::ResponseRecorder w;
  auto r = base::http::NewTestRequest("GET", "/");
  ASSERT_TRUE(r.has_value());
  Handled h = ServeRedirection(w, *r, &resp, [](const Element&) { return HRefResult{"/x", 302, {}}; });
  EXPECT_FALSE(h.handled);
  EXPECT_FALSE(w.wrote_header);
}

TEST(WebResponseTest, LinkParametersAndNext) {
  WebInterface table;
  Route x;
  x.Name = "x";
  x.Methods = std::vector<std::string>{"GET"};
  x.Patterns = {"/x", "/x/{id}/{_unique}/{_range}"};
  table.AppendRoute(x);

  WebResponse resp;
  // One call fills three values: "id" and "_unique" both become "7", and "_range" becomes "-".
  EXPECT_FALSE(resp.SetLinkUniqueParameter("id", "7"));
  EXPECT_EQ(resp.LinkParameterValues(), (link::Values{{"_range", "-"}, {"_unique", "7"}, {"id", "7"}}));
  EXPECT_FALSE(resp.SetLinkNext("x"));
  LinkablePtr next = *resp.LinkNext();
  ASSERT_TRUE(next);
  // All three placeholders of the longer pattern have values, so it is chosen over "/x" and filled
  // as id 7, _unique 7, _range "-".
  EXPECT_EQ(*table.Link(Element(next)), "/x/7/7/-");

  // The explicit onto link wins.
  auto onto = *link::NewMinimalImpression("/elsewhere", nullptr, annotation::MissingAnnotator());
  EXPECT_FALSE(resp.SetLinkOnto(onto));
  EXPECT_EQ(*resp.LinkNext(), onto);

  resp.ResetLinkParameters();
  EXPECT_EQ(resp.LinkParameters()->size(), 0u);

  // The root comes first in the hierarchy.
  EXPECT_FALSE(resp.SetLinkRoot("x"));
  // Only the root is listed here: the next link and the onto link set above add no entry of their
  // own.
  auto h = resp.LinkHierachy();
  ASSERT_TRUE(h.has_value());
  ASSERT_EQ(h->size(), 1u);
  EXPECT_FALSE((*h)[0]->LinkFocus);
  EXPECT_EQ((*h)[0]->LinkOrigin(), "x");
}

TEST(WebResponseTest, AttachmentsStopAndImpotentWriter) {
  WebResponse resp;
  // Null attachments are accepted when appended. They suffice here, since the visitor looks at the
  // names only.
  EXPECT_FALSE(resp.AppendAttachment("a", nullptr, false, ""));
  EXPECT_FALSE(resp.AppendAttachment("b", nullptr, false, ""));
  std::vector<std::string> seen;
  EXPECT_FALSE(resp.Attachments([&](std::string_view name, auto, auto, auto) {
    seen.emplace_back(name);
    // The true asks for the walk to stop, so "b" is not visited; stopping this way is not reported
    // as an error.
    return AttachmentVisit{true, {}};
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"a"});

  impotentResponse w;
  // A header set on this writer does not stay: the next Header() call no longer shows it.
  w.Header().Set("X", "1");
  EXPECT_FALSE(w.Header().Has("X"));
  EXPECT_FALSE(w.Write("0123456789"));
}

// ---- Attachments -------------------------------------------------------------------

TEST(AttachmentTest, ContentDisposition) {
  EXPECT_EQ(ContentDisposition(false, "a b.txt"), "inline; filename=\"a b.txt\"; filename*=UTF-8''a%20b.txt");
  EXPECT_EQ(ContentDisposition(true, ""), "attachment");
  EXPECT_EQ(ContentDisposition(false, "\xc3\xa4.txt"), "inline; filename=\"\\u00e4.txt\"; filename*=UTF-8''%C3%A4.txt");
  EXPECT_EQ(ContentDisposition(true, "q\"\\.txt"), "attachment; filename=\"q\\\"\\\\.txt\"; filename*=UTF-8''q%22%5C.txt");
}

TEST(AttachmentTest, ServesTheFirstAttachment) {
  WebResponse resp;
  auto att = NewBytesAttachment("2024-05-01-schedule.qk-schedule", "<plist/>", base::Unix(1700000000, 0));
  EXPECT_FALSE(resp.SetAttachmentResponse(att, {}, "schedule", false, "application/x-plist"));
  // The second attachment differs in name, body and disposition, so serving the wrong one would
  // show in the checks below.
  EXPECT_FALSE(resp.AppendAttachment("second", NewBytesAttachment("b", "B", {}), true, ""));
  auto r = base::http::NewTestRequest("GET", "/export");
  ASSERT_TRUE(r.has_value());
  base::http::Recorded rec = base::http::Record(
      [&](http::ResponseWriter& w, http::Request& req) {
        Served s = ServePresentable(w, req, nullptr, &resp, nullptr);
        EXPECT_TRUE(s.served);
        EXPECT_FALSE(s.err);
      },
      *r);
  EXPECT_EQ(rec.code, 200);
  EXPECT_EQ(rec.body, "<plist/>");
  EXPECT_EQ(rec.header.Get("Content-Type"), "application/x-plist");
  EXPECT_EQ(rec.header.Get("Content-Disposition"),
            "inline; filename=\"2024-05-01-schedule.qk-schedule\"; "
            "filename*=UTF-8''2024-05-01-schedule.qk-schedule");
  EXPECT_FALSE(rec.header.Has("Last-Modified"));  // not seekable: copied whole

  auto info = att->Stat();
  ASSERT_TRUE(info.has_value());
  // The body "<plist/>" has 8 bytes, and the attachment can still be asked for them after it was
  // served.
  EXPECT_EQ((*info)->Size(), 8);
  EXPECT_EQ((*info)->Mode(), 0u);
  EXPECT_FALSE((*info)->IsDir());

  // An error stops nothing being served: the caller goes on.
  WebResponse failed;
  failed.SetError(base::New("x"));
  EXPECT_FALSE(failed.AppendAttachment("a", att, false, ""));
  base::http::ResponseRecorder w;
  Served s = ServeAttachment(w, *r, nullptr, &failed);
  EXPECT_FALSE(s.served);
  EXPECT_FALSE(w.wrote_header);

  WebResponse empty;
  EXPECT_FALSE(empty.AppendAttachment("a", nullptr, false, ""));
  // A null attachment counts as served although it fails, so the caller must not go on to present
  // something else. The recorder can be used again because the call before wrote nothing to it.
  s = ServeAttachment(w, *r, nullptr, &empty);
  EXPECT_TRUE(s.served);
  EXPECT_EQ(s.err.Message(), "empty attachment");
}

// A seekable, cacheable content served through a cache.
class cachedContent final : public base::io::StringReader, public common::cache::Cacheable {
 public:
  cachedContent(std::string s, base::Duration life) : StringReader(std::move(s)), life_(life) {}
  // The identity does not depend on the content, so two objects with different text share one
  // cache entry. The hit below relies on it.
  base::Result<Identity> CacheIdentifier(const base::Context&) const override { return Identity{"id-1", life_}; }

 private:
  base::Duration life_;
};

// What the cache hands out: seekable, so that ranges are served.
class storedContent final : public base::io::ReadCloser, public base::io::ReadSeeker {
 public:
  explicit storedContent(std::string s) : r_(std::move(s)) {}
  base::io::IOResult Read(std::span<char> buf) override { return r_.Read(buf); }
  base::Result<int64_t> Seek(int64_t offset, base::io::Whence whence) override { return r_.Seek(offset, whence); }
  // Records the call so that the test can see that the server closes what the cache gave it.
  base::Error Close() override {
    closed = true;
    return {};
  }
  bool closed = false;

 private:
  base::io::StringReader r_;
};

// Keeps contents by identifier and counts calls. The lifetime passed to Write is ignored, so
// entries do not expire.
class memoryCache final : public common::cache::Cache {
 public:
  base::Result<std::shared_ptr<base::io::ReadCloser>> Read(const base::Context&, std::string_view id) override {
    ++reads;
    auto it = stored.find(std::string(id));
    // A miss is a null reader without an error, which keeps it apart from a failed read.
    if (it == stored.end()) return nullptr;
    // Keeps the reader reachable after serving, for the check of its closed flag.
    last = std::make_shared<storedContent>(it->second);
    return last;
  }
  base::Error Write(const base::Context&, std::string_view id, base::Duration, base::io::Reader& content) override {
    // Counted before the content is read, so an attempt that fails halfway counts too.
    ++writes;
    stored[std::string(id)] = QK_TRY(base::io::ReadAll(content));
    return {};
  }
  std::map<std::string, std::string> stored;
  std::shared_ptr<storedContent> last;
  int reads = 0, writes = 0;
};

TEST(AttachmentTest, CacheControlAndCache) {
  memoryCache cache;
  WebResponse resp;
  // The lifetime is 90.5 seconds in nanoseconds; the header takes whole seconds and drops the
  // rest, giving max-age=90.
  EXPECT_FALSE(resp.AppendAttachment("a.txt", std::make_shared<cachedContent>("hello", base::Duration(90500000000)), true, ""));
  auto r = base::http::NewTestRequest("GET", "/a");
  ASSERT_TRUE(r.has_value());
  // Both ends of the range are inclusive: bytes 1 to 2 of "hello" are "el".
  r->header.Set("Range", "bytes=1-2");
  base::http::Recorded rec = base::http::Record(
      [&](http::ResponseWriter& w, http::Request& req) { ServeAttachment(w, req, &cache, &resp); }, *r);
  EXPECT_EQ(rec.header.Get("Cache-Control"), "private, max-age=90");
  EXPECT_EQ(cache.writes, 1);
  // The first read misses, the content is written, and the second read fetches the stored copy
  // that is served.
  EXPECT_EQ(cache.reads, 2);
  EXPECT_EQ(rec.code, 206);  // the cache's reader seeks
  EXPECT_EQ(rec.body, "el");
  EXPECT_EQ(rec.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(cache.last->closed);

  // A hit does not write.
  auto hit = common::cache::CacheContents(base::Background(), cache,
                                          std::make_shared<cachedContent>("other", base::Duration(1000000000)));
  ASSERT_TRUE(hit.has_value());
  // The new object holds "other" but has the same identity, so the stored "hello" comes back.
  EXPECT_EQ(*base::io::ReadAll(**hit), "hello");
  EXPECT_EQ(cache.writes, 1);

  WebResponse noStore;
  // A lifetime of zero must forbid storing rather than give a max-age of 0.
  EXPECT_FALSE(noStore.AppendAttachment("b", std::make_shared<cachedContent>("x", base::Duration()), false, ""));
  base::http::ResponseRecorder w;
  ServeAttachment(w, *r, nullptr, &noStore);
  EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace common::specification::runtime::web
