// The interface model's scoped views: the links their accessors derive,
// the lists they register with the scope, their codecs and annotations, and
// the step of the link walk that selects a part.
#include "ui/specification/views.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/annotator_testing.h"
#include "ui/specification/api.h"
#include "ui/specification/classic_testing.h"
#include "ui/specification/inmemory/hooks_testing.h"
#include "ui/specification/inmemory/records.h"

namespace ui::specification {
namespace views_test {

namespace rt = ::common::specification::runtime;
namespace rtlink = ::common::specification::runtime::link;

// A text that does not decode is noted as a failure, with the text itself, but the test runs on:
// EXPECT does not return, so the caller still gets a record, filled as far as decoding went.
template <class R>
std::shared_ptr<R> decoded(const std::string& json) {
  auto r = std::make_shared<R>();
  EXPECT_FALSE(base::json::Unmarshal(json, *r)) << json;
  return r;
}

// origin | prefix | parameters ("name=value", a canonical one marked "!").
std::string linkOf(const rtlink::Linkable& l) {
  // An unlinked value gives " |  |", as its origin and prefix are empty and null parameters are
  // passed over. A view under the prefix "q" that has read one parameter gives "classic.x | q |
  // q__field=nope".
  std::string out = l.LinkOrigin() + " | " + l.LinkPrefix() + " |";
  if (auto params = l.LinkParameters()) {
    for (const auto& p : params->Entries()) {
      out += " " + p->Name + "=" + p->Value + (p->Role == rtlink::Role::kCanonical ? "!" : "");
    }
  }
  return out;
}

// A menu's list whose closes are noted.
struct notedMenus final : inmemory::Menus {
  Got<Collection> Menu(const base::Context&) const override {
    int n = ++made;
    // The second argument runs when the list is closed. It holds n by value, so a list keeps its
    // own number after made has moved on, and it holds this, so the record has to outlive the
    // scope that closes its lists.
    return {rt::NewSliceIterator(std::vector<std::shared_ptr<::ui::specification::MenuItem>>{},
                                 [this, n] {
                                   closed.push_back(n);
                                   return base::Error();
                                 })
                .value(),
            {}};
  }
  // Mutable because Menu is const and still has to count its calls and note the closes.
  mutable int made = 0;
  mutable std::vector<int> closed;
};

class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api = NewAPI(classic).value();
    // New gives back the scoped API together with the function that closes its scope. The fixture
    // takes the bare scope out of Classic, so that viewOf can build a view over any record without
    // going through an operation of the API.
    auto opened = api->New(ctx, annotator, rt::NewLineLogger([this](std::string_view l) { lines.emplace_back(l); }));
    scope = opened.first.Classic.scope;
    close = opened.second;
  }
  // The list-closing test has called close by the time this runs, so the function has to bear a
  // second call.
  void TearDown() override { close(); }

