// The tool's client of the daemon's notary: a fresh key and its signing
// request traded, over the notary's unix socket, for a client certificate,
// the one certificate to trust and the daemon's loopback URL; then HTTPS
// clients that present the certificate and requests with property-list
// bodies for the daemon's API:
//
//   auto notary = QK_TRY(network::client::New("/var/tmp/kivo.tarnwick/notary"));
//   QK_RETURN_IF_ERROR(notary->Notarise(ctx));
//   auto http = QK_TRY(notary->HTTPClient());
//   auto req = QK_TRY(notary->NewRequestWithContext(ctx, "scheduler.enabled", std::nullopt));
//   auto resp = QK_TRY(http.Do(req));
//   base::reflect::Any value;
//   QK_RETURN_IF_ERROR(notary->UnmarshalResponse(ctx, resp, value));
//
// One record serves one run of the tool, on one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "authentication/notary/notary.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/reflect/reflect.h"
#include "base/setting.h"
#include "base/time.h"
#include "base/url/url.h"
#include "base/x509/x509.h"
#include "network/http/client.h"
#include "network/http/server.h"
#include "network/notaryexchange/notaryexchange.h"

namespace network::client {

// A request's arguments: any property-list values by name.
using Parameters = std::map<std::string, base::reflect::Any>;

// Bounds of one exchange with the notary, the notary's own: a reply longer
// than this, or slower (from the connection on), fails.
using notaryexchange::NotaryDeadline;
using notaryexchange::kMaxReplySize;
static_assert(notaryexchange::kDefaultDeadline == authentication::notary::kDefaultConnectionDeadline);
static_assert(kMaxReplySize == authentication::notary::kMaxRequestSize);

class Client {
 public:
  // Forgets the last exchange and everything made from it; a fresh, empty
  // cookie jar.
  void Reset();

  // One exchange with the notary; afterwards the record makes clients and
  // requests. The notary must run as user 0 or as this process's effective
  // user: anyone may serve a socket in a shared folder, and the request
  // goes nowhere else ("untrusted notary: uid N", nothing written).
  base::Error Notarise(const base::Context& ctx);

  // An HTTPS client presenting the notary's certificate (none when the
  // notary gave none). (A member cannot bear its class's name, hence not
  // Client.)
  base::Result<network::http::Client> HTTPClient() const;
  // An HTTPS client presenting cert (none for null): TLS 1.2 or later, the
  // notary's anchor as its only root, the host checked against the URL,
  // HTTP/1.1 without naming a protocol, never through a proxy, the record's
  // cookie jar.
  base::Result<network::http::Client> ClientWithCertificate(
      std::shared_ptr<const network::http::TLSCertificate> cert) const;

  // The request for an API operation ("a.b" goes to the daemon's
  // "/api/a/b"): without parameters a GET without body; with parameters,
  // even none, a POST of their binary property list. Both accept
  // "application/x-plist".
  base::Result<base::http::Request> NewRequestWithContext(const base::Context& ctx, std::string_view name,
                                                          const std::optional<Parameters>& parameters) const;

  // Checks the status, decodes the body (JSON or a property list, by the
  // exact Content-Type) into dst and closes the body.
  base::Error UnmarshalResponse(const base::Context& ctx, network::http::Response& resp, base::reflect::Ref dst) const;
  template <class T>
    requires(!std::is_same_v<T, base::reflect::Ref>)
  base::Error UnmarshalResponse(const base::Context& ctx, network::http::Response& resp, T& dst) const {
    return UnmarshalResponse(ctx, resp, base::reflect::Ref::Of(dst));
  }

  // What the last exchange left: its reply, the daemon's URL, the anchor.
  const std::optional<authentication::notary::SignatureReply>& Reply() const { return notaryReply_; }
  const std::optional<base::url::URL>& URL() const { return notaryURL_; }
  const std::optional<base::x509::Certificate>& Anchor() const { return notaryAnchor_; }
  // The signing request sent on every notarisation, PEM.
  const std::string& CSR() const { return notaryRequest_.CSR; }

 private:
  friend base::Result<std::unique_ptr<Client>> New(std::string notaryPath);
  Client() = default;

  base::Error accept();

  std::string notaryPath_;
  authentication::notary::SignatureRequest notaryRequest_;
  std::optional<authentication::notary::SignatureReply> notaryReply_;
  std::optional<base::url::URL> notaryURL_;
  std::optional<base::x509::Certificate> notaryAnchor_;
  std::optional<network::http::Client> notaryClient_;
  std::shared_ptr<network::http::CookieJar> jar_;
  base::x509::PrivateKey priv_;  // in memory only, never sent
};

// A record with a new 2048-bit RSA key and its signing request (empty
// subject, SHA-256 with RSA); the socket is not touched until Notarise.
base::Result<std::unique_ptr<Client>> New(std::string notaryPath);

// A certificate from PEM texts: every "CERTIFICATE" block of certPEM in
// order, and the first block of keyPEM (PKCS #8, PKCS #1 or EC), which must
// belong to the first certificate.
base::Result<network::http::TLSCertificate> X509KeyPair(std::string_view certPEM, std::string_view keyPEM);

}  // namespace network::client
