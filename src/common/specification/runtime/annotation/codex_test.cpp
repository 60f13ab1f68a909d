#include "common/specification/runtime/annotation/codex.h"

#include <gtest/gtest.h>

#include "base/reflect/reflect.h"
#include "common/specification/runtime/annotation/identifier.h"

namespace common::specification::runtime::annotation {
namespace {

using common::localise::LanguageElement;

// Names its route in the annotation tag of a field, which the localise callback finds by the
// field's name.
struct PromptInput {
  Identifier AnnotationIdentifier;
  std::string PromptID;
  std::string Style;
};
// The tests rely on this order: field(1) is PromptID and field(2) is Style. The space after the
// comma is trimmed by ParseTag.
QK_RECORD(PromptInput,
          QK_FIELD(AnnotationIdentifier, "json:\"-\" annotation:\"classic.editorcancelprompt, parameter\""),
          QK_FIELD(PromptID, "json:\"promptID\" annotation:\"promptid\""),
          QK_FIELD(Style, "json:\"style\" annotation:\"style\""))
QK_DEFINE_RECORD(PromptInput)

// The same record as the generator writes it: the identifier a constant.
struct ConstantPromptInput {
  std::string PromptID;
  // Not listed among the reflected fields, so the callback falls back to IdentifierOf.
  static constexpr std::string_view AnnotationIdentifier = "classic.editorcancelprompt,parameter";
};
QK_RECORD(ConstantPromptInput, QK_FIELD(PromptID, "json:\"promptID\" annotation:\"promptid\""))
QK_DEFINE_RECORD(ConstantPromptInput)

// What the form encoder says about the element it localises.
class Source : public common::localise::EncodingSource {
 public:
  // Borrows type and field, either of which may be null; an error, when given, is answered in
  // place of both.
  Source(const base::reflect::Type* type, const base::reflect::Field* field, base::Error err = {})
      : type_(type), field_(field), err_(std::move(err)) {}
  // The localise callback does not ask for this, so a fixed text will do.
  std::string Identifier() const override { return "x"; }
  base::Result<common::localise::Owner> Owner() const override {
    if (err_) return std::unexpected(err_);
    return common::localise::Owner{type_, field_};
  }

