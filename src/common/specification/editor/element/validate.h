// The rules on an element's value, minimum and maximum by its kind.
#pragma once

#include <string_view>

#include "base/error.h"
#include "common/specification/editor/element/element.h"

namespace common::specification::editor::element {

// Examines each of value, minimum and maximum by the kind's rule and
// collects one error per attribute: no error when all pass, else the lines
// "max: …", "min: …", "value: …" (those that failed, in that order), each
// wrapping its cause, joined by line feeds. The attributes are not compared
// with each other.
base::Error validateAttributes(Type kind, std::string_view value, std::string_view minimum,
                               std::string_view maximum);

}  // namespace common::specification::editor::element
