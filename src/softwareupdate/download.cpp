// Fetching the available update's package, verifying it while it streams
// in, and handing it to the system installer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "base/exec/exec.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/http/mime.h"
#include "base/http/status.h"
#include "base/io/file.h"
#include "base/os.h"
#include "base/random.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "common/apple/pkg/validator.h"
#include "environment/environment.h"
#include "platform/external/external.h"
#include "softwareupdate/softwareupdate.h"
#include "softwareupdate/state_internal.h"

namespace softwareupdate {

using specification::UpdateState;

namespace {

const base::Error kInvalidSoftwareSignature = base::New("invalid software signature");
const base::Error kSignatureTimedOut = base::New("signature validation timed-out");
const base::Error kNotRegular = base::New("update must be a regular file");
const base::Error kLineTooLong = base::New("installer output line too long");
// Reports that follow the last one within this interval are dropped, so a fast transfer does not
// call back on every chunk.
constexpr base::Duration kReportInterval{333333333};

// Creates a new file from the pattern ("stem-*.pkg", the last "*" made
// random) in dir, mode 0600, never through a link or over a file.
base::Result<std::unique_ptr<base::io::File>> CreateTemp(const std::string& dir, const std::string& pattern) {
  // The last star splits the pattern: "app-*.pkg" gives the prefix "app-" and the suffix ".pkg". A
  // star has to be present, because npos plus one wraps to zero and the whole pattern would be
  // used twice; tempPatternFromResponse puts one in every pattern it returns.
  size_t star = pattern.rfind('*');
  std::string prefix = pattern.substr(0, star), suffix = pattern.substr(star + 1);
  // Attempts 0 to 10 make eleven draws at most. O_EXCL turns a taken name into an error instead of
  // a reuse. An error of another kind returns at once, since a new name would not cure it.
  for (int attempt = 0;; ++attempt) {
    std::string path = base::filepath::Join({dir, prefix + base::HexEncode(base::RandomBytes(6)) + suffix});
    auto f = base::io::File::OpenFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    // Another file of the same name: draw again.
    if (f || attempt >= 10 || f.error().Message().find("exists") == std::string::npos) return f;
  }
}

// The configured directory wins over TMPDIR, and an empty TMPDIR counts as unset.
std::string TempDir(const Settings& settings) {
  if (!settings.tempDir.empty()) return settings.tempDir;
  const char* env = std::getenv("TMPDIR");
  return env && *env ? env : "/tmp";
}

// Writes every chunk to the validator first, then to the file.
class teeWriter final : public base::io::Writer {
 public:
  teeWriter(base::io::Writer& first, base::io::Writer& second) : first_(first), second_(second) {}
  base::io::IOResult Write(std::string_view p) override {
    base::io::IOResult r = first_.Write(p);
    // A chunk the validator refuses never reaches the file.
    if (r.err) return r;
    return second_.Write(p);
  }

 private:
  // Both writers are borrowed and must outlive the tee.
  base::io::Writer& first_;
  base::io::Writer& second_;
};

}  // namespace

// Picks the first unit in which n stays below 1024. Bytes and KiB are cut to whole numbers, larger
// units keep one decimal: 1536 gives "1 KiB", 5242880 gives "5.0 MiB".
std::string presentableBytes(int64_t n) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB"};
  double unit = 1;
  for (int i = 0; i < 4; ++i, unit *= 1024) {
    if (static_cast<double>(n) < 1024 * unit) {
      double v = static_cast<double>(n) / unit;
      if (i < 2) return base::Sprintf("%d %s", static_cast<int64_t>(v), kUnits[i]);
      return base::Sprintf("%.1f %s", v, kUnits[i]);
    }
  }
  // Reached from 1024 GiB on, where no unit fits: the plain byte count is printed.
  return base::Sprintf("%d B", n);
}

