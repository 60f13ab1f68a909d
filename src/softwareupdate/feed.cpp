// The update feed check: which builds exist, and the newest that suits.
#include <cstdlib>

#include "base/compress/compress.h"
#include "base/format.h"
#include "base/http/status.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "common/semver/semver.h"
#include "environment/environment.h"
#include "internal/utilities.h"
#include "softwareupdate/softwareupdate.h"
#include "softwareupdate/state_internal.h"

namespace softwareupdate {

using specification::UpdateState;

namespace {

constexpr std::string_view kAccept =
    "application/rss+xml, application/rdf+xml;q=0.8, application/atom+xml;q=0.6, application/xml;q=0.4, "
    "text/xml;q=0.4";
// Both bounds are in seconds, one day and ninety days, and both are inclusive.
constexpr int64_t kMinMaxAge = 24 * 3600;
constexpr int64_t kMaxMaxAge = 90 * 24 * 3600;

const base::Error kInvalidOverrideScheme = base::New("invalid override scheme");
const base::Error kInvalidOverrideHost = base::New("invalid override host");
const base::Error kFeedTooLarge = base::New("feed too large");

}  // namespace

base::Result<std::string> FeedAddress(const Settings& settings, const char* override) {
  if (!override || !*override) return "https://" + settings.updateHost + "/tarnwick/mac";
  auto u = QK_TRY(base::url::Parse(override));
  if (u.scheme != "https") return std::unexpected(kInvalidOverrideScheme);
  std::string host = u.Hostname();
  if (u.Port().empty() || (host != "localhost" && host != "127.0.0.1"))
    return std::unexpected(kInvalidOverrideHost);
  return u.String();
}

// Returns the first max-age that parses, in seconds: "public, max-age=172800" gives 172800. One
// whose number does not parse is passed over for a later one. -1 means that none was found;
// check() treats zero and negative values alike as absent.
int64_t cacheControlMaxAge(const base::http::Header& header) {
  std::string value = header.Get("Cache-Control");
  if (value.empty()) return -1;
  for (std::string_view piece : base::Split(value, ",")) {
    piece = base::TrimSpace(piece);
    size_t eq = piece.find('=');
    if (!piece.starts_with("max-age") || eq == std::string_view::npos) continue;
    if (auto n = base::ParseInt(base::TrimSpace(piece.substr(eq + 1)), 10, 64)) return *n;
  }
  return -1;
}

base::Result<std::optional<Enclosure>> latestVersion(const Feed& feed, std::string_view revision,
                                                     std::string_view os, const base::Logger& log) {
  common::semver::Version current = QK_TRY(common::semver::Parse(revision));
  common::semver::Version system = QK_TRY(common::semver::Parse(os));
  std::optional<common::semver::Version> best;
  std::optional<Enclosure> chosen;
  for (size_t c = 0; c < feed.Channel.size(); ++c) {
    const auto& items = feed.Channel[c].Item;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (!item.MinimumSystemVersion.empty()) {
        auto minimum = common::semver::Parse(item.MinimumSystemVersion);
        if (!minimum)
          return std::unexpected(base::Errorf("malformed feed at channel[%d].item[%d].minimumSystemVersion: %q %w", c,
                                              i, item.MinimumSystemVersion, minimum.error()));
        // Skips the item before its enclosures are parsed, so a malformed enclosure in an item for
        // newer systems does not fail the feed.
        if (system.Compare(*minimum) < 0) {
          log.Debug("current operating system is less than required", "os", os, "minimum", item.MinimumSystemVersion);
          continue;
        }
      }
      for (size_t e = 0; e < item.Enclosure.size(); ++e) {
        const Enclosure& enc = item.Enclosure[e];
        if (enc.URL.empty()) {
          log.Debug("ignoring empty update url");
          continue;
        }
        auto u = base::url::Parse(enc.URL);
        if (!u)
          return std::unexpected(base::Errorf("malformed feed url at channel[%d].item[%d].enclosure[%d].url: %q %w", c,
                                              i, e, enc.URL, u.error()));
        // A URL without a scheme is let through: it is relative, and latestVersionAvailable
        // resolves it against the feed's own address.
        if (!u->scheme.empty() && u->scheme != "https") {
          log.Debug("ignoring empty or non-https update", "url", enc.URL);
          continue;
        }
        auto v = common::semver::Parse(enc.Version);
        if (!v)
          return std::unexpected(base::Errorf("malformed feed at channel[%d].item[%d].enclosure[%d].version: %q %w", c,
                                              i, e, enc.Version, v.error()));
        // Equal versions are ignored as well, so the running build is never offered to itself.
        if (current.Compare(*v) >= 0) {
          log.Debug("ignoring update", "current", revision, "available", enc.Version);
          continue;
        }
        // The strict comparison keeps the earlier enclosure when two rank the same.
        if (!best || best->CompareStable(*v) < 0) {
          best = *v;
          chosen = enc;
          log.Debug("new update is available", "revision", revision, "available", enc.Version);
        }
      }
    }
  }
  return chosen;
}

