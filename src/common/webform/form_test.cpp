/*
 * Pins the behaviour of the form tree, its markup and its localisation against exact strings, so
 * attribute order, line breaks and escaping all count. Trees are built by hand, bottom up, and
 * then joined to a form, which walks, lookups and action changes go through. The localisation
 * tests pass in a recording callback that captures which questions are asked and in what order,
 * and supplies the answers. A base::Error is true when it holds a failure, so EXPECT_FALSE around
 * a call means success; a base::Result is the other way round.
 */
#include "common/webform/form.h"

#include <gtest/gtest.h>

namespace common::webform {
namespace {

// Uses name as both the control's ID and its submitted name, so fields built with one name can
// form a choice set. The element's own ID stays empty.
std::shared_ptr<FormElement> Field(std::string label, FormControlType type, std::string name) {
  auto e = NewFormElement(std::move(label));
  e->SetControl(NewFormControl(type, name, name));
  return e;
}

// Dereferences the result unchecked, so pass only literals that parse; failing URLs are tested
// through the form's own methods.
base::url::URL MustParse(std::string_view s) { return *base::url::Parse(s); }

TEST(FormModel, NewFormDefaults) {
  auto f = NewForm();
  EXPECT_EQ(f->Method, "POST");
  ASSERT_TRUE(f->Submit);
  EXPECT_EQ(f->Submit->Label, "Submit");
  EXPECT_EQ(f->Submit->Intent, Intent::kImpotent);
  EXPECT_FALSE(f->Submit->FormAction);
  f->AddHidden("k", "v");
  // Emptiness looks at Element alone, so a form holding only hidden values still counts as empty.
  EXPECT_TRUE(f->IsEmpty());
  // Unset parts leave no trace: no action on the form, and no name, value or formaction on the
  // button.
  EXPECT_EQ(f->String(), "<form method=\"POST\">\n<button type=\"submit\">Submit</button>\n"
                         "<input type=\"hidden\" name=\"k\" value=\"v\" />\n</form>");
}

// The kind is not stored but derived from the control, buttons, children and flags, so each case
// below varies one of these.
TEST(FormModel, KindsAndTests) {
  auto choices = NewFormElement("c");
  // Radio and checkbox may be mixed; what makes a choice set is that the children are all choices
  // sharing the name "x".
  choices->AddChild({Field("a", FormControlType::kRadio, "x"), Field("b", FormControlType::kCheckbox, "x")});
  EXPECT_TRUE(choices->IsChoiceSet());
  EXPECT_FALSE(choices->IsFieldSet());
  EXPECT_EQ(choices->Kind(), FormElementKind::kChoiceSet);

  // Two radios named "x" and "y" answer different questions, so their parent falls back to a field
  // set.
  auto twoNames = NewFormElement("c");
  twoNames->AddChild({Field("a", FormControlType::kRadio, "x"), Field("b", FormControlType::kRadio, "y")});
  EXPECT_EQ(twoNames->Kind(), FormElementKind::kFieldSet);

  // A shared name is not enough either: one string child makes this a field set.
  auto mixed = NewFormElement("c");
  mixed->AddChild({Field("a", FormControlType::kRadio, "x"), Field("b", FormControlType::kString, "x")});
  EXPECT_EQ(mixed->Kind(), FormElementKind::kFieldSet);

  // An element with a control of its own is no choice set, even though its only child is a radio.
  auto withControl = Field("c", FormControlType::kString, "c");
  withControl->AddChild(Field("a", FormControlType::kRadio, "x"));
  EXPECT_TRUE(withControl->IsFieldSet());
  EXPECT_FALSE(withControl->IsChoiceSet());

  auto radio = Field("r", FormControlType::kRadio, "r");
  EXPECT_TRUE(radio->IsChoice());
  // IsChoice and Kind disagree here: a lone radio is a choice, yet its kind is kUserInput, so one
  // test can't stand in for the other.
  EXPECT_EQ(radio->Kind(), FormElementKind::kUserInput);

  auto omitted = NewFormElement("o");
  omitted->Add = NewFormElementButton("Add…", "wf:add", "o", std::nullopt);
  EXPECT_EQ(omitted->Kind(), FormElementKind::kOmittedOptional);
  EXPECT_TRUE(omitted->IsOmittedOptional());
  // A default outranks omission: the same element, still without a control, changes kind once the
  // flag is set.
  omitted->hasDefault = true;
  EXPECT_EQ(omitted->Kind(), FormElementKind::kDefaultInput);
  EXPECT_EQ(NewFormElement("")->Kind(), FormElementKind::kUnknown);

  auto list = NewFormElement("l");
  list->IsArray = true;
  list->AddChild(Field("i", FormControlType::kString, "l[0]"));
  EXPECT_EQ(list->Kind(), FormElementKind::kArraySet);

  EXPECT_TRUE(Equal(FormElementKind::kFieldSet, "fieldset"));
  // A value outside the enum takes the text "Unknown", which then matches ignoring case.
  EXPECT_TRUE(Equal(static_cast<FormElementKind>(42), "unknown"));
  EXPECT_EQ(String(static_cast<FormControlType>(42)), "unimplemented");
  EXPECT_EQ(String(FormControlType::kTimeLocal), "timelocal");
  EXPECT_EQ(String(Intent::kDestroy), "destroy");
}

TEST(FormModel, TreeWalksAndLookups) {
  auto f = NewForm();
  auto outer = NewFormElement("outer");
  auto inner = NewFormElement("inner");
  // Both controls are named "dup" so that the lookup below has to choose between them.
  auto first = Field("x", FormControlType::kString, "dup");
  auto second = Field("y", FormControlType::kNumber, "dup");
  inner->AddChild(first);
  outer->AddChild({inner, second});
  // Joining happens last, so the form pointer has to reach x, two levels down, and not just the
  // element passed in.
  f->AddElement(outer);
  EXPECT_EQ(first->Form, f.get());
  EXPECT_EQ(first->Parent, inner.get());
  // A top-level element has no parent; its owner is reached through Form instead.
  EXPECT_EQ(outer->Parent, nullptr);

  std::vector<std::string> order;
  f->EveryElement([&](FormElement& e) {
    order.push_back(e.Label);
    // Returning false keeps the walk going; true would end it at this element.
    return false;
  });
  // x comes before y because inner's subtree is finished before its sibling is visited; going
  // level by level would give outer, inner, y, x.
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "x", "y"}));

  auto found = f->Control("dup");
  ASSERT_TRUE(found);
  // The first match in walk order wins. The result is a raw pointer into the tree, valid only
  // while the control lives.
  EXPECT_EQ(*found, first->Control.get());
  // The quote in the name shows that the message escapes the name it reports.
  auto missing = f->Control("a\"b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), R"(unknown control with name "a\"b")");

  EXPECT_FALSE(f->ContainsErrors());
  second->Error = "bad";
  EXPECT_TRUE(f->ContainsErrors());
  EXPECT_FALSE(f->RequiresMultiPartFormData());
  // The answer is worked out from the tree on each call, so changing a type in place is enough to
  // flip it.
  second->Control->Type = FormControlType::kFile;
  EXPECT_TRUE(f->RequiresMultiPartFormData());

  // The vectors compare shared_ptrs, so this checks for the very same children, not for equal
  // copies.
  EXPECT_EQ(f->SkipFieldSetElement(), outer->Children);
  // With a second top-level element the outer one is no longer alone, so nothing is skipped.
  f->AddElement(NewFormElement("second"));
  EXPECT_EQ(f->SkipFieldSetElement(), f->Element);
}

