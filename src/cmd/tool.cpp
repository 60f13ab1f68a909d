/*
 * Runs the command-line client: it turns flags and arguments into requests, then either writes
 * them as file configuration or sends them to a daemon and prints the replies. Tool leads the way:
 * gather builds the list of pending requests, connect yields a connection that is either framed or
 * notarised, and exchange picks the matching path and fills a map of replies keyed by request
 * name. Arguments, and the format where replies are printed, are checked before connecting, so
 * such mistakes change nothing at the daemon. With a writer flag but no requests, a fixed list is
 * asked instead and its replies become the requests that restore them. The hint functions explain
 * refusals from the schedule model and do not alter what is sent.
 */
#include "cmd/tool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "base/flag/flag.h"
#include "base/format.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/os.h"
#include "base/reflect/reflect.h"
#include "base/strings.h"
#include "base/url/url.h"
#include "cmd/entry/entry.h"
#include "cmd/fileconfiguration.h"
#include "cmd/requests.h"
#include "cmd/tool/api/response.h"
#include "cmd/tool/debug/debug.h"
#include "cmd/tool/net/mdns/mdns.h"
#include "cmd/tool/net/qk/auth.h"
#include "cmd/tool/net/qk/client.h"
#include "cmd/tool/netrc/netrc.h"
#include "cmd/tool/parameter/parameter.h"
#include "cmd/tool/pkg/pkg.h"
#include "cmd/tool_internal.h"
#include "common/plist/marshal.h"
#include "common/plist/records.h"
#include "common/plist/unmarshal.h"
#include "common/specification/runtime/web/api.h"
#include "network/client/client.h"
#include "specification/api/web.h"

namespace cmd {

// Holds the limits for resolving, browsing and a single framed request. Each is read where it is
// used, so a changed value counts from the next use on.
base::Setting<ToolLimits> ToolTimeouts{ToolLimits{}};

namespace {

namespace qk = tool::net::qk;
namespace mdns = tool::net::mdns;

// Used both to resolve one daemon and to browse for all, so that the two look for the same
// service.
constexpr std::string_view kServiceType = "_qk._tcp.";

using Parameters = network::client::Parameters;

// The schedule model's operation of that name, if it is one.
const specification::OperationParameters* operationNamed(std::string_view request) {
  // Compares the exact name, case included. The result points into the list of Operations(), which
  // therefore has to outlive this call.
  for (const auto& op : specification::Operations()) {
    if (op.route == request) return &op;
  }
  // Callers take null as "nothing to say": a request the model does not know gets no warning and
  // no hint, but is still sent.
  return nullptr;
}

// Items as the tool's messages list them: a, a and b, a, b and c.
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator goes before an item: of three, the second gets a comma and the third, being
    // the last, gets " and ".
    if (i) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// What an operation takes, in words, each parameter with the type to give
// it and the default that stands for it when it is left out: "takes no
// parameters", "takes the parameter "a" (boolean, default true)".
std::string takes(const specification::OperationParameters& op) {
  if (op.parameters.empty()) return "takes no parameters";
  std::vector<std::string> typed;
  for (size_t i = 0; i < op.parameters.size(); ++i) {
    // The list of defaults may be shorter than that of the parameters, and an empty entry means
    // there is none. The types are read without such a check, so there must be one for each
    // parameter.
    std::string_view fallback = i < op.defaults.size() ? op.defaults[i] : std::string_view();
    typed.push_back(fallback.empty() ? base::Sprintf("%q (%s)", op.parameters[i], op.types[i])
                                     : base::Sprintf("%q (%s, default %s)", op.parameters[i], op.types[i], fallback));
  }
  return (op.parameters.size() == 1 ? "takes the parameter " : "takes the parameters ") + listed(typed);
}

// The type the tool gave a parameter's value, as its NAME:TYPE=VALUE names
// it; a list or a dictionary is a property list, or json where it was read
// from a JSON document, whose dates are texts.
std::string_view givenType(const base::reflect::Any& value, std::string_view source) {
  // As gives null for any other type, so the first match names the value.
  if (value.As<bool>()) return "boolean";
  if (value.As<int64_t>()) return "integer";
  if (value.As<double>()) return "real";
  if (value.As<std::string>()) return "string";
  if (value.As<base::Time>()) return "date";
  // The source counts only for what is none of the types above. A text from a JSON document is
  // still "string"; a list from it is "json", and refusalHint builds its advice about dates on
  // that.
  return source == "json" ? "json" : "plist";
}

// A standard stream of the process.
class fdStream final : public base::io::Reader, public base::io::Writer {
 public:
  // Borrows the descriptor and does not close it, so the process's streams stay open when Tool
  // returns.
  explicit fdStream(int fd) : fd_(fd) {}
  base::io::IOResult Read(std::span<char> p) override {
    for (;;) {
      // Tried again when a signal interrupts it. A result of 0 is reported as the end, so p must
      // not be empty: a read into no space gives 0 as well.
      ssize_t n = ::read(fd_, p.data(), p.size());
      if (n > 0) return {static_cast<size_t>(n), {}};
      if (n == 0) return {0, base::io::ErrEOF};
      if (errno != EINTR) return {0, base::MakeErrno(errno)};
    }
  }
  base::io::IOResult Write(std::string_view p) override {
    // Counts what has been written, since a write may take less than it was given: of 10 bytes the
    // first call may take 4 and the next the other 6. On failure the count tells how much went out
    // before it.
    size_t done = 0;
    while (done < p.size()) {
      ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {done, base::MakeErrno(errno)};
      done += static_cast<size_t>(n);
    }
    return {done, {}};
  }

