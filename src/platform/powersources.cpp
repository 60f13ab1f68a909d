/*
 * Turns the power source dictionaries printed by the platform executable into typed values, and
 * posts notifications when values change between two lists. The dictionary readers give a missing
 * key as no value and an unusable one as an error, and the getters build on them. A stream is read
 * on its own thread: a record passes readBlob and readSources, replaces recent_ under m_, and is
 * compared with its predecessor through the comparison table. Sources runs a separate command and
 * leaves recent_ alone.
 */
#include "platform/powersources.h"

#include <cmath>
#include <limits>
#include <span>

#include "base/format.h"
#include "base/io/bufio.h"
#include "base/strconv.h"
#include "common/plist/unmarshal.h"
#include "internal/safecast/safecast.h"
#include "platform/exec.h"
#include "platform/external/external.h"

namespace platform {

QK_DEFINE_RECORD(PowerSource)

namespace {

using specification::Got;
using specification::PowerConfidence;
using specification::PowerHealth;
using specification::PowerSourceCapacity;
using specification::PowerSourceType;
using specification::PowerState;

const base::Error ErrExceedsMaximum = base::New("exceeds maximum");
const base::Error ErrUnsupportedComparison = base::New("unsupported comparison type");
const base::Error ErrMismatchedComparison = base::New("mismatched comparison type");
const base::Error ErrMissingNotifications = base::New("missing notifications");

constexpr std::string_view kPrevious = "platform.powersource.previous";
constexpr std::string_view kLatest = "platform.powersource.latest";

std::string typeName(const base::reflect::Any& v) {
  return v.GetType() ? v.GetType()->name : std::string("<nil>");
}

const base::reflect::Any* find(const powerSourceDictionary& d, std::string_view key) {
  auto it = d.find(std::string(key));
  return it == d.end() ? nullptr : &it->second;
}

// The value of an unsigned integer of any width, if v holds one.
std::optional<uint64_t> unsignedOf(const base::reflect::Any& v) {
  if (auto* u = v.As<uint64_t>()) return *u;
  if (auto* u = v.As<uint32_t>()) return *u;
  if (auto* u = v.As<uint16_t>()) return *u;
  if (auto* u = v.As<uint8_t>()) return *u;
  return std::nullopt;
}

// A text matched exactly against a table; missing or unknown texts give
// the fallback, a reading error its error and no value.
template <class E>
Got<E> enumFor(const powerSourceDictionary& d, std::string_view key,
               std::initializer_list<std::pair<std::string_view, E>> table, E fallback) {
  auto s = stringFor(d, key);
  if (!s) return {std::nullopt, s.error()};
  for (const auto& [text, value] : table) {
    if (*s == text) return {value, {}};
  }
  return {fallback, {}};
}

}  // namespace

// Dictionary readers

base::Result<std::optional<bool>> boolFor(const powerSourceDictionary& d, std::string_view key) {
  const base::reflect::Any* v = find(d, key);
  // A missing key is a success without a value, which callers can tell from false and from an
  // error.
  if (!v) return std::nullopt;
  if (auto* b = v->As<bool>()) return *b;
  if (auto u = unsignedOf(*v)) return *u != 0;
  if (auto* s = v->As<std::string>()) return QK_TRY(base::ParseBool(*s));
  return std::unexpected(base::Errorf("unexpected non-bool type: %s", typeName(*v)));
}

Got<bool> optionalBoolFor(const powerSourceDictionary& d, std::string_view key) {
  auto b = boolFor(d, key);
  if (!b) return {std::nullopt, b.error()};
  return {*b, {}};
}

base::Result<std::optional<std::string>> stringFor(const powerSourceDictionary& d, std::string_view key) {
  const base::reflect::Any* v = find(d, key);
  if (!v) return std::nullopt;
  if (auto* s = v->As<std::string>()) return *s;
  // An identifier stored as the unsigned number 4522 reads as "4522", as if it had been stored as
  // text.
  if (auto u = unsignedOf(*v)) return std::to_string(*u);
  return std::unexpected(base::Errorf("unexpected non-string type: %s", typeName(*v)));
}

base::Result<std::optional<int64_t>> int64For(const powerSourceDictionary& d, std::string_view key) {
  const base::reflect::Any* v = find(d, key);
  if (!v) return std::nullopt;
  if (auto* i = v->As<int64_t>()) return *i;
  if (auto* i = v->As<int32_t>()) return *i;
  if (auto* i = v->As<int16_t>()) return *i;
  if (auto* i = v->As<int8_t>()) return *i;
  // Values from 2^63 upward don't fit int64_t, so the widest type needs the checked cast; the
  // narrower ones below always fit.
  if (auto* u = v->As<uint64_t>()) return QK_TRY(internal::safecast::Cast<int64_t>(*u));
  if (auto u = unsignedOf(*v)) return static_cast<int64_t>(*u);
  // Reals are truncated toward zero; those beyond the range are refused
  // rather than converted into nonsense.
  auto real = [&](double r) -> base::Result<std::optional<int64_t>> {
    double t = std::trunc(r);
    // The upper bound is exclusive because 2^63 is an exact double while the largest int64_t is
    // not. Negating the range test also refuses NaN, which fails both comparisons. A real of -2.7
    // becomes -2.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) {
      return std::unexpected(base::Errorf("unexpected non-int type: %s", typeName(*v)));
    }
    return static_cast<int64_t>(t);
  };
  if (auto* r = v->As<double>()) return real(*r);
  if (auto* r = v->As<float>()) return real(*r);
  if (auto* s = v->As<std::string>()) return QK_TRY(base::ParseInt(*s, 10, 64));
  return std::unexpected(base::Errorf("unexpected non-int type: %s", typeName(*v)));
}