TEST(FormModel, PresentationIndexAndGrouping) {
  auto list = NewFormElement("l");
  list->IsArray = true;
  auto item = Field("i", FormControlType::kString, "l[2]");
  // ArrayIndex counts from 0, so 2 is presented as 3.
  item->ArrayIndex = 2;
  list->AddChild(item);
  EXPECT_EQ(item->PresentationIndex(), base::Result<int64_t>(3));
  // Being a list is not enough: the number belongs to an element whose parent is a list, and this
  // one has no parent.
  auto top = list->PresentationIndex();
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().Message(), "PresentationIndex unavailable on non-array Form Element");

  // An Add button without a control is what makes an element an omitted optional.
  auto omitted = [](std::string label) {
    auto e = NewFormElement(std::move(label));
    e->Add = NewFormElementButton("Add…", "wf:add", "", std::nullopt);
    return e;
  };
  FormElements in{Field("a", FormControlType::kString, "a"), omitted("o1"), Field("b", FormControlType::kString, "b"),
                  omitted("o2")};
  auto out = in.GroupOptional();
  std::vector<std::string> labels;
  for (auto& e : out) labels.push_back(e->Label);
  // The partition is stable: a, o1, b, o2 becomes a, b, o1, o2, and the input vector keeps its
  // order.
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "b", "o1", "o2"}));
  EXPECT_EQ(in[1]->Label, "o1");
}

