// The client-certificate key store: which user a TLS client certificate
// stands for.
//
// A certificate stands for a user by association (its public key was stored
// with the user's id after the user authenticated otherwise, and any
// certificate with that key stands for them) or by chain (it verifies, for
// client authentication, against the daemon's server certificate alone, and
// its common name is the user's id, as the notary issues them).
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/x509/x509.h"
#include "broadcast/broadcast.h"
#include "certificate/certificate.h"
#include "persistence/persistence.h"

namespace authentication {

// Lower-case hex SHA-256 of the certificate's DER SubjectPublicKeyInfo:
// certificates with one key share one digest.
base::Result<std::string> digestFromKey(const base::x509::Certificate& cert);

// More entries than this, and the next association first empties the store.
inline constexpr size_t kMaxCertificateAssociations = 64;

class Certificate : public persistence::PropertyListStore {
 public:
  Certificate(broadcast::BroadcastController& bc, base::Logger logger, certificate::HasCertificate& cert,
              std::map<std::string, std::string> uidForKeyStore = {});

  struct Match {
    std::string UserID;                // empty: no user
    base::x509::Certificate Matched;  // the certificate that stands for them
  };
  // The user the peer certificates (in the client's order) stand for:
  // associations first, for the whole list, then chains. Never fails; the
  // server certificate is fetched first, and without it no user is known.
  Match UserIDForKey(const base::Context& ctx, const std::vector<base::x509::Certificate>& certificates);

  // These post "authentication.certificate.didchange" when they change the
  // store, at once and still holding the store's lock: an observer must not
  // call back into the store.
  void AddKey(const base::x509::Certificate& cert, const std::string& uid);
  void RemoveKey(const base::x509::Certificate& cert);
  void RemoveAll();

  // The store as a dictionary: key digest -> user id.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Replaces the store by a dictionary of texts; a user name is turned into
  // its uid. Fails with "unexpected type: %T" or "unexpected value type: %T",
  // the store unchanged. Posts nothing.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  broadcast::Broadcaster Broadcaster() const { return dynamic_cast<const void*>(this); }

 private:
  void postChange();

  broadcast::BroadcastController* bc_;
  base::Logger logger_;
  certificate::HasCertificate* cert_;
  std::shared_mutex rw_;
  std::map<std::string, std::string> uidForKeyStore_;
};

}  // namespace authentication
