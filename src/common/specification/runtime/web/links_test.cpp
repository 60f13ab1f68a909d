/*
 * Checks links, return-onto values, anchors, template functions and the HTML dump against a small
 * route table. The fixture gives each test its own table with routes "x" and "y", and some tests
 * append further routes or set a base pattern for a while. Most targets are plain route names or
 * keyed objects, whose identifier, values and label can each be traced in the resulting address or
 * HTML. The dump tests add records, registered methods and collections to see which parts are
 * listed.
 */
#include "common/specification/runtime/web/links.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/link/impression.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "common/specification/runtime/web/web_interface.h"

namespace common::specification::runtime::web {
namespace {

// A linkable with a unique identifier and regular link values.
class keyed final : public link::Linker, public unique::UniqueIdentifier, public link::Stringer {
 public:
  // The values are set for the regular role only; tests that need canonical ones add them
  // afterwards. The identifier is not among the values, so it must come from
  // UniqueIdentifierValue.
  keyed(std::string id, link::Values values, std::string origin = "x") : id_(std::move(id)) {
    SetLink(std::move(origin), "", nullptr);
    for (const auto& [k, v] : values) LinkSetParameter(k, v, link::Role::kRegular);
  }
  AnnotationsResult Annotations() const override { return {nullptr, {}}; }
  // Not exercised by the link checks here; a null linkable without an error satisfies the
  // interface.
  base::Result<link::LinkablePtr> DistilLink(const base::Context&, const link::ParameterFunc&) override {
    return nullptr;
  }
  // Fills "{id}" when the object is passed as a further argument. As the target itself, an object
  // without an "id" value links to plain "/x".
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"ID", id_}; }
  // The angle brackets make it visible whether a label was escaped: identifier 7 must appear as
  // "&lt;7&gt;".
  std::string String() const override { return "<" + id_ + ">"; }

 private:
  std::string id_;
};

Element text(std::string s) { return Element(std::move(s)); }

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Route x;
    x.Name = "x";
    x.Methods = std::vector<std::string>{"GET"};
    // Two patterns let the tests see the choice: "/x" without an id, "/x/{id}" with one.
    x.Patterns = {"/x", "/x/{id}"};
    Route y = x;
    y.Name = "y";
    // The only pattern needs "_range", so a link to "y" without that value must fail.
    y.Patterns = {"/y/{_range}"};
    table.AppendRoute({x, y});
  }
  WebInterface table;
};

TEST_F(LinksTest, Link) {
  EXPECT_EQ(*table.Link(text("x")), "/x");
  // "other" has no place in either pattern of "x" and is dropped without an error, while the
  // identifier gives "/x/7".
  auto k = std::make_shared<keyed>("7", link::Values{{"other", "z"}});
  EXPECT_EQ(*table.Link(text("x"), {k}), "/x/7");
  // The slash must be escaped too, or the identifier would split into two path segments.
  EXPECT_EQ(*table.Link(text("x"), {std::make_shared<keyed>("a b/c", link::Values{})}), "/x/a%20b%2Fc");

  EXPECT_EQ(*table.Link(text("/about")), "/about");
  EXPECT_EQ(*table.Link(text("/a//b/")), "/a/b");
  // SetBase returns an error value, so false means that the base was accepted.
  ASSERT_FALSE(table.SetBase("/ui"));
  EXPECT_EQ(*table.Link(text("/about")), "/ui/about");
  // A linkable whose origin is a path gets the base just as plain text does.
  EXPECT_EQ(*table.Link(Element(link::LinkablePtr(std::make_shared<keyed>("1", link::Values{}, "/about")))),
            "/ui/about");
  ASSERT_FALSE(table.SetBase(""));

  EXPECT_EQ(table.Link(Element()).error().Message(), "unsupported link type <nil>");
  EXPECT_EQ(table.Link(text("nope")).error().Message(), "unmatched route for link \"nope\"");
  // Only the start is compared, which leaves the listing of the parameters free.
  EXPECT_TRUE(table.Link(text("y")).error().Message().starts_with("no pattern in route \"y\" fulfilled by parameters: "));
}

