#include "platform/queries.h"

#include <unistd.h>

#include <algorithm>

#include "base/exec/exec.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/json/json.h"
#include "base/json/stream.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "common/plist/marshal.h"
#include "internal/utilities.h"
#include "platform/external/external.h"
#include "platform/platform.h"

namespace platform {

QK_DEFINE_RECORD(note)

namespace {

const base::Error ErrInvalidResponse = base::New("invalid response");
const base::Error ErrInvalidOwnership = base::New("invalid ownership");

base::Result<std::string> output(const base::Context& ctx, std::string_view subcommand) {
  return external::CommandContext(ctx, subcommand).Output();
}

base::Result<std::string> trimmedOutput(const base::Context& ctx, std::string_view subcommand) {
  return std::string(base::TrimSpace(QK_TRY(output(ctx, subcommand))));
}

base::Error runWithInput(const base::Context& ctx, std::string_view subcommand, std::string input) {
  auto cmd = external::CommandContext(ctx, subcommand);
  cmd.Stdin = std::move(input);
  return cmd.Run();
}

// The lines of text split at line feeds, trimmed, without empty ones.
std::vector<std::string> trimmedLines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : base::Split(text, "\n")) {
    line = base::TrimSpace(line);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

base::Result<bool> namedFlag(const base::Context& ctx, std::string_view subcommand) {
  return parseNamedFlag(QK_TRY(output(ctx, subcommand)), subcommand);
}

constexpr std::string_view kBuildTarget =
#if defined(__x86_64__)
    "linux/amd64";
#elif defined(__aarch64__)
    "linux/arm64";
#else
    "linux/unknown";
#endif

}  // namespace

base::Result<base::Time> BootTime(const base::Context& ctx) {
  return base::Parse(base::kRFC3339, QK_TRY(trimmedOutput(ctx, "boottime")));
}

base::Result<base::Duration> IdleTime(const base::Context& ctx) {
  int64_t seconds = QK_TRY(base::ParseInt(QK_TRY(trimmedOutput(ctx, "idletime")), 10, 64));
  return base::Second * seconds;
}

base::Result<std::string> SupportDirectory(const base::Context& ctx) {
  return base::filepath::Join({QK_TRY(trimmedOutput(ctx, "supportdirectory")), "Tarnwick"});
}

systemVersion parseSystemVersion(std::string_view text) {
  systemVersion v;
  for (std::string_view line : base::Split(text, "\n")) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = base::ToLower(base::TrimSpace(line.substr(0, colon)));
    std::string value(base::TrimSpace(line.substr(colon + 1)));
    if (key == "productname") v.ProductName = std::move(value);
    if (key == "productversion") v.ProductVersion = std::move(value);
    if (key == "buildversion") v.ProductBuildVersion = std::move(value);
  }
  return v;
}

base::Result<systemVersion> readSystemVersion(const base::Context& ctx) {
  auto cmd = base::exec::CommandContext(ctx, external::System().SwVers);
  return parseSystemVersion(QK_TRY(cmd.Output()));
}

bool platformTrim(char32_t c) { return !base::IsLetter(c) && !base::IsNumber(c); }

std::string Platform(const base::Context& ctx) {
  std::string out;
  if (auto v = readSystemVersion(ctx)) {
    for (const std::string* part : {&v->ProductName, &v->ProductVersion, &v->ProductBuildVersion}) {
      std::string_view t = base::TrimFunc(*part, platformTrim);
      if (t.empty()) continue;
      if (!out.empty()) out += ' ';
      out += t;
    }
  } else {
    base::DefaultLogger().Warn(ctx, "unable to read platform details", "error", v.error());
  }
  if (!out.empty()) out += "; ";
  return out + std::string(kBuildTarget);
}

base::Result<std::string> OperatingSystemVersion(const base::Context& ctx) {
  return QK_TRY(readSystemVersion(ctx)).ProductVersion;
}