  // A view of the record linked at origin "classic.x" under prefix.
  template <class V, class R>
  std::shared_ptr<V> viewOf(std::shared_ptr<R> record, std::string prefix = "") {
    // The link starts without parameters, so whatever linkOf shows for this view or its parts
    // later was added by the accessors or by the link walk.
    auto v = std::make_shared<V>(std::move(record), scope);
    v->SetLink("classic.x", std::move(prefix), nullptr);
    return v;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  inmemory::testhooks::Hooks hooks;
  std::shared_ptr<fakes::RecordingClassic> classic = std::make_shared<fakes::RecordingClassic>();
  // These are the names the annotator knows. The annotations test depends on "warning" not being
  // among them.
  std::shared_ptr<::specification::tableAnnotator> annotator =
      std::make_shared<::specification::tableAnnotator>(std::vector<std::string>{"menuitem", "menu", "locale"});
  std::shared_ptr<API> api;
  base::Context ctx = base::Background();
  APIScopePtr scope;
  std::function<void()> close;
  std::vector<std::string> lines;
};

// Each field step joins a name to the prefix and adds a parameter called after the prefix it
// started from. From "" the step to menus gives "_field=menus" and the prefix "menus"; from there
// the step to menu gives "menus__field=menu" and the prefix "menus_menu".
TEST_F(ViewsTest, AccessorsDeriveTheLinksOfWhatTheyHandOut) {
  auto window = decoded<inmemory::Window>(
      R"({"id":"w","menus":{"menu":[{"id":"m1","form":{"id":"open log"},"locale":[{"find":"%d"}]}]}})");
  auto root = viewOf<ScopedWindow>(window);
  // Replaces the "classic.x" link set by viewOf. It has to come before Menus(), because an
  // accessor derives the part's link from the link its view has at that moment.
  root->SetLink("classic.mainwindow", "", nullptr);
  auto menus = *root->Menus().value;
  EXPECT_EQ(linkOf(*menus), "classic.mainwindow | menus | _field=menus");
  auto list = *menus->Menu().value;
  EXPECT_EQ(linkOf(*list), "classic.mainwindow | menus_menu | _field=menus menus__field=menu");
  auto item = list->Next().value().Cast<ScopedMenuItem>();
  ASSERT_TRUE(item);
  // Taking an item from the list adds three parameters to the list's two: the page "-" twice, the
  // second one canonical, and the identifier "m1". The prefix gains "__unique", so that the item's
  // form is named beneath the item and not beneath the list.
  const std::string five =
      "_field=menus menus__field=menu menus_menu__range=- menus_menu__range=-! menus_menu__unique=m1";
  EXPECT_EQ(linkOf(*item), "classic.mainwindow | menus_menu__unique | " + five);
  auto form = *item->Form().value;
  EXPECT_EQ(linkOf(*form), "classic.mainwindow | menus_menu__unique_form | " + five + " menus_menu__unique__field=form");
  // A locale has no identifier: it keeps its list's prefix.
  auto locales = *item->Locale().value;
  auto next = locales->Next();
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  auto locale = next->Cast<ScopedLocale>();
  ASSERT_TRUE(locale);
  EXPECT_EQ(locale->LinkPrefix(), "menus_menu__unique_locale");
  EXPECT_EQ(linkOf(*locale).find("_unique_locale__unique"), std::string::npos);
  // A list of texts is handed out unlinked, whatever its view's link.
  auto texts = *menus->DefaultToolbarItems().value;
  EXPECT_EQ(linkOf(*texts), " |  |");
}

// The same accessor called twice makes two lists instead of handing out the first again. The
// record is therefore asked twice, and the scope has both lists to close.
TEST_F(ViewsTest, EveryListIsClosedWithTheScopeInTheOrderItWasMade) {
  auto menus = std::make_shared<notedMenus>();
  auto view = viewOf<ScopedMenus>(menus);
  EXPECT_TRUE(view->Menu().value);
  EXPECT_TRUE(view->Menu().value);
  EXPECT_EQ(menus->made, 2);
  EXPECT_TRUE(menus->closed.empty());
  close();
  EXPECT_EQ(menus->closed, (std::vector<int>{1, 2}));
}

TEST_F(ViewsTest, AViewEncodesAsItsRecord) {
  const std::string json =
      R"({"id":"m","type":"item","icon":"","text":"<Open & go>","subtext":"","tooltip":"","help":"",)"
      R"("possibleText":[]})";
  auto item = decoded<inmemory::MenuItem>(json);
  auto view = viewOf<ScopedMenuItem>(item, "menu__unique");
  EXPECT_EQ(base::json::Marshal(*view).value(), base::json::Marshal(*item).value());
  EXPECT_NE(base::json::Marshal(*view).value().find(R"("text":"\u003cOpen \u0026 go\u003e")"), std::string::npos);
  EXPECT_EQ(base::xml::Marshal(*view).value(), base::xml::Marshal(*item).value());
  EXPECT_EQ(view->String(), "<Open & go>");
  // Decoding reaches the record: a member matched without regard to case.
  auto window = std::make_shared<inmemory::Window>();
  // The record is kept beside its view so that the write can be seen in it directly: "TITLE" lands
  // in PrivateTitle, and the unknown member is passed over without an error.
  auto windowView = viewOf<ScopedWindow>(window);
  ASSERT_FALSE(base::json::Unmarshal(R"({"TITLE":"x","unknown":1})", *windowView));
  EXPECT_EQ(window->PrivateTitle, "x");
  // An element of another name is refused.
  EXPECT_TRUE(base::xml::Unmarshal("<menu><id>n</id></menu>", *view));
  // The texts of views without one of their own.
  EXPECT_EQ(viewOf<ScopedEditorItem>(decoded<inmemory::EditorItem>(R"({"id":"e1"})"))->String(), "editor item:e1");
  EXPECT_EQ(viewOf<ScopedForm>(std::make_shared<inmemory::Form>())->String(), "form");
}

// A default-constructed view has no record. JSON writes "null" for it and XML nothing, while for a
// property list either an error or a text without a dictionary will do. Decoding into it is
// refused rather than making a record, which the last check confirms.
TEST_F(ViewsTest, AnEmptyViewEncodesNothingAndTakesNothing) {
  ScopedWindow empty;
  EXPECT_EQ(empty.MarshalJSON().value(), "null");
  EXPECT_EQ(base::xml::Marshal(empty).value(), "");
  auto plist = common::plist::Marshal(empty, common::plist::Format::kXML);
  EXPECT_TRUE(!plist.has_value() || plist->find("<dict>") == std::string::npos);
  EXPECT_TRUE(empty.UnmarshalJSON(R"({"title":"x"})"));
  EXPECT_FALSE(empty.original);
}

TEST_F(ViewsTest, AnnotationsAskTheRecordsNameWhereverItCameFrom) {
  auto item = std::make_shared<inmemory::MenuItem>();
  auto fromPrompt = viewOf<ScopedMenuItem>(item, "prompt_options__unique");
  auto fromStatus = viewOf<ScopedMenuItem>(item, "_unique");
  EXPECT_TRUE(fromPrompt->Annotations().annotator);
  EXPECT_TRUE(fromStatus->Annotations().annotator);
  // Both views hold the same record under different prefixes, and both ask for "menuitem": the
  // name comes from the kind of record and not from the link.
  EXPECT_EQ(annotator->asked, (std::vector<std::string>{"menuitem", "menuitem"}));
  auto [none, err] = viewOf<ScopedWarning>(std::make_shared<inmemory::Warning>())->Annotations();
  EXPECT_FALSE(none);
  EXPECT_EQ(err.Message(), "no annotations for warning");
}

// The step of the link walk: what a view's parameters select.
TEST_F(ViewsTest, DistilLinkSelectsByFieldWordOrDescent) {
  const base::Error unreadable = base::New("unreadable parameter");
  auto editorItem = decoded<inmemory::EditorItem>(
      R"({"id":"ei","popUp":[{"id":"p1"}],"accept":["txt","csv"],"menu":[{"id":"m"}]})");
  auto items = decoded<inmemory::Items>(R"({"items":[{"id":"i1","setName":{"id":"close"}}],"menu":[{"id":"m"}]})");
  auto item = decoded<inmemory::Item>(R"({"id":"i1","setName":{"id":"close"}})");
  auto check = decoded<inmemory::CheckForUpdates>(R"({"action":{"id":"install"}})");
  auto menuItem = decoded<inmemory::MenuItem>(R"({"id":"m","form":{"id":"open log"},"locale":[{"find":"x"}]})");
  auto window = decoded<inmemory::Window>(R"({"id":"w","undoables":{},"state":{}})");
  struct Case {
    std::string name;
    std::shared_ptr<rtlink::Linkable> view;
    // Looked up by name, so the order written here has no bearing on which parameter wins; the
    // view decides that by what it asks for first.
    std::map<std::string, std::string> params;
    std::string want;  // "list <prefix>", "view <prefix>", "none" or "error <status> <text>"
  };
  // A part has up to three spellings: popUp in JSON, "popup" in a prefix and "pop-up" as a field
  // word, and just the last one selects it. The parameter's name follows the view's prefix: with
  // "" it is "_field", with "items__unique" it is "items__unique__field".
  const std::vector<Case> cases = {
      {"a field word selects", viewOf<ScopedEditorItem>(editorItem), {{"_field", "pop-up"}}, "list popup"},
      {"not the link name", viewOf<ScopedEditorItem>(editorItem), {{"_field", "popup"}},
       R"(error 404 unknown field: "popup")"},
      {"nor the JSON key", viewOf<ScopedEditorItem>(editorItem), {{"_field", "popUp"}},
       R"(error 404 unknown field: "popUp")"},
      {"a page alone descends", viewOf<ScopedItems>(items), {{"items__range", "2"}}, "list items"},
      {"a field word wins over a deeper parameter", viewOf<ScopedItems>(items),
       {{"items__range", "2"}, {"_field", "menu"}}, "list menu"},
      {"an element's field", viewOf<ScopedItem>(item, "items__unique"), {{"items__unique__field", "set-name"}},
       "view items__unique_setname"},
      {"an element's field by its link name", viewOf<ScopedItem>(item, "items__unique"),
       {{"items__unique__field", "setname"}}, R"(error 404 unknown field: "setname")"},
      {"a nested record's field", viewOf<ScopedCheckForUpdates>(check), {{"action__field", "form"}}, "view action"},
      {"no such nested record: the walk ends", viewOf<ScopedItem>(std::make_shared<inmemory::Item>()),
       {{"prompt__field", "form"}}, "none"},
      {"groups in the order of their names", viewOf<ScopedMenuItem>(menuItem),
       {{"locale__range", "1"}, {"form__field", "inputs"}}, "view form"},
      {"an empty field word is absent", viewOf<ScopedMenuItem>(menuItem), {{"_field", ""}, {"locale__range", "1"}},
       "list locale"},
      {"a window's undoables by a page of their fields", viewOf<ScopedWindow>(window),
       {{"undoables__field__range", "1"}}, "view undoables"},
      {"never below its state", viewOf<ScopedWindow>(window), {{"state__field", "x"}}, "none"},
      {"a record without parts reads nothing", viewOf<ScopedAbout>(std::make_shared<inmemory::About>()),
       {{"_field", "anything"}}, "none"},
      {"texts take the view's origin and their own prefix", viewOf<ScopedEditorItem>(editorItem, "items__unique"),
       {{"items__unique__field", "accept"}}, "list items__unique_accept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.view->DistilLink(ctx, [&](std::string_view name) -> base::Result<std::string> {
      // A name that is not given answers with an empty text and no error, so to the view an absent
      // parameter and an empty one are the same.
      auto at = c.params.find(std::string(name));
      return at == c.params.end() ? std::string() : at->second;
    });
    std::string seen;
    if (!got) {
      seen = base::Sprintf("error %d %s", rt::HTTPStatusCode(got.error()), got.error().Message());
    } else if (!*got) {
      seen = "none";
    } else {
      EXPECT_EQ((*got)->LinkOrigin(), "classic.x");
      // Lists and record views come back as the same linkable type, so the cast tells them apart.
      // A null result without an error is the separate outcome "none" above.
      seen = (std::dynamic_pointer_cast<rt::ScopedIterator>(*got) ? "list " : "view ") + (*got)->LinkPrefix();
    }
    EXPECT_EQ(seen, c.want);
  }
  // A refused word is recorded all the same, as a contributed parameter.
  auto refused = viewOf<ScopedEditorItem>(editorItem, "q");
  (void)refused->DistilLink(ctx, [](std::string_view name) -> base::Result<std::string> {
    // With the prefix "q" the step asks for "q__field"; other names answer empty. The result is
    // dropped because the check is on the link that the step leaves on the view.
    return name == "q__field" ? "nope" : "";
  });
  EXPECT_EQ(linkOf(*refused), "classic.x | q | q__field=nope");
  EXPECT_TRUE(refused->LinkParameters()->Entries().back()->Contributed);
  // A failing parameter function ends the step with its error.
  auto failing = viewOf<ScopedMenuItem>(menuItem)->DistilLink(
      ctx, [&](std::string_view) -> base::Result<std::string> { return std::unexpected(unreadable); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), unreadable);
}

