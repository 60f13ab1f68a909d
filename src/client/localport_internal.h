// The loopback socket's port as the environment's kivo_localport states it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/format.h"
#include "base/strconv.h"

namespace client {

// The port the text states (null or empty: none, a free port is taken): a
// decimal number of 0 to 65535; anything else fails (Atoi's error for what
// is no number).
inline base::Result<std::optional<int64_t>> LocalPort(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  auto port = base::Atoi(text);
  if (!port) return std::unexpected(port.error());
  if (*port < 0 || *port > 65535) return std::unexpected(base::Errorf("kivo_localport: %d is no port", *port));
  return *port;
}

}  // namespace client