 private:
  const base::reflect::Type* type_;
  const base::reflect::Field* field_;
  base::Error err_;
};

std::string TagAt(const AnnotatorPtr& a, std::string_view signature, std::string_view tag = "label") {
  auto [at, err] = a->Get(signature);
  // An ASSERT would not compile in a function that returns a value, so a failure is recorded and
  // the helper goes on.
  EXPECT_FALSE(err) << signature;
  if (!at) return "<none>";
  return at->Tag(tag).text;
}

TEST(CodexTest, AboutTreeIsReachedOnlyThroughItsScheme) {
  auto codex = NewCodex();
  EXPECT_FALSE(codex->Annotate("about", {"ui"}, "label", "Interface", ""));
  EXPECT_FALSE(codex->Annotate("", {"form"}, "label", "Form", ""));
  auto a = codex->WithContext(base::Background());

  EXPECT_EQ(TagAt(a, "about:/ui"), "Interface");
  EXPECT_EQ(TagAt(a, "ABOUT:/ui"), "Interface");
  // "ui" is filed in the about tree alone, and a plain path starts in the main tree.
  EXPECT_EQ(TagAt(a, "ui"), "<none>");
  EXPECT_EQ(TagAt(a, "about:ui"), "<none>");  // opaque: no path
  EXPECT_EQ(TagAt(a, "about:/form"), "<none>");
  EXPECT_EQ(TagAt(a, "form"), "Form");
  // From a bookmark, too, the scheme leads to the about tree.
  auto [form, err] = a->Get("form");
  // Stops the test here on null, since TagAt would dereference it.
  ASSERT_TRUE(form);
  EXPECT_EQ(TagAt(form, "about:/ui"), "Interface");
}

TEST(CodexTest, SignaturesAreCleanedBeforeTheWalk) {
  auto codex = NewCodex();
  EXPECT_FALSE(codex->Annotate("", {"form", "id"}, "label", "Identifier", ""));
  auto a = codex->WithContext(base::Background());
  // All of these end as the components "form" and "id": "%2F" is decoded before the split, a ".."
  // above the root is absorbed, query and fragment are dropped, and the scheme "x" selects the
  // main tree.
  for (const char* sig : {"form/id", "/form/id", "form//id", "form/id/", "form/x/../id", "./form/id",
                          "form/id?x=1#top", "form%2Fid", "../../form/id", "x:/form/id"}) {
    EXPECT_EQ(TagAt(a, sig), "Identifier") << sig;
  }
  // Components match exactly, including case and spaces, and "label" is a tag of the node, not a
  // child below it.
  for (const char* sig : {"Form/id", "form/id/label", "form/ id"}) EXPECT_EQ(TagAt(a, sig), "<none>") << sig;

  // "%zz" is no valid escape, so parsing fails; unlike an unknown path, this gives an error.
  auto [at, err] = a->Get("form/%zz");
  EXPECT_TRUE(err);
  EXPECT_FALSE(at);
}

TEST(CodexTest, EmptyPathsLookForDotAndOddComponentsAreUnreachable) {
  auto codex = NewCodex();
  // Annotate accepts these components as they are, but a lookup splits "a/b" into "a" and "b" and
  // never yields "" or "..".
  EXPECT_FALSE(codex->Annotate("", {"a/b"}, "label", "slash", ""));
  EXPECT_FALSE(codex->Annotate("", {""}, "label", "empty", ""));
  EXPECT_FALSE(codex->Annotate("", {".."}, "label", "up", ""));
  auto a = codex->WithContext(base::Background());
  for (const char* sig : {"", "/", "about:", "a/b", "a%2Fb", "..", "/..", "../x/..", "//"})
    EXPECT_EQ(TagAt(a, sig), "<none>") << sig;

  // Empty paths are looked up as ".", so a node of that name is what they find.
  EXPECT_FALSE(codex->Annotate("", {"."}, "label", "dot", ""));
  for (const char* sig : {"", "/", "."}) EXPECT_EQ(TagAt(a, sig), "dot") << sig;
}

TEST(CodexTest, TagsKeepTheLaterTextAndPreferHTML) {
  auto codex = NewCodex();
  EXPECT_FALSE(codex->Annotate("", {"event"}, "label", "first", ""));
  EXPECT_FALSE(codex->Annotate("", {"event"}, "label", "second <b>", ""));
  EXPECT_FALSE(codex->Annotate("", {"event"}, "abstract", "plain", "<i>marked</i>"));
  // Files on the root node itself, whose text the annotator from WithContext does not show, as the
  // last checks confirm.
  EXPECT_FALSE(codex->Annotate("", {}, "label", "root label", ""));
  auto a = codex->WithContext(base::Background());

  EXPECT_EQ(TagAt(a, "event"), "second <b>");  // trusted, not escaped
  EXPECT_EQ(TagAt(a, "event", "abstract"), "<i>marked</i>");
  EXPECT_EQ(TagAt(a, "event", "discussion"), "");
  // The codex-level annotator has no tags of its own.
  auto [text, err] = a->Tag("label");
  EXPECT_EQ(text, "");
  EXPECT_FALSE(err);
}

TEST(CodexTest, RedirectionTakesOneStep) {
  auto codex = NewCodex();
  EXPECT_FALSE(codex->Annotate("", {"target"}, "label", "Target", ""));
  EXPECT_FALSE(codex->Annotate("", {"middle"}, "label", "Middle", ""));
  codex->Redirect("old", "/target");
  codex->Redirect("first", "middle");
  codex->Redirect("middle", "target");
  codex->Redirect("old", "target");  // replaces
  auto a = codex->WithContext(base::Background());
  EXPECT_EQ(TagAt(a, "old"), "Target");
  // "first" becomes "middle" and stops there; the entry from "middle" to "target" is not applied
  // to the result.
  EXPECT_EQ(TagAt(a, "first"), "Middle");
  EXPECT_EQ(TagAt(a, "old/"), "<none>");  // only whole signatures redirect
}

TEST(CodexTest, BookmarksLookUpBelowThemselves) {
  auto codex = NewCodex();
  // "name" is filed at two levels with different labels, so the text shows where a lookup started.
  EXPECT_FALSE(codex->Annotate("", {"event", "name"}, "label", "Name", ""));
  EXPECT_FALSE(codex->Annotate("", {"name"}, "label", "Top name", ""));
  auto a = codex->WithContext(base::Background());
  auto [event, err] = a->Get("event");
  ASSERT_TRUE(event);
  EXPECT_EQ(TagAt(event, "name"), "Name");
  EXPECT_EQ(TagAt(event, "/name"), "Top name");
  // The walk starts at the event node, which has no child "event".
  EXPECT_EQ(TagAt(event, "event/name"), "<none>");
}

TEST(ParseTagTest, FirstTwoPartsTrimmed) {
  struct Case {
    const char* text;
    const char* first;
    const char* second;
  };
  // The cases cover a missing second part, a third part that is dropped, and an empty first part
  // that keeps its place.
  for (const Case& c : {Case{"", "", ""}, Case{"promptid", "promptid", ""},
                        Case{" classic.editor , parameter , extra ", "classic.editor", "parameter"},
                        Case{",response", "", "response"}}) {
    auto [first, second] = Identifier{c.text}.ParseTag();
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(second, c.second) << c.text;
  }
  Identifier id{"audio.setmute,response"};
  // Both encodings come out empty even though the identifier holds a text.
  EXPECT_EQ(id.MarshalText().value(), "");
  EXPECT_EQ(id.MarshalBinary().value(), "");
}

class LocaliseTest : public testing::Test {
 protected:
  void SetUp() override {
    // The logger captures the fixture and appends to lines, so a test can check the messages and
    // their order.
    codex = NewCodex([this](std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(codex->Annotate("", {"classic.editorcancelprompt"}, "label", "Cancel prompt", ""));
    // A button's value follows the route directly, while an option's value, as in "date time"
    // below, follows its field.
    EXPECT_FALSE(codex->Annotate("", {"classic.editorcancelprompt", "submit"}, "label", "Go", ""));
    EXPECT_FALSE(codex->Annotate("", {"classic.editorcancelprompt", "parameter", "promptid"}, "label", "Prompt", ""));
    EXPECT_FALSE(codex->Annotate("", {"classic.editorcancelprompt", "parameter", "promptid"}, "abstract", "Which prompt", ""));
    EXPECT_FALSE(codex->Annotate("", {"classic.editorcancelprompt", "parameter", "style", "date time"}, "optionlabel",
                    "Date and time", ""));
    type = base::reflect::TypeOf<PromptInput>();
  }
  const base::reflect::Field* field(size_t i) const { return &type->Fields()[i]; }
  base::Result<std::string> Ask(LanguageElement part, const Source& src, std::string_view key = "") {
    return codex->LocaliseFunc()(base::Background(), part, src, key);
  }

  CodexPtr codex;
  std::vector<std::string> lines;
  const base::reflect::Type* type = nullptr;
};

TEST_F(LocaliseTest, PathIsRouteParameterField) {
  Source record(type, nullptr), promptID(type, field(1)), style(type, field(2));
  // Without a field the role "parameter" is left out, so the path is the route name alone.
  EXPECT_EQ(Ask(LanguageElement::kLabel, record).value(), "Cancel prompt");
  EXPECT_EQ(Ask(LanguageElement::kButtonLabel, record, "submit").value(), "Go");
  EXPECT_EQ(Ask(LanguageElement::kLabel, promptID).value(), "Prompt");
  EXPECT_EQ(Ask(LanguageElement::kDescription, promptID).value(), "Which prompt");
  EXPECT_EQ(Ask(LanguageElement::kOptionLabel, style, "date time").value(), "Date and time");
  const base::reflect::Type* constant = base::reflect::TypeOf<ConstantPromptInput>();
  EXPECT_EQ(IdentifierOf(constant), "classic.editorcancelprompt,parameter");
  // PromptInput has its identifier as a field, not a constant, so there is nothing for
  // IdentifierOf to give.
  EXPECT_EQ(IdentifierOf(type), "");
  EXPECT_EQ(Ask(LanguageElement::kLabel, Source(constant, &constant->Fields()[0])).value(), "Prompt");
  EXPECT_TRUE(lines.empty());

  // The per-request annotator offers the same callback.
  auto a = codex->WithContext(base::Background());
  // WithContext returns a plain Annotator; the cast reaches the other base of the same object,
  // which stays alive through a.
  auto* form = dynamic_cast<const WebFormAnnotator*>(a.get());
  ASSERT_TRUE(form);
  EXPECT_EQ(form->LocaliseFunc()(base::Background(), LanguageElement::kLabel, promptID, "").value(), "Prompt");
}

TEST_F(LocaliseTest, MissesAreLoggedAndAnswerEmpty) {
  Source nothing(nullptr, nullptr), promptID(type, field(1));
  EXPECT_EQ(Ask(LanguageElement::kLabel, nothing).value(), "");
  // The node exists but has no such tag, while the next call names a value with no node; the two
  // misses are logged with different messages.
  EXPECT_EQ(Ask(LanguageElement::kPlaceholder, promptID).value(), "");
  EXPECT_EQ(Ask(LanguageElement::kTooltip, promptID, "x").value(), "");
  EXPECT_EQ(lines, (std::vector<std::string>{"no annotations for .#label",
                                             "no tag for classic.editorcancelprompt/parameter/promptid#placeholder",
                                             "no annotations for classic.editorcancelprompt/parameter/promptid/x#tooltip"}));

  // Calling an empty std::function would throw, so this also covers the checks made before
  // logging.
  auto silent = NewCodex();
  EXPECT_EQ(silent->LocaliseFunc()(base::Background(), LanguageElement::kLabel, nothing, "").value(), "");
}

TEST_F(LocaliseTest, ErrorsOfOwnerAndSignatureAreReturned) {
  base::Error boom = base::New("boom");
  auto r = Ask(LanguageElement::kLabel, Source(type, field(1), boom));
  ASSERT_FALSE(r);
  // The owner's error comes back unchanged, before any path is built.
  EXPECT_EQ(r.error(), boom);

  // The key goes into the path as it stands, and its "%" without two hex digits makes the
  // signature fail to parse.
  auto bad = Ask(LanguageElement::kOptionLabel, Source(type, field(2)), "50%");
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace common::specification::runtime::annotation
