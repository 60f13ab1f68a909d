/*
 * Holds the parts of one notarisation and derives expiry, credentials and a log text from them.
 * The client certificate comes first for the expiry, with the anchor as the fallback, and the
 * description builds on that same date.
 */
#include "local/notary_signature.h"

#include "base/clock.h"
#include "base/format.h"
#include "local/extensions.h"

namespace local {

KIVOQKLNotarySignature::KIVOQKLNotarySignature(base::url::URL baseURL, std::optional<base::x509::Certificate> anchor,
                                               std::optional<Identity> identity,
                                               std::optional<base::x509::Certificate> client)
    : baseURL_(std::move(baseURL)),
      anchor_(std::move(anchor)),
      identity_(std::move(identity)),
      client_(std::move(client)) {}

std::optional<base::Time> KIVOQKLNotarySignature::expires() const {
  if (client_) {
    // An empty client certificate has no date, so the anchor is tried next.
    if (auto date = certificateNotValidAfter(*client_)) return date;
  }
  if (anchor_) return certificateNotValidAfter(*anchor_);
  return std::nullopt;
}

std::optional<Credential> KIVOQKLNotarySignature::credentials() const {
  if (!identity_) return std::nullopt;
  Credential credential{*identity_, {}};
  // The anchor is not among the certificates sent; it is there to check the other side.
  if (client_) credential.certificates.push_back(*client_);
  return credential;
}

std::optional<base::Time> KIVOQKLNotarySignature::certificateNotValidAfter(const base::x509::Certificate& certificate) {
  if (certificate.Empty()) return std::nullopt;
  return certificate.NotAfter();
}

std::string KIVOQKLNotarySignature::description() const {
  std::optional<base::Time> until = expires();
  if (!until) return "notary signature valid until (null) (0.00 seconds)";
  // Measured against the clock at each call, so the text changes between calls, and the seconds
  // turn negative once the date has passed.
  double seconds = until->Sub(base::SystemClock()->Now()).Seconds();
  return base::Sprintf("notary signature valid until %s (%.2f seconds)", rfc3339().stringFromDate(*until), seconds);
}

}  // namespace local