 private:
  int fd_;
};

// The settings the flags fill.
struct settings {
  bool help = false;
  bool version = false;
  std::string url;
  bool verbose = false;
  std::string netrc;
  bool legal = false;
  bool browse = false;
  std::string format;
  bool authenticateOnConnect = false;
  std::string clientCertificate;
  std::string clientKey;
  std::string debug;
  std::string toFileConfiguration;
  std::string fromFileConfiguration;
  bool asFileConfiguration = false;
  std::string toFileConfigurationPackage;
  std::string caCertificate;
};

std::string defaultURL() { return "notary://" + entry::NotarySocketPath.Get(); }

// Ties each flag to a field of s, which must outlive fs. The shorthands and the deprecated name
// share the field of the full name, so each pair has to carry the same default, and the code
// behind sees one setting whichever name was used.
void defineFlags(base::flag::FlagSet& fs, settings& s) {
  constexpr std::string_view kHelp = "Show this help message and exit.";
  constexpr std::string_view kVersion = "Show version details and exit.";
  constexpr std::string_view kURL = "URL to connect to (notary://, https://, qk://, dnssd://).";
  constexpr std::string_view kToFile = "Path to write requests for file configuration then exit; dash (-) for stdout";
  fs.BoolVar(&s.help, "help", false, kHelp);
  fs.BoolVar(&s.help, "h", false, std::string(kHelp) + " (shorthand)");
  fs.BoolVar(&s.version, "version", false, kVersion);
  fs.BoolVar(&s.version, "v", false, std::string(kVersion) + " (shorthand)");
  fs.StringVar(&s.url, "url", defaultURL(), kURL);
  fs.StringVar(&s.url, "u", defaultURL(), std::string(kURL) + " (shorthand)");
  fs.BoolVar(&s.verbose, "verbose", false, "Show progress and debugging information.");
  fs.StringVar(&s.netrc, "netrc", "", "Path to netrc file for authentication");
  fs.BoolVar(&s.legal, "legal", false, "Show legal notices and exit.");
  fs.BoolVar(&s.browse, "browse", false, "List clients in the local DNS Service Discovery (dnssd://) domain.");
  fs.StringVar(&s.format, "format", "plist", "Output format (plist, json).");
  fs.BoolVar(&s.authenticateOnConnect, "authenticate-on-connect", false,
             "Authenticate after connecting before requests.");
  fs.StringVar(&s.clientCertificate, "client-certificate", "", "Path to client PEM encoded X.509 certificate");
  fs.StringVar(&s.clientKey, "client-key", "", "Path to client PEM encoded X.509 key");
  fs.StringVar(&s.debug, "debug", "", "Path to write debugging information for Kivo and exit.");
  fs.StringVar(&s.toFileConfiguration, "to-file-configuration", "", kToFile);
  fs.StringVar(&s.toFileConfiguration, "file-configuration", "",
               std::string(kToFile) + ". Deprecated, prefer 'to-file-configuration'.");
  fs.StringVar(&s.fromFileConfiguration, "from-file-configuration", "",
               "Path to read requests from file configuration then exit; dash (-) for stdin");
  fs.BoolVar(&s.asFileConfiguration, "as-file-configuration", false,
             "Use file configuration to apply requests without responses (macOS only).");
  fs.StringVar(&s.toFileConfigurationPackage, "to-file-configuration-package", "",
               "Path to write requests as a file configuration package then exit");
  fs.StringVar(&s.caCertificate, "ca-certificate", "",
               "Path to PEM encoded X.509 CA certificates for framed-protocol servers");
}

// Written by -help to the tool's output after the flags' usage. The raw string opens with a line
// break, which gives a blank line before the heading.
constexpr std::string_view kNotationHelp = R"(
# Request Notation

One or more requests can be appended to the command line. They are sent
after connecting, one after another, and their results are collected and
printed as a list.

A single request:

    ./qkctl build.revision

Two requests:

    ./qkctl build.version build.revision

A request with a parameter coerced to a boolean:

    ./qkctl scheduler.setenabled enabled:boolean=true

A request with a parameter read from a property list at a URL:

    ./qkctl eventstore.store events=(plist:https://example.com/events.plist)

A parameter is NAME=VALUE, or NAME:TYPE=VALUE with the type date, real,
string, boolean or integer; a value (SOURCE:LOCATION) is read from a file:
or http(s): URL as json, text or plist, or taken as it stands with raw.
See README.md in the Tarnwick sources for the rest.
)";

// One request to send; parameters absent (a GET) or present, even empty,
// and where each was read from.
struct pending {
  std::string name;
  std::optional<Parameters> parameters;
  // Keyed by parameter name. Stays empty for requests from a file configuration and for those of
  // collect mode; refusalHint then calls a list or dictionary a plist.
  ParameterSources sources;
};

base::Result<std::vector<pending>> gather(const settings& s, const base::flag::FlagSet& fs, base::io::Reader& in) {
  std::vector<pending> out;
  // A file configuration replaces the command line's requests: this branch returns before the
  // arguments are looked at. With a dash, the input is read to its end before anything is parsed.
  if (!s.fromFileConfiguration.empty()) {
    std::string bytes;
    if (s.fromFileConfiguration == "-") {
      bytes = QK_TRY(base::io::ReadAll(in));
    } else {
      bytes = QK_TRY(base::ReadFile(s.fromFileConfiguration));
    }
    std::vector<tool::api::FileRequest> requests = QK_TRY(tool::api::UnmarshalFileConfiguration(bytes));
    for (auto& r : requests) out.push_back({std::move(r.Name), std::move(r.Parameters), {}});
    return out;
  }
  // Runs parallel to the requests: the loop below uses the same index for both, so
  // requestsFromArguments has to add one entry for each request, even one without parameters.
  std::vector<ParameterSources> sources;
  auto requests = requestsFromArguments(fs.Args(), &sources);
  if (!requests) return std::unexpected(base::Errorf("invalid arguments: %w", requests.error()));
  for (size_t i = 0; i < requests->size(); ++i) {
    auto& r = (*requests)[i];
    out.push_back({std::move(r.Name), std::move(r.Parameters), std::move(sources[i])});
  }
  return out;
}

// The connected daemon: the framed client, or the notary client and the
// HTTPS client to send with.
struct connection {
  base::url::URL url;
  // Decides the path: when it is set, notary and http stay empty; otherwise connect has filled
  // both of those. exchange tests this field alone.
  std::unique_ptr<qk::Client> framed;
  std::unique_ptr<network::client::Client> notary;
  std::optional<network::http::Client> http;
};

// The first usable address of the daemon on a "dnssd" host, and the name
// its certificate must carry.
base::Result<std::pair<std::string, std::string>> resolve(const base::Context& ctx, std::string_view host) {
  auto [name, domain] = dnssdName(host);
  // The limit covers the lookup only, not the connection made afterwards.
  auto [rctx, cancel] = base::WithTimeout(ctx, ToolTimeouts.Get().resolve);
  auto addrs = mdns::ResolveService(rctx, kServiceType, name, domain);
  cancel();
  if (!addrs || addrs->empty()) {
    // Finding no address without an error counts as a failure too, with nothing after the colon.
    // The access to front() below relies on it.
    return std::unexpected(base::Errorf("network service unavailable: %s", addrs ? "" : addrs.error().Message()));
  }
  // The name is put together again from its parts: the host "studio" has the domain "local." added
  // and gives "studio.local.".
  return std::pair{addrs->front().String(), name + "." + domain};
}

// Runs the PAM conversation with the credentials of the URL or the netrc
// file; without any, the user answers at the terminal.
base::Error authenticate(const settings& s, connection& c) {
  // Needs c.framed to be set; the callers are the framed branch of connect and exchangeFramed.
  qk::pamCredentialsAuth conversation;
  // A user name without a password is not taken from the URL; the conversation is then left to the
  // netrc file or the terminal.
  if (c.url.user && c.url.user->password_set) {
    base::LogPrint("using authentication from url; see RFC 2396 why this is not recommended. use -netrc");
    conversation.autofill = true;
    conversation.username = c.url.user->username;
    conversation.password = c.url.user->password;
  }
  // Read after the URL, so an entry found here replaces the URL's credentials. Without an entry
  // for the host they stay in force, but a file that cannot be read ends the attempt even if the
  // URL had credentials.
  if (!s.netrc.empty()) {
    auto file = tool::netrc::ParseFile(s.netrc);
    if (!file) return base::Errorf("invalid netrc file at %q: %s", s.netrc, file.error().Message());
    base::LogPrintf("searching netrc for machine: %s", c.url.host);
    if (const auto* m = file->FindMachine(c.url.host)) {
      base::LogPrintf("using credentials from netrc file: %s", s.netrc);
      conversation.autofill = true;
      conversation.username = m->Login;
      conversation.password = m->Password;
    } else {
      base::LogPrintf("netrc empty for machine: %s", c.url.host);
    }
  }
  if (base::Error err = c.framed->Auth(conversation)) return base::Errorf("authentication failed: %s", err.Message());
  return {};
}

// The URLs the tool reads, said where one was not read as meant.
constexpr std::string_view kSchemes = "the tool reads notary:, qk:, https: and dnssd: URLs, this daemon's as "
                                      "notary:///path/to/notary";

// What the tool made of a URL whose scheme it does not read (a bare path
// too): the framed protocol's, as a mistyped "https" or "notary" is taken;
// said with the failure. Empty for the schemes it reads.
std::string schemeHint(const base::url::URL& u) {
  if (u.scheme == "notary" || u.scheme == "qk" || u.scheme == "https" || u.scheme == "dnssd") return "";
  // Chosen as connect chooses it: the bare word "studio" has neither scheme nor host, so its path
  // "studio" is the address. The result opens with a space because callers append it straight to
  // their message.
  std::string address = u.host.empty() ? u.path : u.host;
  if (u.scheme.empty()) {
    return base::Sprintf(" (a URL without a scheme is taken as qk, the framed protocol at %s; %s)", address,
                         kSchemes);
  }
  return base::Sprintf(" (the scheme %q is none of notary, qk, https and dnssd: it is taken as qk, the framed "
                       "protocol at %s)", u.scheme, address);
}

base::Result<connection> connect(const base::Context& ctx, const settings& s) {
  // The flag already has this default; the fallback is for a -url that was given empty.
  std::string raw = s.url.empty() ? defaultURL() : s.url;
  auto u = base::url::Parse(raw);
  // "::1" or "[::1]:8443" is no URL at all: an address needs its scheme.
  if (!u) return std::unexpected(base::Errorf("invalid URL: %s (%s)", u.error().Message(), kSchemes));
  connection c;
  c.url = *u;
  bool notary = u->scheme == "notary";
  std::string address = notary ? u->path : (u->host.empty() ? u->path : u->host);
  qk::TLSOptions tls;
  tls.caFile = s.caCertificate;
  // The resolved address is what gets dialled, so the name expected in the certificate has to be
  // handed over separately.
  if (u->scheme == "dnssd") {
    auto found = QK_TRY(resolve(ctx, u->host));
    address = found.first;
    tls.serverName = found.second;
  }

  std::shared_ptr<const network::http::TLSCertificate> loaded;
  // One flag alone is enough to start loading. The read of the other file then fails and ends the
  // connection, instead of going on silently without a certificate.
  if (!s.clientCertificate.empty() || !s.clientKey.empty()) {
    // A function of its own, so that QK_TRY leaves just this block and its failures all get the
    // "client-certificate" prefix below.
    auto pair = [&]() -> base::Result<network::http::TLSCertificate> {
      auto cert = QK_TRY(base::ReadFile(s.clientCertificate));
      auto key = QK_TRY(base::ReadFile(s.clientKey));
      return network::client::X509KeyPair(cert, key);
    }();
    if (!pair) return std::unexpected(base::Errorf("client-certificate: %w", pair.error()));
    loaded = std::make_shared<const network::http::TLSCertificate>(std::move(*pair));
  }
  base::LogPrintf("connecting to: %s", address);

  // Everything but notary goes this way, https and unknown schemes included.
  if (!notary) {
    // Holds the shared pointer by value, so the certificate lives as long as the client may ask
    // for it. Without a certificate the answer is a null pointer, not an error.
    auto certificate = [loaded]() -> base::Result<std::shared_ptr<const network::http::TLSCertificate>> {
      if (loaded) base::LogPrint("providing client certificate");
      return loaded;
    };
    auto framed = qk::Dial(address, certificate, tls);
    if (!framed) {
      return std::unexpected(base::Errorf("invalid connection: %s%s", framed.error().Message(), schemeHint(*u)));
    }
    c.framed = std::move(*framed);
    c.framed->SetLog([](std::string_view line) { base::LogPrint(line); });
    // Takes effect on framed connections alone; the notary branch below does not look at this
    // setting.
    if (s.authenticateOnConnect) QK_RETURN_IF_ERROR(authenticate(s, c));
    return c;
  }
  c.notary = QK_TRY(network::client::New(u->path));
  // Has to come before the anchor is checked and the HTTPS client is made, as both rest on the
  // notarisation.
  if (base::Error err = c.notary->Notarise(ctx)) {
    // Only the URL's path names the socket: in notary://run/notary, "run"
    // is a host, which is not used.
    if (!u->host.empty()) {
      return std::unexpected(base::Errorf("%w (the notary's socket is the URL's path, %s; %q is a host and not used: "
                                          "name the socket by its absolute path, notary:///path/to/notary)",
                                          err, u->path, u->host));
    }
    return std::unexpected(err);
  }
  if (loaded) {
    // Notarise succeeds only with an anchor; this stays the guard should
    // that ever change.
    if (!c.notary->Anchor()) return std::unexpected(base::New("notarisation required"));
    c.http = QK_TRY(c.notary->ClientWithCertificate(loaded));
  } else {
    c.http = QK_TRY(c.notary->HTTPClient());
  }
  return c;
}

// One request at a time, each allowed its own time limit; a request the
// daemon wants authenticated is authenticated once and sent again.
base::Error exchangeFramed(const base::Context& ctx, const settings& s, connection& c,
                           const std::vector<pending>& requests, std::map<std::string, base::reflect::Any>& replies) {
  // One queue serves all requests, which works because a request is sent only after the one before
  // was answered. A timeout returns from the function, so a late reply cannot be taken for that of
  // the next request.
  base::Chan<qk::Message> queue;
  for (const pending& p : requests) {
    for (;;) {
      // Every attempt gets a fresh limit, which is cancelled before authenticate is called, so the
      // time a user takes to type a password does not count.
      auto [rctx, cancel] = base::WithTimeout(ctx, ToolTimeouts.Get().request);
      if (base::Error err = c.framed->Send(p.name, p.parameters, queue)) {
        return base::Errorf("invalid send: %s%s", err.Message(), schemeHint(c.url));
      }
      auto reply = queue.Receive(rctx);
      cancel();
      if (!reply) return base::Errorf("invalid send: %s%s", reply.error().Message(), schemeHint(c.url));
      auto response = tool::api::NewResponse(reply->Contents);
      if (!response) return base::Errorf("invalid reply: %s", response.error().Message());
      if (response->Status == tool::api::kStatusSuccess) {
        // A success without a value leaves no entry, so there may be fewer replies than requests,
        // or none. For a request given twice the later value stays.
        if (response->Value.HasValue()) {
          if (replies.contains(p.name)) base::LogPrintf("duplicate request: %s", p.name);
          replies[p.name] = std::move(response->Value);
        }
        break;
      }
      if (response->Status == tool::api::kStatusAuthenticationRequired) {
        // Refused although already authenticated: authenticating again would bring the same answer
        // and keep this loop going without end.
        if (c.framed->Authenticated()) return base::Errorf("authorization required: %s", response->Status);
        base::LogPrintf("authentication required for %s", p.name);
        QK_RETURN_IF_ERROR(authenticate(s, c));
        continue;
      }
      base::LogPrintf("response error: %s", response->Status);
      // Ends the process at once with status 1: no destructors run, later requests are not sent,
      // and replies collected so far are not printed.
      std::_Exit(1);
    }
  }
  return {};
}

// Sends the requests in order and stops at the first failure. Those before it have been carried
// out by then, but their replies are not printed, because Tool returns the error first.
base::Error exchange(const base::Context& ctx, const settings& s, connection& c, const std::vector<pending>& requests,
                     std::map<std::string, base::reflect::Any>& replies) {
  if (c.framed) return exchangeFramed(ctx, s, c, requests, replies);
  for (const pending& p : requests) {
    auto req = QK_TRY(c.notary->NewRequestWithContext(ctx, p.name, p.parameters));
    auto resp = QK_TRY(c.http->Do(req));
    base::reflect::Any value;
    if (base::Error err = c.notary->UnmarshalResponse(ctx, resp, value)) {
      // A refused request's answer names what the daemon found wrong; what
      // the operation takes beside what was given shows a missing or
      // misspelt parameter.
      if (resp.status_code == 400) {
        // Asked first, since refusalHint has an answer for every operation the model knows and
        // would hide the real cause of an oversized request.
        if (auto many = tooManyRecordsHint(p.name, p.parameters)) return base::Errorf("%w (%s)", err, *many);
        if (auto hint = refusalHint(p.name, p.parameters, p.sources)) return base::Errorf("%w (%s)", err, *hint);
      }
      return err;
    }
    // A reply of one entry stands for its value ({"enabled": true} is true).
    if (auto* dict = value.As<std::map<std::string, base::reflect::Any>>(); dict && dict->size() == 1) {
      // Moved out before the assignment because value owns the dictionary that holds it; assigning
      // directly would destroy the source while it is being read.
      base::reflect::Any inner = std::move(dict->begin()->second);
      value = std::move(inner);
    }
    replies[p.name] = std::move(value);
  }
  return {};
}

// The formats the replies print in; any other fails before anything is
// sent, so that no change is made whose answer could not be shown.
base::Error checkFormat(const settings& s) {
  if (s.format == "json" || s.format == "plist") return {};
  return base::Errorf("invalid format: %s (the formats are plist, the default, and json)", s.format);
}

base::Error print(const settings& s, const std::map<std::string, base::reflect::Any>& replies, base::io::Writer& out) {
  // A single reply prints as its bare value, several as a dictionary by request name.
  // build.version alone prints just the version; together with build.revision it prints two
  // entries. Replies are counted, not requests, so the same request given twice still prints bare.
  base::reflect::Any value = replies.size() == 1 ? replies.begin()->second : base::reflect::Any(replies);
  QK_RETURN_IF_ERROR(checkFormat(s));
  base::Result<std::string> text;
  if (s.format == "json") {
    text = base::json::MarshalIndent(value.GetRef(), "", "\t");
  } else {
    text = common::plist::MarshalIndent(value.GetRef(), common::plist::Format::kXML, "\t");
  }
  if (!text) return base::Errorf("illegal format: %s", text.error().Message());
  return out.Write(*text + "\n").err;
}

// Lists the daemons on the local links until the browse limit ends.
base::Error browse(const base::Context& ctx, base::io::Writer& out) {
  auto [bctx, cancel] = base::WithTimeout(ctx, ToolTimeouts.Get().browse);
  base::Chan<std::string> hosts;
  // Prints beside the browsing, which blocks below, so that a host shows up as it is found and not
  // when the limit ends.
  std::jthread printer([&] {
    while (auto host = hosts.Receive()) (void)out.Write(base::Sprintf("dnssd://%s\n", *host));
  });
  base::Error err = mdns::BrowseServices(bctx, "", kServiceType, hosts);
  // Closing the queue ends the printer's loop; without it the join would wait for good. The join
  // in turn makes sure the printer is done with out before this function returns.
  hosts.Close();
  printer.join();
  cancel();
  if (err) return base::Errorf("invalid: %w", err);
  return {};
}

// The settings collect mode asks the daemon for, in this order.
constexpr std::string_view kCollectRequests[] = {"eventstore.events", "scheduler.enabled",
                                                 "notifications.notifyperiod", "notifications.warningperiod",
                                                 "log.filterlevel"};

std::vector<tool::api::Request> asRequests(const std::vector<pending>& requests) {
  std::vector<tool::api::Request> out;
  out.reserve(requests.size());
  // The difference between absent and empty parameters ends here: a request that would be sent
  // without any is written with an empty set.
  for (const pending& p : requests) out.push_back({p.name, p.parameters.value_or(Parameters{})});
  return out;
}

// The one writer the flags ask for: the package first, then the file, else
// the daemon's own file in place.
base::Error writeRequested(const base::Context& ctx, const settings& s,
                               const std::vector<tool::api::Request>& requests, base::io::Writer& out) {
  // With both flags given the package alone is written, unlike writeCollected, which writes both.
  if (!s.toFileConfigurationPackage.empty()) {
    if (base::Error err = tool::pkg::Write(s.toFileConfigurationPackage, requests)) {
      return base::Errorf("file configuration package: %w", err);
    }
    return {};
  }
  if (!s.toFileConfiguration.empty()) {
    if (base::Error err = writeFileConfiguration(s.toFileConfiguration, requests, out)) {
      return base::Errorf("file configuration: %w", err);
    }
    return {};
  }
  // Reached with -as-file-configuration alone, since Tool calls this function only when one of the
  // three flags is set.
  return applyFileConfiguration(ctx, requests);
}

// A number of seconds as the daemon gave it: a JSON reply holds a real.
base::reflect::Any seconds(const base::reflect::Any& value) {
  // A reply of 3600.0 becomes the integer 3600. What cannot be converted is passed on unchanged.
  auto n = tool::api::toIntE(value.GetRef());
  return n ? base::reflect::Any(*n) : value;
}

// The requests that restore what the daemon replied, and what they will do.
struct restoring {
  std::string summary = "preparing file configuration to:\n";
  std::vector<tool::api::Request> requests;
};

restoring restoringRequests(const std::map<std::string, base::reflect::Any>& replies) {
  restoring r;
  // Null when the daemon gave no value for the name. The steps below then add no request, so that
  // setting is left alone when the file is applied.
  auto reply = [&](std::string_view name) -> const base::reflect::Any* {
    auto it = replies.find(std::string(name));
    return it == replies.end() ? nullptr : &it->second;
  };
  if (const auto* level = reply("log.filterlevel")) {
    r.summary += base::Sprintf("- set the log level to %q\n", *level);
    r.requests.push_back({"log.setfilterlevel", {{"level", *level}}});
  }
  const auto* events = reply("eventstore.events");
  const auto* list = events ? events->As<std::vector<base::reflect::Any>>() : nullptr;
  // An empty list is treated like a missing one: no store request is written, and events present
  // where the file is applied stay there.
  if (list && !list->empty()) {
    r.summary += base::Sprintf("- replace all existing events, with %d events\n", list->size());
    // "replace existing" makes the stored list the whole list, so applying the file twice does not
    // depend on what was there before.
    r.requests.push_back({"eventstore.store", {{"events", *events}, {"replace existing", base::reflect::Any(true)}}});
  } else {
    r.summary += "- not affect existing events\n";
  }
  // Each row holds the request that was asked, the word for the summary and the request that sets
  // the value again.
  for (auto [name, text, request] :
       {std::tuple{"notifications.notifyperiod", "notify", "notifications.setnotifyperiod"},
        std::tuple{"notifications.warningperiod", "warning", "notifications.setwarningperiod"}}) {
    if (const auto* period = reply(name)) {
      base::reflect::Any value = seconds(*period);
      r.summary += base::Sprintf("- set the %s period to %v seconds\n", text, value);
      r.requests.push_back({request, {{"seconds", value}}});
    }
  }
  // Added last, so that when the requests are applied in order the events and periods are in place
  // before the scheduler is switched.
  if (const auto* enabled = reply("scheduler.enabled")) {
    r.summary += base::Sprintf("- set scheduler enabled to %v\n", *enabled);
    r.requests.push_back({"scheduler.setenabled", {{"enabled", *enabled}}});
  }
  return r;
}

// Collect mode's end: the requests that restore the daemon's settings,
// as a package, a file or both.
base::Error writeCollected(const settings& s, const std::map<std::string, base::reflect::Any>& replies,
                           base::io::Writer& out) {
  restoring r = restoringRequests(replies);
  // Goes to the log, so it shows with -verbose only.
  base::LogPrint(r.summary);
  // Two independent steps, so both outputs can be written in one run. If the package fails, the
  // file is not attempted.
  if (!s.toFileConfigurationPackage.empty()) {
    base::LogPrintf("writing file configuration package to: %q", s.toFileConfigurationPackage);
    if (base::Error err = tool::pkg::Write(s.toFileConfigurationPackage, r.requests)) {
      return base::Errorf("file configuration package: %w", err);
    }
  }
  if (!s.toFileConfiguration.empty()) {
    base::LogPrintf("writing file configuration to: %q", s.toFileConfiguration);
    if (base::Error err = writeFileConfiguration(s.toFileConfiguration, r.requests, out)) {
      return base::Errorf("file configuration: %w", err);
    }
  }
  return {};
}

}  // namespace

// Splits a dnssd host into instance name and domain, in lower case. A domain counts only when the
// host ends in a dot: "Studio" and "Studio." give "studio" and "local.", while
// "studio.office.example." gives "studio.office" and "example", as the last label alone is the
// domain.
std::pair<std::string, std::string> dnssdName(std::string_view host) {
  std::string h = base::ToLowerASCII(host);
  if (!h.ends_with('.')) return {h, "local."};
  h.pop_back();
  size_t dot = h.rfind('.');
  if (dot == std::string::npos) return {h, "local."};
  return {h.substr(0, dot), h.substr(dot + 1)};
}

std::vector<std::string> unknownParameterWarnings(std::string_view request, const std::optional<Parameters>& parameters) {
  std::vector<std::string> out;
  const auto* op = operationNamed(request);
  // Parameters can be judged only against a known operation; for an unknown one, or a request
  // without parameters, the list stays empty.
  if (!op || !parameters) return out;
  for (const auto& [name, value] : *parameters) {
    // Names are compared exactly, so a different case is reported as unknown too.
    if (std::find(op->parameters.begin(), op->parameters.end(), name) != op->parameters.end()) continue;
    out.push_back(base::Sprintf("qkctl: %s has no parameter %q, which is sent as given and ignored; it %s", request,
                                name, takes(*op)));
  }
  return out;
}

std::optional<std::string> refusalHint(std::string_view request, const std::optional<Parameters>& parameters,
                                       const ParameterSources& sources) {
  // Compares what the operation takes with what was given, without deciding which of it caused the
  // refusal; the reader sees the missing or misspelt name by looking at both.
  const auto* op = operationNamed(request);
  if (!op) return std::nullopt;
  std::vector<std::string> given;
  bool json = false;
  if (parameters) {
    for (const auto& [name, value] : *parameters) {
      auto source = sources.find(name);
      std::string_view type = givenType(value, source == sources.end() ? "" : source->second);
      // Once set it stays set, so one list or dictionary read as JSON is enough for the advice at
      // the end, wherever it stands among the parameters.
      json = json || type == "json";
      given.push_back(base::Sprintf("%q (%s)", name, type));
    }
  }
  std::string hint =
      base::Sprintf("%s %s; the request gave %s", request, takes(*op), given.empty() ? "none" : listed(given));
  if (json) {
    hint += "; read as json, a document's dates are texts, which the daemon does not take for dates: write it as "
            "a property list, its dates as <date>, and read it as plist";
  }
  return hint;
}

std::optional<std::string> tooManyRecordsHint(std::string_view request, const std::optional<Parameters>& parameters) {
  if (!parameters) return std::nullopt;
  // Counted as the daemon counts them, on the bytes it was sent.
  constexpr uint64_t limit = common::specification::runtime::web::kDefaultMaxBodyRecords;
  // If encoding or counting fails there is no hint from here, and exchange goes on to refusalHint.
  auto body = common::plist::Marshal(*parameters, common::plist::Format::kBinary);
  if (!body) return std::nullopt;
  auto records = common::plist::CountRecords(*body, limit);
  // Exactly the limit is still accepted; the hint begins at one record more.
  if (!records || *records <= limit) return std::nullopt;
  std::string hint = base::Sprintf(
      "%s: the request holds more than %d records (dictionaries and list items), the most the daemon reads from "
      "one request; it refused the whole request and changed nothing",
      request, limit);
  // Storing gets advice of its own: if each part carried "replace existing", the second would
  // remove the events of the first and only the last part would remain.
  if (request == "eventstore.store") {
    return hint + ": store the events in several requests, each of fewer records and without \"replace "
                  "existing\", which would remove what the one before stored";
  }
  return hint + ": send it as several requests";
}

base::Error Tool(const base::Context& ctx, std::string_view version,
                 const common::application::core::FileTree& legal, const std::vector<std::string>& args,
                 const ToolStreams& streams) {
  fdStream standardIn(STDIN_FILENO), standardOut(STDOUT_FILENO);
  // A stream the caller gives takes the place of the process's own, so a run can be fed and read
  // without touching the standard streams.
  base::io::Reader& in = streams.in ? *streams.in : standardIn;
  base::io::Writer& out = streams.out ? *streams.out : standardOut;

  base::DefaultLogger().Debug(ctx, "tool mode", "args", base::Sprintf("%q", args));

  settings s;
  base::flag::FlagSet fs("tool", base::flag::ErrorHandling::kExitOnError);
  if (streams.err) fs.SetOutput(streams.err);
  defineFlags(fs, s);
  // Set before gather runs, since reading a parameter from an http(s) URL already happens there.
  tool::parameter::FetchUserAgent.Set("kivo.tarnwick.qkctl/" + std::string(version));
  QK_RETURN_IF_ERROR(fs.Parse(args));

  // These flags are tried in this order and each ends the run, so -help wins over -version, and
  // none of them reads requests or connects through this function.
  if (s.help) {
    fs.Usage();
    return out.Write(kNotationHelp).err;
  }
  if (s.version) return out.Write(base::Sprintf("kivo.tarnwick.qkctl v%s\n", version)).err;
  if (s.legal) return common::application::core::WriteLegal(out, legal);
  if (!s.debug.empty()) return tool::debug::Debug(ctx, s.debug);

  // Without -verbose all log lines from here on are dropped, including those of the clients.
  // Errors are returned to the caller and are not affected.
  if (!s.verbose) base::SetLogOutput([](std::string_view) { return base::Error(); });

  if (s.browse) return browse(ctx, out);

  // Done before connecting, so that a mistake in any argument stops the run with nothing sent, not
  // even the requests before it.
  auto requests = QK_TRY(gather(s, fs, in));
  fdStream standardError(STDERR_FILENO);
  base::io::Writer& errors = streams.err ? *streams.err : standardError;
  // Written to the error stream and not to the log, so they show without -verbose. They do not
  // stop the run; the requests go out as given.
  for (const pending& p : requests) {
    for (const std::string& warning : unknownParameterWarnings(p.name, p.parameters)) {
      (void)errors.Write(warning + "\n");
    }
  }

  // A writer with requests writes them and ends; without any, it collects
  // the daemon's settings first.
  const bool writer = !s.toFileConfigurationPackage.empty() || !s.toFileConfiguration.empty();
  // With -to-file-configuration and a request this is false and the request is written; without a
  // request it is true and the settings are collected. -as-file-configuration without requests
  // makes it true as well, but is turned away below unless a writer is also given.
  const bool collect = (writer || s.asFileConfiguration) && requests.empty();
  if (writer || s.asFileConfiguration) {
    if (!collect) return writeRequested(ctx, s, asRequests(requests), out);
    if (!writer) return base::New("at least one request is required");
    base::LogPrint("collecting default file configuration settings");
    // On a framed connection the user is now authenticated before the first question. The requests
    // carry no parameters at all, as they only read settings.
    s.authenticateOnConnect = true;
    for (std::string_view name : kCollectRequests) requests.push_back({std::string(name), std::nullopt, {}});
  }

  // Skipped when collecting, because those replies go into a file configuration and the output
  // format plays no part.
  if (!collect) QK_RETURN_IF_ERROR(checkFormat(s));
  auto c = QK_TRY(connect(ctx, s));
  std::map<std::string, base::reflect::Any> replies;
  QK_RETURN_IF_ERROR(exchange(ctx, s, c, requests, replies));
  if (collect) return writeCollected(s, replies, out);
  return print(s, replies, out);
}

}  // namespace cmd