TEST_F(LinksTest, CanonicalValuesWin) {
  auto k = std::make_shared<keyed>("7", link::Values{});
  // Both roles are set under one name, so the two addresses below show which value was picked.
  k->LinkSetParameter("_range", "3", link::Role::kRegular);
  k->LinkSetParameter("_range", "-", link::Role::kCanonical);
  k->LinkSetContributes("id", "9", link::Role::kRegular);  // for the levels below, not for k's own link
  Element e{link::LinkablePtr(k)};
  EXPECT_EQ(*table.Link(text("y"), {k}), "/y/3");
  EXPECT_EQ(*table.Canonical(text("y"), {k}), "/y/-");
  // As the target, k supplies its own values only: "_range" fits no pattern of "x" and no "id" is
  // set, so the short pattern is used.
  EXPECT_EQ(*table.Link(e), "/x");
}

TEST_F(LinksTest, LinkOntoPacksAndUnpacks) {
  // The two values come from different sources: "_range" is a link value and "id" is the
  // identifier.
  auto k = std::make_shared<keyed>("a b", link::Values{{"_range", "2"}});
  auto onto = table.LinkOnto(text("x"), {k});
  ASSERT_TRUE(onto.has_value());
  EXPECT_EQ((*onto)->Debug(), "x?_range=2&id=a+b");
  std::string packed = (*onto)->String();
  EXPECT_EQ(packed, base::Base64Encode("x?_range=2&id=a+b", base::Base64Encoding::kRawURL));
  // Finding no character outside this set also proves that there is no "=" padding.
  EXPECT_EQ(packed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  link::Values params = (*onto)->LinkParameters()->LinkValues(link::Role::kRegular);
  EXPECT_EQ(params, (link::Values{{"_onto", packed}}));

  auto back = table.ontoLinkable(packed, annotation::MissingAnnotator());
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(*back);
  EXPECT_EQ((*back)->LinkOrigin(), "x");
  // The plus sign of the packed query must come back as a space.
  EXPECT_EQ((*back)->LinkParameters()->LinkValues(link::Role::kRegular),
            (link::Values{{"_range", "2"}, {"id", "a b"}}));
  // The whole round trip: linking the unpacked object must give the same address as linking the
  // original parts.
  EXPECT_EQ(*table.Link(Element(*back)), *table.Link(text("x"), {k}));

  // A packed onto link is itself a further linkable.
  Route z;
  z.Name = "z";
  z.Methods = std::vector<std::string>{"POST"};
  // Only "_onto" can fill this pattern, so the link succeeds only if the packed value is passed
  // on, and it must arrive unescaped.
  z.Patterns = {"/z/{_onto}"};
  table.AppendRoute(z);
  EXPECT_EQ(*table.Link(text("z"), {*onto}), "/z/" + packed);

  EXPECT_EQ((*table.LinkOnto(text("/p")))->Debug(), "/p");
  // With a base pattern, the unpacked path leads to the page that was packed.
  ASSERT_FALSE(table.SetBase("/ui"));
  // Packing leaves the base out and linking adds it once; were it packed as well, the result would
  // be "/ui/ui/p".
  auto p = table.ontoLinkable((*table.LinkOnto(text("/p")))->String(), annotation::MissingAnnotator());
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*table.Link(Element(*p)), "/ui/p");
  ASSERT_FALSE(table.SetBase(""));
  EXPECT_EQ(table.LinkOnto(text("nope")).error().Message(), "unmatched route for link onto \"nope\"");
  EXPECT_EQ(table.LinkOnto(Element(3)).error().Message(), "unsupported link onto type int");

  // The padding alone makes this value undecodable, which must count as a bad request.
  auto bad = table.ontoLinkable("eA==", annotation::MissingAnnotator());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(HTTPStatusCode(bad.error()), 400);
}