TEST(FormModel, ExpandSelect) {
  auto e = NewFormElement("days");
  auto select = NewFormControl(FormControlType::kSelect, "days", "days");
  select->Multiple = true;
  select->AddOption("Mon", "monday", "first", true);
  select->AddOption("Tue", "tuesday", "", false);
  // Default and Selected are independent: Monday stays selected while Tuesday becomes the default,
  // and each travels to its own child.
  select->SetDefaultOption("tuesday");
  e->SetControl(select);
  e->Add = NewFormElementButton("Add…", "wf:add", "days", std::nullopt);
  e->ExpandSelect();
  // The element takes over the select's ID, since the control that carried it is gone.
  EXPECT_EQ(e->ID, "days");
  EXPECT_FALSE(e->Control);
  EXPECT_FALSE(e->Add);
  ASSERT_EQ(e->Children.size(), 2u);
  EXPECT_TRUE(e->IsChoiceSet());
  auto& c0 = *e->Children[0];
  EXPECT_EQ(c0.Label, "Mon");
  EXPECT_EQ(c0.Description, "first");
  EXPECT_EQ(c0.Control->Type, FormControlType::kCheckbox);
  // IDs get the option's position, from 0, to stay distinct, while the name is kept so that the
  // choices submit under the same key.
  EXPECT_EQ(c0.Control->ID, "days_0");
  EXPECT_EQ(c0.Control->Name, "days");
  EXPECT_TRUE(c0.Control->Selected);
  EXPECT_FALSE(c0.Control->Default);
  EXPECT_EQ(e->Children[1]->Control->ID, "days_1");
  EXPECT_TRUE(e->Children[1]->Control->Default);
  // A second call finds no select control and must leave the children alone.
  e->ExpandSelect();
  EXPECT_EQ(e->Children.size(), 2u);

  auto single = NewFormElement("one");
  single->SetControl(NewFormControl(FormControlType::kSelect, "one", "one"));
  single->Control->AddOption("A", "a", "", false);
  single->ExpandSelect();
  EXPECT_EQ(single->Children[0]->Control->Type, FormControlType::kRadio);

  // A select without options still loses its control, leaving an element with neither control nor
  // children.
  auto empty = NewFormElement("none");
  empty->SetControl(NewFormControl(FormControlType::kSelect, "none", "none"));
  empty->ExpandSelect();
  EXPECT_FALSE(empty->Control);
  EXPECT_TRUE(empty->Children.empty());

  // The local handle keeps the detached select alive. A value matching no option clears the
  // default that "tuesday" had set.
  select->SetDefaultOption("nothing");
  EXPECT_FALSE(select->Options[1]->Default);
}

TEST(FormModel, FormActionKeepsButtonFragments) {
  auto f = NewForm();
  auto e = Field("a", FormControlType::kString, "a");
  e->Remove = NewFormElementButton("Remove…", "wf:remove", "a", MustParse("#a"));
  e->Add = NewFormElementButton("Add…", "wf:add", "a", std::nullopt);
  // Add the element before setting the action, because SetFormAction reaches only buttons already
  // in the tree.
  f->AddElement(e);
  f->SetFormAction(MustParse("/run?x=1"));
  // Path and query come from the form's URL, the fragment from the button: "/run?x=1" and "#a"
  // give "/run?x=1#a".
  EXPECT_EQ(e->Remove->FormAction->String(), "/run?x=1#a");
  EXPECT_EQ(e->Add->FormAction->String(), "/run?x=1");
  // Each button holds its own copy of the URL, so editing the form's Action afterwards does not
  // reach it.
  f->Action->path = "/other";
  EXPECT_EQ(e->Remove->FormAction->path, "/run");
  // A fragment in the new URL replaces the button's own, so "a" gives way to "top".
  f->SetFormAction(MustParse("/b#top"));
  EXPECT_EQ(e->Remove->FormAction->String(), "/b#top");
}

