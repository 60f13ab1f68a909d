// Arbitrary bytes as a xar archive, through the reader (from memory, so the
// stored checksum is compared) and through the package validator (as a
// download streams in). A table that reads encodes, and its encoding reads
// back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/io/io.h"
#include "base/xml/xml.h"
#include "common/apple/pkg/validator.h"
#include "common/xar/xar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  base::io::BytesReader src(bytes);
  if (auto reader = common::xar::NewReader(src)) {
    (void)(*reader)->SignatureCertificates();  // any outcome is fine; it must not crash
    auto once = base::xml::Marshal((*reader)->Document());
    if (!once) __builtin_trap();
    common::xar::document again;
    if (base::xml::Unmarshal(*once, again)) __builtin_trap();
    auto twice = base::xml::Marshal(again);
    if (!twice || *twice != *once) __builtin_trap();
  }
  common::apple::pkg::ValidatorOptions opts;
  auto v = common::apple::pkg::NewValidator(opts);
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    if (v->Write(bytes.substr(at, 4096)).err) __builtin_trap();
  }
  (void)v->Close();  // the package's failures are expected; the stream must end
  return 0;
}
