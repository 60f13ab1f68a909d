/*
 * Checks how editor elements become the items the desktop program draws, from single buttons up to
 * whole lists. One fixture converts one element at a time; the other converts lists, where visual
 * groups, completed defaults, the duplicate check and the item limit come in. Plain tests call the
 * button, margin, heading and text builders directly. Many expectations are compact lines: id,
 * type/style, quoted text, then < for a leading and > for a trailing margin, with a star where a
 * button's form is attached and "-" for an unset type or style.
 */
#include "ui/classic/editor_items.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/classic/editor_testing.h"
#include "base/client_lines_testing.h"
#include "ui/classic/site.h"

namespace ui::classic {
namespace {

// The cases of this program look at the lines, not at their bound.
QK_UNBOUNDED_CLIENT_LINES();

using testing::Btn;
using testing::El;
using testing::Lines;
using testing::Opt;
using Type = element::Type;
namespace uispec = ::ui::specification;
namespace uimodel = ::ui::specification::inmemory;

// Converts one element on its own, before the list steps have run, so styles that nothing has set
// still show as "-". The group path matters here only through heading styles and the layout of
// task elements.
class ElementItems : public testing::EditorFixture {
 protected:
  // A failed conversion is reported here and gives an empty list, so in the table below its case
  // also fails on the missing lines while the later cases still run.
  static std::vector<ItemPtr> Convert(const element::Element& e) {
    auto got = View().convertElementToItems(Ctx(), e, editorSubmitForm("editor-1"));
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : std::vector<ItemPtr>{};
  }
};

// Each case: an element and its items, one line each (see testing::Line).
TEST_F(ElementItems, ConvertsEachKindWithItsTextsAndButtons) {
  // The element is built by a function, so each case starts from a fresh one and can set just the
  // fields it is about.
  struct Case {
    std::string name;
    std::function<element::Element()> make;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"heading without label: only its description, leading",
       [] {
         // With no label there is no "h.heading" item at all. The description keeps its ".desc"
         // identifier and has its character references decoded.
         auto e = El("h", Type::kHeading);
         e.Presentation.Description = "About &amp; more";
         return e;
       },
       {"h.heading.desc info/leading \"About & more\""}},
      {"heading with label: styled by its group's depth, then the description",
       [] {
         // The path event.actions[0] counts as three levels (event, actions and the position),
         // hence "heading 3".
         auto e = El("h", Type::kHeading);
         e.Presentation.Label = "Actions";
         e.Presentation.Group = "event.actions[0]";
         e.Presentation.Description = "What runs";
         return e;
       },
       {"h.heading -/heading 3 \"Actions\"", "h.heading.desc info/leading \"What runs\""}},
      {"documentation: the description as body",
       [] {
         auto e = El("d", Type::kDocumentation);
         e.Presentation.Label = "Notes";
         e.Presentation.Description = "Read me";
         return e;
       },
       {"d.documentation -/heading 1 \"Notes\"", "d.documentation.desc info/body \"Read me\""}},
      {"field with default and description: the default carries the label",
       [] {
         // The default item stands in for the "f.field" item: it takes the label as its leading
         // margin, and the description follows without one.
         auto e = El("f", Type::kField);
         e.Presentation.Label = "Size";
         e.Presentation.Default = "5";
         e.Presentation.Description = "How big";
         return e;
       },
       {"f.default info/default value \"5\" <Size", "f.field.desc info/- \"How big\""}},
      {"field with only a label: one label item",
       [] {
         auto e = El("f", Type::kField);
         e.Presentation.Label = "Size";
         return e;
       },
       {"f.field -/label \"Size\""}},
      {"set of one option named like itself with a description: one check box",
       [] {
         // Option and label share the text "Enabled", so showing both would repeat it. The
         // description becomes the check box's text and the label moves to the leading margin.
         auto e = El("s", Type::kSet);
         e.Presentation.Label = "Enabled";
         e.Presentation.Description = "Run the event";
         e.Options = {Opt("s.on", "Enabled")};
         return e;
       },
       {"s.set.desc check box/- \"Run the event\" <Enabled"}},
      {"the same set without description: its option and no label",
       [] {
         // Without a description the check box needs its own text, "Enabled", so the label margin
         // is dropped and the item takes the option's identifier, s.on, instead of s.set.desc.
         auto e = El("s", Type::kSet);
         e.Presentation.Label = "Enabled";
         e.Options = {Opt("s.on", "Enabled")};
         return e;
       },
       {"s.on check box/- \"Enabled\""}},
      {"choice: description, hint, options with theirs, then the errors",
       [] {
         // The label sits on the description because that is the first item. Option hints are
         // styled as body text while the element's own hint is a footnote, and the errors wait
         // until after the last option.
         auto e = El("c", Type::kChoice);
         e.Presentation.Label = "Kind";
         e.Presentation.Description = "Pick one";
         e.Presentation.Hint = "Soon";
         e.Presentation.Errors = {"Required"};
         e.Options = {Opt("c.a", "A"), Opt("c.b", "B")};
         e.Options[0].Presentation.Description = "First";
         e.Options[0].Presentation.Hint = "Best";
         return e;
       },
       {"c.choice.desc info/- \"Pick one\" <Kind", "c.hint info/footnote \"Soon\"", "c.a radio button/- \"A\"",
        "c.a.desc info/body \"First\"", "c.a.hint info/body \"Best\"", "c.b radio button/- \"B\"",
        "c.error.0 info/error \"Required\""}},
      {"input: errors right after the control, then description, hint, deprecation",
       [] {
         // Errors are numbered from 0 and stay next to the control, unlike those of a choice,
         // which end the list. Error and deprecation texts are decoded, and the latter gains the
         // "Deprecated: " prefix.
         auto e = El("t", Type::kText);
         e.Presentation.Label = "Name";
         e.Presentation.Description = "Shown in lists";
         e.Presentation.Hint = "Short";
         e.Presentation.Deprecated = "since 5 &amp; gone";
         e.Presentation.Errors = {"Too long", "Bad &quot;x&quot;"};
         return e;
       },
       {"t.text text/- <Name", "t.error.0 info/error \"Too long\"", "t.error.1 info/error \"Bad \"x\"\"",
        "t.text.desc info/- \"Shown in lists\"", "t.hint info/footnote \"Short\"",
        "t.deprecated info/footnote \"Deprecated: since 5 & gone\""}},
      {"task group: a label item, the description before the control",
       [] {
         // In a task group the label is an item of its own, with the fixed look "heading 5", not a
         // margin. That leaves the number control without a leading margin and puts it last.
         auto e = El("t", Type::kInteger);
         e.Presentation.Label = "Minutes";
         e.Presentation.Description = "How long";
         e.Presentation.Group = "task.step";
         return e;
       },
       {"t.label info/heading 5 \"Minutes\"", "t.integer.desc info/- \"How long\"", "t.integer number/-"}},
      {"task group heading: control first",
       [] {
         // A heading is exempt from the task layout: its label is already the main item, so no
         // separate label item appears and the description stays after it. The style follows the
         // depth, two for task.step.
         auto e = El("h", Type::kHeading);
         e.Presentation.Label = "Why";
         e.Presentation.Description = "Because";
         e.Presentation.Group = "task.step";
         return e;
       },
       {"h.heading -/heading 2 \"Why\"", "h.heading.desc info/leading \"Because\""}},
      {"one add and one remove: the label becomes the add control, the remove trails",
       [] {
         // The leading margin shows the element's label "User" and not the button's short label
         // "Customise", yet carries the add button's form. The remove button has no such label to
         // take over and shows its own.
         auto e = El("t", Type::kText);
         e.Presentation.Label = "User";
         auto add = Btn("Customise User", "u");
         add.ShortLabel = "Customise";
         add.Adds = true;
         auto remove = Btn("Use Default", "u:null");
         remove.Removes = true;
         e.Buttons = {add, remove};
         return e;
       },
       {"t.text text/- <User* >Use Default*"}},
      {"one add without primary: a button item",
       [] {
         // A choice without options, label or description makes no main item, so there is nothing
         // to hang a margin on and the button becomes an item itself.
         auto e = El("c", Type::kChoice);
         auto add = Btn("Add", "x:empty");
         add.Adds = true;
         e.Buttons = {add};
         return e;
       },
       {"c.button.0 button/- \"Add\""}},
      {"three adds: one pop-up in place of the control; two removes: button items numbered among all",
       [] {
         // The pop-up replaces the text control and shows the element's label. The remove buttons
         // keep their positions among all five buttons, 1 and 3, so their identifiers do not shift
         // when they are sorted by kind.
         auto e = El("t", Type::kText);
         e.Presentation.Label = "Actions";
         e.Buttons = {Btn("Add Sleep", "a"), Btn("Remove A", "r"), Btn("Add Wake", "b"), Btn("Remove B", "r"),
                      Btn("Add Warn", "c")};
         for (int i : {0, 2, 4}) e.Buttons[i].Adds = true;
         for (int i : {1, 3}) e.Buttons[i].Removes = true;
         return e;
       },
       {"t.label-popup pop up/- \"Actions\"", "t.button.1 button/- \"Remove A\"", "t.button.3 button/- \"Remove B\""}},
      {"aside without label: on the first free item after the move bar; plain buttons stay items",
       [] {
         // The move bar comes first but takes no margin, so the aside lands on the description.
         // The plain button is "h.button.1" because the move button holds position 0.
         auto e = El("h", Type::kHeading);
         e.Presentation.Description = "Sleep";
         e.Presentation.Aside = "Action #1";
         auto up = Btn("Move Up", "a:moverelative");
         up.Moves = true;
         auto plain = Btn("Test", "test");
         plain.Blocks = true;  // blocks alone is a plain button
         e.Buttons = {up, plain};
         return e;
       },
       {"h.move.button-bar button bar/-", "h.heading.desc info/leading \"Sleep\" <Action #1",
        "h.button.1 button/- \"Test\""}},
      {"suggestions on the error items, overflowing after them; block controls as margins",
       [] {
         // The two suggestions want trailing places from the error items on. "Use A" takes the
         // only error; "Use B", at position 1, gets an overflow item. The block buttons go to the
         // main item instead, adds leading and removes trailing.
         auto e = El("t", Type::kText);
         e.Presentation.Errors = {"Bad"};
         auto s1 = Btn("Use A", "t");
         s1.Suggests = true;
         auto s2 = Btn("Use B", "t");
         s2.Suggests = true;
         auto more = Btn("Show More", "x:exclude");
         more.Blocks = more.Adds = true;
         auto less = Btn("Show Less", "x:include");
         less.Blocks = less.Removes = true;
         e.Buttons = {s1, more, s2, less};
         return e;
       },
       {"t.text text/- <Show More* >Show Less*", "t.error.0 info/error \"Bad\" >Use A*",
        "t.suggest-overflow.1 info/- >Use B*"}},
      {"more leading margins than items: overflow items numbered by position",
       [] {
         // Four leading margins compete here: the label, the aside and two block buttons. The
         // label, at position 0, takes the only item, and the other three overflow with the
         // numbers 1 to 3.
         auto e = El("t", Type::kText);
         e.Presentation.Label = "Name";
         e.Presentation.Aside = "1";
         auto m1 = Btn("More 1", "m");
         m1.Blocks = m1.Adds = true;
         auto m2 = Btn("More 2", "m");
         m2.Blocks = m2.Adds = true;
         e.Buttons = {m1, m2};
         return e;
       },
       {"t.text text/- <Name", "t.leading-overflow.1 info/- <1", "t.leading-overflow.2 info/- <More 1*",
        "t.leading-overflow.3 info/- <More 2*"}},
  };
  // EXPECT instead of ASSERT lets one run report every case that differs, each by its name.
  for (const Case& c : cases) EXPECT_EQ(Lines(Convert(c.make())), c.want) << c.name;
}

// Follows single fields from the element to its main item, which the compact lines do not show,
// and the order in which format and suggestions decide the item's type.
TEST_F(ElementItems, MainItemCarriesTheElementsValues) {
  auto e = El("t", Type::kText);
  e.Presentation.Tooltip = "a &amp; b";
  e.Presentation.Placeholder = "none";
  e.Presentation.Format = "Directory";
  e.Suggestions = {"/tmp", "/var"};
  e.Name = "event.path";
  e.Value = "/tmp";
  auto items = Convert(e);
  // No label, description or hint is set, so the main item is the only one; the check must stop
  // the test here because the next line indexes the list.
  ASSERT_EQ(items.size(), 1u);
  const uimodel::EditorItem& main = *items[0];
  EXPECT_EQ(main.PrivateType, uispec::EditorItemType::kPath);  // the format wins over the suggestions
  EXPECT_EQ(main.PrivateFormat, "Directory");
  EXPECT_EQ(main.PrivateSuggestions, e.Suggestions);
  EXPECT_EQ(main.PrivateTooltip, "a &amp; b");  // copied, not decoded
  EXPECT_EQ(main.PrivatePlaceholder, "none");
  EXPECT_EQ(main.PrivateName, "event.path");
  EXPECT_EQ(main.PrivateValue, "/tmp");
  ASSERT_TRUE(main.PrivateSubmit);

  // The suggestions are still set, so this too shows a format outranking them. Only with the
  // format emptied below do they turn the text into a combo box.
  e.Presentation.Format = "shortcut";
  EXPECT_EQ(Convert(e)[0]->PrivateType, uispec::EditorItemType::kShortcut);
  e.Presentation.Format = "";
  EXPECT_EQ(Convert(e)[0]->PrivateType, uispec::EditorItemType::kComboBox);

  auto path = El("p", Type::kPath);
  path.Presentation.Format = "Application";
  path.Directories = true;
  auto p = Convert(path);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]->PrivateFormat, "Application");
  EXPECT_EQ(p[0]->PrivateAccept, std::vector<std::string>{});  // present although empty
  EXPECT_EQ(p[0]->PrivateDirectories, true);

  // For a number the item's format names the kind, "real", and the element's own format moves to
  // the units.
  auto real = El("r", Type::kReal);
  real.Presentation.Format = "seconds";
  real.Minimum = "0";
  real.Maximum = "10";
  auto r = Convert(real);
  EXPECT_EQ(r[0]->PrivateFormat, "real");
  EXPECT_EQ(r[0]->PrivateUnits, "seconds");
  EXPECT_EQ(r[0]->PrivateMin, "0");
  EXPECT_EQ(r[0]->PrivateMax, "10");
}

