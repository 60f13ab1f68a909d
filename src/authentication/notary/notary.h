// The notary: a unix-domain socket on which local clients trade a PKCS #10
// certificate request for a short-lived client certificate naming them (the
// kernel's peer credentials, never the request, say who they are), the
// server certificate to trust and the daemon's URLs.
//
// One JSON request {"csr": PEM} per connection, one JSON reply {"anchor",
// "certificate", "url", "status"} and a line feed, then the connection is
// closed. The service hub keeps the URLs and the signing certificate current.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "authentication/localpeer/localpeer.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/tasks.h"
#include "base/time.h"
#include "base/x509/x509.h"
#include "certificate/certificate.h"

namespace authentication::notary {

struct SignatureRequest {
  std::string CSR;  // PEM "CERTIFICATE REQUEST"; empty: anchor and URLs only
};
QK_RECORD(SignatureRequest, QK_FIELD(CSR, "json:\"csr\""))

struct SignatureReply {
  std::string Anchor;       // PEM of the signing certificate
  std::string Certificate;  // PEM of the signed client certificate
  std::vector<std::string> URL;
  int32_t Status = 0;  // 200, 400 or 500
};
QK_RECORD(SignatureReply, QK_FIELD(Anchor, "json:\"anchor,omitempty\""),
          QK_FIELD(Certificate, "json:\"certificate,omitempty\""), QK_FIELD(URL, "json:\"url,omitempty\""),
          QK_FIELD(Status, "json:\"status\""))

// Settings, process-wide and read at every use. The service hub shortens the
// lifetime in its stress mode; tests shorten the deadline.
inline constexpr base::Duration kDefaultClientCertificateLifetime = 24 * base::Hour;
inline constexpr base::Duration kDefaultConnectionDeadline = 10 * base::Second;
base::Duration ClientCertificateLifetime();
void SetClientCertificateLifetime(base::Duration lifetime);
// From the start of a connection's task to the end of its reply.
base::Duration ConnectionDeadline();
void SetConnectionDeadline(base::Duration deadline);

// Any local user may connect, so what one connection may cost is bounded:
// a request longer than this gets no reply, and no user has more than this
// many connections served at once (the user is the peer's uid, read at
// accept): a connection over its user's share is closed at once and logged
// at debug level, and the other users are served as before.
inline constexpr size_t kMaxRequestSize = size_t{64} << 10;
inline constexpr size_t kMaxConnectionsPerUser = 64;

class Notary {
 public:
  // Shuts down and waits for the connections in progress.
  ~Notary();
  Notary(const Notary&) = delete;
  Notary& operator=(const Notary&) = delete;

  // None clears the signing certificate; otherwise its leaf and key sign
  // from now on and its PEM is the anchor. A certificate whose leaf cannot
  // be had is that error, and nothing changes.
  base::Error SetCertificate(const certificate::TLSCertificateRef& cert);
  // The URLs handed out and written into certificates, in order. Not
  // checked here: one that does not parse fails every signing (500).
  void SetURL(std::vector<std::string> urls);
  const std::string& Addr() const { return addr_; }
  // Closes the listener; the accept task removes the socket file and ends
  // before this returns. A second call is an error.
  base::Error Shutdown();

  // The reply to a request from a peer (none when its credentials could
  // not be read). Never fails: failures are the status.
  SignatureReply Notarise(const base::Context& ctx, const SignatureRequest& request,
                          const localpeer::CredentialsRef& credentials);

 private:
  friend base::Result<std::unique_ptr<Notary>> New(const base::Context& ctx, std::string path, base::Logger logger);
  Notary(const base::Context& ctx, std::string path, base::Logger logger, int listener, int wake);

  void accept();
  void serve(int fd, int64_t user);
  base::Error handleConnection(const base::Context& ctx, int fd, int64_t deadlineNs);

  base::Context ctx_;
  base::Logger logger_;
  int listener_;
  int wake_;  // an eventfd that tells the accept task to stop
  std::string addr_;

  std::shared_mutex rw_;
  std::shared_ptr<const std::vector<std::string>> urls_;
  base::x509::Certificate cert_;
  base::x509::PrivateKey key_;
  std::string anchor_;

  std::mutex stateMu_;  // guards closed_ and inFlight_
  bool closed_ = false;
  std::map<int64_t, size_t> inFlight_;  // connections served per peer uid (-1: unknown)
  base::Tasks connections_;
  std::jthread acceptor_;
};

// Prepares path (socketpath::Setup), listens there, opens the socket file
// to every local user (mode 0766) and starts the accept task.
base::Result<std::unique_ptr<Notary>> New(const base::Context& ctx, std::string path, base::Logger logger);

// The request in a "csr" text: none for an empty text; "malformed pem",
// "expect certificate signature request", or the parser's error.
base::Result<base::x509::CertificateRequest> decodeCSR(std::string_view text);

// A client certificate for the request's key, issued by cert and signed by
// key: CN the peer's uid and one O per group id (an empty subject without
// credentials), client authentication only, one URI per URL. As PEM.
base::Result<std::string> sign(const base::Context& ctx, const base::x509::Certificate& cert,
                               const base::x509::PrivateKey& key, const base::x509::CertificateRequest& request,
                               const std::vector<std::string>& urls, const localpeer::CredentialsRef& credentials);

}  // namespace authentication::notary