// Turns the server's name for the package into a pattern for CreateTemp. A Content-Disposition
// header takes precedence over the URL, and one that does not parse or is not an attachment is an
// error, with no fallback to the URL.
base::Result<std::string> tempPatternFromResponse(const response& resp) {
  std::string name;
  std::string disposition = resp.http.header.Get("Content-Disposition");
  if (!disposition.empty()) {
    auto media = QK_TRY(base::http::ParseMediaType(disposition));
    if (!base::EqualFoldASCII(media.type, "attachment"))
      return std::unexpected(base::New("expect attachment content-disposition"));
    if (auto it = media.params.find("filename"); it != media.params.end()) name = it->second;
  } else {
    name = base::filepath::Base(resp.url.path);
  }
  // An attachment header without a filename ends up here.
  if (name.empty()) name = "softwareupdate.pkg";
  if (base::filepath::Ext(name) != ".pkg") return std::unexpected(base::New("malformed file extension"));
  // The name comes from the server, so one with a directory part, such as "../a.pkg", is refused
  // before CreateTemp joins it to its directory. Refusing stars leaves the one added below as the
  // only one.
  if (name != base::filepath::Base(name) || name.find('*') != std::string::npos)
    return std::unexpected(base::New("malformed file name"));
  // Cuts the four characters of ".pkg", which the check above has proved to be there:
  // "app-2.1.pkg" becomes "app-2.1-*.pkg".
  return name.substr(0, name.size() - 4) + "-*.pkg";
}

// Counts what the wrapped writer took, even when it also failed, and passes its result on
// unchanged. The first write reports at once; a last chunk that falls inside the interval goes
// unreported.
base::io::IOResult progressWriter::Write(std::string_view p) {
  base::io::IOResult r = w.Write(p);
  written += static_cast<int64_t>(r.n);
  base::Time now = environment::Now(ctx_);
  if (!last || last->Add(kReportInterval).Before(now)) {
    last = now;
    // -1 stands for an unknown share: no length was announced, or more arrived than announced.
    // With 200 bytes expected and 50 written, 100 / 200 * 50 gives 25.
    int64_t percentage = -1;
    if (expect > 0 && written <= expect)
      percentage = static_cast<int64_t>((100.0 / static_cast<double>(expect)) * static_cast<double>(written));
    std::string text = presentableBytes(written);
    if (expect > written && !presentableExpect.empty()) text += " / " + presentableExpect;
    f(percentage, text);
  }
  return r;
}

base::Result<std::unique_ptr<progressWriter>> newProgressWriter(base::io::Writer& w, const response& resp,
                                                                progressFunc f, const base::Context& ctx) {
  // Zero means that the length is unknown, which Write reports as -1. A header that is present but
  // not a number fails the download instead of being ignored.
  int64_t expect = 0;
  std::string length = resp.http.header.Get("Content-Length");
  if (!length.empty()) {
    auto n = base::ParseInt(length, 10, 64);
    if (!n) return std::unexpected(base::Errorf("malformed content-length: %q: %w", length, n.error()));
    expect = *n;
  }
  return std::make_unique<progressWriter>(w, std::move(f), expect, ctx);
}

