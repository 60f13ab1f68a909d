#include "base/os.h"

#include <cctype>
#include <cstring>

namespace base {

std::string Errno::Message() const {
  std::string text = strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error MakeErrno(int code) { return MakeError<Errno>(code); }

}  // namespace base