base::Result<std::optional<int64_t>> secondsFor(const powerSourceDictionary& d, std::string_view key) {
  std::optional<int64_t> minutes = QK_TRY(int64For(d, key));
  // -1 is read as no value, and must be caught before the multiplication would make it -60
  // seconds. 90 minutes give 5400.
  if (!minutes || *minutes == -1) return std::nullopt;
  int64_t seconds = 0;
  if (__builtin_mul_overflow(*minutes, 60, &seconds)) {
    return std::unexpected(base::Errorf("minutes out of range: %d", *minutes));
  }
  return seconds;
}

// Getters

std::pair<std::string, std::string> PowerSource::UniqueIdentifierValue() const {
  auto s = stringFor(src_, "Power Source ID");
  return {"", s ? s->value_or("") : ""};
}

Got<PowerSourceType> PowerSource::Type() const {
  auto s = stringFor(src_, "Type");
  if (!s) return {PowerSourceType::kUnknown, s.error()};
  static const std::pair<std::string_view, PowerSourceType> kTable[] = {{"Serial", PowerSourceType::kSerial},
                                                                        {"USB", PowerSourceType::kUSB},
                                                                        {"Ethernet", PowerSourceType::kNetwork},
                                                                        {"Internal", PowerSourceType::kInternal}};
  for (const auto& [text, value] : kTable) {
    if (*s == text) return {value, {}};
  }
  return {PowerSourceType::kUnknown, {}};
}

Got<std::string> PowerSource::Name() const {
  auto s = stringFor(src_, "Name");
  if (!s) return {std::nullopt, s.error()};
  return {s->value_or(""), {}};
}

Got<PowerState> PowerSource::State() const {
  return enumFor<PowerState>(src_, "Power Source State",
                             {{"Off Line", PowerState::kOffLine},
                              {"AC Power", PowerState::kAcPower},
                              {"Battery Power", PowerState::kBattery}},
                             PowerState::kUnknown);
}

Got<bool> PowerSource::Present() const { return optionalBoolFor(src_, "Is Present"); }

Got<PowerHealth> PowerSource::Health() const {
  return enumFor<PowerHealth>(src_, "BatteryHealth",
                              {{"Good", PowerHealth::kGood},
                               {"Fair", PowerHealth::kFair},
                               {"Poor", PowerHealth::kPoor},
                               {"Check Battery", PowerHealth::kCheck},
                               {"Permanent Battery Failure", PowerHealth::kFailure}},
                              PowerHealth::kUnknown);
}

Got<PowerConfidence> PowerSource::Confidence() const {
  return enumFor<PowerConfidence>(src_, "HealthConfidence",
                                  {{"Good", PowerConfidence::kGood},
                                   {"Fair", PowerConfidence::kFair},
                                   {"Poor", PowerConfidence::kPoor}},
                                  PowerConfidence::kUnknown);
}

