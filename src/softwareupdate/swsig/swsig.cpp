/*
 * Decides whether a certificate's key is among the pins a domain publishes in its TXT records.
 * Verify passes control through the look-up, which drives one c-ares query to its end on the
 * calling thread, then hands the record texts to VerifyRecords, which parses out the pins and
 * compares each with the one computed from the chain's first certificate. Look-ups share no state
 * beyond the one-time library set-up, since each has its own channel and its own Query.
 */
#include "softwareupdate/swsig/swsig.h"

#include <ares.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>

#include "base/base64.h"
#include "base/format.h"
#include "base/strings.h"

namespace softwareupdate::swsig {
namespace {

const base::Error kInvalidChain = base::New("invalid certificate chain");
const base::Error kMissingRecords = base::New("missing dns records");

// Splits at the first sep only, so a later one stays in the second half: "l=h1:AB==" cut at '='
// gives "l" and "h1:AB==", padding kept. Without a sep the whole text comes first and the rest is
// empty; found tells "a" from "a;", which otherwise give the same pair. The views point into s,
// which must outlive them.
std::pair<std::string_view, std::string_view> Cut(std::string_view s, char sep, bool* found = nullptr) {
  size_t at = s.find(sep);
  if (found) *found = at != std::string_view::npos;
  if (at == std::string_view::npos) return {s, {}};
  return {s.substr(0, at), s.substr(at + 1)};
}

// One query on a channel of its own, driven on this thread.
struct Query {
  std::string name;
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> records;

  // c-ares calls this with the Query given to ares_search, also when the query is cancelled or its
  // channel destroyed. done is set before anything can fail, so the loop in Lookup ends on errors
  // too; a reply that doesn't parse replaces status with the parser's code.
  static void Answered(void* self_ptr, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* self = static_cast<Query*>(self_ptr);
    self->done = true;
    self->status = status;
    if (status != ARES_SUCCESS) return;
    ares_txt_ext* txt = nullptr;
    self->status = ares_parse_txt_reply_ext(abuf, alen, &txt);
    if (self->status != ARES_SUCCESS) return;
    for (ares_txt_ext* t = txt; t; t = t->next) {
      // A record of several strings is one text.
      if (t->record_start || self->records.empty()) self->records.emplace_back();
      self->records.back().append(reinterpret_cast<const char*>(t->txt), t->length);
    }
    ares_free_data(txt);
  }
};

// ares_library_init isn't thread-safe, so concurrent first look-ups must pass through the once
// flag.
void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { (void)ares_library_init(ARES_LIB_INIT_ALL); });
}

base::Result<std::vector<std::string>> Lookup(const base::Context& ctx, std::string_view name,
                                              const std::string* servers) {
  LibraryInit();
  if (base::Error err = ctx.Err()) return std::unexpected(base::Cause(ctx));
  // Outlives the channel: destroying a channel answers what it still holds.
  Query q;
  q.name = std::string(name);
  ares_channel channel = nullptr;
  ares_options options{};
  int mask = 0;
  if (servers) {
    mask |= ARES_OPT_DOMAINS;  // the name as given: no search list
    options.ndomains = 0;
    options.domains = nullptr;
  }
  if (int rc = ares_init_options(&channel, &options, mask); rc != ARES_SUCCESS)
    return std::unexpected(base::Errorf("lookup %s: %s", name, ares_strerror(rc)));
  // Set up only once the channel exists, so that every later return destroys it.
  struct ChannelCloser {
    ares_channel c;
    ~ChannelCloser() { ares_destroy(c); }
  } closer{channel};
  if (servers) {
    if (int rc = ares_set_servers_ports_csv(channel, servers->c_str()); rc != ARES_SUCCESS)
      return std::unexpected(base::Errorf("lookup %s: %s", name, ares_strerror(rc)));
  }

  // The context's end wakes the poll below.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return std::unexpected(base::Errorf("lookup %s: eventfd failed", name));
  auto stop = base::AfterFunc(ctx, [wake] {
    uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });

  // May answer before it returns, so the loop tests done before it first waits.
  ares_search(channel, q.name.c_str(), 1 /* C_IN */, 16 /* T_TXT */, &Query::Answered, &q);
  while (!q.done) {
    if (ctx.Err()) {
      // The callback runs inside this call, while q is still alive.
      ares_cancel(channel);  // answers the query with ARES_ECANCELLED
      break;
    }
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    // The bits tell which sockets c-ares wants to read or write now; the set can change after each
    // round, so it is rebuilt every time.
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short ev = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
      if (ev) fds.push_back({socks[i], ev, 0});
    }
    // Kept last, because the loop over the results stops one short of the end to leave it out. It
    // is never read: once it fires, the test of the context at the top of the loop ends the wait.
    fds.push_back({wake, POLLIN, 0});
    timeval tv{};
    timeval* left = ares_timeout(channel, nullptr, &tv);
    // Microseconds round up, so 1500 become 2 ms; rounding down would turn the last fraction into
    // a zero wait and spin. With no timeout pending, it waits a second.
    int ms = left ? static_cast<int>(left->tv_sec * 1000 + (left->tv_usec + 999) / 1000) : 1000;
    int n = ::poll(fds.data(), fds.size(), ms);
    if (n < 0 && errno != EINTR) break;
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      ares_socket_t r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
      if (r != ARES_SOCKET_BAD || w != ARES_SOCKET_BAD) ares_process_fd(channel, r, w);
    }
    // Lets c-ares resend or give up when no socket stirred; without it a silent server would never
    // lead to an error.
    if (n == 0) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timeouts
  }
  stop();
  ::close(wake);
  // Comes before the query's status, so a cancelled look-up reports the context's cause and not
  // c-ares's text. An answer that arrives as the context ends is dropped too.
  if (ctx.Err()) return std::unexpected(base::Cause(ctx));
  if (!q.done) return std::unexpected(base::Errorf("lookup %s: poll failed", name));
  if (q.status != ARES_SUCCESS) return std::unexpected(base::Errorf("lookup %s: %s", name, ares_strerror(q.status)));
  return q.records;
}

}  // namespace

