// The form model written as HTML elements.
#include "common/webform/form.h"

namespace common::webform {
namespace {

std::shared_ptr<HTMLElement> Paragraph(const std::string& text) {
  auto p = NewHTMLElement("p");
  p->InnerText = text;
  return p;
}

// Text escaped for the inside of an element; NUL becomes U+FFFD.
std::string EscapeText(std::string_view s) {
  std::string out;
  // First byte not yet copied. The text "a", NUL, "b" is written as "a", the three UTF-8 bytes of
  // U+FFFD, and "b"; the last piece follows after the loop.
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\0') continue;
    out += EscapeAttribute(s.substr(start, i - start));
    out += "\xEF\xBF\xBD";
    start = i + 1;
  }
  out += EscapeAttribute(s.substr(start));
  return out;
}

}  // namespace

// ---- Form -------------------------------------------------------------------

HTMLAttributes Form::Attributes() const {
  HTMLAttributes a;
  if (!ID.empty()) a.SetValue("id", ID);
  if (Action) a.SetValue("action", Action->String());
  a.SetValue("method", Method);
  // File contents travel only in a multipart submission; the default encoding would send just the
  // file names.
  if (RequiresMultiPartFormData()) a.SetValue("enctype", "multipart/form-data");
  return a;
}

// Gives the bare element without children, which HTML then fills.
std::shared_ptr<HTMLElement> Form::OuterHTML() const { return NewHTMLElement(Tag(), Attributes()); }

// Gives nullptr for a form without a submit button, and HTML hands that result to AddChild as it
// is.
std::shared_ptr<HTMLElement> Form::SubmitElement() const { return Submit ? Submit->ButtonElement() : nullptr; }

// The submit button is added first because browsers take the first submit button in document order
// as the default one. If an alternative button or an element's add or remove button came before
// it, pressing Enter in a text field would trigger that one.
std::shared_ptr<HTMLElement> Form::HTML() const {
  auto f = OuterHTML();
  f->AddChild(SubmitElement());
  for (const auto& b : Alternative) f->AddChild(b->ButtonElement());
  if (Cancel) f->AddChild(Cancel->HTML());
  for (const auto& h : Hidden) f->AddChild(h.HTML());
  for (const auto& e : Element) f->AddChild(e->HTML());
  return f;
}

std::string Form::String() const { return HTML()->String(); }

// ---- Buttons, links, hidden values --------------------------------------------

std::shared_ptr<HTMLElement> FormElementButton::ButtonElement() const {
  auto b = NewHTMLButton(Label, Name, Value, "submit");
  if (!Tooltip.empty()) b->SetAttribute("title", Tooltip);
  // A formaction overrides the form's own action when this button is the one pressed.
  if (FormAction) b->SetAttribute("formaction", FormAction->String());
  return b;
}

std::shared_ptr<HTMLElement> FormLink::HTML() const {
  auto a = NewHTMLElement("a");
  // Without an href the element is shown as plain text and can not be followed.
  if (HRef) a->SetAttribute("href", HRef->String());
  a->InnerText = Label;
  return a;
}

// Name and value are written even when empty, whereas a FormControl leaves out an empty value.
HTMLAttributes FormHidden::Attributes() const {
  HTMLAttributes a;
  a.SetValue("type", "hidden");
  a.SetValue("name", Name);
  a.SetValue("value", Value);
  return a;
}

std::shared_ptr<HTMLElement> FormHidden::HTML() const { return NewHTMLElement(Tag(), Attributes()); }

std::string FormHidden::String() const { return HTML()->String(); }

std::string FormHiddenValues::String() const {
  std::string out;
  for (const auto& h : *this) out += h.String();
  return out;
}

// ---- FormElement -------------------------------------------------------------

std::string FormElement::Tag() const { return IsFieldSet() ? "fieldset" : "div"; }

HTMLAttributes FormElement::Attributes() const {
  HTMLAttributes a;
  if (!ID.empty()) a.SetValue("id", ID);
  // The attribute refers to a form by its ID, so it is written only when the element has a form
  // and that form has an ID.
  if (Form && !Form->ID.empty()) a.SetValue("form", Form->ID);
  return a;
}

std::shared_ptr<HTMLElement> FormElement::OuterHTML() const { return NewHTMLElement(Tag(), Attributes()); }

// The tag follows the element's own: a fieldset is captioned by a legend, a div by a label. An
// empty label gives nullptr, so no empty caption is made.
std::shared_ptr<HTMLElement> FormElement::LabelElement() const {
  if (Label.empty()) return nullptr;
  auto l = NewHTMLElement(Tag() == "fieldset" ? "legend" : "label");
  if (Control) {
    // The "for" attribute makes a click on the label reach the control, and it works only through
    // the control's ID.
    if (!Control->ID.empty()) l->SetAttribute("for", Control->ID);
  } else {
    l->SetAttribute("id", ID);
  }
  l->InnerText = Label;
  return l;
}

