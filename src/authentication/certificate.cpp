#include "authentication/certificate.h"

#include <openssl/evp.h>

#include <mutex>
#include <utility>

#include "authentication/session.h"
#include "base/format.h"
#include "base/hex.h"
#include "environment/environment.h"
#include "platform/platform.h"

namespace authentication {

namespace {

const char kDidChange[] = "authentication.certificate.didchange";

// An optional sign, then at least one digit.
bool isDecimal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

base::Result<std::string> digestFromKey(const base::x509::Certificate& cert) {
  auto spki = QK_TRY(cert.RawSubjectPublicKeyInfo());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(spki.data(), spki.size(), md, &len, EVP_sha256(), nullptr) != 1)
    return std::unexpected(base::New("sha256 failed"));
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

Certificate::Certificate(broadcast::BroadcastController& bc, base::Logger logger, certificate::HasCertificate& cert,
                         std::map<std::string, std::string> uidForKeyStore)
    : bc_(&bc), logger_(std::move(logger)), cert_(&cert), uidForKeyStore_(std::move(uidForKeyStore)) {}

Certificate::Match Certificate::UserIDForKey(const base::Context& ctx,
                                             const std::vector<base::x509::Certificate>& certificates) {
  auto server = cert_->SelfSignedCertificate(ctx);
  if (!server) {
    if (ClientLine(ctx, logger_, "certificate unavailable"))
      logger_.Error(ctx, "certificate unavailable", "error", server.error());
    return {};
  }

  // Associations first, for the whole list: they need no cryptography.
  {
    std::shared_lock lock(rw_);
    for (const base::x509::Certificate& c : certificates) {
      auto digest = digestFromKey(c);
      if (!digest) continue;
      auto it = uidForKeyStore_.find(*digest);
      if (it == uidForKeyStore_.end() || it->second.empty()) continue;
      std::string uid = it->second;
      lock.unlock();
      // Asked for each request of a client that has not signed in.
      if (SignInLine(ctx, logger_, "certificate associated with user"))
        logger_.Info(ctx, "certificate associated with user", "userid", uid);
      return {uid, c};
    }
  }

  // The only root: the server certificate (none for a chain without one).
  base::x509::VerifyOptions options;
  const certificate::TLSCertificateRef& tls = *server;
  if (tls && (!tls->Leaf.Empty() || !tls->Certificate.empty())) {
    if (auto root = certificate::Certificate(tls); !root) {
      if (ClientLine(ctx, logger_, "certificate parse failed"))
        logger_.Error(ctx, "certificate parse failed", "error", root.error());
    } else {
      options.Roots.push_back(std::move(*root));
    }
  }
  options.CurrentTime = environment::Now(ctx).UTC();
  options.KeyUsages = {base::x509::ExtKeyUsage::kClientAuth};
  for (const base::x509::Certificate& c : certificates) {
    // The root itself verifies, and clients whose trust store holds it send
    // it after their own certificate; it is public and names nobody.
    if (!options.Roots.empty() && c.Raw() == options.Roots.front().Raw()) continue;
    if (base::Error err = base::x509::Verify(c, options)) {
      logger_.Debug(ctx, "certificate verify failed", "error", err, "not-before", c.NotBefore(), "not-after",
                    c.NotAfter(), "now", options.CurrentTime);
      continue;
    }
    std::string uid = c.Subject().CommonName;
    if (uid.empty()) {
      logger_.Debug(ctx, "verified certificate user is empty");
      continue;
    }
    if (SignInLine(ctx, logger_, "verified client certificate"))
      logger_.Info(ctx, "verified client certificate", "uid", uid);
    return {uid, c};
  }
  return {};
}

void Certificate::postChange() { bc_->Post(base::Background(), Broadcaster(), kDidChange); }

void Certificate::AddKey(const base::x509::Certificate& cert, const std::string& uid) {
  if (uid.empty()) {
    logger_.Error("invalid blank user id for key");
    return;
  }
  auto digest = digestFromKey(cert);
  if (!digest) {
    logger_.Error("key digest failed", "error", digest.error());
    return;
  }
  std::unique_lock lock(rw_);
  if (auto it = uidForKeyStore_.find(*digest); it != uidForKeyStore_.end() && it->second == uid) return;
  // A bound on what repeated authentications can make the state file hold.
  if (uidForKeyStore_.size() > kMaxCertificateAssociations) uidForKeyStore_.clear();
  uidForKeyStore_[*digest] = uid;
  postChange();
}

void Certificate::RemoveKey(const base::x509::Certificate& cert) {
  auto digest = digestFromKey(cert);
  if (!digest) return;
  std::unique_lock lock(rw_);
  if (uidForKeyStore_.erase(*digest) == 0) return;
  postChange();
}

void Certificate::RemoveAll() {
  std::unique_lock lock(rw_);
  if (uidForKeyStore_.empty()) return;
  uidForKeyStore_.clear();
  postChange();
}

base::Result<base::reflect::Any> Certificate::CreatePropertyList(const base::Context&) {
  std::shared_lock lock(rw_);
  return base::reflect::Any(uidForKeyStore_);
}

base::Error Certificate::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  if (!value.HasValue()) return {};
  std::unique_lock lock(rw_);
  base::reflect::Ref dict = value.GetRef();
  const base::reflect::Type* type = value.GetType();
  if (type->kind != base::reflect::Kind::kMap || type->key->kind != base::reflect::Kind::kString)
    return base::Errorf("unexpected type: %s", type->name);

  std::map<std::string, std::string> store;
  for (const std::string& digest : dict.Keys()) {
    base::reflect::Ref v = dict.MapGet(digest);
    if (v.GetKind() == base::reflect::Kind::kAny) v = v.Elem();
    if (v.GetKind() != base::reflect::Kind::kString)
      return base::Errorf("unexpected value type: %s", v.IsValid() ? v.GetType()->name : "<nil>");
    std::string uid(v.Str());
    if (!isDecimal(uid)) {
      // Older state files named the user; the store keeps ids.
      auto account = platform::LookupUser(uid);
      if (account) {
        logger_.Info(ctx, "upgraded certificate username to uid", "username", uid, "uid", account->Uid);
        uid = account->Uid;
      } else if (base::As<platform::UnknownUserError>(account.error())) {
        logger_.Warn(ctx, "unknown certificate username", "username", uid);
      } else {
        logger_.Error(ctx, "certificate username error", "username", uid, "error", account.error());
      }
    }
    store[digest] = std::move(uid);
  }
  uidForKeyStore_ = std::move(store);
  return {};
}

}  // namespace authentication
