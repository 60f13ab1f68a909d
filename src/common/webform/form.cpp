/*
 * Builds a tree of form elements, walks it and derives the kind of each element from its state.
 * AddElement and AddChild link elements to their form or parent. EveryElement and EveryChild visit
 * a parent before its children and stop once the visitor returns true, and the searches for
 * controls and errors rely on that. Kind is computed on each call from the control, the children,
 * the buttons and the default, so changing one of these can change the kind.
 */
#include "common/webform/form.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/strings.h"

namespace common::webform {

std::string String(FormElementKind k) {
  switch (k) {
    case FormElementKind::kUnknown: return "Unknown";
    case FormElementKind::kFieldSet: return "FieldSet";
    case FormElementKind::kChoiceSet: return "ChoiceSet";
    case FormElementKind::kChoice: return "Choice";
    case FormElementKind::kArraySet: return "ArraySet";
    case FormElementKind::kOmittedOptional: return "OmittedOptional";
    case FormElementKind::kDefaultInput: return "DefaultInput";
    case FormElementKind::kUserInput: return "UserInput";
  }
  // Reached by a value that matches no case, such as one cast from a number.
  return "Unknown";
}

// Upper and lower case count as equal, so "fieldset" matches kFieldSet.
bool Equal(FormElementKind k, std::string_view text) { return base::EqualFold(String(k), text); }

std::string String(FormControlType t) {
  switch (t) {
    case FormControlType::kUnimplemented: return "unimplemented";
    case FormControlType::kString: return "string";
    case FormControlType::kPassword: return "password";
    case FormControlType::kNumber: return "number";
    case FormControlType::kFile: return "file";
    case FormControlType::kSelect: return "select";
    case FormControlType::kRadio: return "radio";
    case FormControlType::kCheckbox: return "checkbox";
    case FormControlType::kTimeLocal: return "timelocal";
    case FormControlType::kTextArea: return "textarea";
  }
  return "unimplemented";
}

std::string String(Intent i) {
  switch (i) {
    case Intent::kTransform: return "transform";
    case Intent::kImpotent: return "impotent";
    case Intent::kCreate: return "create";
    case Intent::kDestroy: return "destroy";
  }
  return "[ERROR] Unimplemented String() case for Intent";
}

// ---- Constructors -----------------------------------------------------------

std::shared_ptr<Form> NewForm() {
  auto f = std::make_shared<Form>();
  f->Method = "POST";
  f->Submit = NewFormElementButton("Submit", "", "", std::nullopt);
  return f;
}

std::shared_ptr<FormElement> NewFormElement(std::string label) {
  auto e = std::make_shared<FormElement>();
  e->Label = std::move(label);
  return e;
}

std::shared_ptr<FormControl> NewFormControl(FormControlType type, std::string id, std::string name) {
  auto c = std::make_shared<FormControl>();
  c->Type = type;
  c->ID = std::move(id);
  c->Name = std::move(name);
  return c;
}

std::shared_ptr<FormElementButton> NewFormElementButton(std::string label, std::string name, std::string value,
                                                        URLRef formAction) {
  auto b = std::make_shared<FormElementButton>();
  b->Label = std::move(label);
  b->Name = std::move(name);
  b->Value = std::move(value);
  b->FormAction = std::move(formAction);
  // Each new button starts as kImpotent; a caller that wants another intent sets it afterwards, as
  // AddAlternative does.
  b->Intent = Intent::kImpotent;
  return b;
}

base::Result<std::shared_ptr<FormLink>> NewFormLink(std::string label, std::string_view href) {
  auto u = base::url::Parse(href);
  if (!u) return std::unexpected(u.error());
  auto l = std::make_shared<FormLink>();
  l->Label = std::move(label);
  l->HRef = std::move(*u);
  l->Intent = Intent::kImpotent;
  return l;
}

// ---- Form -------------------------------------------------------------------

void Form::SetFormAction(const URLRef& u) {
  Action = u;
  // Passes the address on to the Add and Remove buttons in the whole tree. The visitor returns
  // false so that the walk is not cut short. Submit and Alternative are left as they are.
  EveryElement([&](FormElement& e) {
    for (const auto& b : e.Buttons()) b->SetFormAction(u);
    return false;
  });
}

base::Error Form::AddAlternative(std::string label, std::string value, std::string_view href,
                                 common::webform::Intent intent) {
  // Parsing comes first, so a bad href leaves Alternative unchanged.
  auto u = base::url::Parse(href);
  if (!u) return u.error();
  // All alternatives share this name, so the value is what tells them apart.
  auto b = NewFormElementButton(std::move(label), "wf:alternative", std::move(value), std::move(*u));
  b->Intent = intent;
  Alternative.push_back(std::move(b));
  return {};
}

base::Error Form::SetCancelLink(std::string label, std::string_view href) {
  auto l = NewFormLink(std::move(label), href);
  if (!l) {
    // A failed call also takes away a cancel link set earlier.
    Cancel = nullptr;
    return l.error();
  }
  Cancel = std::move(*l);
  return {};
}

void Form::AddElement(std::shared_ptr<FormElement> element) {
  element->Form = this;
  // Children may have been added before the element belonged to a form, so the whole subtree is
  // given the pointer here. The form must stay at this address while its elements use it.
  element->EveryChild([this](FormElement& c) {
    c.Form = this;
    return false;
  });
  Element.push_back(std::move(element));
}

void Form::AddHidden(std::string name, std::string value) { Hidden.push_back({std::move(name), std::move(value)}); }

void Form::EveryElement(const std::function<bool(FormElement&)>& visit) const {
  for (const auto& e : Element) {
    if (visit(*e)) return;
    // EveryChild returns true when the visitor stopped inside the subtree. Without this check the
    // walk would go on with the next element.
    if (e->EveryChild(visit)) return;
  }
}

void Form::EveryControl(const std::function<bool(FormControl&)>& visit) const {
  EveryElement([&](FormElement& e) { return e.Control && visit(*e.Control); });
}

bool Form::ContainsErrors() const {
  bool found = false;
  // The assignment is also the returned value: the first error sets found and ends the walk, so no
  // later element can set it back to false.
  EveryElement([&](FormElement& e) { return found = e.HasError(); });
  return found;
}

// Returns the first control of that name in walk order, which for a group of radio buttons is the
// first of them. The pointer does not own the control, so it is valid only while the control
// exists.
base::Result<FormControl*> Form::Control(std::string_view name) const {
  FormControl* found = nullptr;
  EveryControl([&](FormControl& c) {
    if (c.Name != name) return false;
    found = &c;
    return true;
  });
  if (!found) return std::unexpected(base::Errorf("unknown control with name %q", name));
  return found;
}

FormElements Form::SkipFieldSetElement() const {
  // A single field set at the top is replaced by its children; with two elements or none, the list
  // is returned as it is.
  if (Element.size() == 1 && Element[0]->IsFieldSet()) return Element[0]->Children;
  return Element;
}

bool Form::RequiresMultiPartFormData() const {
  bool found = false;
  EveryControl([&](FormControl& c) { return found = c.RequiresMultiPartFormData(); });
  return found;
}

// ---- FormElement -------------------------------------------------------------

void FormElement::AddChild(std::initializer_list<std::shared_ptr<FormElement>> children) {
  for (const auto& c : children) {
    // Only the child itself takes over Form, which may not be set yet; AddElement later fills it
    // in for all descendants.
    c->Form = Form;
    c->Parent = this;
    Children.push_back(c);
  }
}

void FormElement::AddHidden(std::string name, std::string value) {
  Hidden.push_back({std::move(name), std::move(value)});
}

bool FormElement::EveryChild(const std::function<bool(FormElement&)>& visit) const {
  for (const auto& c : Children) {
    if (visit(*c)) return true;
    if (c->EveryChild(visit)) return true;
  }
  return false;
}

// Requires children that are all radio buttons or checkboxes with one common name. Two checkboxes
// both named "a" form a choice set, while "a" and "b" do not and make a field set instead.
bool FormElement::IsChoiceSet() const {
  if (Children.empty() || Control) return false;
  std::set<std::string> names;
  for (const auto& c : Children) {
    if (!c->Control) return false;
    if (c->Control->Type != FormControlType::kRadio && c->Control->Type != FormControlType::kCheckbox) return false;
    names.insert(c->Control->Name);
  }
  return names.size() == 1;
}

bool FormElement::IsFieldSet() const { return !IsArray && !Children.empty() && !IsChoiceSet(); }

bool FormElement::IsChoice() const {
  return Control && (Control->Type == FormControlType::kRadio || Control->Type == FormControlType::kCheckbox);
}

bool FormElement::IsOmittedOptional() const { return !Control && Add && !HasDefault(); }

FormElementKind FormElement::Kind() const {
  // The order of these tests decides. An array whose children share a name would also pass
  // IsChoiceSet, so arrays come first. Elements with children are settled before Add and the
  // default are looked at: without a control or children, an Add button gives kOmittedOptional,
  // but with a default as well the result is kDefaultInput.
  if (IsArray) return FormElementKind::kArraySet;
  if (IsFieldSet()) return FormElementKind::kFieldSet;
  if (IsChoiceSet()) return FormElementKind::kChoiceSet;
  if (!Control && Add && !HasDefault()) return FormElementKind::kOmittedOptional;
  if (!Control && HasDefault()) return FormElementKind::kDefaultInput;
  if (!Control) return FormElementKind::kUnknown;
  return FormElementKind::kUserInput;
}

std::vector<std::shared_ptr<FormElementButton>> FormElement::Buttons() const {
  std::vector<std::shared_ptr<FormElementButton>> out;
  if (Add) out.push_back(Add);
  if (Remove) out.push_back(Remove);
  return out;
}

bool FormElement::CanInline() const {
  if (!Control) return true;
  switch (Control->Type) {
    case FormControlType::kSelect:
    case FormControlType::kRadio:
    case FormControlType::kCheckbox:
    case FormControlType::kTextArea:
      return false;
    default:
      return true;
  }
}

base::Result<int64_t> FormElement::PresentationIndex() const {
  // ArrayIndex counts from 0 and the result from 1, so the first entry of an array gives 1. What
  // counts is that the parent is an array, not the element itself.
  if (Parent && Parent->IsArray) return ArrayIndex + 1;
  static const base::Error ErrNotArray = base::New("PresentationIndex unavailable on non-array Form Element");
  return std::unexpected(ErrNotArray);
}

void FormElement::ExpandSelect() {
  // Does nothing when children exist already. A second call also ends here, since the first one
  // clears Control.
  if (!Control || Control->Type != FormControlType::kSelect || !Children.empty()) return;
  auto select = Control;
  FormControlType type = select->Multiple ? FormControlType::kCheckbox : FormControlType::kRadio;
  for (size_t i = 0; i < select->Options.size(); ++i) {
    const auto& o = select->Options[i];
    auto child = NewFormElement(o->Label);
    child->Description = o->Description;
    // The index keeps the IDs apart: a select with ID "color" gives "color_0" and "color_1". The
    // name stays the same for all, as IsChoiceSet demands.
    auto c = NewFormControl(type, select->ID + "_" + std::to_string(i), select->Name);
    c->Value = o->Value;
    c->Selected = o->Selected;
    c->Default = o->Default;
    child->SetControl(std::move(c));
    AddChild(std::move(child));
  }
  ID = select->ID;
  // Cleared only after the options have been copied. IsChoiceSet is false for an element that has
  // a control, so the new children would not count as a choice set without this.
  Control = nullptr;
  Add = nullptr;
}

FormElements FormElements::GroupOptional() const {
  FormElements out = *this;
  // Moves omitted optionals to the end of a copy. The stable sort keeps the order within both
  // groups: a, b, c with b omitted becomes a, c, b.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return !a->IsOmittedOptional() && b->IsOmittedOptional();
  });
  return out;
}

