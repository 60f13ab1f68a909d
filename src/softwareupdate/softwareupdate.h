// The daemon's software-update service: it checks the update feed on a
// schedule, downloads the newest suitable package while verifying it
// (signature chain, signature, stored checksums and the signing key's pin
// in DNS) and hands it to the system installer.
//
// The service is a record that its builder fills field by field (the
// daemon's service hub, or the software-update mode), then restores:
//
//   softwareupdate::SoftwareUpdate su;
//   su.broadcast = &bc;
//   su.log = logger.WithGroup("softwareupdate");
//   su.timer = timer;
//   su.userAgent = "kivo.tarnwick/1.2 (Linux)";
//   su.revision = "1.2.0";
//   su.os = "12";
//   su.background = ctx;  // long-lived: scheduled checks run under it
//   (void)su.RestoreFromPropertyList(ctx, stored);
//
// A feed check, or a download followed by an installation, runs on one
// worker thread at a time. Every change is a broadcast named
// "softwareupdate.…", posted with the service as broadcaster; those of the
// worker are deferred to the end of a run-loop cycle. Destroying the service
// ends a run under way and waits for it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "base/url/url.h"
#include "base/xml/xml.h"
#include "base/http/header.h"
#include "broadcast/broadcast.h"
#include "network/http/client.h"
#include "persistence/persistence.h"
#include "softwareupdate/swsig/swsig.h"
#include "specification/enumerations.h"
#include "timer/timer.h"

namespace softwareupdate {

// Where the service looks and how long it waits; tests shorten them.
struct Settings {
  // The maker's update host: the feed is "https://HOST/tarnwick/mac". No
  // such host exists for this system yet, so an unconfigured check ends in
  // "network error".
  std::string updateHost = "update.tarnwick.invalid";
  // The domain whose TXT records publish the signing keys' pins.
  std::string pinDomain = "tarnwick.invalid";
  // A PEM file of the authorities to trust; empty: the system's store.
  std::string caFile;
  // Where packages are downloaded to; empty: the system's temporary folder.
  std::string tempDir;
  base::Duration feedTimeout = 120 * base::Second;     // the whole feed exchange
  base::Duration pinTimeout = 60 * base::Second;       // one pin look-up
  base::Duration openTimeout = 120 * base::Second;     // the installer application
  base::Duration stallTimeout = 5 * base::Minute;      // a download without a byte
  int64_t maxFeedBytes = 16 << 20;                     // after decoding
  size_t maxInstallerLine = 64 << 10;
  // Whether the process installs as the super user (the system installer)
  // or opens the installer application for a standard user.
  std::function<bool()> superUser = [] { return ::getuid() == 0; };
};

// One downloadable build of the feed.
struct Enclosure {
  std::string ShortVersionString;
  std::string Version;
  std::string URL;

  // ShortVersionString, else Version.
  std::string PresentationVersion() const { return ShortVersionString.empty() ? Version : ShortVersionString; }
  friend bool operator==(const Enclosure&, const Enclosure&) = default;
};
QK_RECORD(Enclosure, QK_FIELD(ShortVersionString, "xml:\"shortVersionString,attr\""),
          QK_FIELD(Version, "xml:\"version,attr\""), QK_FIELD(URL, "xml:\"url,attr\""))

struct Item {
  std::vector<softwareupdate::Enclosure> Enclosure;
  std::string MinimumSystemVersion;
};
QK_RECORD(Item, QK_FIELD(Enclosure, "xml:\"enclosure\""),
          QK_FIELD(MinimumSystemVersion, "xml:\"minimumSystemVersion\""))

struct Channel {
  std::vector<softwareupdate::Item> Item;
};
QK_RECORD(Channel, QK_FIELD(Item, "xml:\"item\""))

struct Feed {
  base::xml::Name XMLName;
  std::vector<softwareupdate::Channel> Channel;
};
QK_RECORD(Feed, QK_FIELD(XMLName, "xml:\"rss\""), QK_FIELD(Channel, "xml:\"channel\""))

// The stored record, under "qkc.softwareupdate" in the state file.
struct softwareupdatePropertyList {
  specification::UpdateBehaviour Automatic;
  std::string Revision;
  std::optional<std::string> Available;
  std::optional<base::Time> Last;
  std::optional<base::Time> Next;
};
QK_RECORD(softwareupdatePropertyList,
          QK_FIELD(Automatic, "json:\"automatic\" xml:\"automatic\" plist:\"automatic\""),
          QK_FIELD(Revision, "json:\"revision,omitempty\" xml:\"revision,omitempty\" plist:\"revision,omitempty\""),
          QK_FIELD(Available,
                   "json:\"available,omitempty\" xml:\"available,omitempty\" plist:\"available,omitempty\""),
          QK_FIELD(Last, "json:\"last,omitempty\" xml:\"last,omitempty\" plist:\"last,omitempty\""),
          QK_FIELD(Next, "json:\"next,omitempty\" xml:\"next,omitempty\" plist:\"next,omitempty\""))

// The check interval.
inline constexpr base::Duration kCheckInterval = 14 * 24 * base::Hour;

// The feed's newest build that is newer than revision and runs on os; none
// when there is none. A malformed version or URL anywhere fails.
base::Result<std::optional<Enclosure>> latestVersion(const Feed& feed, std::string_view revision,
                                                     std::string_view os, const base::Logger& log);
// The response's "Cache-Control" max-age in seconds, or -1.
int64_t cacheControlMaxAge(const base::http::Header& header);

// "512 B", "1 KiB", "1.0 MiB", "2.5 GiB"; 1024^4 or more as plain bytes.
std::string presentableBytes(int64_t n);

// A response as the service sees it: the final address after redirects.
struct response {
  network::http::Response http;
  base::url::URL url;
};

// The temporary file pattern ("stem-*.pkg") for a response.
base::Result<std::string> tempPatternFromResponse(const response& resp);

using progressFunc = std::function<void(int64_t percentage, const std::string& text)>;

// Writes the package to the file and reports progress at most three times a
// second.
class progressWriter final : public base::io::Writer {
 public:
  progressWriter(base::io::Writer& w, progressFunc f, int64_t expect, const base::Context& ctx)
      : w(w), f(std::move(f)), expect(expect), presentableExpect(expect > 0 ? presentableBytes(expect) : ""),
        ctx_(ctx) {}
  base::io::IOResult Write(std::string_view p) override;