TEST_F(LinksTest, ALinkAndNavLinks) {
  auto a = table.ALink(text("x"));
  ASSERT_TRUE(a.has_value());
  // A text target has no label, hence the dash.
  EXPECT_EQ((*a)->Render(), "<a href=\"/x\">-</a>");
  // Contents of only white space (Unicode's: no-break and em spaces too)
  // render as "-".
  for (const char* blank : {"  ", "\t\n", "\u00a0", "\u2003 \u00a0"}) {
    (*a)->Contents = blank;
    EXPECT_EQ((*a)->String(), "<a href=\"/x\">-</a>") << blank;
  }
  (*a)->Contents = "\u00a0a";
  // A leading no-break space survives when other text follows, because trimming only decides on
  // blankness.
  EXPECT_EQ((*a)->Render(), "<a href=\"/x\">\u00a0a</a>");
  // Here "id" is also a link value, so the object's own link reaches "/x/7".
  auto k = std::make_shared<keyed>("7", link::Values{{"id", "7"}});
  EXPECT_EQ((*table.ALink(Element(link::LinkablePtr(k))))->Render(), "<a href=\"/x/7\">&lt;7&gt;</a>");

  auto root = std::make_shared<keyed>("1", link::Values{});
  auto same = std::make_shared<keyed>("2", link::Values{});
  auto other = std::make_shared<keyed>("3", link::Values{{"id", "3"}});
  // Neither object has an "id" value, so both link to "/x" despite their different identifiers.
  // They fold into one anchor, which must take the focus from the second.
  FocusLinks entries{std::make_shared<FocusLink>(root, false), std::make_shared<FocusLink>(same, true)};
  auto nav = table.NavLinks(entries);
  ASSERT_TRUE(nav.has_value());
  ASSERT_EQ(nav->size(), 1u);
  EXPECT_EQ((*nav)[0]->HRef, "/x");
  EXPECT_TRUE((*nav)[0]->Focus);

  // The same two objects no longer stand next to each other, so nothing is folded.
  entries = {std::make_shared<FocusLink>(root, false), std::make_shared<FocusLink>(other, false),
             std::make_shared<FocusLink>(same, false)};
  nav = table.NavLinks(entries);
  ASSERT_EQ(nav->size(), 3u);
  EXPECT_EQ((*nav)[1]->HRef, "/x/3");
  EXPECT_EQ((*nav)[1]->Contents, "&lt;3&gt;");
}

TEST_F(LinksTest, HRefFuncAndTemplateFuncs) {
  web::HRefFunc href = table.HRefFunc();
  // Nil is not an error here, although Link itself refuses it.
  HRefResult none = href(Element());
  EXPECT_EQ(none.url, "");
  EXPECT_EQ(none.status, 0);
  EXPECT_FALSE(none.err);
  HRefResult x = href(text("x"));
  EXPECT_EQ(x.url, "/x");
  EXPECT_EQ(x.status, 302);

  TemplateFuncMap funcs = table.TemplateFuncs();
  std::vector<std::string> names;
  for (const auto& [name, f] : funcs) names.push_back(name);
  // The names are compared in the order of iteration, so this also expects the map to be sorted by
  // name.
  EXPECT_EQ(names, (std::vector<std::string>{"alink", "canonical", "dump", "link", "navlinks", "onto", "refocus"}));
  // The first argument is the target. The second is wrapped as linkable parameters, the type that
  // further arguments are cast to.
  std::vector<Element> args{text("x"), Element(std::shared_ptr<link::LinkableParameters>(
                                           std::make_shared<keyed>("9", link::Values{})))};
  auto linked = funcs["link"]->Call(args);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(*linked->Get<std::string>(), "/x/9");
}