base::Result<std::vector<std::string>> LookupTXT(const base::Context& ctx, std::string_view name) {
  return Lookup(ctx, name, nullptr);
}

LookupTXTFunc LookupTXTWithServers(std::string servers) {
  // The closure owns the server list, so the pointer passed to Lookup stays valid during the call.
  return [servers = std::move(servers)](const base::Context& ctx, std::string_view name) {
    return Lookup(ctx, name, &servers);
  };
}

base::Result<bool> Verify(const base::Context& ctx, const LookupTXTFunc& lookup, std::string_view name,
                          const std::vector<base::x509::Certificate>& chain) {
  if (chain.empty()) return std::unexpected(kInvalidChain);
  auto records = lookup ? lookup(ctx, name) : LookupTXT(ctx, name);
  if (!records) return std::unexpected(records.error());
  return VerifyRecords(*records, chain);
}

base::Result<bool> VerifyRecords(const std::vector<std::string>& records,
                                 const std::vector<base::x509::Certificate>& chain) {
  if (chain.empty()) return false;
  std::vector<std::string> pins = parseTXTRecords(records);
  if (pins.empty()) return std::unexpected(kMissingRecords);
  // Only the first certificate is hashed; pins for others in the chain don't match. The comparison
  // is of whole strings, prefix included, so a pin in another form is merely unequal.
  std::string want = QK_TRY(pin(chain.front()));
  for (const auto& p : pins) {
    if (p == want) return true;
  }
  return false;
}

base::Result<std::string> pin(const base::x509::Certificate& cert) {
  auto spki = QK_TRY(cert.RawSubjectPublicKeyInfo());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(spki.data(), spki.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    return std::unexpected(base::New("sha256 failed"));
  return "h1:" + base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::vector<std::string> parseTXTRecords(const std::vector<std::string>& records) {
  std::vector<std::string> out;
  for (const std::string& record : records) {
    bool found = false;
    auto [version, rest] = Cut(record, ';', &found);
    if (!found) continue;  // a bare "v=SWSIG1" holds nothing
    auto [key, value] = Cut(version, '=');
    if (base::TrimSpace(key) != "v" || base::TrimSpace(value) != "SWSIG1") continue;
    // Kept per record, so that voiding one record leaves the pins of the others.
    std::vector<std::string> pins;
    while (true) {
      auto [elementRaw, remainderRaw] = Cut(rest, ';');
      std::string_view element = base::TrimSpace(elementRaw);
      rest = base::TrimSpace(remainderRaw);
      if (element.empty()) {
        // A trailing ";" leaves nothing behind it and keeps the pins: "l=A;" gives A, while
        // "l=A;;l=B" gives none.
        if (!rest.empty()) pins.clear();  // "; ;": the whole record is void
        break;
      }
      bool hasEq = false;
      auto [k, v] = Cut(element, '=', &hasEq);
      if (!hasEq) break;  // the pins so far count, the rest is ignored
      // Unknown keys are passed over, so "k=x; l=A" still gives A.
      if (base::TrimSpace(k) != "l") continue;
      std::string_view p = base::TrimSpace(v);
      if (p.empty()) {
        // An empty pin drops those before it in this record, but not those after: "l=A; l=; l=B"
        // gives B.
        pins.clear();
      } else {
        pins.emplace_back(p);
      }
    }
    out.insert(out.end(), pins.begin(), pins.end());
  }
  return out;
}

}  // namespace softwareupdate::swsig
