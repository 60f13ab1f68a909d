// The state folder's file operations: every name is resolved beneath a
// descriptor of the folder, so that no name (through "..", an absolute
// path or a symbolic link) reaches a file outside it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io/file.h"

namespace ui::classic::userstate::detail {

using FilePtr = std::unique_ptr<base::io::File>;

// Opens the folder itself.
base::Result<FilePtr> openFolder(const std::string& path);
// Opens name (which may hold "/") beneath the folder with open(2) flags;
// a name that would leave the folder fails with EXDEV.
base::Result<FilePtr> openBeneath(int dirFd, std::string_view name, int flags, mode_t mode = 0);
// Renames one file name of the folder to another; the target is replaced
// (a symbolic link of that name too, never followed).
base::Error renameBeneath(int dirFd, const std::string& from, const std::string& to);
// Removes name (which may hold "/"): its folder is opened beneath the
// folder, and the last element removed from there.
base::Error removeBeneath(int dirFd, const std::string& name);

}  // namespace ui::classic::userstate::detail