struct dumped {
  std::string Name;
  int64_t Count = 0;
  int64_t hidden = 0;
};
// Registering the field as hidden must keep even its name out of the dump, although the value
// below sets it to 9.
QK_RECORD(dumped, QK_FIELD(Name), QK_FIELD(Count), QK_HIDDEN(hidden))
QK_DEFINE_RECORD(dumped)

TEST_F(LinksTest, Dump) {
  // Nil and values without accessors give a short notice and no error.
  EXPECT_EQ(*table.Dump(Element()), "<div class=\"dump\">Nothing to dump for <code>nil</code> without type.</div>");
  EXPECT_NE(table.Dump(text("s"))->find("<code>string</code> has no accessors to dump."), std::string::npos);

  // The "<" in the name shows that field values are escaped before they enter the table.
  std::string d = *table.Dump(Element(dumped{"a<b", 3, 9}));
  EXPECT_NE(d.find("<tr><td>Name</td><td><code>string</code></td><td>a&lt;b</td></tr>"), std::string::npos) << d;
  EXPECT_NE(d.find("<tr><td>Count</td><td><code>int64</code></td><td>3</td></tr>"), std::string::npos) << d;
  EXPECT_EQ(d.find("hidden"), std::string::npos);

  auto k = std::make_shared<keyed>("7", link::Values{{"id", "7"}});
  std::string kd = *table.Dump(Element(link::LinkablePtr(k)));
  // The address serves as both the link and its text.
  EXPECT_NE(kd.find("<dt>Linkable</dt><dd><a href=\"/x/7\">/x/7</a></dd>"), std::string::npos) << kd;
  // The identifier is listed under its own name "ID", apart from the link parameter "id" below.
  EXPECT_NE(kd.find("<dt>Unique: <code>ID</code></dt><dd>7</dd>"), std::string::npos) << kd;
  EXPECT_NE(kd.find("<caption>Link parameters.</caption><tr><th>Key</th><th>Value</th></tr><tr><td>id</td><td>7</td>"),
            std::string::npos)
      << kd;

  // A minimal impression has the null annotator: three notes.
  auto imp = *link::NewMinimalImpression("x", nullptr, annotation::MissingAnnotator());
  std::string id = *table.Dump(Element(link::LinkablePtr(imp)));
  EXPECT_NE(id.find("<dt>label</dt><dd>MISSING</dd><dt>abstract</dt><dd>MISSING</dd><dt>discussion</dt>"),
            std::string::npos)
      << id;
}

// A view with registered methods: two accessors and four that are not.
struct viewed {
  std::string Name;
  // Would return "T", so an empty value cell in the expected rows proves that the dump did not
  // call it.
  std::string Title() const { return "T"; }
  // Listed with type int64: the dump shows the type inside the result, not the wrapper.
  base::Result<int64_t> Count() const { return 1; }
  // Takes an argument and so is not an accessor.
  std::string Scaled(int64_t) const { return {}; }
  // Two values besides the error are one too many for an accessor; Pair fails likewise with two
  // values and no error.
  std::tuple<int64_t, int64_t, base::Error> Triple() const { return {}; }
  std::tuple<int64_t, std::string> Pair() const { return {}; }
  // Differs from Title only in its lower-case first letter, and must not be listed.
  std::string title() const { return {}; }
};
QK_RECORD(viewed, QK_FIELD(Name))
QK_DEFINE_RECORD(viewed)
QK_METHODS(viewed, QK_METHOD(viewed, Title), QK_METHOD(viewed, Count), QK_METHOD(viewed, Scaled),
           QK_METHOD(viewed, Triple), QK_METHOD(viewed, Pair), QK_METHOD(viewed, title))