TEST(FormModel, LinksAndAlternatives) {
  auto f = NewForm();
  EXPECT_FALSE(f->SetCancelLink("Cancel", "/back"));
  EXPECT_TRUE(f->Cancel);
  // "%zz" is not a valid percent escape. The failure also drops the link set before, so the caller
  // is left with no stale cancel target.
  EXPECT_TRUE(f->SetCancelLink("Cancel", "%zz"));
  EXPECT_FALSE(f->Cancel);
  EXPECT_TRUE(f->AddAlternative("Other", "v", "%zz", Intent::kCreate));
  // A failed call appends nothing, so the next alternative takes index 0.
  EXPECT_TRUE(f->Alternative.empty());
  ASSERT_FALSE(f->AddAlternative("Other", "v", "/alt", Intent::kCreate));
  EXPECT_EQ(f->Alternative[0]->Name, "wf:alternative");
  EXPECT_EQ(f->Alternative[0]->Intent, Intent::kCreate);
  ASSERT_FALSE(f->SetCancelLink("Back & <b>forth</b>", "/back?a=1"));
  f->WithIdentifier("f1").Method = "";
  // An empty method is still written, unlike an empty ID. The link label is markup, so its bare
  // ampersand and tags pass through unchanged, and the button's intent appears nowhere.
  EXPECT_EQ(f->String(),
            "<form id=\"f1\" method=\"\">\n"
            "<button type=\"submit\">Submit</button>\n"
            "<button type=\"submit\" name=\"wf:alternative\" value=\"v\" formaction=\"/alt\">Other</button>\n"
            "<a href=\"/back?a=1\">Back & <b>forth</b></a>\n"
            "</form>");
}

TEST(FormRender, ElementsControlsAndOptions) {
  auto form = NewForm();
  form->ID = "f";
  form->Action = MustParse("/go");
  auto group = NewFormElement("Group");
  group->ID = "g";
  group->Description = "<i>about</i>";
  // An empty hidden value must still appear as value="", so that the key is submitted.
  group->AddHidden("h", "");

  auto text = NewFormElement("Text");
  auto area = NewFormControl(FormControlType::kTextArea, "t", "t");
  // Holds every character the escaper rewrites: angle bracket, ampersand and both quotes.
  area->Value = "a<b & 'c' \"d\"";
  // The NUL is appended on its own because assigning from a literal would stop at it. It is
  // written as U+FFFD, the bytes EF BF BD.
  area->Value += '\0';
  area->Placeholder = "p";
  area->Autocomplete = "new-password";
  text->SetControl(area);
  text->Error = "wrong";
  text->Constraints = "1 to 5";

  // An empty label yields no caption, and the empty control ID below yields no id attribute.
  auto number = NewFormElement("");
  auto n = NewFormControl(FormControlType::kNumber, "", "n");
  n->Step = "0.01";
  n->Value = "2";
  n->ReadOnly = true;
  n->Tooltip = "tip";
  number->SetControl(n);
  // SetFormAction is not called in this test, so the button keeps its bare "#n" in the markup.
  number->Remove = NewFormElementButton("Remove…", "wf:remove", "n", MustParse("#n"));
  number->Remove->Tooltip = "drop";

  auto pick = NewFormElement("Pick");
  auto sel = NewFormControl(FormControlType::kSelect, "s", "s");
  sel->Multiple = true;
  // An option without a label closes itself but keeps its empty value attribute.
  sel->AddOption("", "", "", false);
  // Option descriptions have no place inside a select, so "ignored" must not show up in the
  // markup.
  sel->AddOption("Yes", "true", "ignored", true);
  pick->SetControl(sel);

  auto check = NewFormElement("Check");
  auto cb = NewFormControl(FormControlType::kCheckbox, "c", "c");
  cb->Selected = true;
  cb->Value = "v";
  check->SetControl(cb);
  auto file = NewFormElement("");
  // One file control nested in the group is enough to give the whole form the multipart enctype.
  file->SetControl(NewFormControl(FormControlType::kFile, "u", "u"));

  group->AddChild({text, number, pick, check, file});
  form->AddElement(group);
  EXPECT_EQ(form->String(),
            "<form id=\"f\" action=\"/go\" method=\"POST\" enctype=\"multipart/form-data\">\n"
            "<button type=\"submit\">Submit</button>\n"
            "<fieldset id=\"g\" form=\"f\">\n"
            "<input type=\"hidden\" name=\"h\" value=\"\" />\n"
            "<legend id=\"g\">Group</legend>\n"
            "<p><i>about</i></p>\n"
            "<div form=\"f\">\n"
            "<label for=\"t\">Text</label>\n"
            "<textarea id=\"t\" name=\"t\" autocomplete=\"new-password\" placeholder=\"p\">"
            "a&lt;b &amp; &#39;c&#39; &#34;d&#34;\xEF\xBF\xBD</textarea>\n"
            "<p>wrong</p>\n"
            "<p>1 to 5</p>\n"
            "</div>\n"
            "<div form=\"f\">\n"
            "<input step=\"0.01\" type=\"number\" name=\"n\" value=\"2\" readonly=\"true\" title=\"tip\" />\n"
            "<button type=\"submit\" name=\"wf:remove\" value=\"n\" title=\"drop\" formaction=\"#n\">Remove…</button>\n"
            "</div>\n"
            "<div form=\"f\">\n"
            "<label for=\"s\">Pick</label>\n"
            "<select id=\"s\" name=\"s\" multiple=\"true\">\n"
            "<option value=\"\" />\n"
            "<option value=\"true\" selected=\"true\">Yes</option>\n"
            "</select>\n"
            "</div>\n"
            "<div form=\"f\">\n"
            "<label for=\"c\">Check</label>\n"
            "<input type=\"checkbox\" id=\"c\" name=\"c\" value=\"v\" checked=\"true\" />\n"
            "</div>\n"
            "<div form=\"f\">\n"
            "<input type=\"file\" id=\"u\" name=\"u\" />\n"
            "</div>\n"
            "</fieldset>\n"
            "</form>");
}

