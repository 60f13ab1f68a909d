// The form model: the in-memory tree of one HTML form before it is written.
//
// A Form holds its submit and alternative buttons, its cancel link, its
// hidden values and its top-level elements. A FormElement is one field, field
// set, choice set, list or list item, with its texts, its input control, the
// buttons that add or remove it and its children. A FormControl is one input
// with its options.
//
//   auto form = NewForm();
//   auto e = NewFormElement("Name");
//   e->SetControl(NewFormControl(FormControlType::kString, "name", "name"));
//   form->AddElement(e);
//   form->String();  // <form method="POST">...
//
// The encoder (encoder.h) builds such trees from records; the rendering
// operations (html.h) write them as markup; Localise (localise.h) rewrites
// their texts. Texts called "HTML text" below are markup and are written out
// unchanged; plain texts are escaped where they are written.
//
// A form and its tree belong to the thread of one request: nothing here is
// locked or shared. Owned parts are held through shared_ptr so that callers
// can keep handles on elements, controls and buttons; Form and Parent are
// plain back pointers and own nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/url/url.h"
#include "common/webform/html.h"
#include "common/webform/localise.h"

namespace common::webform {

class Form;
class FormElement;
struct FormControl;
struct FormOption;
struct FormElementButton;
struct FormLink;

// What an element is (FormElement::Kind).
enum class FormElementKind : int {
  kUnknown = 0,
  kFieldSet = 1,
  kChoiceSet = 2,
  kChoice = 3,
  kArraySet = 4,
  kOmittedOptional = 5,
  kDefaultInput = 6,
  kUserInput = 7,
};
// "Unknown", "FieldSet", ...; "Unknown" for a value outside the list.
std::string String(FormElementKind k);
// Whether the kind's text equals text ignoring case.
bool Equal(FormElementKind k, std::string_view text);

enum class FormControlType : int {
  kUnimplemented = 0,
  kString = 1,
  kPassword = 2,
  kNumber = 3,
  kFile = 4,
  kSelect = 5,
  kRadio = 6,
  kCheckbox = 7,
  kTimeLocal = 8,
  kTextArea = 9,
};
// "unimplemented", "string", ...; "unimplemented" outside the list.
std::string String(FormControlType t);

// The effect of following a button or link; not written into markup.
enum class Intent : int {
  kTransform = 0,
  kImpotent = 1,
  kCreate = 2,
  kDestroy = 3,
};
// "transform", "impotent", "create", "destroy". Any other value is a fault of
// the caller and gives "[ERROR] Unimplemented String() case for Intent".
std::string String(Intent i);

using URLRef = std::optional<base::url::URL>;

struct FormHidden {
  std::string Name;
  std::string Value;

  std::string Tag() const { return "input"; }
  HTMLAttributes Attributes() const;
  std::shared_ptr<HTMLElement> OuterHTML() const { return HTML(); }
  std::shared_ptr<HTMLElement> HTML() const;
  std::string String() const;
  std::string Render() const { return String(); }
};

class FormHiddenValues : public std::vector<FormHidden> {
 public:
  using std::vector<FormHidden>::vector;
  // The markup of every pair in order, nothing between them.
  std::string String() const;
  std::string Render() const { return String(); }
};

class FormElements : public std::vector<std::shared_ptr<FormElement>> {
 public:
  using std::vector<std::shared_ptr<FormElement>>::vector;
  // A copy with the omitted optionals moved to the end, order otherwise kept.
  FormElements GroupOptional() const;
  // The markup of every element in order, nothing between them.
  std::string String() const;
};

struct FormOption {
  std::string Label;        // HTML text
  std::string Description;  // HTML text
  std::string Value;
  bool Selected = false;
  bool Default = false;