// Returns the path of the finished package, or an empty string when there is no update or a step
// failed. On success the file is left in place for the caller; on failure it is removed here.
std::string SoftwareUpdate::download(const base::Context& ctx) {
  std::optional<Enclosure> enc;
  {
    // The shared lock must end with this block: check() takes m_ exclusively when it stores its
    // result and would deadlock against it.
    std::shared_lock lock(m_);
    enc = enclosure_;
  }
  if (!enc) {
    check(ctx);
    std::shared_lock lock(m_);
    enc = enclosure_;
  }
  if (!enc) return "";
  updateState(ctx, UpdateState::kDownloading, "downloading", "url", enc->URL);
  setProgress(ctx, 0);
  setMessage(ctx, "");

  // The failure holder: the first failure of the validator, the pin check
  // or the stall guard is its cause, and ends the transfer at once.
  auto [holder, fail] = base::WithCancelCause(ctx);
  // Cancels the holder on every way out, with an empty cause because leaving is not a failure in
  // itself.
  struct Release {
    base::CancelCauseFunc f;
    ~Release() { f({}); }
  } release{fail};

  auto req = base::http::NewRequestWithContext(holder, "GET", enc->URL);
  if (!req) {
    updateState(ctx, UpdateState::kNetworkError, "request failed", "error", req.error());
    return "";
  }
  req->header.Set("User-Agent", userAgent);
  auto resp = do_(*req);
  if (!resp) {
    updateState(ctx, UpdateState::kNetworkError, "request failed", "error", resp.error());
    return "";
  }
  std::string finalURL = resp->url.String();
  // Declared after resp and finalURL, so it is destroyed before them and its references are still
  // valid when the body is closed.
  struct BodyCloser {
    SoftwareUpdate* self;
    const base::Context& ctx;
    network::http::ResponseBody& body;
    const std::string& url;
    ~BodyCloser() {
      if (base::Error err = body.Close()) self->log.Error(ctx, "response close error", "error", err, "url", url);
    }
  } closer{this, ctx, *resp->http.body, finalURL};
  int code = resp->http.status_code;
  if (code < 200 || code > 299) {
    updateState(ctx, UpdateState::kResponseError, "response failed", "status", base::http::StatusText(code),
                "status code", code);
    return "";
  }
  // The scheme is taken from the response's URL, not from the enclosure's, so a redirect that ends
  // on plain http is refused before any of the body is read.
  if (resp->url.scheme != "https") {
    updateState(ctx, UpdateState::kResponseError, "insecure response", "url", finalURL);
    return "";
  }

  updateState(ctx, UpdateState::kDownloading, "downloading update", "url", finalURL);
  std::vector<base::Error> errs;
  // Stays empty until the file exists, which tells the cleanup below whether there is something to
  // unlink.
  std::string path;
  // A lambda lets each early failure return and still fall into the common cleanup. Its threads
  // and writers are gone by the time errs is joined.
  [&] {
    auto pattern = tempPatternFromResponse(*resp);
    if (!pattern) return errs.push_back(pattern.error());
    auto file = CreateTemp(TempDir(settings), *pattern);
    if (!file) return errs.push_back(file.error());
    path = (*file)->Name();
    auto progress = newProgressWriter(
        **file, *resp,
        [&](int64_t percentage, const std::string& text) {
          setProgress(ctx, percentage);
          setMessage(ctx, text);
        },
        ctx);
    if (!progress) {
      (void)(*file)->Close();  // the download failed already; the file goes
      return errs.push_back(progress.error());
    }

    // The pin check of the signing certificate, on a thread of its own.
    std::mutex pinsMu;
    // Guarded by pinsMu. The threads use ctx and this by reference, so they have to be joined
    // before download returns.
    std::vector<std::jthread> pins;
    common::apple::pkg::ValidatorOptions opts;
    opts.Invalid = [fail](base::Error err) { fail(err); };
    // Runs the check on a new thread and returns at once, so the transfer streams on during the
    // lookup. The chain is copied, because the thread may outlive the callback's argument.
    opts.SignatureCertificates = [&, holder = holder, fail = fail](const std::vector<base::x509::Certificate>& chain) {
      std::lock_guard lock(pinsMu);
      pins.emplace_back([this, &ctx, holder, fail, chain] {
        // pinCtx ends with the holder or through expire. The timeout sits on a child context, and
        // its callback ends pinCtx with kSignatureTimedOut, so the cause names the signature check
        // instead of a bare deadline.
        auto [pinCtx, expire] = base::WithCancelCause(holder);
        auto [deadline, stop] = base::WithTimeout(pinCtx, settings.pinTimeout);
        auto unregister = base::AfterFunc(deadline, [deadline = deadline, expire = expire] {
          if (base::Is(deadline.Err(), base::DeadlineExceeded)) expire(kSignatureTimedOut);
        });
        auto ok = swsig::Verify(pinCtx, resolver, settings.pinDomain, chain);
        if (!ok) {
          log.Error(ctx, "software signature error", "error", ok.error());
          fail(ok.error());
        } else if (*ok && pinCtx.Err()) {
          // A positive answer that comes after the timeout, or after another failure, does not
          // count.
          fail(base::Cause(pinCtx));
        } else if (*ok) {
          log.Info(ctx, "valid software signature for certificate", "domain", settings.pinDomain);
        } else {
          fail(kInvalidSoftwareSignature);
        }
        unregister();
        stop();
        expire({});
      });
    };
    auto validator = common::apple::pkg::NewValidator(opts);

    // A transfer that brings no byte for the stall limit fails.
    std::atomic<int64_t> received{0};
    // Polls the byte counter eight times per limit. With a limit of 80 seconds it looks every 10
    // and gives up some 80 to 90 seconds after the last byte. The predicate is constantly false,
    // so a wait ends only by its time or by a stop request, which wakes it early.
    std::jthread guard([&, fail = fail](std::stop_token st) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      auto limit = std::chrono::nanoseconds(settings.stallTimeout.Nanoseconds());
      auto seen = received.load();
      auto since = std::chrono::steady_clock::now();
      while (!cv.wait_for(lock, st, limit / 8, [] { return false; })) {
        if (st.stop_requested()) return;
        auto now = received.load();
        if (now != seen) {
          seen = now;
          since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= limit) {
          fail(base::Errorf("no data received for %v", settings.stallTimeout));
          return;
        }
      }
    });

    // The validator sees each chunk first; the progress writer around the file then counts only
    // what the file took.
    teeWriter tee(*validator, **progress);
    base::Error copyErr;
    std::vector<char> buf(64 * 1024);
    for (;;) {
      base::io::IOResult r = resp->http.body->Read(buf);
      // The data is used before the error is looked at, since one read may bring both, as with a
      // last chunk and the end of the stream.
      if (r.n > 0) {
        received += static_cast<int64_t>(r.n);
        if (base::io::IOResult w = tee.Write(std::string_view(buf.data(), r.n)); w.err) {
          copyErr = w.err;
          break;
        }
      }
      if (r.err) {
        if (r.err != base::io::ErrEOF) copyErr = r.err;
        break;
      }
    }
    // Stopped before the validator is closed: received no longer grows, so a slow Close would
    // otherwise look like a stall.
    guard.request_stop();
    guard.join();
    base::Error validatorErr = validator->Close();
    base::Error fileErr = (*file)->Close();
    // A failure ends the transfer by cancelling it: that cancellation is not
    // a fault of its own.
    if (!holder.Err()) errs.push_back(copyErr);
    // Empty errors are pushed as well; only those that are set make the join below fail.
    errs.push_back(validatorErr);
    errs.push_back(fileErr);
    {
      std::lock_guard lock(pinsMu);
      // Joining under pinsMu cannot deadlock, as the pin threads never take it.
      for (auto& t : pins) t.join();
    }
    // Asked after the joins, so that a pin check failing after the last byte still fails the
    // download.
    if (holder.Err()) errs.push_back(base::Cause(holder));
  }();

  std::string result;
  if (base::Error err = base::Join(errs)) {
    updateState(ctx, UpdateState::kFileError, "download failed", "error", err);
    if (!path.empty() && ::unlink(path.c_str()) != 0)
      log.Error(ctx, "removing temporary file", "error", base::MakeErrno(errno), "path", path);
  } else {
    updateState(ctx, UpdateState::kIdle, "downloading finished", "path", path);
    result = path;
  }
  resetProgressAndMessage(ctx);
  return result;
}

