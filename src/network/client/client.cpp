#include "network/client/client.h"

#include <algorithm>

#include "base/format.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "base/json/stream.h"
#include "base/log.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "internal/utilities.h"

namespace network::client {

namespace notary = authentication::notary;
namespace x509 = base::x509;

namespace {

const base::Error ErrNotarisationRequired = base::New("notarisation required");

bool loopbackHost(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

// The URL's path joined with elems as path segments, the last one's
// trailing slash kept; elems are taken as escaped already.
base::Result<base::url::URL> joinPath(const base::url::URL& u, std::vector<std::string> elems) {
  std::string first = u.EscapedPath();
  bool relative = !first.starts_with("/");
  bool trailing = !elems.empty() && elems.back().ends_with("/");
  elems.insert(elems.begin(), relative ? "/" + first : first);
  std::string p = base::url::JoinPath(elems);
  // A relative path stays relative, and cannot climb out of itself.
  if (relative) p = p.substr(1);
  if (trailing && !p.ends_with("/")) p += "/";
  base::url::URL out = u;
  QK_RETURN_IF_ERROR(out.SetPath(p));
  return out;
}

// The PEM texts a client presents: the chain's blocks, the key in PKCS #8.
base::Result<std::pair<std::string, std::string>> pemOf(const network::http::TLSCertificate& cert) {
  std::string chain;
  for (const x509::Certificate& c : cert.chain) chain += x509::EncodePEM("CERTIFICATE", c.Raw());
  auto p8 = QK_TRY(x509::MarshalPKCS8PrivateKey(cert.key));
  return std::pair{std::move(chain), x509::EncodePEM("PRIVATE KEY", p8)};
}

}  // namespace

base::Result<std::unique_ptr<Client>> New(std::string notaryPath) {
  std::unique_ptr<Client> c(new Client());
  c->notaryPath_ = std::move(notaryPath);
  c->priv_ = QK_TRY(x509::GenerateRSAKey(2048));
  auto der = QK_TRY(x509::CreateCertificateRequest(x509::Name{}, c->priv_));
  c->notaryRequest_.CSR = x509::EncodePEM("CERTIFICATE REQUEST", der);
  c->jar_ = std::make_shared<network::http::CookieJar>();
  return c;
}

void Client::Reset() {
  notaryReply_.reset();
  notaryURL_.reset();
  notaryAnchor_.reset();
  notaryClient_.reset();
  jar_ = std::make_shared<network::http::CookieJar>();
}

base::Error Client::Notarise(const base::Context& ctx) {
  Reset();
  notary::SignatureReply reply;
  QK_RETURN_IF_ERROR(notaryexchange::Exchange(ctx, notaryPath_, base::reflect::Ref::Of(notaryRequest_),
                                              base::reflect::Ref::Of(reply)));
  notaryReply_ = std::move(reply);
  return accept();
}

base::Error Client::accept() {
  const notary::SignatureReply& reply = *notaryReply_;
  if (reply.Status < 200 || reply.Status > 299) return base::Errorf("notary error: %d", reply.Status);

  for (const std::string& text : reply.URL) {
    auto u = QK_TRY(base::url::Parse(text));
    if (u.scheme == "https" && loopbackHost(u.Hostname())) {
      notaryURL_ = std::move(u);
      break;
    }
  }
  if (!notaryURL_) return base::Errorf("missing supported URL: %q", reply.URL);

  std::string_view rest;
  auto block = x509::DecodePEM(reply.Anchor, &rest);
  if (!block || block->Type != "CERTIFICATE") return base::Errorf("missing or invalid anchor: %q", reply.Anchor);
  if (!rest.empty()) return base::Errorf("invalid anchor trailer: %q", rest);
  notaryAnchor_ = QK_TRY(x509::ParseCertificate(block->Data));

  notaryClient_ = QK_TRY(HTTPClient());
  return {};
}

base::Result<network::http::Client> Client::HTTPClient() const {
  if (!notaryReply_) return std::unexpected(ErrNotarisationRequired);
  if (notaryReply_->Certificate.empty()) return ClientWithCertificate(nullptr);
  auto p8 = QK_TRY(x509::MarshalPKCS8PrivateKey(priv_));
  auto cert = QK_TRY(X509KeyPair(notaryReply_->Certificate, x509::EncodePEM("PRIVATE KEY", p8)));
  return ClientWithCertificate(std::make_shared<const network::http::TLSCertificate>(std::move(cert)));
}

base::Result<network::http::Client> Client::ClientWithCertificate(
    std::shared_ptr<const network::http::TLSCertificate> cert) const {
  if (!notaryAnchor_) return std::unexpected(ErrNotarisationRequired);
  network::http::TLSClientOptions tls;
  tls.ca_pem = x509::EncodePEM("CERTIFICATE", notaryAnchor_->Raw());
  if (cert) std::tie(tls.cert_pem, tls.key_pem) = QK_TRY(pemOf(*cert));
  tls.http2 = false;
  tls.alpn = false;
  tls.direct = true;
  tls.jar = jar_;
  return network::http::Client(std::move(tls));
}

base::Result<base::http::Request> Client::NewRequestWithContext(const base::Context& ctx, std::string_view name,
                                                                const std::optional<Parameters>& parameters) const {
  if (!notaryURL_) return std::unexpected(ErrNotarisationRequired);
  std::string segments(name);
  std::replace(segments.begin(), segments.end(), '.', '/');
  base::url::URL u = QK_TRY(joinPath(*notaryURL_, {"api", segments}));

  std::shared_ptr<base::io::Reader> body;
  std::string method = "GET";
  if (parameters) {
    body = std::make_shared<base::io::StringReader>(QK_TRY(common::plist::Marshal(*parameters, common::plist::Format::kBinary)));
    method = "POST";
  }
  auto req = QK_TRY(base::http::NewRequestWithContext(ctx, method, u.String(), body));
  if (parameters) req.header.Set("Content-Type", "application/x-plist");
  req.header.Set("Accept", "application/x-plist");
  return req;
}

base::Error Client::UnmarshalResponse(const base::Context& ctx, network::http::Response& resp,
                                      base::reflect::Ref dst) const {
  std::shared_ptr<network::http::ResponseBody> body = resp.body;
  struct closer {
    const base::Context& ctx;
    std::shared_ptr<network::http::ResponseBody> body;
    ~closer() {
      if (body) internal::DeferClose(ctx, *body, base::DefaultLogger(), "client response");
    }
  } closeBody{ctx, body};
  if (!body) return base::New("http: response without body");

  if (resp.status_code < 200 || resp.status_code > 299) {
    std::string text;
    char buf[4096];
    for (;;) {
      auto r = body->Read(buf);
      text.append(buf, r.n);
      if (r.err) break;  // what was read is used
    }
    return base::Errorf("http error: %s (%d): %q", base::http::StatusText(resp.status_code), resp.status_code, text);
  }

  std::string type = resp.header.Get("Content-Type");
  // The daemon's replies are as large as its state makes them (a whole
  // schedule, its history): read as it wrote them, without a budget.
  if (type == "application/json") {
    base::json::Decoder decoder(body, base::json::kNoValueLimit, {.max_bytes = base::json::kNoBudget});
    return decoder.Decode(dst);
  }
  if (type == "application/x-plist") {
    auto bytes = QK_TRY(base::io::ReadAll(*body));
    return common::plist::Unmarshal(bytes, dst, {.maxBytes = common::plist::kNoBudget}).err;
  }
  return base::Errorf("unsupported content-type: %q", type);
}

base::Result<network::http::TLSCertificate> X509KeyPair(std::string_view certPEM, std::string_view keyPEM) {
  network::http::TLSCertificate out;
  std::string_view rest = certPEM;
  while (auto block = x509::DecodePEM(rest, &rest)) {
    if (block->Type == "CERTIFICATE") out.chain.push_back(QK_TRY(x509::ParseCertificate(block->Data)));
  }
  if (out.chain.empty()) return std::unexpected(base::New("tls: no CERTIFICATE block in the certificate input"));

  rest = keyPEM;
  std::optional<x509::PEMBlock> key;
  while (auto block = x509::DecodePEM(rest, &rest)) {
    if (block->Type == "PRIVATE KEY" || block->Type.ends_with(" PRIVATE KEY")) {
      key = std::move(block);
      break;
    }
  }
  if (!key) return std::unexpected(base::New("tls: no PRIVATE KEY block in the key input"));
  out.key = QK_TRY(x509::ParsePrivateKey(key->Data));
  if (!out.chain.front().GetPublicKey().Equal(out.key.Public())) {
    return std::unexpected(base::New("tls: private key does not match public key"));
  }
  return out;
}

}  // namespace network::client