// Accessor methods come first, by name, never called; then the fields. An
// empty pointer lists both with empty values.
TEST_F(LinksTest, DumpListsAccessorMethods) {
  // The last cell is left open so that each check can add its own field value: nothing for the
  // null pointer, "n" and "v" for the others.
  const std::string rows =
      "<tr><td>Count</td><td><code>int64</code></td><td></td></tr>"
      "<tr><td>Title</td><td><code>string</code></td><td></td></tr>"
      "<tr><td>Name</td><td><code>string</code></td><td>";
  std::string d = *table.Dump(Element(std::shared_ptr<viewed>()));
  EXPECT_NE(d.find("</code> accessors</caption><tr><th>Name</th><th>Type</th><th>Value</th></tr>" + rows +
                   "</td></tr></table>"),
            std::string::npos)
      << d;
  d = *table.Dump(Element(std::make_shared<viewed>(viewed{"n"})));
  EXPECT_NE(d.find(rows + "n</td></tr></table>"), std::string::npos) << d;
  // A record held by value must list the same methods as one behind a pointer.
  d = *table.Dump(Element(viewed{"v"}));
  EXPECT_NE(d.find(rows + "v</td></tr></table>"), std::string::npos) << d;
}

// A plain collection over the given elements.
class listOf final : public Iterator {
 public:
  explicit listOf(std::vector<Element> elements) : elements_(std::move(elements)) {}
  base::Result<Element> Next(const base::Context&) override {
    // A nil element marks the end, and the index stops there, so further calls keep returning nil.
    return idx_ < elements_.size() ? elements_[idx_++] : Element();
  }

 private:
  std::vector<Element> elements_;
  size_t idx_ = 0;
};

// A scoped collection lists every item with its own link and is read to the
// end by the dump, whether it is handed over as itself or as a plain
// collection over it.
TEST_F(LinksTest, DumpReadsScopedCollections) {
  Route list;
  list.Name = "list";
  list.Methods = std::vector<std::string>{"GET"};
  // The items have origin "x", so an address such as "/list/-/1" can only come from the
  // collection's route.
  list.Patterns = {"/list", "/list/{_range}/{_unique}"};
  table.AppendRoute({list});
  // Each call builds a new collection, because a dump uses up the one it reads.
  auto scoped = [] {
    std::vector<Element> items{Element(std::make_shared<keyed>("1", link::Values{})),
                               Element(std::make_shared<keyed>("2", link::Values{}))};
    ScopedIteratorPtr si =
        NewScopedIterator(base::Background(), nullptr, nullptr, std::make_shared<listOf>(std::move(items)));
    si->SetLink("list", "", nullptr);
    return si;
  };
  // Starts after the closing tag of the type name, so the spelling of the type does not matter.
  const std::string want =
      "</code>:</p><ol><li><a href=\"/list/-/1\">&lt;1&gt;</a></li>"
      "<li><a href=\"/list/-/2\">&lt;2&gt;</a></li></ol>";

  ScopedIteratorPtr si = scoped();
  std::string d = *table.Dump(Element(si));
  EXPECT_NE(d.find("<dt>Linkable</dt><dd><a href=\"/list\">/list</a></dd>"), std::string::npos) << d;
  EXPECT_NE(d.find("<p>Iterator values of type <code>"), std::string::npos) << d;
  EXPECT_NE(d.find(want), std::string::npos) << d;
  // A nil result right after the dump shows that it read to the end.
  EXPECT_TRUE(si->Next()->IsNil());

  ScopedIteratorPtr viaPlain = scoped();
  d = *table.Dump(Element(IteratorWithScoped(viaPlain)));
  EXPECT_NE(d.find(want), std::string::npos) << d;
  // The original object is asked, not the wrapper, to show that reading went through to it.
  EXPECT_TRUE(viaPlain->Next()->IsNil());

  // An empty collection shows no item paragraph.
  auto none = NewScopedIterator(base::Background(), nullptr, nullptr, std::make_shared<listOf>(std::vector<Element>{}));
  // The link is still set, so only the lack of items can explain the missing paragraph.
  none->SetLink("list", "", nullptr);
  EXPECT_EQ(table.Dump(Element(none))->find("Iterator values"), std::string::npos);
}

}  // namespace
}  // namespace common::specification::runtime::web
