// Making a folder with its missing parents, the way Go's os.MkdirAll does.
//
//   QK_RETURN_IF_ERROR(base::MkdirAll("/tmp/a/b", 0700));
#pragma once

#include <sys/types.h>

#include <string_view>

#include "base/error.h"

namespace base {

// Makes path and every missing parent with perm (less the process's
// file-creation mask). A folder already there (or made meanwhile) is no
// failure; anything else at path fails ("mkdir PATH: not a directory").
Error MkdirAll(std::string_view path, mode_t perm);

}  // namespace base
