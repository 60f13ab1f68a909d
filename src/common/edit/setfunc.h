// Set functions that restructure a value instead of parsing a text: the
// editor's form operations remove and move list items and empty optional
// records through them. Each builds a new value and leaves the present one
// (and so the document, when it fails) as it was.
#pragma once

#include <cstdint>

#include "common/edit/edit.h"

namespace common::edit {

// Removes item i of a list, or of the list an optional list refers to.
// Fails "unsupported type" for no value, a null reference or a non-list,
// "out of range" for an i outside the list.
SetFunc RemoveIndexFunc(int64_t i);

// Moves item from so that it ends at index to, the others keeping their
// order. Equal indexes give the value unchanged, unchecked; otherwise the
// failures of RemoveIndexFunc.
SetFunc MoveIndexFunc(int64_t from, int64_t to);

// A new reference to a fresh zero value of the type referred to, whatever
// the present reference held. Fails "invalid value" for no value, "not a
// pointer" for a value that is no reference.
SetFunc NewFunc();

}  // namespace common::edit
