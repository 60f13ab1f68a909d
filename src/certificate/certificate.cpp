#include "certificate/certificate.h"

#include <algorithm>
#include <utility>

#include "base/setting.h"
#include "environment/environment.h"
#include "internal/propertylist.h"
#include "internal/utilities.h"

namespace certificate {

QK_DEFINE_RECORD(propertyList)

namespace {

base::Setting<base::Duration> validitySetting{kDefaultValidityPeriod};
// The default is the value every stored container so far was written with:
// another value leaves them undecodable (a new key at the next start).
base::Setting<std::string>& passwordSetting() {
  static base::Setting<std::string> password{"vandq47"};
  return password;
}

const base::Error ErrRequireCertificate = base::New("require certificate");
const base::Error ErrUnexpectedChain = base::New("unexpected certificate chain");

const char kDidChange[] = "certificates.didchange";
// The server certificate names no host: clients reach it by address.
const std::string kCommonName = "*";

base::Duration share(base::Duration d) {
  return base::Duration(static_cast<int64_t>(kRenewalFactor * static_cast<double>(d.Nanoseconds())));
}

// The container's key and certificate as a TLS certificate.
base::Result<TLSCertificateRef> decodeP12(std::span<const uint8_t> bytes, std::string_view password) {
  auto pair = QK_TRY(base::x509::DecodePKCS12(bytes, password));
  auto tls = std::make_shared<TLSCertificate>();
  tls->Certificate = {pair.Leaf.Raw()};
  tls->PrivateKey = std::move(pair.Key);
  tls->Leaf = std::move(pair.Leaf);
  return TLSCertificateRef(std::move(tls));
}

// Creation: a key (the one given, else a new RSA-2048), the certificate,
// the container, and the TLS certificate the container holds (as a decode
// of it would give it).
struct created {
  std::vector<uint8_t> p12;
  TLSCertificateRef tls;
};
base::Result<created> selfSignedCertificate(const base::Context& ctx, base::x509::PrivateKey signer,
                                            base::Duration validity, std::string_view password) {
  if (signer.Empty()) signer = QK_TRY(base::x509::GenerateRSAKey(2048));
  auto cert = QK_TRY(CreateSelfSignedCertificate(ctx, validity, signer));
  auto p12 = QK_TRY(base::x509::EncodePKCS12(signer, cert, password));
  auto tls = std::make_shared<TLSCertificate>();
  tls->Certificate = {cert.Raw()};
  tls->PrivateKey = std::move(signer);
  tls->Leaf = std::move(cert);
  return created{std::move(p12), std::move(tls)};
}

bool hasUsage(const std::vector<base::x509::ExtKeyUsage>& usages, base::x509::ExtKeyUsage u) {
  return std::ranges::find(usages, u) != usages.end();
}

}  // namespace

base::Duration ValidityPeriod() { return validitySetting.Get(); }
void SetValidityPeriod(base::Duration validity) { validitySetting.Set(validity); }
std::string ContainerPassword() { return passwordSetting().Get(); }
void SetContainerPassword(std::string password) { passwordSetting().Set(std::move(password)); }

base::Result<base::x509::Bytes> RandomSerialNumber() {
  // 16 random bytes read as a big-endian number: uniform in [0, 2^128).
  return internal::MakeRandomBytes(16);
}

base::Result<base::x509::Certificate> CreateSelfSignedCertificate(const base::Context& ctx, base::Duration validity,
                                                                  const base::x509::PrivateKey& signer) {
  base::x509::Template t;
  t.SerialNumber = QK_TRY(RandomSerialNumber());
  t.Subject.CommonName = kCommonName;
  t.NotBefore = environment::Now(ctx);
  t.NotAfter = t.NotBefore.Add(validity);
  t.KeyUsage = base::x509::kKeyUsageDigitalSignature | base::x509::kKeyUsageKeyEncipherment |
               base::x509::kKeyUsageCertSign;
  t.ExtKeyUsage = {base::x509::ExtKeyUsage::kServerAuth, base::x509::ExtKeyUsage::kClientAuth};
  t.BasicConstraintsValid = true;
  t.IsCA = true;
  // It signs only the notary's leaves: no certificate it signs may sign.
  t.MaxPathLen = 0;
  t.IPAddresses = {"::1", "127.0.0.1"};
  auto der = QK_TRY(base::x509::CreateCertificate(t, nullptr, signer.Public(), signer));
  return base::x509::ParseCertificate(der);
}

base::Result<base::x509::Certificate> Certificate(const TLSCertificateRef& cert) {
  if (!cert) return base::x509::Certificate();
  if (!cert->Leaf.Empty()) return cert->Leaf;
  if (cert->Certificate.empty()) return std::unexpected(ErrUnexpectedChain);
  return base::x509::ParseCertificate(cert->Certificate.front());
}

Certificates::Certificates(const base::Context& ctx, broadcast::BroadcastController& bc, base::Logger logger)
    : broadcast_(&bc), logger_(std::move(logger)) {
  std::tie(ctx_, cancel_) = base::WithCancel(ctx);
}

std::unique_ptr<Certificates> New(const base::Context& ctx, broadcast::BroadcastController& bc, base::Logger logger) {
  std::unique_ptr<Certificates> c(new Certificates(ctx, bc, std::move(logger)));
  base::Duration validity = ValidityPeriod();
  c->logger_.Debug(ctx, "certificate durations", "validity", validity, "refresh", share(validity));
  c->refresher_ = std::jthread([keeper = c.get()] { keeper->refresh(); });
  return c;
}

Certificates::~Certificates() {
  cancel_();
  if (refresher_.joinable()) refresher_.join();
  sleepers_.Join();
}

void Certificates::refresh() {
  for (;;) {
    auto woken = check_.Receive(ctx_);
    if (!woken) return;
    if (auto r = selfSignedCertificate(ctx_, false); !r) logger_.Warn(ctx_, "check failed", "error", r.error());
  }
}

base::Result<TLSCertificateRef> Certificates::SelfSignedCertificate(const base::Context& ctx) {
  return selfSignedCertificate(ctx, false);
}

base::Result<TLSCertificateRef> Certificates::selfSignedCertificate(const base::Context& ctx, bool force) {
  std::lock_guard lock(mutex_);
  const std::string password = ContainerPassword();
  const base::Duration validity = ValidityPeriod();

  // Decodes the container, or takes the last decode of the same bytes.
  auto decode = [&]() -> base::Result<TLSCertificateRef> {
    if (decoded_ && decoded_->from == p12_ && decoded_->password == password) return decoded_->tls;
    TLSCertificateRef tls = QK_TRY(decodeP12(p12_, password));
    decoded_ = decodedContainer{p12_, password, tls};
    return tls;
  };

  base::x509::PrivateKey keep;
  if (!p12_.empty()) {
    // An undecodable container is simply replaced, key and all.
    if (auto decoded = decode()) {
      const TLSCertificateRef& tls = *decoded;
      if (tls->PrivateKey.CanSign()) keep = tls->PrivateKey;
      const base::x509::Certificate& leaf = tls->Leaf;
      base::Duration remaining = leaf.NotAfter().Sub(environment::Now(ctx));
      bool renew = false;
      if (remaining < share(validity)) {
        logger_.Debug(ctx, "certificate expiring soon", "not after", leaf.NotAfter());
        renew = true;
      }
      if (force) renew = true;
      if (!leaf.IsCA()) {
        logger_.Debug(ctx, "certificate unable to sign");
        renew = true;
      }
      auto usages = leaf.ExtKeyUsage();
      if (!hasUsage(usages, base::x509::ExtKeyUsage::kServerAuth) ||
          !hasUsage(usages, base::x509::ExtKeyUsage::kClientAuth)) {
        logger_.Debug(ctx, "certificate missing extended usage");
        renew = true;
      }
      if (!renew) return tls;
    }
  }

  logger_.Debug(ctx, "creating certificate", "renewal", !keep.Empty());
  auto made = QK_TRY(certificate::selfSignedCertificate(ctx, keep, validity, password));
  if (made.p12.empty()) return std::unexpected(ErrRequireCertificate);
  // A new vector, never an edit of the old one: a snapshot taken earlier
  // keeps the bytes it was given.
  p12_ = std::move(made.p12);
  decoded_ = decodedContainer{p12_, password, made.tls};
  // Deferred: only queued here, delivered on the run loop after this lock
  // is long released.
  broadcast_->Post(ctx, Broadcaster(), kDidChange, {}, {broadcast::kPostOptionDelayed});
  if (base::Error err = enqueueRefresh(ctx, made.tls)) logger_.Error(ctx, "refresh enqueue failed", "error", err);
  return made.tls;
}

base::Error Certificates::enqueueRefresh(const base::Context& ctx, const TLSCertificateRef& cert) {
  auto leaf = QK_TRY(Certificate(cert));
  if (leaf.Empty()) return {};
  base::Time now = environment::Now(ctx);
  base::Duration wait = share(leaf.NotAfter().Sub(now));
  logger_.Debug(ctx, "enqueuing certificate refresh", "time", now.Add(wait), "duration", wait);

  sleepers_.Go([this, wait] {
    // The keeper's context: its end (or the keeper's) ends the wait and the
    // hand-over alike.
    if (!base::Sleep(ctx_, wait)) (void)check_.Send(ctx_, wait);
  });
  return {};
}

base::Result<base::reflect::Any> Certificates::CreatePropertyList(const base::Context&) {
  std::lock_guard lock(mutex_);
  propertyList pl;
  pl.Format = 1;
  pl.P12 = p12_;
  return base::reflect::Any(std::move(pl));
}

base::Error Certificates::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  propertyList pl;
  if (base::Error err = internal::UnmarshalPropertyList(value, pl)) return err;
  {
    std::lock_guard lock(mutex_);
    p12_ = std::move(pl.P12);
  }
  if (auto r = selfSignedCertificate(ctx, true); !r)
    logger_.Warn(ctx, "certificate refresh failed", "error", r.error());
  return {};
}

}  // namespace certificate