  base::io::Writer& w;
  progressFunc f;
  std::optional<base::Time> last;  // none: the first write reports
  int64_t written = 0;
  int64_t expect = 0;
  std::string presentableExpect;

 private:
  base::Context ctx_;  // whose clock reads the present
};

// A progress writer for the response's announced size ("Content-Length").
base::Result<std::unique_ptr<progressWriter>> newProgressWriter(base::io::Writer& w, const response& resp,
                                                                progressFunc f, const base::Context& ctx);

class SoftwareUpdate final : public persistence::PropertyListStore {
 public:
  SoftwareUpdate() = default;
  // Ends a run under way and joins its thread.
  ~SoftwareUpdate() override;
  SoftwareUpdate(const SoftwareUpdate&) = delete;
  SoftwareUpdate& operator=(const SoftwareUpdate&) = delete;

  // Set by the builder.
  broadcast::BroadcastController* broadcast = nullptr;
  base::Logger log;
  timer::Timer* timer = nullptr;
  std::string userAgent;
  std::string revision;
  std::string os;
  swsig::LookupTXTFunc resolver;  // none: the system resolver
  // Scheduled checks and the posts of the worker run under it.
  base::Context background;
  Settings settings;

  // Queries (any thread).
  specification::UpdateBehaviour Automatic() const;
  specification::UpdateState State() const;
  std::optional<std::string> Available() const;
  std::optional<std::string> StateMessage() const;
  // While checking, downloading or installing only.
  std::optional<int64_t> StateProgress() const;
  std::optional<base::Time> LastCheck() const;
  std::optional<base::Time> NextCheck() const;
  // Whether a check or an installation is under way.
  bool InProgress() const { return inProgress.load(); }
  // Waits until no check or installation is under way. A run ends just
  // after announcing its end ("softwareupdate.didcheck", ...), and until
  // then a new request is dropped.
  void AwaitIdle() const { inProgress.wait(true); }

  // Commands.
  base::Error SetAutomatic(const base::Context& ctx, specification::UpdateBehaviour behaviour);
  // Start a run on the worker thread; refused only under "managed". A
  // request while a run is under way is logged and ignored.
  base::Error Check(const base::Context& ctx);
  base::Error Install(const base::Context& ctx);

  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  // The steps of a run; tests call them directly.
  void check(const base::Context& ctx);
  std::string download(const base::Context& ctx);
  void install(const base::Context& ctx, const std::string& path);
  void scheduleCheck(const base::Context& ctx);
  // Sends the request, following redirects to https only, 10 requests at most.
  base::Result<response> do_(const base::http::Request& req);
  base::Result<std::optional<Enclosure>> latestVersionAvailable(const base::url::URL& final, base::io::Reader& body);
  base::Error parseInstallerOutput(const base::Context& ctx, base::io::Reader& out, const base::Logger& log);

 private:
  template <class... A>
  void updateState(const base::Context& ctx, specification::UpdateState state, std::string_view message,
                   A&&... attrs);
  void setMessage(const base::Context& ctx, const std::string& text);
  void setProgress(const base::Context& ctx, int64_t value);
  void resetProgressAndMessage(const base::Context& ctx);
  void post(const base::Context& ctx, std::string_view name, bool deferred = true);
  void startRun(const base::Context& ctx, std::function<void(const base::Context&)> run);
  void installAsSuperUser(const base::Context& ctx, const std::string& path);
  void installAsStandardUser(const base::Context& ctx, const std::string& path);
  network::http::Client& client();
  broadcast::Broadcaster self() const { return dynamic_cast<const void*>(this); }

  specification::UpdateBehaviour automatic_ = specification::UpdateBehaviour::kOff;
  mutable std::shared_mutex m_;  // guards the fields below, but for inProgress
  specification::UpdateState state_ = specification::UpdateState::kIdle;
  std::optional<std::string> available_;
  std::optional<base::Time> last_;
  std::optional<base::Time> next_;
  std::optional<Enclosure> enclosure_;
  std::string message_;
  int64_t progress_ = 0;

 public:
  std::atomic<bool> inProgress{false};

 private:
  std::mutex clientMu_;
  std::unique_ptr<network::http::Client> client_;
  base::CancelFunc stopRun_;
  std::jthread worker_;
};

}  // namespace softwareupdate