// Tells apart what the single check box takes from its option (name, value, checked state,
// tooltip) and what its bold leading margin takes from the set (label and tooltip).
TEST_F(ElementItems, OneOptionSetIsACheckBoxOfItsOption) {
  auto e = El("s", Type::kSet);
  e.Presentation.Label = "Enabled";
  e.Presentation.Tooltip = "Set";
  e.Presentation.Description = "Run it";
  e.Options = {Opt("s.on", "Enabled")};
  // The option's tooltip is decoded on its way to the check box, whereas the main item of a text
  // element keeps its tooltip as written.
  e.Options[0].Presentation.Tooltip = "a&lt;b";
  e.Options[0].Presentation.Checked = true;
  e.Options[0].Name = "event.enabled";
  e.Options[0].Value = "true";
  auto items = Convert(e);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->PrivateTooltip, "a<b");
  EXPECT_EQ(items[0]->PrivateName, "event.enabled");
  EXPECT_EQ(items[0]->PrivateValue, "true");
  EXPECT_TRUE(items[0]->PrivateChecked);
  ASSERT_TRUE(items[0]->PrivateLeading);
  EXPECT_TRUE(items[0]->PrivateLeading->PrivateBold);
  EXPECT_EQ(items[0]->PrivateLeading->PrivateTooltip, "Set");
}

