// Feeds any input to the PAM conversation as the executable's output: it
// must end with a user or an error, never crash or ask for unbounded memory,
// and every reply it writes must be framed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/io/io.h"
#include "platform/pam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::io::StringReader out(std::string(reinterpret_cast<const char*>(data), size));
  base::io::StringWriter in;
  size_t groups = 0;
  auto user = platform::pamConversation(
      base::Background(), in, out,
      [&](const base::Context&, const std::vector<platform::PAM>& group) -> base::Result<std::vector<std::string>> {
        if (group.empty() || group.size() > platform::kMaxPAMEntries) std::abort();
        ++groups;
        return std::vector<std::string>(group.size(), "reply");
      });
  if (user && user->size() > platform::kMaxPAMLength) std::abort();
  // Each reply is "5\x1freply\x1e".
  if (in.str().size() % 8 != 0) std::abort();
  if (groups == 0 && !in.str().empty()) std::abort();
  return 0;
}
