// Test helper: server certificates that a test authority signs, for the
// transfers' and the session's refusals of the server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/x509/x509.h"
#include "network/http/tls_testing.h"

namespace local::testing {

// A server certificate signed by signer, for the given addresses, valid
// from now + from to now + to.
inline std::shared_ptr<const network::http::TLSCertificate> ServerCertificate(
    const network::http::testing::Authority& signer, std::vector<std::string> ips, base::Duration from,
    base::Duration to) {
  namespace x509 = base::x509;
  auto key = *x509::GenerateECKey("P-256");
  x509::Template t;
  t.SerialNumber = {7};
  t.Subject.CommonName = "server";
  base::Time now = base::SystemClock()->Now();
  t.NotBefore = now.Add(from);
  t.NotAfter = now.Add(to);
  t.ExtKeyUsage = {x509::ExtKeyUsage::kServerAuth};
  t.IPAddresses = std::move(ips);
  auto parent = *x509::ParseCertificate(signer.der);
  auto cert = std::make_shared<network::http::TLSCertificate>();
  cert->chain.push_back(*x509::ParseCertificate(*x509::CreateCertificate(t, &parent, key.Public(), signer.key)));
  cert->key = key;
  return cert;
}

}  // namespace local::testing