TEST_F(ElementItems, AnchorsAndUnknownKindsFail) {
  // An anchor is a known type that makes no items; 0 and 99 are unknown types. Converted alone,
  // all three fail with the same error, though a list passes over its anchors.
  for (Type t : {Type(Type::kAnchor), Type(0), Type(99)}) {
    auto got = View().convertElementToItems(Ctx(), El("x", t), editorSubmitForm("e"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ErrUnsupportedElement);
  }
  // The log is searched once after the loop, so this shows that at least one of the three kinds
  // was logged, not which.
  EXPECT_NE(Log().find("skipping unknown editor element"), std::string::npos) << Log();
}

// A button's form must name both the editor, through the inputs copied from the submit form, and
// the button, through the two inputs added after them. The order of the four is part of the
// expectation.
TEST(EditorControls, ButtonFormsCarryTheSubmitFormThenTheButton) {
  FormPtr submit = editorSubmitForm("editor-7");
  auto remove = Btn("Remove", "event.actions[0]:remove");
  remove.Removes = true;
  // An empty value still makes an input: the form ends in "value=" and does not leave it out.
  remove.Value = "";
  auto add = Btn("Add", "event.actions:empty");
  add.Adds = true;
  // The same checks run for both buttons; only the remove button may mark its form as destructive.
  for (const auto& [b, destructive] : {std::pair{remove, true}, std::pair{add, false}}) {
    FormPtr f = buttonForm(b, submit);
    EXPECT_EQ(f->PrivateId, uispec::FormIdentifier::kEditorSubmit);
    EXPECT_EQ(f->PrivateDestructive, destructive);
    ASSERT_TRUE(f->PrivateInputs);
    std::vector<std::string> inputs;
    for (const auto& in : *f->PrivateInputs) inputs.push_back(in->PrivateName + "=" + in->PrivateValue);
    EXPECT_EQ(inputs, (std::vector<std::string>{"+request=classic.editorsubmit", "_id=editor-7", "name=" + b.Name,
                                                "value=" + b.Value}));
  }
  EXPECT_EQ(submit->PrivateInputs->size(), 2u);  // the shared form is left alone
}

// A short label takes the margin's text and pushes the full label into the tooltip. Neither call
// below shows the button's own tooltip, "Button tip".
TEST(EditorControls, ShortLabelsMoveTheLabelToTheTooltip) {
  auto e = El("x", Type::kText);
  e.Presentation.Tooltip = "Element &amp; tip";
  auto b = Btn("Add Encoding", "x:empty");
  b.ShortLabel = "Add";
  b.Tooltip = "Button tip";
  MarginPtr m = marginFromButton(e, b, editorSubmitForm("e"));
  EXPECT_EQ(m->PrivateText, "Add");
  EXPECT_EQ(m->PrivateTooltip, "Add Encoding");
  EXPECT_TRUE(m->PrivateVisible);
  EXPECT_FALSE(m->PrivateSubdue);
  // Without a short label the full label is the text again, so the tooltip falls back to the
  // element's. Setting Blocks is what subdues the margin.
  b.ShortLabel = "";
  b.Blocks = true;
  m = marginFromButton(e, b, editorSubmitForm("e"));
  EXPECT_EQ(m->PrivateText, "Add Encoding");
  EXPECT_EQ(m->PrivateTooltip, "Element &amp; tip");  // the element's, as it stands
  EXPECT_TRUE(m->PrivateSubdue);
}

// One line per menu entry: type or "-", identifier, text, and a star if it has a form. A group
// title has no identifier, which leaves two spaces in a row, as in "title  A".
std::vector<std::string> entries(const std::vector<std::shared_ptr<uimodel::MenuItem>>& menu) {
  std::vector<std::string> out;
  for (const auto& m : menu) {
    out.push_back((m->PrivateType ? m->PrivateType->String() : "-") + " " + m->PrivateId + " " + m->PrivateText +
                  (m->PrivateForm ? " *" : ""));
  }
  return out;
}

// Ungrouped entries come first without a title, then each group under its own. Sorting is by
// character code, so "D" and "Z" precede "a" and "b".
TEST(EditorControls, PopUpGroupsByNameAndSortsByText) {
  auto e = El("x", Type::kText);
  e.Presentation.Label = "Add &amp; more";
  std::vector<element::Button> buttons;
  // Labels repeat across groups on purpose: "b" stands at positions 0 and 3. Identifiers use the
  // position in this list, so sorting neither changes them nor makes two alike.
  for (auto [label, group] : {std::pair{"b", "B"}, std::pair{"a", "A"}, std::pair{"Z", ""}, std::pair{"b", ""},
                              std::pair{"D", ""}, std::pair{"a", ""}}) {
    auto b = Btn(label, label);
    b.Group = group;
    b.Adds = true;
    buttons.push_back(b);
  }
  buttons[5].Disabled = true;  // a disabled add keeps its form
  ItemPtr popup = popupFromButtons(e, buttons, editorSubmitForm("e"));
  EXPECT_EQ(popup->PrivateId, "x.label-popup");
  EXPECT_EQ(popup->PrivateText, "Add & more");
  ASSERT_TRUE(popup->PrivatePopUp);
  EXPECT_EQ(entries(*popup->PrivatePopUp),
            (std::vector<std::string>{"item x.button.4 D *", "item x.button.2 Z *", "item x.button.5 a *",
                                      "item x.button.3 b *", "title  A", "item x.button.1 a *", "title  B",
                                      "item x.button.0 b *"}));
  // With no buttons the menu is present but empty, so it can be dereferenced without a check.
  EXPECT_EQ(entries(*popupFromButtons(e, {}, editorSubmitForm("e"))->PrivatePopUp), std::vector<std::string>{});
}

// Unlike the pop-up, a bar does not sort its buttons, and a disabled button loses its form, as
// "First" does here, while staying visible in its place.
TEST(EditorControls, BarKeepsOrderAndDisablesWithoutForm) {
  auto e = El("x", Type::kHeading);
  auto top = Btn("Move to First", "");
  top.ShortLabel = "First";
  top.Moves = top.Disabled = true;
  auto down = Btn("Move Down", "x:moverelative");
  down.ShortLabel = "Down";
  down.Moves = true;
  ItemPtr bar = barFromButtons(e, "move", {top, down}, editorSubmitForm("e"));
  EXPECT_EQ(bar->PrivateId, "x.move.button-bar");
  EXPECT_EQ(bar->PrivateType, uispec::EditorItemType::kButtonBar);
  EXPECT_TRUE(bar->PrivateText.empty());
  ASSERT_TRUE(bar->PrivateButtonBar);
  ASSERT_EQ(entries(*bar->PrivateButtonBar), (std::vector<std::string>{"item x.move.button-bar.button.0 First",
                                                                       "item x.move.button-bar.button.1 Down *"}));
  // Bar buttons follow the margins' rule: the short label is shown and the full one becomes the
  // tooltip.
  EXPECT_EQ((*bar->PrivateButtonBar)[0]->PrivateTooltip, "Move to First");
}

TEST(EditorControls, MarginsSpreadForwardOverFreeSlots) {
  // Items other than bars are left without type and style, which is why they show as "-/-" below.
  auto item = [](std::string id, bool bar = false) {
    auto i = std::make_shared<uimodel::EditorItem>();
    i->PrivateId = std::move(id);
    if (bar) i->PrivateType = uispec::EditorItemType::kButtonBar;
    return i;
  };
  auto margin = [](std::string text) {
    auto m = std::make_shared<uimodel::EditorMargin>();
    m->PrivateVisible = true;
    m->PrivateText = std::move(text);
    return m;
  };
  std::vector<ItemPtr> one = {item("a")};
  // The margin "1" takes the only item. "2" and "3" stand at positions 1 and 2 of the margins, and
  // those positions, not a count of overflows, number the new items.
  insertMargins("x.leading-overflow", one, {margin("1"), margin("2"), margin("3")}, leadingSlot());
  EXPECT_EQ(Lines(one), (std::vector<std::string>{"a -/- <1", "x.leading-overflow.1 info/- <2",
                                                  "x.leading-overflow.2 info/- <3"}));

  // A bar never takes one; a taken slot is passed and never gone back to.
  std::vector<ItemPtr> items = {item("bar", true), item("a"), item("b"), item("c")};
  // Filling b beforehand makes the walk skip it: "1" goes to a, and "2" moves on to c, so no
  // overflow item is needed.
  items[2]->PrivateTrailing = margin("taken");
  insertMargins("x.trailing-overflow", items, {margin("1"), margin("2")}, trailingSlot());
  EXPECT_EQ(Lines(items), (std::vector<std::string>{"bar button bar/-", "a -/- >1", "b -/- >taken", "c -/- >2"}));
}

TEST(EditorControls, HeadingStyleFollowsTheGroupDepth) {
  using S = uispec::EditorItemStyle;
  // Each dotted segment is a level and a bracketed position is one more: event.actions[0].x gives
  // 4. The last path would give 7 but stops at 5, and the empty path counts as heading 1, like a
  // single segment.
  const std::vector<std::pair<std::string, S>> cases = {
      {"", S::kHeading1},
      {"task", S::kHeading1},
      {"task.step", S::kHeading2},
      {"event.actions[0]", S::kHeading3},
      {"event.actions[0].x", S::kHeading4},
      {"event.triggers[0].sample.external", S::kHeading5},
      {"event.triggers[0].sample.external.arguments[2]", S::kHeading5},
  };
  for (const auto& [group, want] : cases) EXPECT_EQ(headingStyleForGroup(group), want) << group;
}

TEST(EditorControls, DecodesCharacterReferencesOnly) {
  // Named, decimal and hexadecimal references are replaced. Tags, a bare ampersand and an unknown
  // name such as &nosuch; stay as they are, so the result may still hold markup.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain <b>text</b>", "plain <b>text</b>"},
      {"&amp; &lt;i&gt; &#34;x&#34; &#x41;&copy;", "& <i> \"x\" A\u00a9"},
      {"a & b &nosuch; &", "a & b &nosuch; &"},
      {"<p>&amp;</p>", "<p>&</p>"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decodedText(in), want) << in;
}

// ---- The list -------------------------------------------------------------

class ElementList : public testing::EditorFixture {
 protected:
  // Returns the result unopened, since some of the list tests expect a failure and read its error.
  static base::Result<std::vector<ItemPtr>> Convert(std::vector<element::Element> elements) {
    return View().convertElementsToItems(Ctx(), "editor-1", elements);
  }
};

// The groups of each item: "type id" of each.
std::vector<std::string> groupsOf(const std::vector<ItemPtr>& items) {
  // Keeps the groups in the order the item holds them; for nested groups that is the outer path
  // before the inner one.
  std::vector<std::string> out;
  for (const ItemPtr& i : items) {
    std::string s = i->PrivateId + ":";
    for (const GroupPtr& g : i->PrivateGroup.items) s += " " + g->PrivateType->String() + " " + g->PrivateId;
    out.push_back(s);
  }
  return out;
}

// Makes exactly three items, id.text, id.text.desc and id.hint, so that a group has a first, a
// middle and a last item and the threshold can be passed in the middle of an element.
element::Element threeItems(std::string id, std::string group) {
  auto e = El(std::move(id), Type::kText);
  e.Presentation.Description = "d";
  e.Presentation.Hint = "h";
  e.Presentation.Group = std::move(group);
  return e;
}

// The group type depends on where an item stands: "all" if it is alone in its group, otherwise
// "open" for the first, "extend" between and "close" for the last, even across elements.
TEST_F(ElementList, GroupsItemsByTheElementsRoles) {
  auto single = El("one", Type::kField);
  single.Presentation.Label = "One";
  single.Presentation.Group = "event.actions[0]";
  // The anchor shares the group but adds no item. The field therefore stays alone in it and must
  // be typed "all", not "open" with nothing to close it.
  auto anchor = El("event.actions[0].x", Type::kAnchor);
  anchor.Presentation.Group = "event.actions[0]";
  auto got = Convert({single, anchor});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(groupsOf(*got), std::vector<std::string>{"one.field: all event.actions[] all event.actions[even]"});

  // Position 1 is odd, and odd groups are not drawn, so only event.actions[] remains. It opens on
  // the first item of a and closes on the last of b.
  got = Convert({threeItems("a", "event.actions[1]"), threeItems("b", "event.actions[1]")});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(groupsOf(*got), (std::vector<std::string>{
                                "a.text: open event.actions[]", "a.text.desc: extend event.actions[]",
                                "a.hint: extend event.actions[]", "b.text: extend event.actions[]",
                                "b.text.desc: extend event.actions[]", "b.hint: close event.actions[]"}));

  // One path can lie in several drawn groups: position 0 gives the list group and the "even"
  // group, and the filter gives a third inside them. All three open and close on the same items.
  got = Convert({threeItems("a", "event.triggers[0].filter")});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(groupsOf(*got),
            (std::vector<std::string>{
                "a.text: open event.triggers[] open event.triggers[even] open event.triggers[].filter",
                "a.text.desc: extend event.triggers[] extend event.triggers[even] extend event.triggers[].filter",
                "a.hint: close event.triggers[] close event.triggers[even] close event.triggers[].filter"}));
}

// Covers which paths are drawn and how. Matching is case-sensitive ("Event.actions[]" draws
// nothing), and errors draw a group for "task" but leave the look of the list groups unchanged.
TEST_F(ElementList, GroupLooksByPath) {
  struct Case {
    std::string path;
    bool errors;
    std::string want;  // inset, stroke width, stroke colour, fill; "" when none drawn
  };
  // "-" means the property is unset, while "none" is a value that was set; the table relies on the
  // difference.
  auto opt = [](const auto& v) { return v ? v->String() : std::string("-"); };
  const std::vector<Case> cases = {
      {"event.actions[]", false, "- - grid -"},
      {"event.criteria.conditions[even]", false, "none - - primary background"},
      {"event.actions[odd]", false, ""},
      {"event.actions[].applicationdescription", false, "none - grid -"},
      {"event.triggers[].external", false, ""},
      {"Event.actions[]", false, ""},
      {"task", false, ""},
      {"task", true, "none none - warning background"},
      {"event.actions[]", true, "- - grid -"},
      {"event.triggers[even]", true, "none - - primary background"},
  };
  for (const Case& c : cases) {
    auto e = El("x", Type::kText);
    if (c.errors) e.Presentation.Errors = {"bad"};
    // The state's role is kAll but the type passed is kClose, which shows that the group takes its
    // type from the argument and not from the role.
    GroupPtr g = editorGroupFor(e, {c.path, element::GroupRole::kAll}, uispec::EditorGroupType::kClose);
    std::string got;
    if (g) {
      EXPECT_EQ(g->PrivateId, c.path);
      EXPECT_EQ(g->PrivateType, uispec::EditorGroupType::kClose);
      got = opt(g->PrivateInset) + " " + opt(g->PrivateStrokeWidth) + " " + opt(g->PrivateStrokeColour) + " " +
            opt(g->PrivateFillColour);
    }
    EXPECT_EQ(got, c.want) << c.path << " errors " << c.errors;
  }
}

// Each element makes one item, so n elements are n items. The identifiers must differ, because a
// list with repeats is rejected.
std::vector<element::Element> labels(size_t n) {
  std::vector<element::Element> out;
  for (size_t i = 0; i < n; ++i) {
    auto e = El("f" + std::to_string(i), Type::kField);
    e.Presentation.Label = "F";
    out.push_back(e);
  }
  return out;
}

TEST_F(ElementList, CutsAtTheThreshold) {
  // 1499 items, then an element of three reaches it: nothing after it.
  std::vector<element::Element> elements = labels(1499);
  // The count goes from 1499 to 1502 within this element. It is kept whole, since the cut comes
  // after the element that reaches 1500, so the result may exceed the limit by the rest of that
  // element.
  elements.push_back(threeItems("last", ""));
  elements.push_back(threeItems("never", ""));
  elements.push_back(El("anchor", Type::kAnchor));
  elements.push_back(El("anchor2", Type::kAnchor));
  auto got = Convert(elements);
  ASSERT_TRUE(got) << got.error().Message();
  // 1502 converted items plus three notices: two in front and one at the end. The last converted
  // item is therefore at 2 + 1502 - 1 = 1503.
  ASSERT_EQ(got->size(), 1505u);
  EXPECT_EQ((*got)[0]->PrivateId, "macos-threshold.heading");
  EXPECT_EQ((*got)[1]->PrivateId, "macos-threshold.body");
  EXPECT_EQ((*got)[2]->PrivateId, "f0.field");
  EXPECT_EQ((*got)[1503]->PrivateId, "last.hint");
  const uimodel::EditorItem& truncated = *got->back();
  EXPECT_EQ(truncated.PrivateId, "macos-threshold.truncated");
  EXPECT_EQ(truncated.PrivateText, "Editor has been truncated.");
  ASSERT_EQ(truncated.PrivateGroup.items.size(), 1u);
  EXPECT_EQ(truncated.PrivateGroup.items[0]->PrivateType, uispec::EditorGroupType::kAll);
  EXPECT_EQ(truncated.PrivateGroup.items[0]->PrivateFillColour, uispec::EditorColour::kWarningBackground);
  ASSERT_TRUE(truncated.PrivateTrailing && truncated.PrivateTrailing->PrivateForm);
  // Both notices hold the same margin object, not equal copies, so changing one would change the
  // other.
  EXPECT_EQ(truncated.PrivateTrailing, (*got)[1]->PrivateTrailing);
  EXPECT_EQ(truncated.PrivateTrailing->PrivateText, "Learn More");
  EXPECT_EQ(truncated.PrivateTrailing->PrivateForm->PrivateAction,
            SiteOrigin.Get() + "/tarnwick/guide/finding-and-fixing/editor-limit/");
  EXPECT_EQ(truncated.PrivateTrailing->PrivateForm->PrivateMethod, "GET");
  EXPECT_NE(Log().find("macOS AppKit editor item threshold enforced."), std::string::npos);
  EXPECT_NE(Log().find("=1502"), std::string::npos) << Log();  // the items
  // 1499 labels, the two three-item elements and two anchors make 1503.
  EXPECT_NE(Log().find("=1503"), std::string::npos) << Log();  // the elements, anchors included

  // Anchors do not count; 1499 items stay whole.
  elements = labels(1497);
  // With the anchors this list has 1500 elements but only 1499 items, so a limit applied to
  // elements would wrongly cut it.
  elements.push_back(El("anchor", Type::kAnchor));
  elements.push_back(El("anchor2", Type::kAnchor));
  elements.push_back(threeItems("x", ""));
  // Clearing the hint leaves two items: 1497 + 2 = 1499, one below the threshold. The front item
  // checked below then shows that no notice was put before the list.
  elements.back().Presentation.Hint.clear();
  got = Convert(elements);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1499u);
  EXPECT_EQ(got->front()->PrivateId, "f0.field");
}

