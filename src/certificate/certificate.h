// The daemon's one TLS server certificate: a self-signed certificate
// authority for the loopback addresses, kept as a password-protected PKCS #12
// container in the state file, created on first demand, checked on every
// request and on a timer, and renewed (with the same key whenever the stored
// container still decodes) well before it expires.
//
//   auto keeper = certificate::New(ctx, broadcast::MainBroadcaster(), logger.WithGroup("certificates"));
//   auto tls = QK_TRY(keeper->SelfSignedCertificate(ctx));
//
// The authority's basic constraints carry a path length of zero where an
// unlimited one was first meant: it signs only the notary's client
// certificates, which are leaves, so nothing is lost, and a certificate it
// signed can never sign in its turn. The limit is kept on purpose.
//
// Every new certificate is announced by the deferred broadcast
// "certificates.didchange" with the keeper (its most-derived address) as
// broadcaster; observers ask for the certificate again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/tasks.h"
#include "base/time.h"
#include "base/x509/x509.h"
#include "broadcast/broadcast.h"
#include "persistence/persistence.h"

namespace certificate {

// A certificate to present: its chain (DER, exactly the leaf for the
// keeper's), its private key and, when known, its parsed leaf.
struct TLSCertificate {
  std::vector<base::x509::Bytes> Certificate;
  base::x509::PrivateKey PrivateKey;
  base::x509::Certificate Leaf;  // may be empty
};
// "A TLS certificate or none": a null reference is none.
using TLSCertificateRef = std::shared_ptr<const TLSCertificate>;

// Whoever hands out the current server certificate.
class HasCertificate {
 public:
  virtual ~HasCertificate() = default;
  virtual base::Result<TLSCertificateRef> SelfSignedCertificate(const base::Context& ctx) = 0;
};

// The keeper's settings, process-wide and read at every use. The service
// hub shortens the validity in its stress mode before it builds the keeper.
inline constexpr base::Duration kDefaultValidityPeriod = 730 * 24 * base::Hour;
base::Duration ValidityPeriod();
void SetValidityPeriod(base::Duration validity);
// The container's password encrypts and decodes it: stored containers stay
// readable only while it keeps its value.
std::string ContainerPassword();
void SetContainerPassword(std::string password);

// A certificate is renewed once less than this share of the validity
// period remains, and the timer checks again after this share of what
// remains.
inline constexpr double kRenewalFactor = 0.75;

// The keeper's record in the state file. It holds the authority's private
// key behind a password that is no secret (a setting with a published
// default): whoever reads the state file can sign a certificate for any
// user, so the file must be readable by the daemon's user alone.
struct propertyList {
  int64_t Format = 0;  // written as 1, ignored when read
  std::vector<uint8_t> P12;
};
QK_RECORD(propertyList, QK_FIELD(Format, "plist:\"format\""), QK_FIELD(P12, "plist:\"p12\""))

class Certificates : public HasCertificate, public persistence::PropertyListStore {
 public:
  // Ends the refresh task and every sleeping task, and joins them.
  ~Certificates() override;
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;

  // The current certificate; creates or renews it when it is missing,
  // undecodable, due, no CA, or lacks server or client authentication.
  base::Result<TLSCertificateRef> SelfSignedCertificate(const base::Context& ctx) override;

  // {"format": 1, "p12": the container} (empty data without one). Never fails.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Takes the stored container and renews the certificate at once (same key
  // when it decodes). Only an undecodable value fails; a failed renewal is
  // logged ("certificate refresh failed").
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  // The identity broadcasts of this keeper carry.
  broadcast::Broadcaster Broadcaster() const { return dynamic_cast<const void*>(this); }

 private:
  friend std::unique_ptr<Certificates> New(const base::Context& ctx, broadcast::BroadcastController& bc,
                                           base::Logger logger);
  Certificates(const base::Context& ctx, broadcast::BroadcastController& bc, base::Logger logger);

  // The check: under mutex_, decodes the container, decides, creates.
  base::Result<TLSCertificateRef> selfSignedCertificate(const base::Context& ctx, bool force);
  // Starts a task that wakes the refresh task after kRenewalFactor of the
  // certificate's remaining validity.
  base::Error enqueueRefresh(const base::Context& ctx, const TLSCertificateRef& cert);
  void refresh();

  broadcast::BroadcastController* broadcast_;
  base::Logger logger_;
  base::Chan<base::Duration> check_{0};
  std::mutex mutex_;
  std::vector<uint8_t> p12_;
  // The container as last decoded, with the bytes and password it came
  // from: a decode derives its keys anew (some milliseconds), and every
  // listener, the notary and each request with a client certificate asks
  // for the current certificate.
  struct decodedContainer {
    std::vector<uint8_t> from;
    std::string password;
    TLSCertificateRef tls;
  };
  std::optional<decodedContainer> decoded_;

  // The tasks live on a child of the context given to New, which the
  // destructor ends.
  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Tasks sleepers_;
  std::jthread refresher_;
};

// A keeper without a certificate; logs "certificate durations" and starts
// its refresh task, which lives until ctx ends (or the keeper goes).
std::unique_ptr<Certificates> New(const base::Context& ctx, broadcast::BroadcastController& bc, base::Logger logger);

// The parsed leaf of cert: empty for none; the leaf it carries; else its
// first DER certificate parsed (that error); an empty chain is "unexpected
// certificate chain".
base::Result<base::x509::Certificate> Certificate(const TLSCertificateRef& cert);

// The server certificate for signer's public key, self-signed with it: a
// random 128-bit serial, CN "*", valid from environment::Now for validity,
// digital signature, key encipherment and certificate signing, server then
// client authentication, a CA that signs only leaves (path length 0), and
// the addresses ::1 and 127.0.0.1.
base::Result<base::x509::Certificate> CreateSelfSignedCertificate(const base::Context& ctx, base::Duration validity,
                                                                  const base::x509::PrivateKey& signer);

// A serial number drawn uniformly below 2^128 from the cryptographic random
// source (what every certificate the daemon issues carries).
base::Result<base::x509::Bytes> RandomSerialNumber();

}  // namespace certificate