base::Result<std::vector<std::string>> UserEnvironment(const base::Context& ctx, std::string_view user) {
  auto cmd = external::CommandContext(ctx, "environment");
  cmd.Env = std::vector<std::string>{"kivo_user=" + std::string(user)};
  auto lines = trimmedLines(QK_TRY(cmd.Output()));
  std::ranges::sort(lines);
  return lines;
}

base::Error IsOwner(const struct stat* info) {
  if (info == nullptr) return ErrNotSupported;
  return info->st_uid == ::geteuid() ? base::Error() : ErrInvalidOwnership;
}

base::Result<bool> parseNamedFlag(std::string_view output, std::string_view subcommand) {
  std::string_view out = base::TrimSpace(output);
  if (out.empty()) return false;
  if (out == subcommand) return true;
  return std::unexpected(ErrInvalidResponse);
}

base::Result<std::vector<PowerAssertion>> PowerAssertions(const base::Context& ctx) {
  return parsePowerAssertions(QK_TRY(output(ctx, "powerassertions")));
}

std::vector<PowerAssertion> parsePowerAssertions(std::string_view text) {
  std::vector<PowerAssertion> out;
  for (std::string_view line : base::Split(text, "\n")) {
    std::string_view name = base::TrimSpace(line);
    if (name.empty()) continue;
    if (name == "PreventUserIdleDisplaySleep") {
      out.emplace_back("powerassertion.useridle.display");
    } else if (name == "PreventUserIdleSystemSleep") {
      out.emplace_back("powerassertion.useridle.system");
    } else {
      out.push_back("powerassertion.unknown." + std::string(line));
    }
  }
  std::ranges::sort(out);
  return out;
}

base::Error PostNotification(const base::Context& ctx, std::string_view name,
                             const std::map<std::string, base::reflect::Any>& context) {
  note n{std::string(name), {}};
  for (const auto& [key, value] : context) {
    const std::string* text = value.As<std::string>();
    if (text == nullptr) {
      return base::Errorf("require string values: %q = %v (%s)", key, value,
                          value.GetType() ? value.GetType()->name : std::string("<nil>"));
    }
    n.Context[key] = *text;
  }
  std::string payload = QK_TRY(common::plist::Marshal(n, common::plist::Format::kBinary));
  return runWithInput(ctx, "post-notification", std::move(payload));
}

void notifyRun::Stop() {
  if (cancel_) cancel_();
  if (writer_.joinable()) writer_.join();
  if (watcher_.joinable()) watcher_.join();
}

base::Result<std::unique_ptr<notifyRun>> Notify(const base::Context& ctx, std::string_view service, int port,
                                                const base::Logger& logger) {
  auto [dctx, cancel] = base::WithCancel(ctx);
  auto cmd = std::make_shared<base::exec::Cmd>(external::CommandContext(dctx, "notify"));
  auto in = cmd->StdinPipe();
  if (!in) {
    cancel();
    return std::unexpected(in.error());
  }
  if (base::Error err = cmd->Start()) {
    cancel();
    return std::unexpected(err);
  }
  base::Logger log = logger.With("cmd", cmd->Args, "pid", static_cast<int64_t>(cmd->Pid()));

  std::unique_ptr<notifyRun> run(new notifyRun());
  run->cancel_ = cancel;
  std::string line = std::string(service) + " " + std::to_string(port) + "\n";
  run->writer_ = std::jthread([dctx, pipe = *in, log, line = std::move(line)] {
    if (base::Error err = pipe->Write(line).err) log.Error(dctx, "stdin write error", "error", err);
    internal::DeferClose(dctx, *pipe, log, "notify stdin");
  });
  // The watcher owns the process: once the context ends it has been killed,
  // and is reaped here. A killed process reports how it ended; that is the
  // expected end of an announcement, not a failure.
  run->watcher_ = std::jthread([dctx, cmd, log] {
    dctx.Done().Wait();
    (void)cmd->Wait();
    log.Debug(dctx, "close");
  });

  log.Debug(ctx, "started", "name", std::string(service), "value", static_cast<int64_t>(port));
  return run;
}

base::Error SystemSleep(const base::Context& ctx) { return external::CommandContext(ctx, "systemsleep").Run(); }

