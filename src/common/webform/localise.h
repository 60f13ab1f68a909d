// Localisation of form texts. The contract lives below the forms (the codex
// of annotations answers it without the forms); the forms know it by these
// names.
#pragma once

#include "common/localise/localise.h"

namespace common::webform {

using common::localise::BindLocalise;
using common::localise::EncodingSource;
using common::localise::LanguageElement;
using common::localise::LocaliseEncodingFunc;
using common::localise::LocaliseFunc;
using common::localise::Owner;
using common::localise::String;

}  // namespace common::webform