TEST(FormRender, CaptionOfControlLessElementAndEmptyElement) {
  auto e = NewFormElement("Label");
  EXPECT_EQ(e->String(), "<div>\n<label id=\"\">Label</label>\n</div>");
  auto withEmptyControlID = NewFormElement("L");
  withEmptyControlID->SetControl(NewFormControl(FormControlType::kString, "", "x"));
  // With a control the caption points at it through "for", dropped here as the ID is empty;
  // without one it carries the element's ID, written even when empty.
  EXPECT_EQ(withEmptyControlID->LabelElement()->String(), "<label>L</label>");
  EXPECT_EQ(NewFormElement("")->String(), "<div />");
  EXPECT_EQ(FormElement::Div("")->String(), "<div />");
  EXPECT_EQ(FormElement::Div("x")->String(), "<div class=\"x\" />");
  // The result is a null pointer, not an empty element, so callers must check it before use.
  EXPECT_EQ(FormElement::Describe("p", ""), nullptr);
  EXPECT_EQ(FormElement::Describe("p", "<b>t</b>")->String(), "<p><b>t</b></p>");
}

// Records every question of a callback, answering from a table.
struct Recorder {
  std::vector<std::string> asked;
  // Keyed by part name and question key; a pair not in the table is answered with an empty string.
  std::map<std::pair<std::string, std::string>, std::string> answers;
  // The name of the part whose question fails; left empty, it matches none.
  std::string failOn;

  LocaliseFunc Func() {
    // Captures this, so the recorder must outlive the callback, and answers added later are seen
    // by later questions.
    return [this](LanguageElement part, std::string_view key) -> base::Result<std::string> {
      std::string name = String(part);
      // Recorded before the failure check, so the failing question is counted too.
      asked.push_back(name + ":" + std::string(key));
      if (name == failOn) return std::unexpected(base::New("no " + name));
      auto it = answers.find({name, std::string(key)});
      // An empty answer means "no translation", and the existing text is kept.
      return it == answers.end() ? std::string() : it->second;
    };
  }
};

std::shared_ptr<FormElement> LocalisableElement() {
  auto e = NewFormElement("l");
  e->Default = "monday";
  auto c = NewFormControl(FormControlType::kSelect, "c", "c");
  // Equal labels with different values show that options are looked up by value, not by label.
  c->AddOption("Same", "a", "", false);
  c->AddOption("Same", "b", "", false);
  e->SetControl(c);
  e->Add = NewFormElementButton("Add…", "wf:add", "x", std::nullopt);
  e->Remove = NewFormElementButton("Anything", "wf:remove", "x", std::nullopt);
  return e;
}