std::shared_ptr<HTMLElement> FormElement::ControlElement() const { return Control ? Control->HTML() : nullptr; }

// The order here is the order on the page: hidden values, caption, description, control, error,
// constraints, buttons. Children come last and are built by the same method, so groups nest to
// whatever depth the model has.
std::shared_ptr<HTMLElement> FormElement::HTML() const {
  auto e = OuterHTML();
  for (const auto& h : Hidden) e->AddChild(h.HTML());
  e->AddChild(LabelElement());
  if (!Description.empty()) e->AddChild(Paragraph(Description));
  e->AddChild(ControlElement());
  if (!Error.empty()) e->AddChild(Paragraph(Error));
  if (!Constraints.empty()) e->AddChild(Paragraph(Constraints));
  if (Add) e->AddChild(Add->ButtonElement());
  if (Remove) e->AddChild(Remove->ButtonElement());
  for (const auto& c : Children) e->AddChild(c->HTML());
  return e;
}

std::string FormElement::String() const { return HTML()->String(); }

std::shared_ptr<HTMLElement> FormElement::Div(std::string_view cls) {
  auto d = NewHTMLElement("div");
  if (!cls.empty()) d->SetAttribute("class", std::string(cls));
  return d;
}

// Empty text gives nullptr instead of an empty element, so callers must expect that.
std::shared_ptr<HTMLElement> FormElement::Describe(std::string_view tag, std::string_view text) {
  if (text.empty()) return nullptr;
  auto d = NewHTMLElement(std::string(tag));
  d->InnerText = std::string(text);
  return d;
}

std::string FormElements::String() const {
  std::string out;
  for (const auto& e : *this) out += e->String();
  return out;
}

// ---- FormControl -------------------------------------------------------------

std::string FormControl::Tag() const {
  switch (Type) {
    case FormControlType::kSelect: return "select";
    case FormControlType::kTextArea: return "textarea";
    default: return "input";
  }
}

HTMLAttributes FormControl::Attributes() const {
  HTMLAttributes a;
  if (Type == FormControlType::kNumber && !Step.empty()) a.SetValue("step", Step);
  // Stays null for selections and text areas, which are elements of their own and take no type
  // attribute.
  const char* type = nullptr;
  switch (Type) {
    case FormControlType::kString: type = "text"; break;
    case FormControlType::kPassword: type = "password"; break;
    case FormControlType::kNumber: type = "number"; break;
    case FormControlType::kFile: type = "file"; break;
    case FormControlType::kRadio: type = "radio"; break;
    case FormControlType::kCheckbox: type = "checkbox"; break;
    case FormControlType::kTimeLocal: type = "datetime-local"; break;
    default: break;
  }
  if (type) a.SetValue("type", type);
  if (!ID.empty()) a.SetValue("id", ID);
  a.SetValue("name", Name);
  // A text area has no value attribute in HTML; OuterHTML puts its value between the tags.
  if (!Value.empty() && Type != FormControlType::kTextArea) a.SetValue("value", Value);
  // For these three the presence of the attribute counts and not its text, so even "false" would
  // switch them on. They have to be left out when not wanted.
  if (Multiple) a.SetValue("multiple", "true");
  if (ReadOnly) a.SetValue("readonly", "true");
  if (Selected) a.SetValue("checked", "true");
  if (!Autocomplete.empty()) a.SetValue("autocomplete", Autocomplete);
  if (!Placeholder.empty()) a.SetValue("placeholder", Placeholder);
  if (!Tooltip.empty()) a.SetValue("title", Tooltip);
  return a;
}

std::shared_ptr<HTMLElement> FormControl::OuterHTML() const {
  auto c = NewHTMLElement(Tag(), Attributes());
  if (Type == FormControlType::kTextArea) {
    // HTML knows no self-closing text area: without an end tag, the markup after it would become
    // part of its text.
    c->ExplictClose = true;
    // The value is escaped because it is written as element content, where markup characters in it
    // would otherwise be parsed.
    c->InnerText = EscapeText(Value);
  }
  return c;
}

std::shared_ptr<HTMLElement> FormControl::HTML() const {
  auto c = OuterHTML();
  for (const auto& o : Options) {
    auto e = NewHTMLElement("option");
    // The value is written even when it equals the label, so the submitted text does not depend on
    // what the user sees.
    e->SetAttribute("value", o->Value);
    if (o->Selected) e->SetAttribute("selected", "true");
    e->InnerText = o->Label;
    c->AddChild(std::move(e));
  }
  return c;
}

std::string FormControl::String() const { return HTML()->String(); }

}  // namespace common::webform
