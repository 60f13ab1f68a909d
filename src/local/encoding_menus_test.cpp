// Menus, segments and pictures from the daemon's menu-item dictionaries.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

#include "base/json/json.h"
#include "local/encoding.h"
#include "local/local_testing.h"
#include "local/platform.h"
#include "local/segmented_control.h"

namespace local {
namespace menus_test {

using base::reflect::Any;

Any Parse(std::string_view json) {
  Any value;
  EXPECT_FALSE(base::json::Unmarshal(json, value)) << json;
  return value;
}

// Answers each picture request when the test says so.
class Pictures : public KIVOLEncodingImageProvider {
 public:
  void imageWithRelativePath(const std::string& path, Size size,
                             std::function<void(std::optional<Image>)> completion) override {
    requests.push_back({path, size});
    completions.push_back(std::move(completion));
  }
  struct Request {
    std::string path;
    Size size;
  };
  std::vector<Request> requests;
  std::vector<std::function<void(std::optional<Image>)>> completions;
};

class Menus : public ::testing::Test {
 protected:
  std::unique_ptr<QAction> Item(std::string_view json) {
    Any d = Parse(json);
    return KIVOQKLEncoding::menuItem(d.As<Dictionary>(), &pictures, [this](QAction& item) { chosen.push_back(&item); });
  }

  int argc_ = 1;
  char name_[8] = "local";
  char* argv_[2] = {name_, nullptr};
  platform::Application app_{argc_, argv_, true};
  Pictures pictures;
  std::vector<QAction*> chosen;
};

// A view's shortcut is a key: the characters the daemon's views send (the
// rows' and the window's menus, the prompts' and sheets' buttons) and the
// other control and function characters of key equivalents; never a
// character that names no key, as Ctrl and a backspace character did.
TEST_F(Menus, AShortcutIsTheKeyItsCharacterStandsFor) {
  struct Case {
    std::string shortcut, menu, button;
  };
  const std::vector<Case> cases = {
      {"n", "Ctrl+N", "Ctrl+N"},          {"v", "Ctrl+V", "Ctrl+V"},
      {"k", "Ctrl+K", "Ctrl+K"},          {"x", "Ctrl+X", "Ctrl+X"},
      {"c", "Ctrl+C", "Ctrl+C"},          {"d", "Ctrl+D", "Ctrl+D"},
      {"s", "Ctrl+S", "Ctrl+S"},          {"1", "Ctrl+1", "Ctrl+1"},
      {"2", "Ctrl+2", "Ctrl+2"},          {"3", "Ctrl+3", "Ctrl+3"},
      {"N", "Ctrl+Shift+N", "Ctrl+Shift+N"}, {",", "Ctrl+,", "Ctrl+,"},
      {"+", "Ctrl++", "Ctrl++"},
      {"\b", "Ctrl+Backspace", "Backspace"}, {"\x7f", "Ctrl+Backspace", "Backspace"},
      {"\xef\x9c\xa8", "Ctrl+Del", "Del"},   {"\r", "Ctrl+Return", "Return"},
      {"\n", "Ctrl+Return", "Return"},       {"\x03", "Ctrl+Enter", "Enter"},
      {"\t", "Ctrl+Tab", "Tab"},             {"\x19", "Ctrl+Backtab", "Backtab"},
      {"\x1b", "Ctrl+Esc", "Esc"},           {"\xef\x9c\x80", "Ctrl+Up", "Up"},
      {"\xef\x9c\x81", "Ctrl+Down", "Down"}, {"\xef\x9c\x82", "Ctrl+Left", "Left"},
      {"\xef\x9c\x83", "Ctrl+Right", "Right"},
      {"", "", ""},                          {"ab", "", ""},
      {"\x01", "", ""},                      {" ", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shortcut));
    EXPECT_EQ(KIVOQKLEncoding::keySequence(c.shortcut, true).toString(QKeySequence::PortableText).toStdString(),
              c.menu);
    EXPECT_EQ(KIVOQKLEncoding::keySequence(c.shortcut, false).toString(QKeySequence::PortableText).toStdString(),
              c.button);
  }
  auto item = Item(R"({"type":"item","text":"Delete Event","shortcut":"\b","form":{"id":"delete"}})");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Backspace));
}