  base::Error Localise(const LocaliseFunc& localise);
};

class FormOptions : public std::vector<std::shared_ptr<FormOption>> {
 public:
  using std::vector<std::shared_ptr<FormOption>>::vector;
};

struct FormLink {
  std::string Label;        // HTML text
  std::string Description;  // HTML text
  std::string Tooltip;
  URLRef HRef;
  common::webform::Intent Intent = Intent::kImpotent;

  // An "a" element with "href" and the label.
  std::shared_ptr<HTMLElement> HTML() const;
};

// A submit button.
struct FormElementButton {
  std::string Label;        // HTML text
  std::string Description;  // HTML text
  std::string Tooltip;
  std::string Name;   // the submitted key
  std::string Value;  // the submitted value
  URLRef FormAction;
  common::webform::Intent Intent = Intent::kImpotent;

  // Points the button at a copy of u, keeping the button's own fragment
  // unless u has one.
  void SetFormAction(const URLRef& u);
  std::shared_ptr<HTMLElement> ButtonElement() const;
  base::Error Localise(const LocaliseFunc& localise);
};

struct FormControl {
  FormControlType Type = FormControlType::kUnimplemented;
  std::string ID;
  std::string Name;  // the submitted name (a name path)
  std::string Value;
  std::string Placeholder;
  std::string Tooltip;
  std::string Step;
  FormOptions Options;
  bool Multiple = false;
  bool Selected = false;
  bool ReadOnly = false;
  bool Default = false;
  std::string Autocomplete;

  void AddOption(std::string label, std::string value, std::string description, bool selected);
  base::Error Prefill(std::string value);
  base::Error MakeReadOnly();
  // Marks the options whose value is value as the default, clears the rest.
  void SetDefaultOption(std::string_view value);
  bool RequiresMultiPartFormData() const { return Type == FormControlType::kFile; }
  base::Error Localise(const LocaliseFunc& localise);

  std::string Tag() const;
  HTMLAttributes Attributes() const;
  // The control without its options.
  std::shared_ptr<HTMLElement> OuterHTML() const;
  std::shared_ptr<HTMLElement> HTML() const;
  std::string String() const;
  std::string Render() const { return String(); }
};

class FormElement {
 public:
  std::string ID;
  std::string Label;        // HTML text
  std::string Description;  // HTML text
  std::string Constraints;  // HTML text
  std::string Default;      // HTML text
  std::string Error;        // HTML text
  bool hasDefault = false;
  std::shared_ptr<FormControl> Control;
  FormHiddenValues Hidden;
  bool IsArray = false;
  int64_t ArrayIndex = 0;
  bool DidAdd = false;
  std::shared_ptr<FormElementButton> Add;
  bool DidRemove = false;
  std::shared_ptr<FormElementButton> Remove;
  common::webform::Form* Form = nullptr;   // back reference
  FormElement* Parent = nullptr;           // back reference
  FormElements Children;

  FormElement() = default;
  FormElement(const FormElement&) = delete;
  FormElement& operator=(const FormElement&) = delete;

  void SetControl(std::shared_ptr<FormControl> control) { Control = std::move(control); }
  // Appends each child, pointing it at this element and this element's form.
  void AddChild(std::initializer_list<std::shared_ptr<FormElement>> children);
  void AddChild(std::shared_ptr<FormElement> child) { AddChild({std::move(child)}); }
  void AddHidden(std::string name, std::string value);
  // Visits the descendants depth-first in pre-order until visit returns true;
  // gives whether it did.
  bool EveryChild(const std::function<bool(FormElement&)>& visit) const;

  FormElementKind Kind() const;
  bool IsFieldSet() const;
  bool IsChoiceSet() const;
  bool IsChoice() const;
  bool IsOmittedOptional() const;
  bool HasDefault() const { return hasDefault || !Default.empty(); }
  bool HasError() const { return !Error.empty(); }
  bool HasHidden() const { return !Hidden.empty(); }
  // Add, then Remove, those present.
  std::vector<std::shared_ptr<FormElementButton>> Buttons() const;
  bool HasButtons() const { return Add || Remove; }
  bool HasOptionals() const { return Add || Remove; }
  bool CanAdd() const { return Add != nullptr; }
  bool CanRemove() const { return Remove != nullptr; }
  // False for select, radio, checkbox and textarea controls.
  bool CanInline() const;

