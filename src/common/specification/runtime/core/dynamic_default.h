// The error of a getter whose default is not known yet.
#pragma once

#include "base/error.h"

namespace common::specification::runtime {

// "dynamic default accessor": what the generated getters of the model records
// give for an unset field whose default comes from a start-up hook that has
// not filled it in yet. Validation can be told to pass over it
// (validation::WithIgnoreDynamicDefaultErrors).
extern const base::Error ErrDynamicDefaultAccessor;

}  // namespace common::specification::runtime
