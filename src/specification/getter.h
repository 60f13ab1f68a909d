// The result of a model getter: a value (absent when the field has none and
// no default applies) together with an error. Both can be set at once: a
// getter that falls back on a default still reports why.
#pragma once

#include <optional>
#include <utility>

#include "base/error.h"

namespace specification {

template <class T>
struct [[nodiscard]] Got {
  std::optional<T> value;
  base::Error err;
};

}  // namespace specification