base::Error SwitchToLoginWindow(const base::Context& ctx) {
  return base::exec::CommandContext(ctx, external::System().UserSwitch, {"-suspend"}).Run();
}

base::Result<bool> FullScreen(const base::Context& ctx) { return namedFlag(ctx, "fullscreen"); }
base::Result<bool> HasGraphicalAccess(const base::Context& ctx) { return namedFlag(ctx, "graphical"); }

base::Result<std::vector<internal::Application>> RunningApplications(const base::Context& ctx) {
  std::vector<internal::Application> apps;
  QK_RETURN_IF_ERROR(base::json::Unmarshal(QK_TRY(output(ctx, "applications")), apps));
  return apps;
}

void applicationsStream::Close() {
  if (cancel_) cancel_();
  if (reader_.joinable()) reader_.join();
}

base::Result<std::unique_ptr<applicationsStream>> ApplicationsStream(const base::Context& parent,
                                                                     const base::Logger& logger) {
  // The stream's own context: its end kills the process, which ends the
  // reading, and frees a delivery that nobody receives.
  auto [ctx, cancel] = base::WithCancel(parent);
  auto cmd = std::make_shared<base::exec::Cmd>(external::CommandContext(ctx, "applications-stream"));
  if (cmd->Err) {
    cancel();
    return std::unexpected(cmd->Err);
  }
  auto out = cmd->StdoutPipe();
  if (!out) {
    cancel();
    return std::unexpected(out.error());
  }
  if (base::Error err = cmd->Start()) {
    cancel();
    if (base::Error cerr = (*out)->Close()) return std::unexpected(base::Join({err, cerr}));
    return std::unexpected(err);
  }
  std::unique_ptr<applicationsStream> stream(new applicationsStream());
  stream->cancel_ = cancel;
  stream->reader_ = std::jthread([ctx, cmd, out = *out, queue = stream->queue_, logger]() mutable {
    logger.Debug(ctx, "starting application change stream");
    base::json::Decoder decoder(out, internal::kMaxApplicationsText,
                                {.max_bytes = internal::kMaxApplicationsBuilt,
                                 .max_records = internal::kMaxApplications});
    for (;;) {
      internal::ApplicationChanges changes;
      if (base::Error err = decoder.Decode(changes)) {
        logger.Error(ctx, "application changes decode", "error", err);
        break;
      }
      // The context's end also frees a reader whose receiver went away.
      if (queue.Send(ctx, std::move(changes))) break;
    }
    if (base::Error err = out->Close()) logger.Error(ctx, "application change stream close error", "error", err);
    queue.Close();
    logger.Debug(ctx, "stopping application change stream");
    // Reaped once it exits or the context kills it; how it ended is of no
    // interest once its output is over.
    (void)cmd->Wait();
  });
  return stream;
}

base::Error LaunchApplication(const base::Context& ctx,
                              const std::shared_ptr<specification::ApplicationDescription>& description) {
  return runWithInput(ctx, "launch", QK_TRY(base::json::Marshal(description)));
}

base::Result<std::shared_ptr<base::io::Reader>> imageFor(const base::Context& ctx, std::string_view subcommand,
                                                         std::string_view identifier, int size) {
  auto cmd = external::CommandContext(ctx, subcommand);
  std::vector<std::string> env = {"kivo_uii=" + std::string(identifier)};
  if (size > 0) env.push_back("kivo_uii_size=" + std::to_string(size));
  cmd.Env = std::move(env);
  return std::shared_ptr<base::io::Reader>(std::make_shared<base::io::StringReader>(QK_TRY(cmd.Output())));
}

base::Result<std::shared_ptr<base::io::Reader>> ImageForApplication(const base::Context& ctx,
                                                                    std::string_view identifier, int size) {
  return imageFor(ctx, "uii-app", identifier, size);
}

base::Result<std::shared_ptr<base::io::Reader>> ImageForFileType(const base::Context& ctx,
                                                                 std::string_view identifier, int size) {
  return imageFor(ctx, "uii-filetype", identifier, size);
}

}  // namespace platform