TEST_F(Menus, OneItemPerDictionary) {
  testing::PinLocale();
  const QFont small = [] {
    QFont f = QApplication::font("QMenu");
    f.setPointSizeF(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF());
    return f;
  }();
  struct Case {
    std::string name = {}, json = {};
    bool made = true;
    std::string text = {}, objectName = {}, shortcut = {}, toolTip = {}, log = {};
    bool enabled = false, checkable = false, checked = false, separator = false, submenu = false, twoLines = false,
         smallFont = false, icon = false;
  };
  const std::vector<Case> cases = {
      {.name = "no type", .json = R"({"text":"x"})", .made = false, .log = "unknown menu item type: "},
      {.name = "unknown type", .json = R"({"type":"button"})", .made = false, .log = "unknown menu item type: button"},
      {.name = "divider", .json = R"({"type":"divider"})", .separator = true},
      {.name = "title without form",
       .json = R"({"type":"title","text":"Next"})",
       .text = "Next",
       .toolTip = "Next",
       .smallFont = true},
      {.name = "item with form",
       .json = R"({"type":"item","text":"Sleep","shortcut":"s","tooltip":"Sleep now","form":{"id":"sleep"}})",
       .text = "Sleep",
       .objectName = "sleep",
       .shortcut = "Ctrl+S",
       .toolTip = "Sleep now",
       .enabled = true},
      {.name = "form without id",
       .json = R"({"type":"item","text":"Go","form":{"action":"/go"}})",
       .text = "Go",
       .toolTip = "Go",
       .log = R"(menu item with action missing id: {"action":"/go"})",
       .enabled = true},
      {.name = "on", .json = R"({"type":"item","text":"A","state":"on"})", .text = "A", .toolTip = "A",
       .checkable = true, .checked = true},
      {.name = "ON is no state", .json = R"({"type":"item","text":"A","state":"ON"})", .text = "A", .toolTip = "A"},
      {.name = "mixed", .json = R"({"type":"item","text":"A","state":"mixed"})", .text = "A", .toolTip = "A",
       .icon = true},
      {.name = "updates draw nothing", .json = R"({"type":"item","text":"A","updates":3})", .text = "A",
       .toolTip = "A"},
      {.name = "subitems without form",
       .json = R"({"type":"item","text":"Delay","subitems":[{"type":"item","text":"10 minutes","form":{"id":"d"}}]})",
       .text = "Delay",
       .toolTip = "Delay",
       .enabled = true,
       .submenu = true},
      {.name = "empty subitems", .json = R"({"type":"item","text":"Delay","subitems":[]})", .text = "Delay",
       .toolTip = "Delay"},
      {.name = "subtext with its locale",
       .json = R"({"type":"item","text":"Sleep","subtext":"in %d",)"
               R"("locale":[{"find":"%d","type":"duration","seconds":90}],"form":{"id":"s"}})",
       .text = "Sleep\nin 1 minute, 30 seconds",
       .objectName = "s",
       .toolTip = "Sleep\nin 1 minute, 30 seconds",
       .enabled = true,
       .twoLines = true},
  };
  for (const Case& c : cases) {
    testing::LogLines log;
    auto item = Item(c.json);
    auto lines = log.Take();
    EXPECT_EQ(lines, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log}) << c.name;
    ASSERT_EQ(item != nullptr, c.made) << c.name;
    if (!item) continue;
    EXPECT_EQ(item->isSeparator(), c.separator) << c.name;
    EXPECT_EQ(item->text().toStdString(), c.text) << c.name;
    EXPECT_EQ(item->objectName().toStdString(), c.objectName) << c.name;
    EXPECT_EQ(item->shortcut().toString().toStdString(), c.shortcut) << c.name;
    if (!c.separator) {
      EXPECT_EQ(item->toolTip().toStdString(), c.toolTip) << c.name;
    }
    EXPECT_EQ(item->isEnabled(), c.enabled) << c.name;
    EXPECT_EQ(item->isCheckable(), c.checkable) << c.name;
    EXPECT_EQ(item->isChecked(), c.checked) << c.name;
    EXPECT_EQ(item->menu() != nullptr, c.submenu) << c.name;
    EXPECT_EQ(dynamic_cast<QWidgetAction*>(item.get()) != nullptr, c.twoLines) << c.name;
    if (c.smallFont) {
      EXPECT_EQ(item->font(), small) << c.name;
    }
    EXPECT_EQ(!item->icon().isNull(), c.icon) << c.name;
    EXPECT_EQ(KIVOQKLEncoding::menuItemForm(*item) != nullptr, c.enabled && !c.submenu) << c.name;
  }
}

