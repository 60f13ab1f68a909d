// What the encoder's tests reach behind its entry points.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/plist/marshal.h"

namespace common::plist::detail {

// enc.Encode(v) the way the text forms are always encoded: by building v's
// tree and writing that. The encoder writes the binary and XML forms without
// a tree when it can; the two ways must give the same bytes.
base::Error EncodeThroughTree(Encoder& enc, base::reflect::Ref v);
// How many trees the encoders of this thread have built.
uint64_t TreesBuilt();

}  // namespace common::plist::detail