// The list conversion fills in type, style and both margins on every item, which converting a
// single element does not. It also refuses a list in which an identifier occurs twice.
TEST_F(ElementList, CompletesDefaultsAndRejectsRepeatedIdentifiers) {
  auto got = Convert({threeItems("a", "")});
  ASSERT_TRUE(got) << got.error().Message();
  for (const ItemPtr& i : *got) {
    EXPECT_TRUE(i->PrivateType && i->PrivateStyle) << i->PrivateId;
    EXPECT_TRUE(i->PrivateLeading && i->PrivateTrailing) << i->PrivateId;
  }
  // The shared submit form: completed, with the editor's identifier.
  const FormPtr& submit = (*got)[0]->PrivateSubmit;
  ASSERT_TRUE(submit);
  EXPECT_EQ(submit->PrivateMethod, "post");
  // Index 1 is the "_id" input; "+request" comes before it.
  EXPECT_EQ((*submit->PrivateInputs)[1]->PrivateValue, "editor-1");

  // The first occurrence reports nothing, the second says 1 and the third says 2. All repeats are
  // collected in list order into one error, so the conversion does not stop at the first.
  got = Convert({threeItems("a", ""), threeItems("a", ""), threeItems("a", "")});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "duplicate item identifier \"a.text\", seen 1 times\n"
            "duplicate item identifier \"a.text.desc\", seen 1 times\n"
            "duplicate item identifier \"a.hint\", seen 1 times\n"
            "duplicate item identifier \"a.text\", seen 2 times\n"
            "duplicate item identifier \"a.text.desc\", seen 2 times\n"
            "duplicate item identifier \"a.hint\", seen 2 times");

  // One unsupported element fails the whole list, although the one before it converts. The error
  // is matched with base::Is, which also finds it when it is wrapped.
  got = Convert({labels(1)[0], El("odd", Type(99))});
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrUnsupportedElement)) << got.error().Message();
}

}  // namespace
}  // namespace ui::classic
