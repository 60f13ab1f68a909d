// qkctl's client certificate and key files, as it reads them: the input up
// to its first zero byte is the certificate file, the rest the key file.
// Any bytes read into a certificate chain and its key or fail cleanly; a
// pair read, written again as PEM (the chain's certificates, the key as
// PKCS #8), reads back the same chain and a key of the same public half,
// which is the first certificate's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/x509/x509.h"
#include "network/client/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t zero = input.find('\0');
  std::string_view cert = input.substr(0, zero);
  std::string_view key = zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
  auto pair = network::client::X509KeyPair(cert, key);
  if (!pair) return 0;
  if (pair->chain.empty() || !pair->chain.front().GetPublicKey().Equal(pair->key.Public())) __builtin_trap();
  std::string certs;
  for (const auto& c : pair->chain) certs += base::x509::EncodePEM("CERTIFICATE", c.Raw());
  auto p8 = base::x509::MarshalPKCS8PrivateKey(pair->key);
  if (!p8) return 0;  // a key kind PKCS #8 does not write
  auto back = network::client::X509KeyPair(certs, base::x509::EncodePEM("PRIVATE KEY", *p8));
  if (!back || back->chain.size() != pair->chain.size() || !back->key.Public().Equal(pair->key.Public()))
    __builtin_trap();
  for (size_t i = 0; i < pair->chain.size(); ++i)
    if (back->chain[i].Raw() != pair->chain[i].Raw()) __builtin_trap();
  return 0;
}
