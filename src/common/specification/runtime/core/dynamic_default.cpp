/*
 * Defines the one error object shared by the code that includes the header.
 */
#include "common/specification/runtime/core/dynamic_default.h"

namespace common::specification::runtime {

const base::Error ErrDynamicDefaultAccessor = base::New("dynamic default accessor");

}  // namespace common::specification::runtime
