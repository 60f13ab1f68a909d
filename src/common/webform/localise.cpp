/*
 * Replaces the texts of forms, elements, controls, options and buttons with the answers of one
 * callback. Each text is one question, made of the kind of text and a key that tells options and
 * buttons apart; an empty answer keeps the present text. Elements pass the callback on to their
 * control and buttons, and a control to its options. The first error ends the run, and texts
 * replaced before it stay replaced.
 */
#include "common/webform/localise.h"

#include "common/webform/form.h"

namespace common::webform {

namespace {

// One step: asks for part with key and replaces target with a non-empty
// answer.
base::Error localiseStep(const LocaliseFunc& localise, LanguageElement part, std::string_view key, std::string& target) {
  // The error is checked first, so target is untouched when the callback fails.
  auto text = localise(part, key);
  if (!text) return text.error();
  if (!text->empty()) target = std::move(*text);
  return {};
}

}  // namespace

base::Error FormElement::Localise(const LocaliseFunc& localise) {
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kLabel, "", Label));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kDescription, "", Description));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kConstraints, "", Constraints));
  // A default may be the value of an option, so it is first looked up as an option label. With
  // Default "red" and the answer "Red", Default becomes "Red".
  if (!Default.empty()) {
    std::string key = Default;
    QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kOptionLabel, key, Default));
  }
  // Asked last, so a non-empty answer for the default itself wins over the option label.
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kDefault, "", Default));
  if (Control) QK_RETURN_IF_ERROR(Control->Localise(localise));
  if (Add) QK_RETURN_IF_ERROR(Add->Localise(localise));
  if (Remove) QK_RETURN_IF_ERROR(Remove->Localise(localise));
  return {};
}

base::Error FormControl::Localise(const LocaliseFunc& localise) {
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kPlaceholder, "", Placeholder));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kTooltip, "", Tooltip));
  for (auto& o : Options) QK_RETURN_IF_ERROR(o->Localise(localise));
  return {};
}

base::Error FormOption::Localise(const LocaliseFunc& localise) {
  // Value is the key and is not translated, so both questions name the same option.
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kOptionLabel, Value, Label));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kOptionDescription, Value, Description));
  return {};
}

base::Error FormElementButton::Localise(const LocaliseFunc& localise) {
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kButtonLabel, Name, Label));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kButtonDescription, Name, Description));
  QK_RETURN_IF_ERROR(localiseStep(localise, LanguageElement::kButtonTooltip, Name, Tooltip));
  return {};
}

base::Error Form::Localise(const LocaliseFunc& localise) {
  // The submit button is the one text handled here; a form without it succeeds at once.
  if (!Submit) return {};
  return Submit->Localise(localise);
}

}  // namespace common::webform
