/*
 * Pins the exact markup of elements, attributes and buttons, and the rules for lookup, copying and
 * class lists. Whole strings are compared, so a change of spacing, order or escaping fails a test.
 */
#include "common/webform/html.h"

#include <gtest/gtest.h>

namespace common::webform {
namespace {

TEST(HTMLElement, SerialisesSelfClosingExplicitAndNested) {
  HTMLAttributes attrs;
  attrs.SetValue("TYPE", "hidden");
  // The value holds all five escaped characters, and the upper-case letters of the names must come
  // out in lower case.
  attrs.SetValue("Name", "a\"b'c<&>");
  attrs.SetValue("value", "");
  auto input = NewHTMLElement("input", attrs);
  EXPECT_EQ(input->String(), R"(<input type="hidden" name="a&#34;b&#39;c&lt;&amp;&gt;" value="" />)");
  EXPECT_TRUE(input->IsHidden());

  auto area = NewHTMLElement("textarea");
  area->ExplictClose = true;
  EXPECT_EQ(area->String(), "<textarea></textarea>");

  // Inner text is markup, so its ampersand must stay unescaped.
  auto p = NewHTMLElement("p")->WithInnerText("<b>a & b</b>");
  EXPECT_EQ(p->String(), "<p><b>a & b</b></p>");

  auto div = NewHTMLElement("div");
  // The null in the middle must leave neither a child nor an empty line.
  div->AddChild({p, nullptr, input});
  EXPECT_EQ(div->String(), "<div>\n<p><b>a & b</b></p>\n" + input->String() + "\n</div>");
  EXPECT_EQ(div->Open(), "<div>");
  EXPECT_EQ(div->Close(), "</div>");

  // Inner text comes before the children, on the line of the start tag.
  auto text = NewHTMLElement("span")->WithInnerText("t");
  text->AddChild(NewHTMLElement("br"));
  EXPECT_EQ(text->String(), "<span>t\n<br />\n</span>");
}

TEST(HTMLAttributes, CaseInsensitiveNamesKeepFirstSpelling) {
  HTMLAttributes a;
  a.SetValue("Data-X", "1");
  a.SetValue("data-x", "2");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].Name, "Data-X");
  EXPECT_EQ(a.String(), R"(data-x="2")");
  EXPECT_EQ(a.Value("DATA-X"), "2");
  EXPECT_EQ(a.Value("nope"), "");
  EXPECT_EQ(a.IndexOfAttribute("nope"), -1);

  // An attribute that exists with an empty value still counts as present, hence the leading space
  // below.
  a.SetValue("class", "");
  a.AddValue("CLASS", "x");
  EXPECT_EQ(a.Value("class"), " x");
  a.AddValue("id", "y");
  EXPECT_EQ(a.String(), R"(data-x="2" class=" x" id="y")");
  a.RemoveValue("Class");
  EXPECT_EQ(a.String(), R"(data-x="2" id="y")");
  a.RemoveValue("absent");
  EXPECT_EQ(a.size(), 2u);
}

TEST(HTMLElement, CopiesAndClasses) {
  auto e = NewHTMLElement("div");
  e->SetAttribute("class", "  a   b ");
  // The class is already there, so even the odd spacing must survive.
  auto same = e->WithClass("a");
  EXPECT_EQ(same->Attribute("class"), "  a   b ");
  auto more = e->WithClass("c");
  EXPECT_EQ(more->Attribute("class"), "a b c");
  EXPECT_EQ(e->Attribute("class"), "  a   b ");
  EXPECT_EQ(e->WithOptionalClass(false, "c")->Attribute("class"), "  a   b ");
  EXPECT_EQ(NewHTMLElement("p")->WithClass("x")->Attribute("class"), "x");

  e->AddChild(NewHTMLElement("span"));
  auto copy = e->Copy();
  // Changing a child of the copy shows that children are not shared with the source.
  copy->Children[0]->SetAttribute("id", "changed");
  EXPECT_EQ(e->Children[0]->Attribute("id"), "");
  EXPECT_EQ(e->WithAttribute("id", "z")->Attribute("id"), "z");
  EXPECT_EQ(e->Attribute("id"), "");
}

TEST(HTMLElement, IsHiddenIsCaseSensitiveOnTagAndType) {
  HTMLAttributes hidden{{"type", "hidden"}};
  EXPECT_FALSE(NewHTMLElement("INPUT", hidden)->IsHidden());
  EXPECT_FALSE(NewHTMLElement("input", {{"type", "Hidden"}})->IsHidden());
  // Only the attribute's name is matched without regard to case; its value and the tag are not.
  EXPECT_TRUE(NewHTMLElement("input", {{"TYPE", "hidden"}})->IsHidden());
}

TEST(HTMLButton, WritesNameAndValueOnlyWhenSet) {
  EXPECT_EQ(NewHTMLButton("Go", "", "", "submit")->String(), R"(<button type="submit">Go</button>)");
  // Without inner text the button is written self-closing.
  EXPECT_EQ(NewHTMLButton("", "n", "v", "button")->String(), R"(<button type="button" name="n" value="v" />)");
}

}  // namespace
}  // namespace common::webform