TEST_F(Menus, ChoosingAnItemPerformsTheActionWithItsForm) {
  QMenu menu;
  Any items = Parse(R"([{"type":"item","text":"Sleep","form":{"id":"sleep","method":"POST"}},
                        {"type":"divider"},
                        {"type":"bogus"},
                        {"type":"item","text":"Delay","subitems":[{"type":"item","text":"10 minutes","form":{"id":"delay"}}]}])");
  menu.addAction("kept");
  testing::LogLines log;
  KIVOQKLEncoding::addMenuItems(items, menu, &pictures, [this](QAction& item) { chosen.push_back(&item); });
  const QList<QAction*> actions = menu.actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0]->text(), "kept");
  EXPECT_TRUE(actions[2]->isSeparator());
  actions[1]->trigger();
  QAction* tenMinutes = actions[3]->menu()->actions().at(0);
  tenMinutes->trigger();
  EXPECT_EQ(chosen, (std::vector<QAction*>{actions[1], tenMinutes}));
  EXPECT_EQ(Describe(*KIVOQKLEncoding::menuItemForm(*actions[1])), R"({"id":"sleep","method":"POST"})");
  EXPECT_EQ(log.Take(), std::vector<std::string>{"unknown menu item type: bogus"});

  // Nothing, null or no list adds nothing.
  for (const Any& none : {Any(), Parse("null"), Parse(R"({"type":"item"})")}) {
    KIVOQKLEncoding::addMenuItems(none, menu, &pictures, nullptr);
    EXPECT_EQ(menu.actions().size(), 4);
  }
}

TEST_F(Menus, AnIconComesWhenTheProviderDeliversItWhileTheItemLives) {
  auto item = Item(R"({"type":"item","text":"A","icon":"uii/builtin/sun"})");
  auto gone = Item(R"({"type":"item","text":"B","icon":"uii/builtin/moon"})");
  ASSERT_EQ(pictures.requests.size(), 2u);
  EXPECT_EQ(pictures.requests[0].path, "uii/builtin/sun");
  EXPECT_EQ(pictures.requests[0].size, KIVOQKLEncoding::menuIconSize());
  EXPECT_TRUE(item->icon().isNull());
  QImage shape(32, 32, QImage::Format_ARGB32);
  shape.fill(Qt::black);
  Image image(shape);
  image.setTemplate(true);
  image.scaleImage(KIVOQKLEncoding::menuIconSize());
  pictures.completions[0](image);
  EXPECT_FALSE(item->icon().isNull());
  gone.reset();
  pictures.completions[1](image);  // nothing left to set: no harm
  pictures.completions[0](std::nullopt);
  EXPECT_TRUE(item->icon().isNull());
}

TEST_F(Menus, FormsByIdentifierAreFoundAtTheTopLevelOnly) {
  Any window = Parse(R"({"menu":[
      {"id":"set window state","form":{"id":"state"}},
      {"id":"no form"},
      {"id":"parent","subitems":[{"id":"nested","form":{"id":"nested"}}]}]})");
  const Dictionary fallback{{"id", Any(std::string("fallback"))}};
  struct Case {
    std::string identifier, form;  // "" for null
  };
  const std::vector<Case> cases = {
      {"set window state", R"({"id":"state"})"},
      {"no form", ""},
      {"nested", R"({"id":"fallback"})"},
      {"absent", R"({"id":"fallback"})"},
  };
  for (const Case& c : cases) {
    const Dictionary* form = KIVOQKLEncoding::menuFormWithIdentifier(c.identifier, window, &fallback);
    EXPECT_EQ(form ? Describe(*form) : "", c.form) << c.identifier;
  }
  EXPECT_EQ(KIVOQKLEncoding::menuFormWithIdentifier("x", nullptr, &fallback), &fallback);
}

TEST_F(Menus, AnEllipsisIsAddedOnceToANonEmptyText) {
  auto condition = [](const std::optional<std::string>& id) { return id == "remove"; };
  struct Case {
    std::string json, text;
    bool conditional = false;
  };
  const std::vector<Case> cases = {
      {R"({"text":"Check for Update"})", "Check for Update…"},
      {R"({"text":"Check for Update…"})", "Check for Update…"},
      {R"({"text":""})", ""},
      {R"({"text":"Remove","form":{"id":"remove"}})", "Remove…", true},
      {R"({"text":"Sleep","form":{"id":"sleep"}})", "Sleep", true},
      {R"({"text":"Sleep"})", "Sleep", true},
  };
  for (const Case& c : cases) {
    Any item = Parse(c.json);
    auto got = c.conditional ? KIVOQKLEncoding::menuItemWithEllipsis(item.As<Dictionary>(), condition)
                             : KIVOQKLEncoding::menuItemWithEllipsis(item.As<Dictionary>());
    ASSERT_TRUE(got) << c.json;
    EXPECT_EQ(KIVOQKLEncoding::stringFromDictionary(*got, "text", "?"), c.text) << c.json;
    EXPECT_EQ(got->size(), item.As<Dictionary>()->size()) << c.json;
  }
  EXPECT_FALSE(KIVOQKLEncoding::menuItemWithEllipsis(nullptr));
}

