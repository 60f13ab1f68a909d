// Test helper: a daemon as far as a notary client sees one. The notary
// listens on a unix socket in a temporary folder and signs with a
// self-signed certificate, which also serves the handler over loopback
// HTTPS; the notary hands out that server's URL.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "authentication/notary/notary.h"
#include "base/context.h"
#include "base/http/http.h"
#include "base/log.h"
#include "base/x509/x509.h"
#include "certificate/certificate.h"
#include "network/http/tls_testing.h"

namespace network::client::testing {

class NotarisedServer {
 public:
  explicit NotarisedServer(base::http::Handler handler, std::string network = "tcp4",
                           std::string address = "127.0.0.1:0") {
    char tmpl[] = "/tmp/notarised.XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto key = base::x509::GenerateRSAKey(2048).value();
    auto leaf = certificate::CreateSelfSignedCertificate(base::Background(), base::Hour, key).value();
    auto signing = std::make_shared<certificate::TLSCertificate>();
    signing->Leaf = leaf;
    signing->Certificate = {leaf.Raw()};
    signing->PrivateKey = key;
    auto served = std::make_shared<network::http::TLSCertificate>();
    served->chain = {leaf};
    served->key = key;
    server = std::make_unique<network::http::testing::TLSServed>(std::move(handler), served, network, address);
    notary = authentication::notary::New(base::Background(), NotaryPath(), base::DefaultLogger()).value();
    EXPECT_FALSE(notary->SetCertificate(signing));
    notary->SetURL({server->URL("")});
  }
  ~NotarisedServer() {
    (void)notary->Shutdown();
    server.reset();
    std::filesystem::remove_all(dir);
  }
  std::string NotaryPath() const { return dir + "/notary"; }

  std::string dir;
  std::unique_ptr<network::http::testing::TLSServed> server;
  std::unique_ptr<authentication::notary::Notary> notary;
};

// The common name of the client certificate a request came with, else
// "anonymous".
inline std::string PeerName(const base::http::Request& r) {
  if (!r.tls || r.tls->peer_certificates.empty()) return "anonymous";
  const std::string& der = r.tls->peer_certificates.front();
  auto cert = base::x509::ParseCertificate(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  return cert ? "cn=" + cert->Subject().CommonName : "?";
}

}  // namespace network::client::testing
