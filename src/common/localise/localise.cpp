#include "common/localise/localise.h"

namespace common::localise {

std::string String(LanguageElement e) {
  switch (e) {
    case LanguageElement::Label: return "Label";
    case LanguageElement::Description: return "Description";
    case LanguageElement::Constraints: return "Constraints";
    case LanguageElement::Placeholder: return "Placeholder";
    case LanguageElement::Tooltip: return "Tooltip";
    case LanguageElement::Default: return "Default";
    case LanguageElement::OptionLabel: return "OptionLabel";
    case LanguageElement::OptionDescription: return "OptionDescription";
    case LanguageElement::ButtonLabel: return "ButtonLabel";
    case LanguageElement::ButtonDescription: return "ButtonDescription";
    case LanguageElement::ButtonTooltip: return "ButtonTooltip";
  }
  return "[ERROR] Unimplemented String() case for LanguageElement";
}

LocaliseFunc BindLocalise(const LocaliseEncodingFunc& fn, const base::Context& ctx, const EncodingSource& source) {
  return [&fn, &ctx, &source](LanguageElement part, std::string_view key) { return fn(ctx, part, source, key); };
}

}  // namespace common::localise
