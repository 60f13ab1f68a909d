/*
 * Obtains a client identity from a notary daemon over a unix socket. Making a notary replaces the
 * program's keys and prepares a signing request; each notarisation then sends that request through
 * sendNotary, and baseURL and decode pick the reply apart. The key store links the two halves: the
 * constructor puts the private key there, and the reply handler looks it up again by the public
 * key of the returned certificate. BundleIdentifier must therefore be set before the first notary
 * is made.
 */
#include "local/notary.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/context.h"
#include "base/log.h"
#include "base/os.h"
#include "base/tasks.h"
#include "local/certificate_request.h"
#include "local/encoding.h"
#include "local/keychain.h"
#include "network/notaryexchange/notaryexchange.h"

namespace local {

namespace {

// The threads of the exchanges in flight, joined when the process ends:
// each ends within the notary deadline.
base::Tasks& exchanges() {
  static base::Tasks tasks;
  return tasks;
}

// An unset variable and an empty one give the same answer, so setting
// "kivo_tarnwick_notary_minimum" to "" does not turn it on. The value is copied, so a later setenv
// cannot change it.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The framework's form of a failed exchange.
base::Error exchangeError(const base::Error& err, const std::string& path) {
  // Every branch keeps the message of the cause. An errno other than ENOENT passes through as the
  // code, and an error that matches no branch becomes EIO.
  Error::Texts texts = Error::Described(err.Message());
  if (base::Is(err, network::notaryexchange::ErrUntrustedNotary)) return MakeError(NSPOSIXErrorDomain, EPERM, {}, texts);
  if (base::Is(err, base::DeadlineExceeded)) return MakeError(NSPOSIXErrorDomain, ETIMEDOUT, {}, texts);
  if (const auto* e = base::As<base::Errno>(err)) {
    if (e->code == ENOENT) return MakeError(NSCocoaErrorDomain, 260, {{std::string(NSFilePathErrorKey), path}}, texts);
    return MakeError(NSPOSIXErrorDomain, e->code, {}, texts);
  }
  return MakeError(NSPOSIXErrorDomain, EIO, {}, texts);
}

}  // namespace

std::shared_ptr<KIVOQKLNotary> KIVOQKLNotary::sharedNotary() {
  static std::once_flag once;
  static std::shared_ptr<KIVOQKLNotary> shared;
  // Concurrent first callers wait here until the one notary exists. The environment is read only
  // this once, so later changes to it have no effect.
  std::call_once(once, [] {
    std::optional<std::string> path = environment("kivo_tarnwick_notary");
    if (path) base::LogPrintf("notary: %s", *path);
    shared = notaryWithPath(path);
  });
  return shared;
}

std::shared_ptr<KIVOQKLNotary> KIVOQKLNotary::notaryWithPath(std::optional<std::string> path) {
  return std::make_shared<KIVOQKLNotary>(std::move(path));
}

KIVOQKLNotary::KIVOQKLNotary(std::optional<std::string> path) : path_(std::move(path)) {
  // Deletion has to come before creation: it matches by tag alone and would take the new pair as
  // well. A failure is only logged, and creation still goes ahead.
  if (base::Error err = deleteKeys()) base::LogPrintf("existing key deletion error: %v", err);
  base::x509::PublicKey publicKey;
  base::x509::PrivateKey privateKey;
  if (base::Error err = createKeysPublic(publicKey, privateKey)) {
    base::LogPrintf("key creation error: %v", err);
    return;
  }
  if (privateKey.Empty()) {
    base::LogPrint("failed to create keys");
    return;
  }
  publicKey_ = publicKey;
  privateKey_ = privateKey;
  // When this fails, pem_ stays unset but the keys are kept; notarisations then go out without a
  // "csr" entry.
  auto pem = KIVOQKLCertificateRequest::createForPublicKey(publicKey_, privateKey_);
  if (pem)
    pem_ = std::move(*pem);
  else
    base::LogPrintf("certificate signing request error: %v", pem.error());
}

KIVOQKLNotary::~KIVOQKLNotary() {
  if (base::Error err = deleteKeys()) base::LogPrintf("key deletion error: %v", err);
}

void KIVOQKLNotary::notariseWithCompletionHandler(CompletionHandler handler) const {
  Dictionary request;
  // This is read at every call, so one notary can send both kinds of request. With it set, the
  // dictionary stays empty even when pem_ exists.
  if (environment("kivo_tarnwick_notary_minimum")) {
    base::LogPrint("notary minimum");
  } else if (pem_) {
    request[std::string(NotaryRequestKeyCertificateSigningRequest)] = *pem_;
  }
  // The callback holds the handler and not this, so the notary may be destroyed during an
  // exchange. Its destructor deletes the keys, though, and the lookup below then finds no
  // identity.
  sendNotary(path_, std::move(request), [handler = std::move(handler)](std::optional<Dictionary> reply, base::Error err) {
    if (err) return handler(nullptr, err);
    // Relies on sendNotary passing a dictionary whenever the error is empty.
    const Dictionary& r = *reply;

    auto urls = r.find(std::string(NotaryResponseKeyURL));
    std::optional<base::url::URL> url = baseURL(urls == r.end() ? base::reflect::Any() : urls->second);
    if (!url) {
      // The user info shows what the daemon sent under "url", or the text "null" when the entry is
      // missing or has no value.
      base::reflect::Any shown = std::string("null");
      if (urls != r.end() && urls->second.HasValue()) shown = urls->second;
      return handler(nullptr, MakeError(NSPOSIXErrorDomain, -1002, {{"urls", shown}}));
    }

    std::optional<base::x509::Certificate> anchor;
    // An anchor that cannot be decoded ends the notarisation, whereas a bad client certificate
    // below is only logged.
    if (base::Error e = decode(KIVOQKLEncoding::stringFromDictionary(r, NotaryResponseKeyAnchor, std::nullopt), anchor))
      return handler(nullptr, e);

    std::optional<base::x509::Certificate> client;
    if (base::Error e =
            decode(KIVOQKLEncoding::stringFromDictionary(r, NotaryResponseKeyCertificate, std::nullopt), client))
      base::LogPrintf("client certificate error: %v", e);

    std::optional<Identity> identity;
    if (client) {
      // The certificate becomes an identity only if the key store holds its private key. Otherwise
      // the signature still carries the client certificate, without an identity.
      if (auto key = keychain::PrivateKeyFor(client->GetPublicKey()))
        identity = Identity{*client, *key};
      else
        base::LogPrintf("client identity error: %v", MakeError(NSPOSIXErrorDomain, keychain::errSecItemNotFound));
    }

    auto signature = std::make_shared<const KIVOQKLNotarySignature>(std::move(*url), std::move(anchor),
                                                                    std::move(identity), std::move(client));
    // Logged before the handler runs, since the pointer is moved away on the next line.
    base::LogPrint(signature->description());
    handler(std::move(signature), {});
  });
}

void KIVOQKLNotary::sendNotary(std::optional<std::string> path, Dictionary request, ReplyHandler reply) {
  // The default path is resolved on the caller's thread, so a later change to DefaultNotaryPath
  // does not touch an exchange already begun.
  std::string socket = path.value_or(DefaultNotaryPath.Get());
  exchanges().Go([socket = std::move(socket), request = std::move(request), reply = std::move(reply)] {
    base::reflect::Any answer;
    base::Error err = network::notaryexchange::Exchange(base::Background(), socket, base::reflect::Ref::Of(request),
                                                      base::reflect::Ref::Of(answer));
    if (err) return reply(std::nullopt, exchangeError(err, socket));
    // Points into answer, which outlives the reply call; the dictionary itself is copied into the
    // argument.
    const Dictionary* dictionary = answer.As<Dictionary>();
    if (dictionary == nullptr) {
      return reply(std::nullopt, MakeError(NSPOSIXErrorDomain, EIO, {},
                                           Error::Described("notary reply is no dictionary: " + Describe(answer))));
    }
    reply(*dictionary, {});
  });
}

std::optional<base::url::URL> KIVOQKLNotary::baseURL(const base::reflect::Any& urls) {
  const Array* list = urls.As<Array>();
  if (list == nullptr) return std::nullopt;
  for (const base::reflect::Any& item : *list) {
    const std::string* text = item.As<std::string>();
    // Entries that are not text are passed over and do not fail the list.
    if (text == nullptr) continue;
    auto url = base::url::Parse(*text);
    if (url && url->scheme == "https" && !url->Hostname().empty()) return *url;
  }
  return std::nullopt;
}

base::Error KIVOQKLNotary::decode(const std::optional<std::string>& pem,
                                  std::optional<base::x509::Certificate>& certificate) {
  if (!pem || pem->empty()) return {};
  auto block = base::x509::DecodePEM(*pem);
  if (!block) return MakeError(NSPOSIXErrorDomain, -25257);  // unknown format
  // Only the first block is looked at. One of another type leaves certificate as it was and
  // reports no error.
  if (block->Type != "CERTIFICATE") return {};
  auto parsed = base::x509::ParseCertificate(block->Data);
  if (!parsed) return MakeError(NSPOSIXErrorDomain, -26275, {}, Error::Described(parsed.error().Message()));
  certificate = std::move(*parsed);
  return {};
}

}  // namespace local
