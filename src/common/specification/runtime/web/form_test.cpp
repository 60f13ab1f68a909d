/*
 * Tests the form methods of WebInterface: encoding a record with cancel and alternative links,
 * zeroing removed fields, refusing oversized forms, and borrowing another route's form. A small
 * parameter record and an identifier-only linkable serve as input, and each test builds its own
 * route table. The last test joins the parts: FormFor runs a handler that itself decodes and
 * encodes, and the test looks at both what the handler saw and the form that came back.
 */
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/url/url.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/unique/unique.h"
#include "common/specification/runtime/web/web_interface.h"
#include "common/webform/extras.h"
#include "common/webform/form.h"

namespace common::specification::runtime::web {

// Count starts at 3 so that a form filled with defaults can be told from one filled with posted
// values.
struct formParams {
  int64_t Count = 3;
  std::string Note;
  std::string Keep;
};
// Count goes by its form name, Note by its field name as it has none. Keep lacks the removable
// tag, which makes it the field that must be refused.
QK_RECORD(formParams, QK_FIELD(Count, "webform:\"count\" removable:\"true\""), QK_FIELD(Note, "removable:\"true\""),
          QK_FIELD(Keep, "webform:\"keep\""))
QK_DEFINE_RECORD(formParams)

namespace {

// Has no link parameters of its own; its identifier is what fills {id} in a route pattern.
class idLinkable final : public link::LinkableParameters, public unique::UniqueIdentifier {
 public:
  explicit idLinkable(std::string id) : id_(std::move(id)) {}
  link::ParametersPtr LinkParameters() const override { return std::make_shared<link::Parameters>(); }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"ID", id_}; }

 private:
  std::string id_;
};

Route route(std::string name, std::vector<std::string> patterns) {
  Route r;
  r.Name = std::move(name);
  r.Methods = std::vector<std::string>{"GET", "POST"};
  r.Patterns = std::move(patterns);
  return r;
}

TEST(ActionFormTest, EncodeFormCancelAndExpand) {
  WebInterface table;
  // The items route has a pattern with and one without {id}, so the expected /items/x1 shows that
  // the linkable's identifier chose the longer one.
  table.AppendRoute({route("items", {"/items", "/items/{id}"}), route("more", {"/more"})});
  formParams p;
  common::webform::Extras extras;
  extras.ID = "itemsdelete";
  idLinkable item("x1");

  // Without route names the form has neither link.
  FormResult plain = table.EncodeForm(base::Background(), base::reflect::Ref::Of(p), extras, nullptr, "", "", nullptr);
  ASSERT_FALSE(plain.err);
  EXPECT_EQ(plain.form->ID, "itemsdelete");
  EXPECT_FALSE(plain.form->Cancel);
  EXPECT_TRUE(plain.form->Alternative.empty());

  FormResult f = table.EncodeForm(base::Background(), base::reflect::Ref::Of(p), extras, nullptr, "items", "more", &item);
  ASSERT_FALSE(f.err) << f.err.Message();
  ASSERT_TRUE(f.form->Cancel);
  EXPECT_EQ(f.form->Cancel->Label, "Cancel");
  EXPECT_EQ(f.form->Cancel->HRef->String(), "/items/x1");
  EXPECT_EQ(f.form->Cancel->Intent, common::webform::Intent::kImpotent);
  ASSERT_EQ(f.form->Alternative.size(), 1u);
  EXPECT_EQ(f.form->Alternative[0]->Label, "Expand");
  EXPECT_EQ(f.form->Alternative[0]->Name, "wf:alternative");
  EXPECT_EQ(f.form->Alternative[0]->Value, "wf:alternative");
  EXPECT_EQ(f.form->Alternative[0]->Intent, common::webform::Intent::kTransform);

  // A route name that is not in the table yields an error and a null form.
  FormResult bad = table.EncodeForm(base::Background(), base::reflect::Ref::Of(p), extras, nullptr, "nope", "", nullptr);
  EXPECT_FALSE(bad.form);
  EXPECT_EQ(bad.err.Message(), "unmatched route for link \"nope\"");
}

