// The notary client of a desktop program: its RSA key pair in the key
// store, a certificate request for it, and notarisations: the request sent
// to the daemon's notary, the reply turned into a KIVOQKLNotarySignature.
//
//   local::BundleIdentifier.Set("kivo.tarnwick.standard");   // at start
//   auto notary = local::KIVOQKLNotary::sharedNotary();
//   notary->notariseWithCompletionHandler([](auto signature, base::Error err) { ... });
//
// The keys are tagged with the program's bundle identifier and replaced by
// every notary made, so a program uses only the shared notary. Each
// exchange runs on a thread of its own (its handler too), one connection
// to the notary's unix socket per call, exactly one reply.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "base/setting.h"
#include "base/url/url.h"
#include "base/x509/x509.h"
#include "local/error.h"
#include "local/notary_signature.h"

namespace local {

// The running program's bundle identifier: the tag of its keys
// ("kivo.tarnwick.standard" for the application, "kivo.tarnwick.notifications"
// for the agent), set by each program at start.
inline base::Setting<std::string> BundleIdentifier{std::string()};
// The notary socket used when a notary has no path.
inline base::Setting<std::string> DefaultNotaryPath{std::string("/var/tmp/kivo.tarnwick/notary")};

// Keys of the notary's request and reply.
inline constexpr std::string_view NotaryRequestKeyCertificateSigningRequest = "csr";
inline constexpr std::string_view NotaryResponseKeyAnchor = "anchor";
inline constexpr std::string_view NotaryResponseKeyCertificate = "certificate";
inline constexpr std::string_view NotaryResponseKeyURL = "url";

class KIVOQKLNotary {
 public:
  using CompletionHandler =
      std::function<void(std::shared_ptr<const KIVOQKLNotarySignature> signature, base::Error error)>;
  using ReplyHandler = std::function<void(std::optional<Dictionary> reply, base::Error error)>;

  // +sharedNotary:  made once, with the path of the environment's
  // "kivo_tarnwick_notary" when it is set and not empty.
  static std::shared_ptr<KIVOQKLNotary> sharedNotary();
  // +notaryWithPath:
  static std::shared_ptr<KIVOQKLNotary> notaryWithPath(std::optional<std::string> path);

  // init, initWithPath:  replaces the program's keys and builds the
  // request; a notary is always made, perhaps without keys or request.
  explicit KIVOQKLNotary(std::optional<std::string> path = std::nullopt);
  // dealloc:  deletes the program's keys.
  virtual ~KIVOQKLNotary();
  KIVOQKLNotary(const KIVOQKLNotary&) = delete;
  KIVOQKLNotary& operator=(const KIVOQKLNotary&) = delete;

  const std::optional<std::string>& path() const { return path_; }
  const base::x509::PublicKey& publicKey() const { return publicKey_; }
  const base::x509::PrivateKey& privateKey() const { return privateKey_; }
  const std::optional<std::string>& pemCertificateSigningRequest() const { return pem_; }

  // notariseWithCompletionHandler:  one request; the handler is called
  // once, on the exchange's thread, with a signature or an error (perhaps
  // before this returns). Virtual for the tests' notaries that choose when
  // their exchange ends.
  virtual void notariseWithCompletionHandler(CompletionHandler handler) const;

  // sendNotary:request:reply:  one exchange with the notary at path (none:
  // DefaultNotaryPath), on a thread of its own. Errors: a missing socket
  // file is Cocoa 260 with NSFilePathErrorKey = the path; any other failure
  // is POSIX with its errno (EPERM for a notary run by another user,
  // ETIMEDOUT past the deadline, EIO for a reply that is no dictionary).
  static void sendNotary(std::optional<std::string> path, Dictionary request, ReplyHandler reply);

  // baseURL:  the first "https" URL with a host; none otherwise.
  static std::optional<base::url::URL> baseURL(const base::reflect::Any& urls);
  // decode:certificate:  the first certificate of a PEM text, placed only
  // on success. No text is nothing and no error; a text without PEM fails
  // with POSIX -25257, a certificate that does not parse with -26275.
  static base::Error decode(const std::optional<std::string>& pem,
                            std::optional<base::x509::Certificate>& certificate);

  // The key store (in a file of its own).
  // +keyQuery:  class key, type RSA, class private, the program's tag.
  static Dictionary keyQuery();
  // +createKeysPublic:private:  a 2048-bit pair, stored permanently.
  static base::Error createKeysPublic(base::x509::PublicKey& publicKey, base::x509::PrivateKey& privateKey);
  // +deleteKeys:  every key with the program's tag; none is no error.
  static base::Error deleteKeys();

 private:
  std::optional<std::string> path_;
  base::x509::PublicKey publicKey_;
  base::x509::PrivateKey privateKey_;
  std::optional<std::string> pem_;
};

}  // namespace local