// The charge as a whole percentage of the maximum: 4000 of 4382 is 91.28 and gives 91. A missing
// number, a maximum of zero or less, or a negative charge gives neither value nor error.
Got<PowerSourceCapacity> PowerSource::CurrentCapacity() const {
  auto max = int64For(src_, "Max Capacity");
  if (!max) return {std::nullopt, max.error()};
  if (!*max) return {};
  auto current = int64For(src_, "Current Capacity");
  if (!current) return {std::nullopt, current.error()};
  if (!*current) return {};
  if (**max <= 0 || **current < 0) return {};
  double pct = std::trunc(100.0 / static_cast<double>(**max) * static_cast<double>(**current));
  // Tested after truncation, so a charge slightly above the maximum still passes: 5040 of 5000 is
  // 100.8 and gives 100, while 5100 gives 102 and is refused.
  if (pct > 100) return {std::nullopt, ErrExceedsMaximum};
  return {PowerSourceCapacity(static_cast<int64_t>(pct)), {}};
}

Got<bool> PowerSource::Charging() const { return optionalBoolFor(src_, "Is Charging"); }

// The charging flag decides which estimate is read. A source that is neither charging nor on
// battery power gives no value, even if the dictionary holds an estimate, and so does one without
// the flag.
Got<int64_t> PowerSource::SecondsRemaining() const {
  auto charging = optionalBoolFor(src_, "Is Charging");
  if (charging.err) return {std::nullopt, charging.err};
  if (!charging.value) return {};
  std::string_view key = "Time to Full Charge";
  if (!*charging.value) {
    auto state = State();
    if (state.err) return {std::nullopt, state.err};
    if (state.value != PowerState::kBattery) return {};
    key = "Time to Empty";
  }
  auto seconds = secondsFor(src_, key);
  if (!seconds) return {std::nullopt, seconds.error()};
  return {*seconds, {}};
}

// Records

base::Result<std::string> readBlob(base::io::Reader& r) {
  // A record is a four-byte length, most significant byte first, and then that many bytes of
  // payload: the header 00 00 01 02 announces 258. A length of zero gives an empty payload without
  // another read.
  char header[4];
  auto [n, err] = base::io::ReadFull(r, header);
  if (err) return std::unexpected(err);  // ErrEOF before it, ErrUnexpectedEOF inside it
  // Plain char may be signed; without the step through unsigned char, a byte of 0x80 or more would
  // widen with its upper bits set and spoil the length.
  uint32_t length = (static_cast<uint32_t>(static_cast<unsigned char>(header[0])) << 24) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(header[1])) << 16) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(header[2])) << 8) |
                    static_cast<uint32_t>(static_cast<unsigned char>(header[3]));
  // The buffer grows with what arrives, never to the announced size at once:
  // a length is no promise.
  std::string payload;
  char chunk[16384];
  while (payload.size() < length) {
    // Asking for no more than is missing leaves the next record's bytes in the stream. With full
    // reads, 40000 bytes are taken as 16384, 16384 and 7232.
    size_t want = std::min(sizeof chunk, static_cast<size_t>(length) - payload.size());
    auto got = r.Read(std::span<char>(chunk, want));
    payload.append(chunk, got.n);
    // Checked before the error, since a read may hand over the last bytes together with the end of
    // the stream.
    if (payload.size() == length) break;
    if (got.err == base::io::ErrEOF) return std::unexpected(base::io::ErrEOF);
    if (got.err) return std::unexpected(got.err);
  }
  return payload;
}

base::Result<std::optional<sources>> readSources(base::io::Reader& r) {
  std::string payload = QK_TRY(readBlob(r));
  std::optional<sources> list;
  if (auto res = common::plist::Unmarshal(payload, list); res.err) return std::unexpected(res.err);
  return list;
}

std::vector<std::shared_ptr<ComparablePowerSource>> toPowerSources(const sources& list) {
  std::vector<std::shared_ptr<ComparablePowerSource>> out;
  out.reserve(list.size());
  for (const auto& d : list) out.push_back(std::make_shared<PowerSource>(d));
  return out;
}

// Comparison

namespace {

template <class T>
std::function<base::Result<comparedValue>(const ComparablePowerSource&)> getter(
    Got<T> (specification::PowerSource::*get)() const) {
  // The whole optional goes into the variant, so a getter without a value still yields its own
  // kind and not monostate; asNumber then reports it as unset.
  return [get](const ComparablePowerSource& s) -> base::Result<comparedValue> {
    Got<T> got = (s.*get)();
    if (got.err) return std::unexpected(got.err);
    return comparedValue(got.value);
  };
}

// A compared value's content as one number (flags 0 and 1, enumerations
// their codes), unset when the getter gave nothing.
struct number {
  bool set = false;
  int64_t value = 0;
};
// The case numbers are positions in the comparedValue variant. Reordering its alternatives means
// changing them here, and the flag test in comparePowerSourcesWithValue too.
number asNumber(const comparedValue& v) {
  switch (v.index()) {
    case 1:
      if (const auto& o = std::get<1>(v)) return {true, *o ? 1 : 0};
      break;
    case 2:
      if (const auto& o = std::get<2>(v)) return {true, *o};
      break;
    case 3:
      if (const auto& o = std::get<3>(v)) return {true, o->value};
      break;
    case 4:
      if (const auto& o = std::get<4>(v)) return {true, o->code};
      break;
    case 5:
      if (const auto& o = std::get<5>(v)) return {true, o->code};
      break;
  }
  return {};
}

}  // namespace

