// The file-system place of a unix-domain listening socket: Setup just
// before listening, Cleanup when the listener ends.
//
// Two listeners must not share a path: Setup removes whatever socket file is
// there without asking whether another process still listens on it.
#pragma once

#include <string_view>

#include "base/error.h"

namespace network::servers::socketpath {

// Removes a stale socket file at path (Cleanup; its failure is returned and
// nothing else happens), then prepares the socket's directory (mkdirAll).
base::Error Setup(std::string_view path);

// Removes the file, or the empty directory, at path. A path that does not
// exist is success; any other failure is returned unchanged.
base::Error Cleanup(std::string_view path);

// Creates dir and its missing parents (mode 0755, subject to the process's
// file-creation mask; existing ones are left as they are), then makes the
// directory itself belong to this process's user (group unchanged) with mode
// 0755. The directory is opened without following a final symbolic link and
// changed through that descriptor, so a link put in its place is refused
// ("must be a directory") and never followed, and an existing folder that
// another user made first is taken over, not trusted.
base::Error mkdirAll(std::string_view dir);

}  // namespace network::servers::socketpath