// ---- FormControl -------------------------------------------------------------

void FormControl::AddOption(std::string label, std::string value, std::string description, bool selected) {
  auto o = std::make_shared<FormOption>();
  o->Label = std::move(label);
  o->Value = std::move(value);
  o->Description = std::move(description);
  o->Selected = selected;
  Options.push_back(std::move(o));
}

base::Error FormControl::Prefill(std::string value) {
  Value = std::move(value);
  return {};
}

base::Error FormControl::MakeReadOnly() {
  ReadOnly = true;
  return {};
}

void FormControl::SetDefaultOption(std::string_view value) {
  // Every option is set anew, so an earlier default is cleared. A value that no option has leaves
  // none marked, and one that several share marks them all.
  for (auto& o : Options) o->Default = o->Value == value;
}

// ---- FormElementButton -------------------------------------------------------

void FormElementButton::SetFormAction(const URLRef& u) {
  std::string fragment = FormAction ? FormAction->fragment : std::string();
  std::string raw_fragment = FormAction ? FormAction->raw_fragment : std::string();
  base::url::URL copy = u ? *u : base::url::URL();
  // The button keeps its own fragment unless the new address brings one. "/old#list" given "/new"
  // becomes "/new#list", but given "/new#top" it becomes "/new#top". Without an address, an empty
  // URL with the old fragment remains.
  if (copy.fragment.empty()) {
    copy.fragment = std::move(fragment);
    copy.raw_fragment = std::move(raw_fragment);
  }
  FormAction = std::move(copy);
}

}  // namespace common::webform