// Built on first use and shared afterwards. Order matters, because a failing comparison skips the
// later entries for that source. Flags need two notifications, begin and then end; the other kinds
// need one.
const std::vector<powerSourceComparison>& powerSourceComparisons() {
  static const std::vector<powerSourceComparison> table = {
      {true,
       getter<bool>(&specification::PowerSource::Charging),
       {"platform.powersource.charging.didbegin", "platform.powersource.charging.didend"}},
      {true,
       getter<bool>(&specification::PowerSource::Present),
       {"platform.powersource.didconnect", "platform.powersource.diddisconnect"}},
      {true, getter<PowerState>(&specification::PowerSource::State), {"platform.powersource.state.didchange"}},
      {true, getter<PowerHealth>(&specification::PowerSource::Health), {"platform.powersource.health.didchange"}},
      {false,
       getter<PowerSourceCapacity>(&specification::PowerSource::CurrentCapacity),
       {"platform.powersource.currentcapacity.didchange"}},
      {false,
       getter<int64_t>(&specification::PowerSource::SecondsRemaining),
       {"platform.powersource.secondsremaining.didchange"}},
  };
  return table;
}

// Returns 0 for nothing to report, or the one-based place of the notification to post. Flags give
// 1 for false to true and 2 for true to false; other kinds give 1 on a difference.
base::Result<int> comparePowerSourcesWithValue(
    const ComparablePowerSource& previous, const ComparablePowerSource& latest, bool requiresBoth,
    const std::function<base::Result<comparedValue>(const ComparablePowerSource&)>& value) {
  comparedValue p = QK_TRY(value(previous));
  comparedValue l = QK_TRY(value(latest));
  bool pNone = std::holds_alternative<std::monostate>(p);
  bool lNone = std::holds_alternative<std::monostate>(l);
  if (requiresBoth && (pNone || lNone)) return 0;
  if (pNone && lNone) return 0;
  // At least one side holds a kind here, and it becomes the reference for the other. A valueless
  // variant has index npos, which the range test refuses.
  size_t kind = pNone ? l.index() : p.index();
  if (kind == 0 || kind >= std::variant_size_v<comparedValue>) return std::unexpected(ErrUnsupportedComparison);
  if ((!pNone && p.index() != kind) || (!lNone && l.index() != kind)) return std::unexpected(ErrMismatchedComparison);

  number a = pNone ? number{} : asNumber(p);
  number b = lNone ? number{} : asNumber(l);
  if (kind == 1) {  // flags: begin and end
    // A flag unknown on either side has neither begun nor ended.
    if (!a.set || !b.set) return 0;
    if (a.value == 0 && b.value == 1) return 1;
    if (a.value == 1 && b.value == 0) return 2;
    return 0;
  }
  if (!a.set && !b.set) return 0;
  // For the other kinds, gaining or losing a value is itself a change: remaining time going from
  // 5400 seconds to none gives 1.
  if (!a.set || !b.set) return 1;
  return a.value == b.value ? 0 : 1;
}

