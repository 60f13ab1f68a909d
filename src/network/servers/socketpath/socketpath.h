// The file-system place of a unix-domain listening socket: Setup just
// before listening, Cleanup when the listener ends.
//
// Two listeners must not share a path: Setup removes whatever socket file is
// there without asking whether another process still listens on it.
#pragma once

#include <string_view>

#include "base/error.h"

namespace network::servers::socketpath {

// Removes a stale socket at path (Cleanup; its failure is returned and
// nothing else happens), then prepares the socket's directory (mkdirAll).
// path must be absolute ("must be absolute: PATH"): a relative one would
// take over the working directory.
base::Error Setup(std::string_view path);

// Removes the socket at path. A path that does not exist is success; a file
// of another kind (a regular file, a directory, a link) is left alone and
// refused ("remove PATH: not a socket"); any other failure is returned
// unchanged.
base::Error Cleanup(std::string_view path);

// Creates dir and its missing parents (mode 0755, subject to the process's
// file-creation mask; existing ones are left as they are), then makes the
// directory itself belong to this process's user (group unchanged) with mode
// 0755. The directory is opened without following a final symbolic link and
// changed through that descriptor, so a link put in its place is refused
// ("must be a directory") and never followed. A folder made here, or the
// socket's own folder that exists already, is taken over (one that another
// user made first is not trusted); a shared folder that existed (sticky or
// world-writable, such as /tmp) is refused ("must not be a shared directory:
// DIR") and left as it is.
//
// Paths holding a NUL byte are refused with "invalid argument" before any
// system call (base::SyscallPath).
base::Error mkdirAll(std::string_view dir);

}  // namespace network::servers::socketpath