// Checks the file once more, then picks the route by privilege. An unset superUser callback means
// the standard route.
void SoftwareUpdate::install(const base::Context& ctx, const std::string& path) {
  struct stat st{};
  // lstat does not follow a symbolic link, so a link in place of the package fails the regular
  // file test below.
  if (::lstat(path.c_str(), &st) != 0) {
    updateState(ctx, UpdateState::kFileError, "", "error", base::OsError("lstat", path, errno));
    return;
  }
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
    updateState(ctx, UpdateState::kFileError, "update must be a regular file");
    return;
  }
  if (settings.superUser && settings.superUser()) {
    installAsSuperUser(ctx, path);
  } else {
    installAsStandardUser(ctx, path);
  }
  // Runs for both routes, whichever way they returned.
  resetProgressAndMessage(ctx);
}

// Turns the installer's machine-readable lines into progress and message: "installer:%42.5" sets
// 42, "installer:PHASE:Copying" sets "Copying". Other lines are only logged. Returns an empty
// error at the end of the output.
base::Error SoftwareUpdate::parseInstallerOutput(const base::Context& ctx, base::io::Reader& out,
                                                 const base::Logger& logger) {
  auto handle = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    logger.Debug(ctx, "output", "line", line);
    if (!line.starts_with("installer:")) return;
    // Ten is the length of "installer:".
    std::string_view rest = line.substr(10);
    if (rest.starts_with("%")) {
      if (auto v = base::ParseFloat(rest.substr(1), 64)) setProgress(ctx, static_cast<int64_t>(*v));
    } else if (rest.starts_with("PHASE:")) {
      setMessage(ctx, std::string(rest.substr(6)));
    }
  };
  // Holds the unfinished line between reads. If "installer:%4" and then "2.5\nins" arrive, the
  // joined line is handled and "ins" waits for more.
  std::string pending;
  std::vector<char> buf(16 * 1024);
  for (;;) {
    base::io::IOResult r = out.Read(buf);
    pending.append(buf.data(), r.n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > settings.maxInstallerLine) return kLineTooLong;
      handle(std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
    // Bounds the unfinished rest too; output without a newline would otherwise grow pending
    // without end.
    if (pending.size() > settings.maxInstallerLine) return kLineTooLong;
    if (r.err) {
      // A last line without a newline still counts.
      if (!pending.empty()) handle(pending);
      return r.err == base::io::ErrEOF ? base::Error() : r.err;
    }
  }
}

