// A scoped collection's JSON written straight into a caller's text: what an
// encoder that writes the collection in a larger value asks for
// (base/json/direct.h), so that the elements are not written into a text of
// their own first and then copied.
#pragma once

#include <string>

#include "base/error.h"
#include "common/specification/runtime/core/scoped_iterator.h"

namespace common::specification::runtime {

// Appends to out what list.MarshalJSON() gives and answers true; answers
// false with nothing appended for a collection that NewScopedIterator did
// not make. On an error out holds part of the text.
base::Result<bool> AppendJSON(ScopedIterator& list, std::string& out);

}  // namespace common::specification::runtime
