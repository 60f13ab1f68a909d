// JSON encoding and decoding of 10,000 event-like records through
// reflection, beside nlohmann-json's own DOM dump and parse of the same
// text. Each benchmark reports records per second.
#include <benchmark/benchmark.h>

#include "base/json/json.h"
#include "nlohmann_peer.h"
#include "base/time.h"

namespace benchrec {

// MakeEvents fills this by position, so the order of the fields matters: type, date, delay,
// enabled.
struct Trigger {
  std::optional<std::string> Type;
  std::optional<base::Time> Date;
  std::optional<int64_t> Delay;
  std::optional<bool> Enabled;
};
// The field list stands apart from the struct: a field added above needs its own QK_FIELD with a
// tag here to get a JSON key.
QK_RECORD(Trigger, QK_FIELD(Type, "json:\"type,omitempty\""), QK_FIELD(Date, "json:\"date,omitempty\""),
          QK_FIELD(Delay, "json:\"delay,omitempty\""), QK_FIELD(Enabled, "json:\"enabled,omitempty\""))
QK_DEFINE_RECORD(Trigger)

struct Criteria {
  std::optional<std::string> Match;
  std::optional<std::vector<std::string>> Conditions;
};
QK_RECORD(Criteria, QK_FIELD(Match, "json:\"match,omitempty\""),
          QK_FIELD(Conditions, "json:\"conditions,omitempty\""))
QK_DEFINE_RECORD(Criteria)

struct Event {
  std::optional<std::string> UniqueID;
  std::optional<std::string> Name;
  std::optional<bool> Enabled;
  std::optional<std::vector<std::string>> AccessRights;
  std::optional<std::vector<std::string>> Behaviours;
  std::optional<std::vector<std::shared_ptr<Trigger>>> Triggers;
  // The type is qualified because the member has the same name; a bare Criteria would change its
  // meaning inside the struct, which compilers may reject.
  std::shared_ptr<benchrec::Criteria> Criteria;
  std::optional<base::Time> LastTriggered;
  std::optional<double> Latitude;
  std::optional<int64_t> Priority;
};
QK_RECORD(Event, QK_FIELD(UniqueID, "json:\"uniqueID,omitempty\""), QK_FIELD(Name, "json:\"name,omitempty\""),
          QK_FIELD(Enabled, "json:\"enabled,omitempty\""), QK_FIELD(AccessRights, "json:\"accessRights\""),
          QK_FIELD(Behaviours, "json:\"behaviours,omitempty\""), QK_FIELD(Triggers, "json:\"triggers,omitempty\""),
          QK_FIELD(Criteria, "json:\"criteria,omitempty\""), QK_FIELD(LastTriggered, "json:\"lastTriggered,omitempty\""),
          QK_FIELD(Latitude, "json:\"latitude,omitempty\""), QK_FIELD(Priority, "json:\"priority,omitempty\""))
QK_DEFINE_RECORD(Event)

}  // namespace benchrec

namespace {

// The smoke run's records are a tenth of them.
const int kRecords = qkbench::Smoke() ? 1000 : 10000;

std::vector<benchrec::Event> MakeEvents() {
  std::vector<benchrec::Event> events(kRecords);
  // The variable hides the namespace of the same name, yet base::Minute below still compiles: a
  // name before :: is looked up among namespaces and types only, while base.Add finds the
  // variable.
  base::Time base = base::Date(2025, base::Month::kMarch, 14, 9, 5, 3, 0, base::FixedZone("", 3600));
  for (int i = 0; i < kRecords; ++i) {
    benchrec::Event& e = events[i];
    e.UniqueID = "3F2504E0-4F89-11D3-9A0C-0305E82C" + std::to_string(1000 + i);
    // The ampersand and angle brackets give the string handling more to look at than plain letters
    // would.
    e.Name = "Wake up & check <mail> #" + std::to_string(i);
    e.Enabled = i % 3 != 0;
    e.AccessRights = std::vector<std::string>{"owner", "admin"};
    e.Behaviours = std::vector<std::string>{"notify", "wake"};
    // The two triggers leave out different fields: the first has a date and no delay, the second a
    // delay and neither date nor enabled flag. Both present and absent optionals are thus covered.
    e.Triggers = std::vector<std::shared_ptr<benchrec::Trigger>>{
        std::make_shared<benchrec::Trigger>(benchrec::Trigger{"once", base.Add(base::Minute * i), std::nullopt, true}),
        std::make_shared<benchrec::Trigger>(benchrec::Trigger{"delay", std::nullopt, 300 + i, std::nullopt})};
    e.Criteria = std::make_shared<benchrec::Criteria>(
        benchrec::Criteria{"all", std::vector<std::string>{"power", "idle"}});
    // The quarter second gives every time a fraction: i = 57 is 09:06:00.25.
    e.LastTriggered = base.Add(base::Second * i + base::Millisecond * 250);
    // A small step per record keeps the doubles different, from 47.3769 up to about 48.3768 at i =
    // 9999.
    e.Latitude = 47.3769 + i * 1e-4;
    e.Priority = i % 10;
  }
  return events;
}

const std::vector<benchrec::Event>& Events() {
  // Built on the first call and never deleted, so the reference holds until the process ends.
  static const auto* events = new std::vector<benchrec::Event>(MakeEvents());
  return *events;
}

const std::string& Text() {
  static const std::string* text = new std::string(base::json::Marshal(Events()).value());
  return *text;
}

void BM_ReflectEncode(benchmark::State& state) {
  // Fetched ahead of the loop, so that building the records is not timed.
  const auto& events = Events();
  for (auto _ : state) {
    auto text = base::json::Marshal(events);
    benchmark::DoNotOptimize(text);
  }
  qkbench::RecordsPerSecond(state, kRecords);
}
BENCHMARK(BM_ReflectEncode)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  // Only the dump is timed; the DOM is parsed beforehand. By default nlohmann-json keeps object
  // keys sorted, so the dumped text has the same content as Text() in another key order.
  nlohmann::json dom = nlohmann::json::parse(Text());
  for (auto _ : state) {
    std::string text = dom.dump();
    benchmark::DoNotOptimize(text);
  }
  qkbench::RecordsPerSecond(state, kRecords);
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

void BM_ReflectDecode(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    // A new vector each time, so that no iteration decodes into records already filled. Its
    // release is timed as well, like that of the DOM in the peer.
    std::vector<benchrec::Event> events;
    base::Error err = base::json::Unmarshal(text, events);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(events);
  }
  qkbench::RecordsPerSecond(state, kRecords);
}
BENCHMARK(BM_ReflectDecode)->Unit(benchmark::kMillisecond);

// Text() is evaluated as an argument, before the helper's loop begins, so the encoding behind it
// is not timed.
void BM_NlohmannParse(benchmark::State& state) { qkbench::NlohmannParse(state, Text(), kRecords); }
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

// This defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