// Runs the installer directly, follows its output until it ends, and only then waits for the exit
// status.
void SoftwareUpdate::installAsSuperUser(const base::Context& ctx, const std::string& path) {
  updateState(ctx, UpdateState::kInstalling, "installing");
  setProgress(ctx, -1);
  setMessage(ctx, "Waiting for installer");
  auto cmd = base::exec::CommandContext(ctx, platform::external::System().Installer,
                                        {"-verboseR", "-package", path, "-target", "/"});
  auto out = cmd.StdoutPipe();
  if (!out) return updateState(ctx, UpdateState::kInstallError, "", "error", out.error());
  if (base::Error err = cmd.Start()) return updateState(ctx, UpdateState::kInstallError, "", "error", err);
  // Joined for the log only; the command itself received its arguments as a list.
  std::string args;
  for (const auto& a : cmd.Args) args += (args.empty() ? "" : " ") + a;
  base::Logger logger = log.With("pid", static_cast<int64_t>(cmd.Pid()), "cmd", args);
  if (base::Error err = parseInstallerOutput(ctx, **out, logger)) {
    updateState(ctx, UpdateState::kInstallError, "installer output error", "error", err);
    // The rest is read and dropped, so that the installer never blocks on
    // a full pipe.
    (void)base::io::Copy(base::io::Discard(), **out);
  }
  if (base::Error err = cmd.Wait()) return updateState(ctx, UpdateState::kInstallError, "", "error", err);
  updateState(ctx, UpdateState::kIdle, "installer finished");
}

// Hands the package to the system's Installer app. With -W, open returns only once that app has
// quit, so openTimeout also bounds the time the user has to go through it.
void SoftwareUpdate::installAsStandardUser(const base::Context& ctx, const std::string& path) {
  updateState(ctx, UpdateState::kInstalling, "opening installer for user");
  setProgress(ctx, -1);
  setMessage(ctx, "Waiting for installer");
  auto [limited, cancel] = base::WithTimeout(ctx, settings.openTimeout);
  auto cmd = base::exec::CommandContext(limited, platform::external::System().Open,
                                        {"-W", "-b", "com.apple.installer", path});
  cmd.Stdout = base::exec::Redirect::kCapture;
  cmd.Stderr = base::exec::Redirect::kStdout;
  base::Error err = cmd.Run();
  // Read before cancel() ends the context, to tell a timeout from a failure of open itself.
  bool expired = base::Is(limited.Err(), base::DeadlineExceeded);
  cancel();
  // Success means that open exited cleanly; it does not say whether the user completed the
  // installation.
  if (!err) return updateState(ctx, UpdateState::kIdle, "open finished");
  log.Error(ctx, "open command", "output", cmd.CapturedStdout());
  // Wraps both errors, so that the deadline stays recognisable beside the command's own failure.
  if (expired) err = base::Errorf("%w: %w", base::DeadlineExceeded, err);
  updateState(ctx, UpdateState::kInstallError, "open installer error", "error", err);
}

}  // namespace softwareupdate
