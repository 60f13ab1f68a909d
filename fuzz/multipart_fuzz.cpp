// A multipart body whose boundary comes from outside: the first line of the
// input is the request's Content-Type, the rest its body, parsed under small
// limits. What parses stays within them, and every file reads back as many
// bytes as its size says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/http/http.h"
#include "base/io/io.h"
#include "base/http/recorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return 0;
  auto r = base::http::NewTestRequest("POST", "/upload", std::string(text.substr(nl + 1)));
  if (!r) return 0;
  r->header.Set("Content-Type", std::string(text.substr(0, nl)));
  r->form_limits.max_multipart_bytes = 1 << 16;
  r->form_limits.extra_text_bytes = 1 << 12;
  r->form_limits.max_parts = 50;
  r->form_limits.max_part_header_bytes = 1 << 10;
  if (r->ParseMultipartForm(1 << 10) || !r->multipart_form) return 0;
  size_t parts = 0;
  for (const auto& [name, values] : r->multipart_form->value) parts += values.size();
  for (const auto& [name, files] : r->multipart_form->file) {
    for (const auto& f : files) {
      ++parts;
      auto content = f->Open();
      if (!content) std::abort();
      auto bytes = base::io::ReadAll(**content);
      if (!bytes || static_cast<int64_t>(bytes->size()) != f->size) std::abort();
      if (f->size > r->form_limits.max_multipart_bytes) std::abort();
    }
  }
  if (parts > static_cast<size_t>(r->form_limits.max_parts)) std::abort();
  return 0;
}
