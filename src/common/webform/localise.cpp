#include "common/webform/localise.h"

#include "common/webform/form.h"

namespace common::webform {

namespace {

// One step: asks for part with key and replaces target with a non-empty
// answer.
base::Error localiseStep(const LocaliseFunc& localise, LanguageElement part, std::string_view key, std::string& target) {
  auto text = localise(part, key);
  if (!text) return text.error();
  if (!text->empty()) target = std::move(*text);
  return {};
}

}  // namespace

base::Error FormElement::Localise(const LocaliseFunc& localise) {
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::Label, "", Label));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::Description, "", Description));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::Constraints, "", Constraints));
  if (!Default.empty()) {
    std::string key = Default;
    QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::OptionLabel, key, Default));
  }
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::Default, "", Default));
  if (Control) QK_RETURN_IF_ERROR(Control->Localise(localise));
  if (Add) QK_RETURN_IF_ERROR(Add->Localise(localise));
  if (Remove) QK_RETURN_IF_ERROR(Remove->Localise(localise));
  return {};
}

base::Error FormControl::Localise(const LocaliseFunc& localise) {
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::Placeholder, "", Placeholder));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::Tooltip, "", Tooltip));
  for (auto& o : Options) QK_RETURN_IF_ERROR(o->Localise(localise));
  return {};
}

base::Error FormOption::Localise(const LocaliseFunc& localise) {
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::OptionLabel, Value, Label));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::OptionDescription, Value, Description));
  return {};
}

base::Error FormElementButton::Localise(const LocaliseFunc& localise) {
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::ButtonLabel, Name, Label));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::ButtonDescription, Name, Description));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::ButtonTooltip, Name, Tooltip));
  return {};
}

base::Error Form::Localise(const LocaliseFunc& localise) {
  if (!Submit) return {};
  return Submit->Localise(localise);
}

}  // namespace common::webform
