// The daemon's answer to an assistant's offer, as the assistant reads it:
// any bytes read into the answer or fail cleanly; an answer read is valid,
// and written again as the daemon writes it, reads back the same, with the
// same registration hash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assistants/assistant.h"
#include "base/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = assistants::readOfferAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  if (answer->IsValid()) __builtin_trap();
  auto written = base::json::Marshal(*answer);
  if (!written) __builtin_trap();
  auto back = assistants::readOfferAnswer(*written);
  if (!back || back->Address != answer->Address || back->Token != answer->Token ||
      back->AssistantToken() != answer->AssistantToken())
    __builtin_trap();
  return 0;
}