// Has three outcomes: an error for a feed that cannot be used, an empty optional when nothing
// suits, or the chosen enclosure with an absolute URL.
base::Result<std::optional<Enclosure>> SoftwareUpdate::latestVersionAvailable(const base::url::URL& final,
                                                                              base::io::Reader& body) {
  std::string data = QK_TRY(base::io::ReadAll(body));
  Feed feed;
  QK_RETURN_IF_ERROR(base::xml::Unmarshal(data, feed));
  std::optional<Enclosure> chosen = QK_TRY(latestVersion(feed, revision, os, log));
  if (!chosen) return chosen;
  auto ref = QK_TRY(base::url::Parse(chosen->URL));
  std::string resolved = final.ResolveReference(ref).String();
  if (resolved.empty()) return std::unexpected(base::Errorf("unresolved URL from %q", chosen->URL));
  chosen->URL = resolved;
  return chosen;
}

// Asks for the feed, derives the available version and the time of the next check, stores them
// together under m_, then notifies and schedules. An address or request that cannot be built
// returns early and leaves the stored result as it was.
void SoftwareUpdate::check(const base::Context& ctx) {
  updateState(ctx, UpdateState::kChecking, "checking for updates");
  setProgress(ctx, -1);
  setMessage(ctx, "");

  const char* override = std::getenv("kivo_update");
  auto address = FeedAddress(settings, override);
  if (!address) {
    updateState(ctx, UpdateState::kNetworkError, "request failed", "error", address.error(), "url",
                override ? override : "");
    return;
  }
  auto [reqCtx, cancel] = base::WithTimeout(ctx, settings.feedTimeout);
  auto req = base::http::NewRequestWithContext(reqCtx, "GET", *address);
  if (!req) {
    updateState(ctx, UpdateState::kNetworkError, "request failed", "url", *address, "error", req.error());
    cancel();
    return;
  }
  req->header.Set("Accept", std::string(kAccept));
  req->header.Set("User-Agent", userAgent);
  {
    std::shared_lock lock(m_);
    // An available version held without its enclosure (after a restart)
    // asks for the whole feed: a 304 would leave nothing to download.
    if (last_ && !(available_ && !enclosure_))
      req->header.Set("If-Modified-Since", last_->UTC().Format(base::kHTTPDate));
  }

  // Taken before the request and later stored as last_, which becomes If-Modified-Since. A feed
  // that changes while this check runs is thus newer than the date sent next time.
  base::Time start = environment::Now(ctx);
  // The default, replaced below only by a max-age within range.
  base::Time next = start.Add(kCheckInterval);
  // Collected without the lock and stored in one step at the end. Where the lambda returns on a
  // failure both are still empty, and that is what gets stored.
  std::optional<std::string> available;
  std::optional<Enclosure> enclosure;

  // Every return in here still reaches the storing, posting and scheduling below.
  [&] {
    auto resp = do_(*req);
    if (!resp) return updateState(ctx, UpdateState::kNetworkError, "request failed", "error", resp.error());
    network::http::ResponseBody& rawBody = *resp->http.body;
    // Declared before the gzip reader, so the raw body is closed only after the reader built on it
    // is gone.
    struct Closer {
      SoftwareUpdate* self;
      const base::Context& ctx;
      network::http::ResponseBody& body;
      ~Closer() { internal::DeferClose(ctx, body, self->log, "software feed resource"); }
    } closer{this, ctx, rawBody};
    if (resp->url.scheme != "https")
      return updateState(ctx, UpdateState::kResponseError, "insecure response", "url", resp->url.String());
    updateState(ctx, UpdateState::kChecking, "checking for updates", "url", resp->url.String());

    if (int64_t m = cacheControlMaxAge(resp->http.header); m > 0) {
      // Compared in seconds first: a huge value never overflows.
      base::Duration d = m <= kMaxMaxAge ? m * base::Second : base::Duration(INT64_MAX);
      // max-age=172800 moves the next check to two days from now; 3600 is under a day, so it is
      // logged and the default stays.
      if (m >= kMinMaxAge && m <= kMaxMaxAge) {
        log.Debug(ctx, "respecting max-age directive", "seconds", m, "duration", d);
        next = environment::Now(ctx).Add(d);
      } else {
        log.Warn(ctx, "out of supported range max-age directive", "seconds", m, "duration", d, "min",
                 kMinMaxAge * base::Second, "max", kMaxMaxAge * base::Second);
      }
    }

    int code = resp->http.status_code;
    // Must come before the test for 2xx, which would report 304 as a failure. The held values are
    // copied because the store below overwrites them in any case.
    if (code == 304) {
      {
        std::shared_lock lock(m_);
        available = available_;
        // The last successful check's enclosure stays with its version.
        enclosure = enclosure_;
      }
      return updateState(ctx, UpdateState::kIdle, "latest version is unchanged");
    }
    if (code < 200 || code > 299)
      return updateState(ctx, UpdateState::kResponseError, "response failed", "status", base::http::StatusText(code),
                         "status code", code);

    std::string encoding = resp->http.header.Get("Content-Encoding");
    std::unique_ptr<base::compress::DecompressReader> gz;
    base::io::Reader* body = &rawBody;
    if (encoding == "gzip") {
      gz = base::compress::NewGzipReader(rawBody);
      body = gz.get();
    } else if (!encoding.empty()) {
      return updateState(ctx, UpdateState::kResponseError, "unknown content encoding", "encoding", encoding);
    }
    // Read whole, but bounded: a small gzip answer may inflate without limit.
    base::io::LimitedReader limited(*body, settings.maxFeedBytes + 1);
    auto data = base::io::ReadAll(limited);
    if (gz) {
      // A close error is only logged; the data read decides the outcome.
      if (base::Error err = gz->Close()) log.Error(ctx, "gzip close error", "error", err);
    }
    if (!data) return updateState(ctx, UpdateState::kResponseError, "parse failed", "error", data.error());
    if (static_cast<int64_t>(data->size()) > settings.maxFeedBytes)
      return updateState(ctx, UpdateState::kResponseError, "parse failed", "error", kFeedTooLarge);

    base::io::BytesReader reader(*data);
    auto chosen = latestVersionAvailable(resp->url, reader);
    if (!chosen) return updateState(ctx, UpdateState::kResponseError, "parse failed", "error", chosen.error());
    if (*chosen) {
      available = (*chosen)->PresentationVersion();
      enclosure = **chosen;
      log.Info(ctx, "update available", "version", *available, "revision", (*chosen)->Version, "current", revision);
    } else {
      log.Info(ctx, "no update available", "current", revision);
    }
    updateState(ctx, UpdateState::kIdle, "check for update finished");
  }();
  // Comes after the lambda, because the body is read under this context and cancelling sooner
  // would cut it off.
  cancel();

  // Every check that sent its request ends here, however it ended.
  bool changed = false;
  {
    std::unique_lock lock(m_);
    // True also when the same version is found again; only a step from none to none stays quiet.
    changed = available_.has_value() || available.has_value();
    available_ = available;
    last_ = start;
    next_ = next;
    enclosure_ = enclosure;
  }
  // Posted after m_ is released, with the new values already in place.
  post(background, "softwareupdate.lastcheck.didchange");
  post(background, "softwareupdate.nextcheck.didchange");
  if (changed) post(background, "softwareupdate.available.didchange");
  resetProgressAndMessage(ctx);
  scheduleCheck(background);
}

}  // namespace softwareupdate
