// The PKCS #10 request a desktop program sends its notary: an empty
// subject, the RSA public key, signed with SHA-256 and RSA (PKCS #1 v1.5),
// written byte by byte and wrapped in PEM with CR LF between Base64 lines.
#pragma once

#include <string>

#include "base/error.h"
#include "base/x509/x509.h"

namespace local {

class KIVOQKLCertificateRequest {
 public:
  KIVOQKLCertificateRequest() = delete;

  // +createForPublicKey:privateKey:error:  the PEM text. Errors: OSStatus
  // -50 with "error" = "null private key" (tested first) or "null public
  // key"; OSStatus -67712 for a private key that is not RSA; POSIX -25302
  // for an element past the DER writer's bound; a failed export or
  // signature as it came. A public key of another pair still gives a
  // request (whose signature then does not verify).
  static base::Result<std::string> createForPublicKey(const base::x509::PublicKey& publicKey,
                                                      const base::x509::PrivateKey& privateKey);
};

}  // namespace local
