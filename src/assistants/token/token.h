// Tokens that let the assistant service recognise a per-user assistant it
// handed a socket to.
//
// The service draws a Salt once per start and keeps it in memory only; an
// assistant's token is New(salt, its peer identity "uid.pid"), and the
// requests exchanged with it afterwards carry Hash(token, socket path).
// Tokens and hashes are SHA-256 digests in unpadded base64url: 43
// characters. Nothing is inserted between the hashed parts, so
// Hash(token, path) equals New(token's bytes, path).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace assistants::token {

inline constexpr size_t kSaltSize = 10;

// kSaltSize bytes from the system's cryptographic random source, or the
// source's failure.
base::Result<std::string> Salt();

// SHA-256 over salt followed by identifier.
std::string New(std::string_view salt, std::string_view identifier);

// SHA-256 over first followed by second.
std::string Hash(std::string_view first, std::string_view second);

}  // namespace assistants::token
