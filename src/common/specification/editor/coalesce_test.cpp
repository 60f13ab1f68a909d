/*
 * Drives the element builder directly, with no template or HTML behind it, and reads the outcome
 * from its public list of elements. The cases run from the digest behind identifiers, through the
 * failures and conflicts of the setters, to the joining of inputs and the final naming by
 * prefixNamespace. Each test has its own builder, and within a test the state carries on from line
 * to line, so the order of the append and set calls is itself part of what is checked.
 */
#include "common/specification/editor/coalesce.h"

#include <gtest/gtest.h>

namespace common::specification::editor {
namespace {

using element::Type;

TEST(Coalescing, IdentifiersForStrings) {
  EXPECT_EQ(identifierForStrings({"text", "event.name"}), "d1fbf89b1a6d746e6724b0b2ffe4ce28");
  // Empty strings add neither bytes nor a separator, so the digest equals that of the two texts
  // alone. The same digits return in the Identifiers test for the text input event.name.
  EXPECT_EQ(identifierForStrings({"", "text", "", "event.name", ""}), "d1fbf89b1a6d746e6724b0b2ffe4ce28");
  EXPECT_EQ(identifierForStrings({"", ""}), "");
  EXPECT_NE(identifierForStrings({"text", "event.name"}), identifierForStrings({"textevent.name"}))
      << "each string ends with its separator";
}

TEST(Coalescing, EmptyListFailures) {
  coalescingElements b;
  EXPECT_EQ(b.setIdentifier("x"), ErrEmptyElements);
  EXPECT_EQ(b.setLabel("x"), ErrEmptyElements);
  EXPECT_EQ(b.setFormat("x"), ErrEmptyElements);
  EXPECT_EQ(b.addSuggestion("x"), ErrEmptyElements);
  EXPECT_EQ(b.setAccept("x"), ErrEmptyElements);
  EXPECT_EQ(b.setChecked(true), ErrEmptyElements);
  // Empty text is a value for this setter, since it clears the flag, so unlike the texts below it
  // needs an element.
  EXPECT_EQ(b.setWebKitDirectory(""), ErrEmptyElements);
  EXPECT_EQ(b.appendElementOption(element::Option{}), ErrEmptyElements);
  // Empty texts never fail, whatever the list holds.
  EXPECT_FALSE(b.setIdentifier(""));
  EXPECT_FALSE(b.setAside(""));
  EXPECT_FALSE(b.addSuggestion(""));
  EXPECT_FALSE(b.setAccept(""));
  EXPECT_TRUE(b.elements.empty());

  // A choice input arrives with its option, so the options are cleared by hand to reach the second
  // error.
  b.appendInput(Type::kChoice, "a", "1", "", "");
  b.elements.back().Options.clear();
  EXPECT_EQ(b.setChecked(true), ErrEmptyElementItems);
}

TEST(Coalescing, ConflictsKeepWhatWasThere) {
  coalescingElements b;
  b.appendLabel("  Name ");
  EXPECT_EQ(b.elements[0].Presentation.Label, "Name");
  base::Error err = b.setLabel("Other");
  ASSERT_TRUE(err);
  // The message quotes the label already held, Name, and not the refused Other.
  EXPECT_EQ(err.Message(), R"(conflict: label already set attr["label"] = "Name")");
  const auto* c = base::As<conflictError>(err);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->reason, "label already set");
  EXPECT_EQ(b.elements[0].Presentation.Label, "Name");

  ASSERT_FALSE(b.addSuggestion("s"));
  EXPECT_EQ(b.addSuggestion("s").Message(), R"(conflict: suggestion already added attr["suggestion"] = "s")");
  ASSERT_FALSE(b.setShortLabel(" S "));
  EXPECT_EQ(b.setShortLabel("T").Message(), R"(conflict: short label already set attr["short label"] = "S")");
  ASSERT_FALSE(b.setFormat(" f "));
  EXPECT_EQ(b.elements[0].Presentation.Format, " f ") << "the format is stored untrimmed";

