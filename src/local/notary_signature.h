// One notarisation's result: the daemon's base URL, the one anchor to
// trust, the signed client certificate and the identity made of it and the
// key store's private key. Immutable once made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "base/url/url.h"
#include "base/x509/x509.h"

namespace local {

// A client certificate with its private key.
struct Identity {
  base::x509::Certificate certificate;
  base::x509::PrivateKey key;
};

// What a TLS client presents: the identity and the certificates sent with
// it. Kept for the session only (persistence none).
struct Credential {
  Identity identity;
  std::vector<base::x509::Certificate> certificates;
};

class KIVOQKLNotarySignature {
 public:
  KIVOQKLNotarySignature(base::url::URL baseURL, std::optional<base::x509::Certificate> anchor,
                         std::optional<Identity> identity, std::optional<base::x509::Certificate> client);

  const base::url::URL& baseURL() const { return baseURL_; }
  const std::optional<base::x509::Certificate>& anchor() const { return anchor_; }
  const std::optional<Identity>& identity() const { return identity_; }
  const std::optional<base::x509::Certificate>& client() const { return client_; }

  // expires:  the client certificate's not-after, else the anchor's, else
  // none.
  std::optional<base::Time> expires() const;
  // credentials:  the identity with [client]; none without an identity.
  std::optional<Credential> credentials() const;
  // +certificateNotValidAfter:
  static std::optional<base::Time> certificateNotValidAfter(const base::x509::Certificate& certificate);
  // description:  "notary signature valid until DATE (S.SS seconds)",
  // "(null)" and 0.00 seconds without a date.
  std::string description() const;

 private:
  base::url::URL baseURL_;
  std::optional<base::x509::Certificate> anchor_;
  std::optional<Identity> identity_;
  std::optional<base::x509::Certificate> client_;
};

}  // namespace local
