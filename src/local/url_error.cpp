#include "local/url_error.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "base/context.h"
#include "local/error.h"
#include "network/http/client.h"

namespace local {

namespace {

// The alerts a server sends when it will not take our certificate.
bool refusesCertificate(int alert) {
  switch (alert) {
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_CERTIFICATE_REQUIRED: return true;
    default: return false;
  }
}

int64_t untrusted(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return -1201;
    case X509_V_ERR_CERT_NOT_YET_VALID: return -1204;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return -1203;
    default: return -1202;
  }
}

// Whether the handshake came as far as checking the server's certificate
// and found fault with it. The transport sets the result to "unspecified"
// as each handshake begins and to the check's own once it has run, so a
// handshake that ended before (a server that closed the connection in it:
// a daemon's stop, a connection at its caps) still says "unspecified": that
// is a failed secure connection, not an untrusted certificate.
bool checked(long verifyResult) { return verifyResult != X509_V_OK && verifyResult != X509_V_ERR_UNSPECIFIED; }

}  // namespace

int64_t URLErrorCode(const base::Error& err) {
  if (base::Is(err, base::Canceled)) return -999;
  if (base::Is(err, base::DeadlineExceeded)) return -1001;
  const auto* t = base::As<network::http::TransferError>(err);
  if (t == nullptr) return -1;
  if (refusesCertificate(t->tls_alert)) return t->tls_alert == SSL_AD_CERTIFICATE_REQUIRED ? -1206 : -1205;
  switch (t->curl_code) {
    case CURLE_OPERATION_TIMEDOUT: return -1001;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return -1002;
    case CURLE_COULDNT_RESOLVE_HOST: return -1003;
    case CURLE_COULDNT_CONNECT: return -1004;
    case CURLE_PEER_FAILED_VERIFICATION: return untrusted(t->verify_result);
    // No authority to trust (a session without an anchor): every server's
    // issuer is unknown.
    case CURLE_SSL_CACERT_BADFILE: return -1203;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return checked(t->verify_result) ? untrusted(t->verify_result) : -1200;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return t->request_sent ? -1005 : -1200;
    default: return -1;
  }
}

std::optional<std::string> TrustResultDetails(const base::Error& err) {
  int64_t code = URLErrorCode(err);
  if (code > -1201 || code < -1204) return std::nullopt;
  const auto* t = base::As<network::http::TransferError>(err);
  if (t->curl_code == CURLE_SSL_CACERT_BADFILE) return std::string("no anchor certificate");
  return std::string(X509_verify_cert_error_string(t->verify_result));
}

base::Error URLError(const base::Error& err) {
  if (!err) return {};
  // Already one of this domain (the session's own, such as too many
  // redirections): as it is.
  if (const Error* e = AsError(err); e != nullptr && e->domain() == NSURLErrorDomain) return err;
  const auto* t = base::As<network::http::TransferError>(err);
  std::string description = t ? t->text : err.Message();
  return MakeError(NSURLErrorDomain, URLErrorCode(err), {}, Error::Described(std::move(description)));
}

}  // namespace local