TEST(ActionFormTest, ZeroRemovedFields) {
  WebInterface table;
  formParams p{9, "n", "k"};
  EXPECT_FALSE(table.ZeroRemovedFields(base::reflect::Ref::Of(p), {}));
  // An unknown name alone succeeds and changes nothing.
  EXPECT_FALSE(table.ZeroRemovedFields(base::reflect::Ref::Of(p), {"nothing"}));
  // Mixes a form name with a field name and repeats one, which must do no harm.
  EXPECT_FALSE(table.ZeroRemovedFields(base::reflect::Ref::Of(p), {"count", "Note", "count"}));
  EXPECT_EQ(p.Count, 0);
  EXPECT_EQ(p.Note, "");
  base::Error err = table.ZeroRemovedFields(base::reflect::Ref::Of(p), {"keep"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("value for ")) << err.Message();
  EXPECT_NE(err.Message().find("unremovable field: "), std::string::npos);
  // The refused field keeps its value.
  EXPECT_EQ(p.Keep, "k");
}

// A form past what a form may carry (its bytes, parts or pairs) is refused
// as too large (413), as a body past the server's cap is; any other form
// that cannot be read keeps its own error, which carries no status.
TEST(ActionFormTest, AFormTooLargeIsRefusedAs413) {
  WebInterface table;
  std::string pairs = "count=1";
  // With count=1 in front, adding the full cap makes exactly one pair too many.
  for (size_t i = 0; i < base::url::kMaxQueryPairs; ++i) pairs += "&note=n";
  std::string parts;
  // Counts from 0 through 1000, which makes 1,001 parts, one more than allowed.
  for (int i = 0; i <= 1000; ++i) parts += "--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nn\r\n";
  parts += "--B--\r\n";
  // The declared length is separate from the body, so the byte caps can be passed with a few real
  // bytes: 65 << 20 declares 68,157,440 and 129 << 20 declares 135,266,304.
  struct Case {
    std::string name, type, body;
    int64_t declared;
    int status;  // 0: no status of its own
  } cases[] = {
      {"URL-encoded past its cap", "application/x-www-form-urlencoded", "count=1", int64_t{65} << 20, 413},
      {"multipart past its cap", "multipart/form-data; boundary=B", "--B--\r\n", int64_t{129} << 20, 413},
      {"multipart without a boundary", "multipart/form-data", "--B--\r\n", 8, 0},
      {"URL-encoded past its pairs", "application/x-www-form-urlencoded", pairs, int64_t(pairs.size()), 413},
      {"multipart past its parts", "multipart/form-data; boundary=B", parts, int64_t(parts.size()), 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = base::http::NewTestRequest("POST", "/page", c.body);
    ASSERT_TRUE(r.has_value());
    r->header.Set("Content-Type", c.type);
    // Overrides the true length of the body with the declared one; it has to come after the
    // request is built.
    r->content_length = c.declared;
    formParams in;
    WebInterface::DecodedForm d = table.DecodeForm(*r, base::reflect::Ref::Of(in));
    ASSERT_TRUE(d.err);
    const HTTPError* h = AsHTTPError(d.err);
    // An error that is no HTTPError gives 0, which the case without a boundary expects.
    EXPECT_EQ(h ? h->HTTPStatusCode() : 0, c.status) << d.err.Message();
  }
}

// FormFor runs the named route's handler as a GET without submitted values,
// with the linkables' parameters first, and points the form at the route.
TEST(ActionFormTest, FormForAMultipartPost) {
  WebInterface table;
  std::string seenMethod, seenID, decodeErr;
  Route action = route("edit", {"/edit/{id}"});
  // The handler notes what it is given and then acts as a form page would. It captures the locals
  // by reference, which holds because it runs inside FormFor below.
  action.WebHandler = [&](http::ResponseWriter& w, http::Request& r, std::string_view, const PresentFunc& present,
                          const ParameterFunc& parameter, const annotation::AnnotatorPtr& annotator,
                          const LineLoggerPtr&) {
    seenMethod = r.method;
    seenID = parameter(r, "id");
    formParams in;
    WebInterface::DecodedForm d = table.DecodeForm(r, base::reflect::Ref::Of(in));
    WebResponse resp;
    // A decoding failure is both noted and presented, so the test can name the cause and not
    // merely miss the form.
    if (d.err) {
      decodeErr = d.err.Message();
      resp.SetError(d.err);
    } else {
      FormResult f = table.EncodeForm(r.Context(), base::reflect::Ref::Of(in), *d.extras, annotator, "", "", nullptr);
      EXPECT_FALSE(resp.SetForm(f.form, f.err));
    }
    present(w, r, "edit", resp);
  };
  table.AppendRoute(action);

  std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"count\"\r\n\r\n42\r\n--B\r\n"
      "Content-Disposition: form-data; name=\"id\"\r\n\r\nfromform\r\n--B--\r\n";
  // Three ids compete: query in the URL, fromform in the body and x1 from the linkable. Only x1
  // may reach the handler.
  auto r = base::http::NewTestRequest("POST", "/page?id=query", body);
  ASSERT_TRUE(r.has_value());
  r->header.Set("Content-Type", "multipart/form-data; boundary=B");
  // Parsing first leaves the values in the request's parsed forms, which FormFor then has to keep
  // from the handler.
  ASSERT_FALSE(r->ParseMultipartForm(1 << 20));  // the page's own handler read the post

  ParameterFunc parameter = [](const http::Request& req, std::string_view name) {
    return req.url.Query().Get(name);
  };
  FormResult f = table.FormFor(*r, "edit", {std::make_shared<idLinkable>("x1")}, parameter,
                               annotation::MissingAnnotator(), nullptr);
  // Checked first, since a handler that still saw a multipart content type would fail here.
  EXPECT_EQ(decodeErr, "");
  ASSERT_FALSE(f.err) << f.err.Message();
  ASSERT_TRUE(f.form);
  EXPECT_EQ(seenMethod, "GET");
  EXPECT_EQ(seenID, "x1");
  ASSERT_TRUE(f.form->Action);
  EXPECT_EQ(f.form->Action->String(), "/edit/x1");
  // Filled with the defaults, not with the post.
  auto count = f.form->Control("count");
  ASSERT_TRUE(count.has_value());
  // The post said 42; 3 is the record's default.
  EXPECT_EQ((*count)->Value, "3");
  // The page's own request is untouched.
  EXPECT_EQ(r->method, "POST");

  // An unknown route gives no form.
  EXPECT_FALSE(table.FormFor(*r, "nope", {}, parameter, nullptr, nullptr).form);
}

}  // namespace
}  // namespace common::specification::runtime::web
