// The certificate authority's everyday costs: a check of the server
// certificate (every request for it decodes the stored container: two key
// derivations and a MAC), the key store's answer for an associated
// certificate (a digest and a look-up) and for a chained one (a full
// verification, plus the check), and the notary's signing of one request.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "authentication/certificate.h"
#include "authentication/notary/notary.h"
#include "base/log.h"
#include "base/x509/x509.h"
#include "broadcast/broadcast.h"
#include "certificate/certificate.h"

namespace {

base::Logger Quiet() {
  return base::Logger(base::NewTextHandler([](std::string_view) { return base::Error(); }));
}

struct Authority {
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("bench", nullptr, Quiet());
  std::unique_ptr<certificate::Certificates> keeper = certificate::New(base::Background(), *bc, Quiet());
  certificate::TLSCertificateRef tls = keeper->SelfSignedCertificate(base::Background()).value();
  base::x509::PrivateKey clientKey = base::x509::GenerateECKey("prime256v1").value();
  base::x509::CertificateRequest csr =
      base::x509::ParseCertificateRequest(base::x509::CreateCertificateRequest({"x", {}}, clientKey).value()).value();
  authentication::localpeer::CredentialsRef peer = std::make_shared<authentication::localpeer::Credentials>(
      authentication::localpeer::Credentials{"501", {"20", "12"}, 4242});

  base::x509::Certificate Issue() {
    auto pem = authentication::notary::sign(base::Background(), tls->Leaf, tls->PrivateKey, csr,
                                            {"https://127.0.0.1:8443"}, peer)
                   .value();
    return base::x509::ParseCertificate(base::x509::DecodePEM(pem)->Data).value();
  }
};

Authority& Shared() {
  static Authority a;
  return a;
}

void BM_KeeperCheck(benchmark::State& state) {
  Authority& a = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(a.keeper->SelfSignedCertificate(base::Background()));
}
BENCHMARK(BM_KeeperCheck);

void BM_KeyStoreAssociated(benchmark::State& state) {
  Authority& a = Shared();
  authentication::Certificate store(*a.bc, Quiet(), *a.keeper);
  auto cert = a.Issue();
  store.AddKey(cert, "501");
  for (auto _ : state) benchmark::DoNotOptimize(store.UserIDForKey(base::Background(), {cert}));
}
BENCHMARK(BM_KeyStoreAssociated);

void BM_KeyStoreChained(benchmark::State& state) {
  Authority& a = Shared();
  authentication::Certificate store(*a.bc, Quiet(), *a.keeper);
  auto cert = a.Issue();
  for (auto _ : state) benchmark::DoNotOptimize(store.UserIDForKey(base::Background(), {cert}));
}
BENCHMARK(BM_KeyStoreChained);

void BM_NotarySign(benchmark::State& state) {
  Authority& a = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(a.Issue());
}
BENCHMARK(BM_NotarySign);

}  // namespace

BENCHMARK_MAIN();
