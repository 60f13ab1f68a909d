// Rendered block HTML turned into form elements.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/specification/editor/element/element.h"

namespace common::specification::editor {

// Parses html as an HTML5 fragment in the context of an html element, walks
// it in document order and builds the elements it describes (headings,
// labels, paragraphs by class, inputs, text areas, buttons, anchors, and
// divisions carrying a data-group path), folded and given identifiers under
// ns, each validated. The first failure of the builder or of validation is
// returned and no list is. Unknown paragraph classes and input types are
// logged as warnings on the default logger and otherwise ignored.
//
// Texts taken from an element's contents (labels, paragraphs, headings,
// buttons) stay in escaped form (& ' < > " and carriage return as character
// references); attribute values and a text area's value arrive decoded.
// The walk keeps its own stack, so no depth of nesting overflows the
// thread's. Safe to call from any thread.
base::Result<std::vector<element::Element>> convertToElements(std::string_view html, std::string_view ns);

}  // namespace common::specification::editor