TEST_F(ViewsTest, ATextListSelectedByTheWalkAnswersItsOwnPage) {
  auto editorItem = decoded<inmemory::EditorItem>(R"({"id":"ei","accept":["txt","csv"]})");
  auto view = viewOf<ScopedEditorItem>(editorItem, "items__unique");
  // "_range" is the top level's page. The list's own would be "items__unique_accept__range", which
  // is not given, so it starts on page 1. With an empty prefix it would read "_range" and turn to
  // page 9, far beyond its two texts.
  std::map<std::string, std::string> params = {{"items__unique__field", "accept"}, {"_range", "9"}};
  // Unlike the view's method of the same name, this function answers with a map from prefix to the
  // part found there, which is why the list is looked up by its prefix below.
  auto got = rtlink::DistilLink(ctx, view, [&](std::string_view name) -> base::Result<std::string> {
    auto at = params.find(std::string(name));
    return at == params.end() ? std::string() : at->second;
  });
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // Filed under its own prefix, not the top level's, and on its first page.
  ASSERT_TRUE(got->contains("items__unique_accept"));
  auto texts = std::dynamic_pointer_cast<rt::ScopedIterator>(got->at("items__unique_accept"));
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->PageNumber().value(), 1);
  EXPECT_EQ(texts->Next().value().To<std::string>(), "txt");
}

}  // namespace views_test
}  // namespace ui::specification