  // The quote in the identifier shows that the message escapes its value.
  b.elements[0].ID = "a\"b";
  EXPECT_EQ(b.setChecked(true).Message(),
            R"(conflict: unexpected checked attr on a non-boolean type attr["id"] = "a\"b")");
}

TEST(Coalescing, AcceptAndDirectories) {
  coalescingElements b;
  b.appendInput(Type::kPath, "p", "", "", "");
  ASSERT_FALSE(b.setAccept(".app,.workflow"));
  EXPECT_EQ(b.elements[0].Accept, (std::vector<std::string>{".app", ".workflow"}));
  EXPECT_EQ(b.setAccept(".app").Message(), R"(conflict: accept already added attr["accept"] = ".app")");
  // The list is refused as a whole: .x is new but .workflow is held, so the size stays at 2.
  EXPECT_EQ(b.setAccept(".x,.workflow").Message(), R"(conflict: accept already added attr["accept"] = ".workflow")");
  EXPECT_EQ(b.elements[0].Accept.size(), 2u) << "nothing added on a conflict";

  // A later call replaces the flag instead of conflicting, and empty text takes it back to unset.
  ASSERT_FALSE(b.setWebKitDirectory("false"));
  EXPECT_EQ(b.elements[0].Directories, std::optional<bool>(false));
  ASSERT_FALSE(b.setWebKitDirectory("true"));
  EXPECT_EQ(b.elements[0].Directories, std::optional<bool>(true));
  ASSERT_FALSE(b.setWebKitDirectory(""));
  EXPECT_FALSE(b.elements[0].Directories.has_value());
}

TEST(Coalescing, InputsJoinOrStart) {
  coalescingElements b;
  b.setGroup("g");
  b.appendHeading(" Title ");
  b.appendInput(Type::kText, "t", "v", "1", "2");
  ASSERT_EQ(b.elements.size(), 1u) << "a heading becomes the input's element";
  EXPECT_EQ(b.elements[0].Type, Type(Type::kText));
  // A heading keeps its spaces, whereas appendLabel trims them.
  EXPECT_EQ(b.elements[0].Presentation.Label, " Title ");
  b.appendParagraph("after");
  ASSERT_EQ(b.elements.size(), 2u) << "a paragraph after an input starts documentation";
  EXPECT_EQ(b.elements[1].Type, Type(Type::kDocumentation));

  b.appendInput(Type::kChoice, "a", "1", "", "");
  b.appendInput(Type::kChoice, "a", "2", "", "");
  b.appendInput(Type::kChoice, "b", "3", "", "");
  b.appendInput(Type::kSet, "x", "1", "", "");
  b.appendInput(Type::kSet, "y", "2", "", "");
  ASSERT_EQ(b.elements.size(), 4u);
  EXPECT_EQ(b.elements[1].Type, Type(Type::kChoice)) << "documentation becomes the choice";
  EXPECT_EQ(b.elements[1].Options.size(), 2u);
  EXPECT_EQ(b.elements[2].Options.size(), 1u) << "another name starts a new choice";
  EXPECT_EQ(b.elements[3].Options.size(), 2u) << "checkboxes of any names share a set";
  EXPECT_EQ(b.elements[3].Options[1].Presentation.Group, "g");

  b.reduce();
  EXPECT_EQ(b.elements.size(), 4u) << "choices of other names do not fold";

  coalescingElements two;
  // The first element already has a label, so the second label starts another.
  two.appendLabel("A");
  two.appendLabel("B");
  ASSERT_EQ(two.elements.size(), 2u);
  EXPECT_EQ(two.elements[0].Type, Type(Type::kField));
}

TEST(Coalescing, Identifiers) {
  coalescingElements b;
  b.appendHeading("h");
  b.appendHeading("h");
  element::Element q;
  q.Type = Type::kText;
  q.Name = "q";
  // Appended whole, because appendInput would have turned the second heading into the input.
  b.appendElement(q);
  b.appendInput(Type::kChoice, "c", "", "", "");
  b.appendInput(Type::kText, "event.name", "", "", "");
  b.appendInput(Type::kText, "", "", "", "");
  // Two identifiers on one element join with a hyphen to x-y. The next element is given x-y
  // outright, so the two collide and the later one gets its position, 6, as a suffix.
  ASSERT_FALSE(b.setIdentifier("x"));
  ASSERT_FALSE(b.setIdentifier("y"));
  b.appendInput(Type::kText, "", "", "", "");
  ASSERT_FALSE(b.setIdentifier("x-y"));
  element::Element anchor;
  anchor.Type = Type::kAnchor;
  anchor.ID = "event.triggers";
  b.appendElement(anchor);
  b.prefixNamespace("ns");

  std::string heading = "ns." + identifierForStrings({"heading"});
  std::vector<std::string> ids;
  for (const auto& e : b.elements) ids.push_back(e.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{heading, heading + ".e1", "ns." + identifierForStrings({"text", "q"}),
                                           "ns." + identifierForStrings({"choice"}),
                                           "ns.d1fbf89b1a6d746e6724b0b2ffe4ce28", "ns.x-y", "ns.x-y.e6",
                                           "event.triggers"}));
  EXPECT_EQ(b.elements[3].Options[0].ID, "ns.i3") << "a choice's name lives in its options";

  coalescingElements prefixed;
  prefixed.appendLabel("a");
  ASSERT_FALSE(prefixed.setIdentifier("ns.a"));
  // The namespace may come with its final dot: the result is ns.a, neither ns..a nor ns.ns.a.
  prefixed.prefixNamespace("ns.");
  EXPECT_EQ(prefixed.elements[0].ID, "ns.a") << "an identifier already in the namespace is kept";
}

}  // namespace
}  // namespace common::specification::editor
