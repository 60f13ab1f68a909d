// The error of a text that a time layout does not read (base::Parse and the
// functions that take a layout): the layout, the text and the pieces of each
// that did not match, as the error's message quotes them, so that a caller
// can tell a date it could not read from other failures and say in its own
// words which forms it reads.
#pragma once

#include <string>

#include "base/error.h"

namespace base {

struct TimeParseError : ErrorImpl {
  TimeParseError(std::string layout, std::string value, std::string layout_elem, std::string value_elem,
                 std::string message)
      : layout(std::move(layout)),
        value(std::move(value)),
        layout_elem(std::move(layout_elem)),
        value_elem(std::move(value_elem)),
        message(std::move(message)) {}
  std::string layout, value, layout_elem, value_elem;
  std::string message;  // empty, or what was wrong beyond a piece that did not match (": month out of range")
  // `parsing time "VALUE" as "LAYOUT": cannot parse "VALUE_ELEM" as "LAYOUT_ELEM"`, or
  // `parsing time "VALUE"MESSAGE`.
  std::string Message() const override;
};

}  // namespace base