TEST(Localise, CallOrderAndKeys) {
  Recorder r;
  auto e = LocalisableElement();
  ASSERT_FALSE(e->Localise(r.Func()));
  // The default is asked about twice, first as an option label keyed by its own text, then as a
  // default with an empty key. Buttons are keyed by their submitted name.
  EXPECT_EQ(r.asked, (std::vector<std::string>{
                         "Label:", "Description:", "Constraints:", "OptionLabel:monday", "Default:", "Placeholder:",
                         "Tooltip:", "OptionLabel:a", "OptionDescription:a", "OptionLabel:b", "OptionDescription:b",
                         "ButtonLabel:wf:add", "ButtonDescription:wf:add", "ButtonTooltip:wf:add",
                         "ButtonLabel:wf:remove", "ButtonDescription:wf:remove", "ButtonTooltip:wf:remove"}));
  // Nothing answered: nothing changed.
  EXPECT_EQ(e->String(), LocalisableElement()->String());
  EXPECT_EQ(e->Default, "monday");
}

TEST(Localise, AnswersReplaceTextsAndDefaults) {
  Recorder r;
  r.answers = {{{"OptionLabel", "monday"}, "Monday"},
               {{"OptionLabel", "a"}, "Choice A"},
               {{"OptionLabel", "b"}, "Choice B"},
               {{"Placeholder", ""}, "type here"},
               {{"ButtonLabel", "wf:remove"}, "Drop"}};
  auto e = LocalisableElement();
  ASSERT_FALSE(e->Localise(r.Func()));
  // The option label supplies the text here, because the later "Default" question goes unanswered.
  EXPECT_EQ(e->Default, "Monday");
  EXPECT_EQ(e->Control->Options[0]->Label, "Choice A");
  EXPECT_EQ(e->Control->Options[1]->Label, "Choice B");
  EXPECT_EQ(e->Control->Placeholder, "type here");
  EXPECT_EQ(e->Remove->Label, "Drop");
  EXPECT_EQ(e->Add->Label, "Add…");

  // When both questions are answered, the "Default" answer wins, as it is asked last.
  r.answers[{"Default", ""}] = "Every Monday";
  // A fresh element is needed: the first one's default now reads "Monday" and would no longer
  // match the key "monday".
  auto again = LocalisableElement();
  ASSERT_FALSE(again->Localise(r.Func()));
  EXPECT_EQ(again->Default, "Every Monday");
}

TEST(Localise, ErrorStopsAtOnce) {
  Recorder r;
  r.answers = {{{"Label", ""}, "Name"}, {{"Constraints", ""}, "never asked"}};
  r.failOn = "Description";
  auto e = LocalisableElement();
  auto err = e->Localise(r.Func());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "no Description");
  // Nothing is rolled back: texts localised before the failure stay changed, so a failed element
  // may be half translated.
  EXPECT_EQ(e->Label, "Name");
  EXPECT_EQ(e->Constraints, "");
  // Label, then the failing Description; nothing after it is asked.
  EXPECT_EQ(r.asked.size(), 2u);
}

TEST(Localise, FormLocalisesOnlyItsSubmitButton) {
  Recorder r;
  auto f = NewForm();
  f->AddElement(LocalisableElement());
  ASSERT_FALSE(f->Localise(r.Func()));
  // The keys are empty because the default submit button has no name. The added element is not
  // asked about, so a caller has to localise elements itself.
  EXPECT_EQ(r.asked, (std::vector<std::string>{"ButtonLabel:", "ButtonDescription:", "ButtonTooltip:"}));
  // A form without a submit button is valid: the call succeeds and asks nothing.
  f->Submit = nullptr;
  r.asked.clear();
  EXPECT_FALSE(f->Localise(r.Func()));
  EXPECT_TRUE(r.asked.empty());
  EXPECT_EQ(String(LanguageElement::kOptionLabel), "OptionLabel");
  EXPECT_EQ(String(static_cast<LanguageElement>(0)), "[ERROR] Unimplemented String() case for LanguageElement");
}

}  // namespace
}  // namespace common::webform