  // The item's number counted from 1 within its parent list, or an error for
  // an element that is not a list item.
  base::Result<int64_t> PresentationIndex() const;

  // Turns a select control into radio (or checkbox) children.
  void ExpandSelect();

  // Localises the element's texts, control and buttons (not its children).
  base::Error Localise(const LocaliseFunc& localise);

  // "fieldset" for a field set, "div" otherwise.
  std::string Tag() const;
  HTMLAttributes Attributes() const;
  std::shared_ptr<HTMLElement> OuterHTML() const;
  std::shared_ptr<HTMLElement> HTML() const;
  // The caption ("legend" or "label"), or null for an empty label.
  std::shared_ptr<HTMLElement> LabelElement() const;
  std::shared_ptr<HTMLElement> ControlElement() const;
  std::string String() const;
  std::string Render() const { return String(); }
  // An empty "div", with the class when it is not empty.
  static std::shared_ptr<HTMLElement> Div(std::string_view cls);
  // A tag element holding text, or null for an empty text.
  static std::shared_ptr<HTMLElement> Describe(std::string_view tag, std::string_view text);
};

class Form {
 public:
  std::string ID;
  URLRef Action;
  std::string Method;
  std::shared_ptr<FormElementButton> Submit;
  std::vector<std::shared_ptr<FormElementButton>> Alternative;
  std::shared_ptr<FormLink> Cancel;
  FormElements Element;
  FormHiddenValues Hidden;

  Form() = default;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Sets Action and points every element button at it.
  void SetFormAction(const URLRef& u);
  // Appends the submit button "wf:alternative" with value, going to href.
  base::Error AddAlternative(std::string label, std::string value, std::string_view href,
                             common::webform::Intent intent);
  base::Error SetCancelLink(std::string label, std::string_view href);
  // Joins element and its whole tree to this form and appends it.
  void AddElement(std::shared_ptr<FormElement> element);
  void AddHidden(std::string name, std::string value);
  // Depth-first pre-order over the tree until visit returns true.
  void EveryElement(const std::function<bool(FormElement&)>& visit) const;
  void EveryControl(const std::function<bool(FormControl&)>& visit) const;
  bool IsEmpty() const { return Element.empty(); }
  bool ContainsErrors() const;
  // The first control named name, or "unknown control with name %q".
  base::Result<FormControl*> Control(std::string_view name) const;
  Form& WithIdentifier(std::string id) {
    ID = std::move(id);
    return *this;
  }
  // The children of a lone outer field set, else Element.
  FormElements SkipFieldSetElement() const;
  // Whether some control is a file control.
  bool RequiresMultiPartFormData() const;

  // Localises the submit button, when there is one.
  base::Error Localise(const LocaliseFunc& localise);

  std::string Tag() const { return "form"; }
  HTMLAttributes Attributes() const;
  std::shared_ptr<HTMLElement> OuterHTML() const;
  std::shared_ptr<HTMLElement> HTML() const;
  std::shared_ptr<HTMLElement> SubmitElement() const;
  std::string String() const;
  std::string Render() const { return String(); }
};

// A form with method "POST" and the submit button "Submit".
std::shared_ptr<Form> NewForm();
std::shared_ptr<FormElement> NewFormElement(std::string label);
std::shared_ptr<FormControl> NewFormControl(FormControlType type, std::string id, std::string name);
std::shared_ptr<FormElementButton> NewFormElementButton(std::string label, std::string name, std::string value,
                                                        URLRef formAction);
// Fails with the URL parser's error when href does not parse.
base::Result<std::shared_ptr<FormLink>> NewFormLink(std::string label, std::string_view href);

}  // namespace common::webform
