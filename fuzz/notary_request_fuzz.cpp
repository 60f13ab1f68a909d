// Feeds any input to the notary as the bytes of a request (or, when they are
// no request, as the text of its "csr"): the request and the certificate
// request inside it must decode or fail cleanly, never crash, and a PEM
// block that decodes must write back to the same block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "authentication/notary/notary.h"
#include "base/json/json.h"
#include "base/x509/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  authentication::notary::SignatureRequest request;
  if (!base::json::DecodeFirst(input, request)) request.CSR = std::string(input);

  if (auto block = base::x509::DecodePEM(request.CSR)) {
    auto again = base::x509::DecodePEM(base::x509::EncodePEM(block->Type, block->Data));
    if (!again || again->Type != block->Type || again->Data != block->Data) std::abort();
  }
  auto csr = authentication::notary::decodeCSR(request.CSR);
  if (csr && !csr->Empty()) {
    (void)csr->CheckSignature();
    base::x509::PublicKey key = csr->GetPublicKey();
    (void)key.Bits();
    (void)key.Curve();
    (void)key.MarshalPKIX();
  }
  return 0;
}