TEST_F(Menus, SegmentsMirrorTheMenu) {
  SegmentedControl segments;
  QMenu empty;
  KIVOQKLEncoding::applyMenu(empty, segments);
  ASSERT_EQ(segments.segmentCount(), 1);
  EXPECT_EQ(segments.label(0), "-");
  EXPECT_FALSE(segments.isEnabled(0));
  EXPECT_EQ(segments.menu(0), nullptr);

  QMenu menu;
  KIVOQKLEncoding::addMenuItems(
      Parse(R"([{"type":"item","text":"Add","tooltip":"Add an event","form":{"id":"add"}},
                {"type":"item","text":"More","subitems":[{"type":"item","text":"Import","form":{"id":"import"}}]},
                {"type":"item","text":"Off"}])"),
      menu, nullptr, nullptr);
  std::vector<int> clicked;
  segments.setAction([&](int segment) { clicked.push_back(segment); });
  KIVOQKLEncoding::applyMenu(menu, segments);
  ASSERT_EQ(segments.segmentCount(), 3);
  EXPECT_EQ(segments.label(0), "Add");
  EXPECT_EQ(segments.toolTip(0), "Add an event");
  EXPECT_TRUE(segments.isEnabled(0));
  EXPECT_FALSE(segments.showsMenuIndicator(0));
  EXPECT_EQ(segments.menu(1), menu.actions()[1]->menu());
  EXPECT_TRUE(segments.showsMenuIndicator(1));
  EXPECT_FALSE(segments.isEnabled(2));
  segments.button(0)->click();
  EXPECT_EQ(clicked, std::vector<int>{0});
}

TEST_F(Menus, TheMenuIconIsASquareAsHighAsALetterOfTheMenuBar) {
  Size size = KIVOQKLEncoding::menuIconSize();
  EXPECT_GT(size.height, 0);
  EXPECT_EQ(size.width, size.height);
  EXPECT_EQ(size.height, QFontMetricsF(QApplication::font("QMenuBar")).size(Qt::TextSingleLine, "A").height());
}

TEST_F(Menus, ScalingFitsTheLongerSideToTheShorterTarget) {
  struct Case {
    Size own, target, scaled;
  };
  const std::vector<Case> cases = {
      {{64, 32}, {16, 16}, {16, 8}},
      {{32, 64}, {20, 10}, {5, 10}},
      {{16, 16}, {32, 32}, {32, 32}},
      {{0, 0}, {16, 16}, {0, 0}},
  };
  for (const Case& c : cases) {
    Image image(QImage(static_cast<int>(c.own.width), static_cast<int>(c.own.height), QImage::Format_ARGB32));
    image.scaleImage(c.target);
    EXPECT_EQ(image.size(), c.scaled) << c.own.width << "x" << c.own.height;
  }
}

TEST_F(Menus, ATemplateIsDrawnInTheTextColourAtItsSize) {
  QImage shape(8, 8, QImage::Format_ARGB32);
  shape.fill(Qt::transparent);
  shape.setPixelColor(2, 2, Qt::red);
  Image image(shape);
  image.setTemplate(true);
  QPalette palette;
  palette.setColor(QPalette::Text, QColor(10, 200, 30));
  QImage drawn = image.drawn(palette);
  EXPECT_EQ(drawn.pixelColor(2, 2), QColor(10, 200, 30));
  EXPECT_EQ(drawn.pixelColor(5, 5).alpha(), 0);
  image.setTemplate(false);
  EXPECT_EQ(image.drawn(palette).pixelColor(2, 2), QColor(Qt::red));
  image.scaleImage({4, 4});
  EXPECT_EQ(image.drawn(palette).size(), QSize(4, 4));
  EXPECT_FALSE(Image::imageWithData("not a picture"));
  EXPECT_FALSE(Image::imageWithData("%PDF-1.4 truncated"));
}

}  // namespace menus_test
}  // namespace local
