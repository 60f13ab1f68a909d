// The file-system place of a unix-domain listening socket: Setup just
// before listening, Cleanup when the listener ends.
//
// Two listeners never share a path: Setup removes only a socket that no
// server listens on any more.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/setting.h"

namespace network::servers::socketpath {

// Removes a stale socket at path (Cleanup; its failure is returned and
// nothing else happens), then prepares the socket's directory (mkdirAll).
// A socket is stale when a connection to it is refused; one that a server
// still listens on (it accepts the connection) is left as it is and refused:
// "remove PATH: a server still listens on it".
// path must be absolute ("must be absolute: PATH"): a relative one would
// take over the working directory.
base::Error Setup(std::string_view path);

// Removes the socket at path. A path that does not exist is success; a file
// of another kind (a regular file, a directory, a link) is left alone and
// refused ("remove PATH: not a socket"); any other failure is returned
// unchanged.
base::Error Cleanup(std::string_view path);

// The daemon's own folder for its sockets: the only existing folder that
// mkdirAll takes over. A setting so that tests can point it elsewhere.
inline base::Setting<std::string> DedicatedFolder{"/var/tmp/kivo.tarnwick"};

// Creates dir and its missing parents (mode 0755, subject to the process's
// file-creation mask; existing ones are left as they are), then makes the
// directory itself belong to this process's user (group unchanged) with mode
// 0755. The directory is opened without following a final symbolic link and
// changed through that descriptor, so a link put in its place is refused
// ("must be a directory") and never followed. Only a folder made here, or
// the dedicated folder, is taken over: any other folder that exists already
// (a folder of the user's own choosing, such as the regression-test folder)
// is left as it is. A shared folder that existed (sticky or world-writable,
// such as /tmp) is refused ("must not be a shared directory: DIR") and left
// as it is.
//
// Paths holding a NUL byte are refused with "invalid argument" before any
// system call (base::SyscallPath).
base::Error mkdirAll(std::string_view dir);

}  // namespace network::servers::socketpath
