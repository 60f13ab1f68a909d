// The interface model's enumerations: every code's text, decoding by the
// exact text only, and the debug entry of a code without a text.
#include "ui/specification/enumerations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "specification/debug_log_testing.h"

namespace ui::specification {
namespace {

// Each enumeration's texts by code from 1 ("" where a code has no text),
// written once from the model's tables.
template <class E>
struct Table {
  // This must be the exact type name the code logs, since the debug test compares it with the
  // entry's "type" attribute; it also labels failures.
  const char* name;
  // The text at index i belongs to code i + 1, so "divider", at index 2 of MenuItemType, is code
  // 3. An empty string holds the place of a code without a text; dropping it would shift each
  // later code by one.
  std::vector<std::string> texts;
};

// Calls f once for each enumeration, each time with a different Table<E>, so f has to be a
// template. Both table-driven tests take E back from the argument, and a row added here is covered
// by both.
template <class F>
void ForEachEnumeration(F&& f) {
  f(Table<LocaleType>{"LocaleType", {"unimplemented", "date time", "date", "time", "duration"}});
  f(Table<MenuItemType>{"MenuItemType", {"unimplemented", "item", "divider", "title"}});
  f(Table<MenuItemState>{"MenuItemState", {"on", "off", "mixed"}});
  f(Table<ToolbarStyle>{"ToolbarStyle", {"icon and label", "icon only", "label only"}});
  f(Table<ItemType>{"ItemType", {"item", "group", "prompt", "log"}});
  f(Table<ItemCollection>{"ItemCollection", {"event store", "scheduler", "log"}});
  f(Table<EditorItemType>{"EditorItemType",
                          {"info", "search", "text", "text area", "check box", "radio button", "date time", "time",
                           "button", "number", "pop up", "combo box", "path", "shortcut", "button bar"}});
  f(Table<EditorItemStyle>{"EditorItemStyle",
                           {"label", "default value", "error", "heading 1", "heading 2", "heading 3", "heading 4",
                            "heading 5", "leading", "body", "footnote"}});
  f(Table<EditorSize>{"EditorSize", {"none", "small", "normal", "large"}});
  f(Table<EditorGroupType>{"EditorGroupType", {"open", "close", "extend", "all"}});
  f(Table<EditorColour>{"EditorColour",
                        {"primary background", "secondary background", "warning background", "text", "grid"}});
  // Codes 17, 21, 22 and 23 are blank. With them counted, "open log" stands at index 39 and so has
  // code 40, which the decoding test also expects.
  f(Table<FormIdentifier>{
      "FormIdentifier",
      {"unimplemented",      "new editor",        "close",
       "cancel",             "undo",              "cut",
       "copy",               "paste",             "duplicate",
       "delete",             "save",              "set window state",
       "set window order",   "set toolbar state", "open tarnwick",
       "remove tarnwick",    "",                  "software update",
       "check for update",   "install update",    "",
       "",                   "",                  "notify period",
       "import schedule",    "export schedule",   "remote management",
       "toggle scheduler",   "start scheduler",   "stop scheduler",
       "show collection",    "delay scheduled",   "advance scheduled",
       "reset scheduled",    "adjust scheduled",  "cancel scheduled",
       "quick schedule",     "postpone notifying", "cancel notifying",
       "open log",           "item toggle enabled", "item set name",
       "item trigger on demand", "item perform on demand", "item reveal",
       "editor open",        "editor submit"}});
}

TEST(EnumerationsTest, EveryCodeHasItsTextAndDecodesBack) {
  ForEachEnumeration([]<class E>(const Table<E>& t) {
    SCOPED_TRACE(t.name);
    // Blank entries count here, so FormIdentifier needs 47. A code added to the enumeration
    // without its row in the table fails at this point. The assertion leaves only the lambda, so
    // the remaining enumerations are still checked.
    ASSERT_EQ(E::kCount, static_cast<int64_t>(t.texts.size()));
    std::vector<std::string> named;
    for (size_t i = 0; i < t.texts.size(); ++i) {
      const int64_t code = static_cast<int64_t>(i) + 1;
      if (t.texts[i].empty()) continue;  // its String is checked with the codes outside the table
      named.push_back(t.texts[i]);
      EXPECT_EQ(E(code).String(), t.texts[i]) << code;
      E decoded;
      // The returned error is false when decoding succeeded.
      ASSERT_FALSE(decoded.SetString(t.texts[i])) << t.texts[i];
      EXPECT_EQ(decoded.code, code);
      E viaText;
      // Feeding MarshalText's result straight to UnmarshalText checks that the pair are inverses,
      // apart from the String and SetString pair above.
      ASSERT_FALSE(viaText.UnmarshalText(E(code).MarshalText().value()));
      EXPECT_EQ(viaText.code, code);
      EXPECT_EQ(E(code).LogValue().str(), t.texts[i]);
    }
    // Code order, textless codes left out, and a list of the caller's own.
    std::vector<std::string> all = E().AllStrings();
    // The expected list was gathered in the loop, so for FormIdentifier it has 43 texts: 47 codes
    // less the four blanks.
    EXPECT_EQ(all, named);
    all.clear();
    EXPECT_EQ(E().AllStrings(), named);
  });
}

TEST(EnumerationsTest, ACodeWithoutATextIsEmptyAndLoggedAtDebugLevel) {
  ForEachEnumeration([]<class E>(const Table<E>& t) {
    // The nearest codes outside the range on both sides, joined below by the blanks within it.
    // FormIdentifier is thus tried with seven codes and an enumeration without blanks with three.
    std::vector<int64_t> codes = {0, -1, E::kCount + 1};
    for (size_t i = 0; i < t.texts.size(); ++i) {
      if (t.texts[i].empty()) codes.push_back(static_cast<int64_t>(i) + 1);
    }
    for (int64_t code : codes) {
      SCOPED_TRACE(std::string(t.name) + " " + std::to_string(code));
      ::specification::DebugLog log;
      // The log is new for each code and String is called once while it exists, so exactly one
      // record is expected.
      EXPECT_EQ(E(code).String(), "");
      auto records = log.Records();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, base::Level::kDebug);
      EXPECT_EQ(records[0].message, "unimplemented enum");
      // Stays empty if the record has no "type" attribute, and the comparison with the name then
      // fails.
      std::string type;
      for (const auto& a : records[0].attrs) {
        if (a.key == "type") type = a.value.str();
      }
      EXPECT_EQ(type, t.name);
    }
  });
}

TEST(EnumerationsTest, DecodingTakesTheWholeTextByteForByteAndKeepsTheValueOnFailure) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Wrong case, a space at either end, nothing at all, and a text of two bytes: 0xff and a double
  // quote. The expected messages are raw literals, so the backslashes in the last one are really
  // part of the message, which escapes both bytes.
  const Case cases[] = {
      {"Item", R"(unknown enumeration: *specification.MenuItemType / "Item")"},
      {" item", R"(unknown enumeration: *specification.MenuItemType / " item")"},
      {"item ", R"(unknown enumeration: *specification.MenuItemType / "item ")"},
      {"", R"(unknown enumeration: *specification.MenuItemType / "")"},
      {"\xff\"", R"(unknown enumeration: *specification.MenuItemType / "\xff\"")"},
  };
  for (const Case& c : cases) {
    // Each case starts from a known value, so a decoder that wrote before it had found a match
    // would be caught below.
    MenuItemType v = MenuItemType::kDivider;
    base::Error err = v.SetString(c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_EQ(v, MenuItemType::kDivider);
  }
  MenuItemType item;
  ASSERT_FALSE(item.SetString("item"));
  EXPECT_EQ(item.code, 2);

  FormIdentifier form = FormIdentifier::kOpenLog;
  EXPECT_EQ(form.code, 40);
  // Both ways of decoding fail with the same form of message, and the code is still 40 after the
  // two failures.
  EXPECT_EQ(form.SetString("Open log").Message(), R"(unknown enumeration: *specification.FormIdentifier / "Open log")");
  EXPECT_EQ(form.UnmarshalText("").Message(), R"(unknown enumeration: *specification.FormIdentifier / "")");
  EXPECT_EQ(form.code, 40);

  // One text, two enumerations, two codes.
  ItemType type;
  ItemCollection collection;
  // "log" is fourth in ItemType and third in ItemCollection, so a text means nothing without its
  // enumeration.
  ASSERT_FALSE(type.SetString("log"));
  ASSERT_FALSE(collection.SetString("log"));
  EXPECT_EQ(type.code, 4);
  EXPECT_EQ(collection.code, 3);
  ToolbarStyle style;
  // True means an error here: a missing inner space is not forgiven.
  EXPECT_TRUE(style.SetString("icononly"));
  EXPECT_FALSE(style.SetString("icon only"));
}

// Holds only if all three calls compile. Nothing is run, so "space" merely stands for a string
// argument, and AllStrings must be callable on a const value.
template <class E>
concept Decodable = requires(E v, const E c) {
  v.SetString("space");
  v.UnmarshalText("space");
  c.AllStrings();
};

TEST(EnumerationsTest, ToolbarIdentityOnlyGivesItsText) {
  EXPECT_EQ(ToolbarIdentity::kSpace.String(), "space");
  EXPECT_EQ(ToolbarIdentity::kFlexiblespace.String(), "flexiblespace");
  ::specification::DebugLog log;
  // Code 3 lies past the two texts. The log was opened after the two successful calls, so it
  // covers this one alone.
  EXPECT_EQ(ToolbarIdentity(3).String(), "");
  EXPECT_EQ(log.Records().size(), 1u);
  // Nothing decodes it.
  static_assert(!Decodable<ToolbarIdentity>);
  // Shows that the concept can be met at all; otherwise a mistake in it would let the negative
  // check pass for every type.
  static_assert(Decodable<ToolbarStyle>);
}

}  // namespace
}  // namespace ui::specification