base::Error compareAndNotifyPowerSources(const base::Context& ctx, broadcast::BroadcastController* bc,
                                         broadcast::Broadcaster sender,
                                         const std::vector<std::shared_ptr<ComparablePowerSource>>& previous,
                                         const std::vector<std::shared_ptr<ComparablePowerSource>>& latest,
                                         const base::Logger& logger) {
  std::map<std::string, std::shared_ptr<ComparablePowerSource>> before;
  for (const auto& s : previous) {
    // Sources with equal identifiers, empty ones included, share one entry, and the last in the
    // list is kept.
    if (s) before[s->UniqueIdentifierValue().second] = s;
  }
  std::map<std::string, bool> now;
  std::vector<base::Error> errs;
  for (const auto& s : latest) {
    if (!s) continue;
    std::string id = s->UniqueIdentifierValue().second;
    now[id] = true;
    auto it = before.find(id);
    if (it == before.end()) {
      logger.Info(ctx, "power source appeared", "id", id);
      continue;
    }
    // A failing comparison ends this source's comparisons only.
    for (const powerSourceComparison& c : powerSourceComparisons()) {
      auto k = comparePowerSourcesWithValue(*it->second, *s, c.requiresBoth, c.value);
      if (!k) {
        errs.push_back(k.error());
        break;
      }
      if (*k == 0) continue;
      if (static_cast<size_t>(*k) > c.notifications.size()) {
        errs.push_back(ErrMissingNotifications);
        break;
      }
      broadcast::Info info;
      info.Set(std::string(kPrevious), std::shared_ptr<specification::PowerSource>(it->second));
      info.Set(std::string(kLatest), std::shared_ptr<specification::PowerSource>(s));
      // The result counts from one: charging going from true to false gives 2, which picks element
      // 1, the didend notification.
      bc->Post(ctx, sender, c.notifications[static_cast<size_t>(*k) - 1], info, {broadcast::kPostOptionDelayed});
    }
  }
  for (const auto& [id, s] : before) {
    if (!now.contains(id)) logger.Info(ctx, "power source disappeared", "id", id);
  }
  return errs.empty() ? base::Error() : base::Join(errs);
}

// The stream

base::Result<std::unique_ptr<PowerSources>> NewPowerSources(broadcast::BroadcastController* bc, base::Logger logger) {
  std::unique_ptr<PowerSources> p(new PowerSources());
  p->cmd_ = external::Command("powersources-stream");
  p->logger_ = logger;
  // The pipe must exist before Start, so that the child gets it as its output. If either step
  // fails, p is destroyed with no thread started, and its destructor skips Close.
  auto out = QK_TRY(p->cmd_.StdoutPipe());
  if (base::Error err = p->cmd_.Start()) {
    logger.Error("command error", "error", err);
    return std::unexpected(err);
  }
  p->logger_ = logger.With("cmd", p->cmd_.Args, "pid", static_cast<int64_t>(p->cmd_.Pid()));
  // Started last, because read uses logger_ without a lock. The raw pointer stays good when the
  // unique_ptr moves to the caller; bc must outlive the thread.
  p->reader_ = std::thread([self = p.get(), out, bc] { self->read(out, bc); });
  return p;
}

void PowerSources::read(std::shared_ptr<base::io::Reader> out, broadcast::BroadcastController* bc) {
  for (;;) {
    auto list = readSources(*out);
    if (!list) {
      if (list.error() != base::io::ErrEOF) logger_.Error("sources error", "error", list.error());
      return;
    }
    // A record without a list leaves recent_ alone, so the next list is compared with the last
    // real one.
    if (!*list) continue;
    std::lock_guard lock(m_);
    // The new list is stored before the comparison, so a failure there doesn't hold it back. The
    // first list has no predecessor and just becomes the baseline.
    std::optional<sources> previous = std::exchange(recent_, std::move(*list));
    if (!previous) continue;
    if (base::Error err = compareAndNotifyPowerSources(base::Background(), bc, this, toPowerSources(*previous),
                                                       toPowerSources(*recent_), logger_)) {
      logger_.Error("compare and notify", "error", err);
    }
  }
}

base::Result<std::vector<std::shared_ptr<specification::PowerSource>>> PowerSources::Sources(
    const base::Context& ctx) const {
  auto output = QK_TRY(external::CommandContext(ctx, "powersources").Output());
  base::io::StringReader r(std::move(output));
  // The answer is framed like one stream record, but here empty or cut-off output is returned as
  // an error.
  auto list = QK_TRY(readSources(r));
  std::vector<std::shared_ptr<specification::PowerSource>> out;
  if (!list) return out;
  for (auto& s : toPowerSources(*list)) out.push_back(std::move(s));
  return out;
}

base::Error PowerSources::Close() {
  // The command is closed before the join, because the reader returns only once its stream ends or
  // fails; joining first could wait as long as the command runs.
  base::Error err = closeCommand(cmd_, logger_);
  if (reader_.joinable()) reader_.join();
  return err;
}

PowerSources::~PowerSources() {
  // Destroying a joinable std::thread ends the program, and the reader uses this object's members,
  // so it must finish first. After an explicit Close there is nothing to join and the command
  // isn't closed again.
  if (reader_.joinable()) (void)Close();
}

}  // namespace platform
