#pragma once

// A path of the build that a test or test helper names by a macro of its
// target's (a program the build made, a folder of the checkout): CMake's
// qk_build_paths(target NAME path) defines NAME as QK_BUILD_PATH(NAME), and
// writes the path itself into the build's one source of such paths. No
// other object then carries the checkout's path, which on the command line
// kept the compiler cache from sharing those objects between checkouts.
//
//   base::exec::Command(QK_PLATFORM_MACHINE, {"journal", dir});
//
// The macro is a const char* to the path (no literal to join others to:
// std::string(QK_SOURCE_DIR) + "/LICENSE").
//
// Each path's declaration has a name of its own: the block-scope externs of
// one name in one namespace are one variable, so that every macro would read
// the path declared first.
#define QK_BUILD_PATH(name)                                                    \
  ([]() -> const char* {                                                       \
    extern const char qk_build_path_##name[] __asm__("qk_build_path_" #name);  \
    return qk_build_path_##name;                                               \
  }())
