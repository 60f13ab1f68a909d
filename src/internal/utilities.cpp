#include "internal/utilities.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <mutex>
#include <span>
#include <thread>

#include "base/filepath.h"
#include "base/hex.h"
#include "base/random.h"

namespace internal {

base::Error LogLengthyProcess(const base::Context& ctx, const base::Logger& logger, std::string_view message,
                              const std::function<base::Error()>& fn) {
  std::shared_ptr<base::Clock> clock = ctx.ClockPtr();
  const base::Time started = clock->Now();
  // Ends when fn returns or ctx ends; ending it never waits.
  auto [watch, stop] = base::WithCancel(ctx);
  std::jthread watcher([&, watch = watch] {
    for (int64_t n = 1;; ++n) {
      if (base::Sleep(watch, clock->Until(started.Add(kLengthyProcessInterval * n)))) return;
      logger.Debug(ctx, message, "duration", clock->Since(started), "started", started);
    }
  });
  base::Error err = fn();
  stop();
  watcher.join();
  return err;
}

namespace {

std::mutex supportMu;
std::optional<std::string> support;  // guarded by supportMu

std::string defaultSupportDirectory() {
#if defined(__APPLE__)
  return base::filepath::Join({"/", "Library", "Application Support", "Tarnwick"});
#else
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/Tarnwick";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return base::filepath::Join({home, ".local/share/Tarnwick"});
  return "/var/lib/tarnwick";
#endif
}

}  // namespace

const std::string& SupportDirectory() {
  std::lock_guard lock(supportMu);
  if (!support) support = defaultSupportDirectory();
  return *support;
}

base::Error SetSupportDirectory(std::string dir) {
  std::lock_guard lock(supportMu);
  if (support) return base::Errorf("support directory already fixed: %q", *support);
  support = std::move(dir);
  return {};
}

bool HasOverride(const base::Context& ctx, std::string_view name, const base::Logger& logger) {
  std::string path = base::filepath::Join({SupportDirectory(), name});
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  logger.Info(ctx, "override", "filepath", path);
  return true;
}

base::Result<std::vector<uint8_t>> MakeRandomBytes(int64_t count) {
  if (count < 0) return std::unexpected(base::Errorf("negative random byte count: %d", count));
  std::vector<uint8_t> out(static_cast<size_t>(count));
  if (base::Error err = base::ReadRandom(std::span<uint8_t>(out))) return std::unexpected(err);
  return out;
}

base::Result<std::string> MakeRandomString(int64_t count) {
  std::vector<uint8_t> bytes = QK_TRY(MakeRandomBytes(count));
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

base::Duration DurationFromMidnight(const base::Time& t) {
  // The wall clock's seconds into its day, from one look-up of the zone
  // (hours, minutes and seconds apart would take three).
  constexpr int64_t kDay = 86400;
  int64_t seconds = (t.Unix() + t.ZoneOffset()) % kDay;
  if (seconds < 0) seconds += kDay;
  return seconds * base::Second;
}

base::Time TimeFromMidnight(const base::Time& t, int64_t seconds) {
  // Whole days apart, so that the calendar's fields stay small.
  constexpr int64_t kDay = 86400;
  int64_t days = seconds / kDay, rest = seconds % kDay;
  if (rest < 0) {
    rest += kDay;
    days--;
  }
  // Beyond about three million years the day count is held there.
  days = std::clamp<int64_t>(days, -(int64_t{1} << 30), int64_t{1} << 30);
  return base::Date(t.Year(), t.Month(), t.Day() + static_cast<int>(days), 0, 0, static_cast<int>(rest), 0,
                    t.Location());
}

base::Result<base::Weekday> Weekday(int64_t day) {
  if (day < 1 || day > 7) return std::unexpected(base::New("unknown day"));
  // 1 Saturday, 2 Sunday, ... 7 Friday.
  return static_cast<base::Weekday>((day + 5) % 7);
}

}  // namespace internal
