#include "fileconfiguration/fileconfiguration.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "authentication/privileged.h"
#include "base/filepath.h"
#include "base/format.h"
#include "common/plist/unmarshal.h"
#include "environment/environment.h"
#include "internal/propertylist.h"
#include "network/qk/convert/convert.h"
#include "network/servers/recovery.h"
#include "platform/queries.h"

namespace fileconfiguration {

// One request of the file.
struct request {
  std::string Request;
  std::map<std::string, base::reflect::Any> Parameters;
};
QK_RECORD(request, QK_FIELD(Request, "plist:\"request\""), QK_FIELD(Parameters, "plist:\"parameters\""))
QK_DEFINE_RECORD(request)

namespace {

// The response of a replayed request: only its status counts.
class capturedResponse final : public base::http::ResponseWriter {
 public:
  base::http::Header& Header() override { return header_; }
  void WriteHeader(int code) override {
    if (status_ == 0) status_ = code;
  }
  base::Error Write(std::string_view) override { return {}; }
  int status() const { return status_; }

 private:
  base::http::Header header_;
  int status_ = 0;
};

base::Result<struct stat> statPath(const std::string& path) {
  struct stat st {};
  std::string name = QK_TRY(base::SyscallPath("stat", path));
  if (::stat(name.c_str(), &st) != 0) return std::unexpected(base::OsError("stat", path, errno));
  return st;
}

base::Time modificationTime(const struct stat& st) { return base::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

base::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(base::OsError("open", path, errno));
  std::stringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::unexpected(base::OsError("read", path, EIO));
  return out.str();
}

}  // namespace

base::Error SecurityTest(const std::string& path) {
  std::vector<base::Error> problems;
  if (auto st = statPath(path); !st) {
    problems.push_back(st.error());
  } else {
    if (!S_ISREG(st->st_mode)) problems.push_back(base::New("require regular file"));
    if ((st->st_mode & 0133) != 0) problems.push_back(base::New("require restricted file permissions"));
    if (base::Error err = platform::IsOwner(&*st)) problems.push_back(err);
  }
  if (auto st = statPath(base::filepath::Dir(path)); !st) {
    problems.push_back(st.error());
  } else {
    if (!S_ISDIR(st->st_mode)) problems.push_back(base::New("require parent directory"));
    if ((st->st_mode & 022) != 0) problems.push_back(base::New("require restricted directory permissions"));
    if (base::Error err = platform::IsOwner(&*st)) problems.push_back(err);
  }
  return base::Join(problems);
}

FileConfiguration::FileConfiguration(broadcast::BroadcastController& bc, base::Logger log, std::string base,
                                     base::http::Handler api, std::string configurationDirectory)
    : broadcast_(bc),
      log_(std::move(log)),
      base_(std::move(base)),
      api_(network::servers::RecoveryHandler(std::move(api), log_.WithGroup("access"), log_)),
      configurationDirectory_(std::move(configurationDirectory)) {}

FileConfiguration::~FileConfiguration() { replays_.Join(); }

base::Error FileConfiguration::ApplyConfiguration(const base::Context& ctx, std::string_view name) {
  std::string folder = configurationDirectory_;
  if (folder.empty()) {
    std::string support = QK_TRY(platform::SupportDirectory(ctx));
    folder = base::filepath::Join({support, "Configuration"});
  }
  std::string path = base::filepath::Join({folder, name});
  if (path.empty() || path[0] != '/') return base::Errorf("path must be absolute: %q", path);

  auto st = statPath(path);
  if (!st) {
    if (base::IsNotExist(st.error())) {
      log_.Debug(ctx, "no file configuration to read", "path", path);
      return {};
    }
    return st.error();
  }
  if (base::Error err = SecurityTest(path)) {
    log_.Error(ctx, "file configuration path is not secure", "path", path);
    return err;
  }

  if (auto it = lastApplied_.find(std::string(name)); it != lastApplied_.end()) {
    log_.Debug(ctx, "file configuration last applied", "path", name, "time", it->second);
    if (alreadyApplied(name, it->second, modificationTime(*st))) {
      log_.Info(ctx, "file configuration has already been applied", "path", name);
      return {};
    }
  } else {
    log_.Debug(ctx, "file configuration has never been applied", "path", name);
  }
  log_.Info(ctx, "file configuration is new or has been modified", "path", name);

  std::string bytes = QK_TRY(readFile(path));
  std::vector<request> requests;
  // Only the administrator can write the file (readFile checks its and
  // its folder's modes): it may hold as much as the daemon's own state.
  QK_RETURN_IF_ERROR(common::plist::Unmarshal(bytes, requests, {.maxBytes = common::plist::kNoBudget}).err);
  log_.Info(ctx, "applying configuration file", "path", path);
  if (requests.empty()) return {};

  auto [privileged, cancel] = QK_TRY(authentication::PrivilegedContext(ctx, "fileconfiguration", log_));
  std::string filename = base::filepath::Base(path);
  base::Time now = environment::Now(ctx);
  lastApplied_[filename] = now;
  restored_.erase(filename);

  // The task reads only what it was given and the fields that never change
  // (base, api, log, broadcast controller).
  replays_.Go([this, ctx, privileged, cancel, requests = std::move(requests), filename, now] {
    for (size_t i = 0; i < requests.size(); ++i) {
      const request& r = requests[i];
      auto req = network::qk::convert::RequestFor(privileged, base_, r.Request, r.Parameters);
      if (!req) {
        log_.Error(ctx, "request error", "error", req.error());
        continue;
      }
      capturedResponse w;
      api_(w, *req);
      log_.Info(ctx, "file configuration request", "index", i, "total", requests.size(), "request", r.Request,
                "status", w.status() <= 299 ? "ok" : "failed");
    }
    broadcast_.Post(ctx, dynamic_cast<const void*>(this), kNotificationDidChangeLastApplied,
                    {{std::string(kInfoFilename), filename}, {std::string(kInfoTime), now}},
                    {broadcast::kPostOptionDelayed});
    cancel();
  });
  return {};
}

base::Result<base::reflect::Any> FileConfiguration::CreatePropertyList(const base::Context&) {
  return base::reflect::Any(lastApplied_);
}

base::Error FileConfiguration::RestoreFromPropertyList(const base::Context&, const base::reflect::Any& value) {
  std::map<std::string, base::Time> in;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyList(value, in));
  lastApplied_ = std::move(in);
  restored_.clear();
  for (const auto& [name, time] : lastApplied_) restored_.insert(name);
  return {};
}

bool FileConfiguration::alreadyApplied(std::string_view name, const base::Time& applied,
                                       const base::Time& modified) const {
  // The state file keeps whole seconds: a file written and applied within
  // one second would otherwise look modified after every restart, and its
  // requests (not all of them idempotent) would run again.
  if (restored_.contains(std::string(name))) return applied.Unix() >= modified.Unix();
  return applied.After(modified);
}

std::unique_ptr<FileConfiguration> New(broadcast::BroadcastController& bc, base::Logger log, std::string base,
                                       base::http::Handler api, std::string configurationDirectory) {
  return std::make_unique<FileConfiguration>(bc, std::move(log), std::move(base), std::move(api),
                                             std::move(configurationDirectory));
}

}  // namespace fileconfiguration
