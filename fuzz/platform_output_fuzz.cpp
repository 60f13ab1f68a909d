// What the platform helper prints, as the daemon reads it; the first byte
// picks the reader, the rest is the output. Each reads or fails cleanly;
// what was read, written out again in the helper's form, reads back the
// same: sessions of "utx", versions, times of both notification streams,
// applications (a list, and the stream of changes); power assertions come
// out sorted, one per line with text, and the flags hold only their names;
// scheduled power events, written as the daemon writes them back, read
// back the same; library folders are the lines there were, each trimmed,
// and what they list reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io/io.h"
#include "base/json/json.h"
#include "base/json/stream.h"
#include "base/strings.h"
#include "internal/application.h"
#include "common/plist/marshal.h"
#include "platform/logout.h"
#include "platform/notifications.h"
#include "platform/powerevents.h"
#include "platform/queries.h"
#include "platform/sessions.h"
#include "round_trip.h"

namespace {

void sessions(std::string_view text) {
  auto read = platform::parseUserSessions(std::string(text));
  if (!read) return;
  // Each line ends in a carriage return and a line feed: the reader takes
  // off one carriage return, so a field's own last one stays.
  std::string out;
  for (const auto& s : *read) {
    for (const std::string& line :
         {std::to_string(s.ID), std::to_string(s.Time.Unix()), std::to_string(s.Time.Nanosecond() / 1000), s.User,
          s.Device, s.DeviceID, s.Host})
      out += line + "\r\n";
  }
  auto back = platform::parseUserSessions(out);
  if (!back || back->size() != read->size()) __builtin_trap();
  for (size_t i = 0; i < read->size(); ++i) {
    const auto &a = (*read)[i], &b = (*back)[i];
    if (a.ID != b.ID || a.User != b.User || a.Device != b.Device || a.DeviceID != b.DeviceID || a.Host != b.Host ||
        a.Time != b.Time)
      __builtin_trap();
  }
}

void version(std::string_view text) {
  auto v = platform::parseSystemVersion(text);
  auto back = platform::parseSystemVersion("ProductName: " + v.ProductName + "\nProductVersion:" + v.ProductVersion +
                                           "\nbuildversion :\t" + v.ProductBuildVersion + "\n");
  if (back.ProductName != v.ProductName || back.ProductVersion != v.ProductVersion ||
      back.ProductBuildVersion != v.ProductBuildVersion)
    __builtin_trap();
}

void stamp(const base::Result<base::Time>& t) {
  if (!t || t->IsZero()) return;
  auto back = base::Parse(base::kRFC3339, t->Format(base::kRFC3339Nano));
  if (!back || *back != *t) __builtin_trap();
}

void notifications(std::string_view text) {
  for (std::string_view line : base::Split(text, "\n")) {
    if (auto host = platform::parseHostLine(line)) {
      if (host->stamp.size() + 1 + host->name.size() != line.size()) __builtin_trap();
      stamp(host->time);
    }
    auto d = platform::parseDefaultLine(line);
    if ((d.kind == platform::defaultLine::Kind::kRelayed) != d.mapped.starts_with("platform.")) __builtin_trap();
  }
}

void applications(std::string_view text) {
  std::vector<internal::Application> apps;
  if (!base::json::Unmarshal(text, apps)) fuzz::JSONWritesBack(apps);
}

void changes(std::string_view text) {
  base::json::Decoder decoder(std::make_shared<base::io::StringReader>(std::string(text)),
                              internal::kMaxApplicationsText,
                              {.max_bytes = internal::kMaxApplicationsBuilt, .max_records = internal::kMaxApplications});
  for (int i = 0; i < 16; ++i) {
    internal::ApplicationChanges c;
    if (decoder.Decode(c)) break;
    fuzz::JSONWritesBack(c);
  }
}

void assertions(std::string_view text) {
  auto list = platform::parsePowerAssertions(text);
  if (!std::ranges::is_sorted(list)) __builtin_trap();
  size_t lines = 0;
  for (std::string_view line : base::Split(text, "\n")) lines += !base::TrimSpace(line).empty();
  if (list.size() != lines) __builtin_trap();
  for (const auto& a : list)
    if (!a.starts_with("powerassertion.")) __builtin_trap();
}

void flags(std::string_view text) {
  for (std::string_view name : {"fullscreen", "graphical"}) {
    auto on = platform::parseNamedFlag(text, name);
    if (on && base::TrimSpace(text) != (*on ? name : "")) __builtin_trap();
  }
}

// The events go back to the helper as a binary property list, whose reader
// keeps whole seconds: a time read with a fraction loses it on its first
// trip, and never moves after it.
void powerEvents(std::string_view text) {
  auto read = platform::parsePowerEvents(text);
  if (!read) return;
  std::vector<std::vector<platform::PowerEvent>> trips = {*read};
  std::vector<std::string> written;
  for (int i = 0; i < 3; ++i) {
    auto out = common::plist::Marshal(trips.back(), common::plist::Format::kBinary);
    if (!out) return;  // a time no date can carry
    written.push_back(*out);
    auto back = platform::parsePowerEvents(*out);
    if (!back || back->size() != read->size()) __builtin_trap();
    trips.push_back(*back);
  }
  for (size_t i = 0; i < read->size(); ++i)
    for (const auto& trip : trips) {
      const auto &a = (*read)[i], &b = trip[i];
      if (a.ScheduledBy != b.ScheduledBy || a.AppPID != b.AppPID || a.EventType != b.EventType) __builtin_trap();
    }
  if (written[1] != written[2]) __builtin_trap();
  for (size_t i = 0; i < read->size(); ++i)
    if (trips[1][i].Time != trips[3][i].Time) __builtin_trap();
}

void libraryFolders(std::string_view text) {
  size_t lines = 0, homes = 0;
  for (std::string_view line : base::Split(text, "\n")) {
    line = base::TrimSpace(line);
    lines += !line.empty();
    homes += line.starts_with("~/");
  }
  auto without = platform::parseLibraryDirectories(text, std::nullopt);
  if (static_cast<bool>(without) != (homes == 0)) __builtin_trap();
  auto read = platform::parseLibraryDirectories(text, "/home/fuzz");
  if (!read || read->size() != lines) __builtin_trap();
  std::string out;
  for (const std::string& folder : *read) {
    if (folder.empty() || base::TrimSpace(folder) != folder) __builtin_trap();
    out += folder + "\n";
  }
  auto back = platform::parseLibraryDirectories(out, std::nullopt);
  if (!back || *back != *read) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // 8 and 9 came after the first eight readers, which keep their inputs.
  if (data[0] == 8 || data[0] == 9) {
    data[0] == 8 ? powerEvents(text) : libraryFolders(text);
    return 0;
  }
  switch (data[0] % 8) {
    case 0: sessions(text); break;
    case 1: version(text); break;
    case 2: notifications(text); break;
    case 3: applications(text); break;
    case 4: changes(text); break;
    case 5: assertions(text); break;
    case 6: flags(text); break;
    default: stamp(base::Parse(base::kRFC3339, base::TrimSpace(text))); break;
  }
  return 0;
}
