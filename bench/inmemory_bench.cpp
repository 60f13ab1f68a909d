// The stored schedule's load: 10,000 in-memory events (each with triggers,
// criteria and actions) decoded from a binary property list and expanded,
// beside the decoding alone and the bare parse of the same bytes into the
// untyped property-list tree. Prints the times per event and the ratio to
// the bare parse.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "common/plist/binary.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "specification/hooks.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"

namespace {

namespace inmemory = specification::inmemory;
using Events = std::vector<std::shared_ptr<inmemory::Event>>;

// The smoke run's schedule is a tenth of it.
const int kEvents = qkbench::Smoke() ? 1000 : 10000;

// The index varies the events. With i = 25 an event has no identifier and no access rights, and
// its daily trigger stands at 3600 seconds past midnight.
std::shared_ptr<inmemory::Event> MakeEvent(int i) {
  auto e = std::make_shared<inmemory::Event>();
  // Half the events come without an identifier: expansion asks the hook.
  if (i % 2 == 0) e->PrivateUniqueID = "0190f3a2-7c4e-7b1d-9a55-" + std::to_string(100000000000 + i);
  e->PrivateName = "Nightly backup " + std::to_string(i);
  e->PrivateNotes = "runs every night <after> the last user logs out";
  e->PrivateBehaviours = {specification::Behaviour::kCanPerformOnDemand};

  auto daily = std::make_shared<inmemory::Trigger>();
  daily->PrivateType = specification::TriggerType::kDaily;
  // The hour cycles with the index: i = 23 gives 82800, the last full hour of the day, and i = 24
  // starts again at 0.
  daily->PrivateSecondsFromMidnight = 3600 * (i % 24);
  daily->PrivateDays = {specification::Day::kMonday, specification::Day::kFriday};
  auto once = std::make_shared<inmemory::Trigger>();
  once->PrivateType = specification::TriggerType::kOnce;
  // Unix seconds, one apart, so no two events share a date; i = 0 is 17 March 2030, 17:46:40 UTC.
  once->PrivateDate = base::Time::FromUnix(1900000000 + i, 0, base::UTC());
  e->PrivateTriggers = {daily, once};

  auto days = std::make_shared<inmemory::Condition>();
  days->PrivateType = specification::ConditionType::kDays;
  days->PrivateDays = {specification::Day::kSaturday};
  e->PrivateCriteria = std::make_shared<inmemory::Criteria>();
  // The second condition has no field set here, not even a type, so expansion also meets an entry
  // that was left bare.
  e->PrivateCriteria->PrivateConditions = {days, std::make_shared<inmemory::Condition>()};

  auto sleep = std::make_shared<inmemory::Action>();
  sleep->PrivateType = specification::ActionType::kSleep;
  auto run = std::make_shared<inmemory::Action>();
  run->PrivateType = specification::ActionType::kExecuteExternal;
  run->PrivateExternal = std::make_shared<inmemory::External>();
  run->PrivateExternal->PrivateExecutable = "/usr/local/bin/backup";
  run->PrivateExternal->PrivateArguments = {"--quiet", "--to", "/Volumes/Backup"};
  e->PrivateActions = {sleep, run};
  // Multiples of 4 are even, so an event with rights also has an identifier of its own. The other
  // three quarters leave the list as constructed.
  if (i % 4 == 0) e->PrivateAccessRights.items = {specification::Right::kCanRead, specification::Right::kCanUpdate};
  return e;
}

const std::string& Binary() {
  // Encoded on the first call and kept until exit, so the benchmarks and the summary read the same
  // bytes. The events themselves are dropped once they are encoded.
  static const std::string data = [] {
    Events events;
    for (int i = 0; i < kEvents; ++i) events.push_back(MakeEvent(i));
    return common::plist::Marshal(events, common::plist::Format::kBinary).value();
  }();
  return data;
}

void InstallHooks() {
  // The hook is a global and stays set after the benchmark returns. The empty second member means
  // no error. Each event without an identifier gets this same one, which does no harm to the
  // timing, as nothing here looks events up by it.
  specification::EventUniqueIDDefault = [](const base::Context&) {
    return specification::Got<specification::UniqueID>{specification::UniqueID("0190f3a2-7c4e-7b1d-9a55-0000"), {}};
  };
}

void BM_DecodeAndExpand(benchmark::State& state) {
  InstallHooks();
  const base::Context ctx = base::Background();
  for (auto _ : state) {
    // Expansion changes the events in place, so each iteration has to decode a new list. Freeing
    // that list at the end of the body counts towards the time.
    Events events;
    if (common::plist::Unmarshal(Binary(), events).err) state.SkipWithError("decode failed");
    for (auto& e : events) {
      if (e && e->ExpandDefaults_(ctx)) state.SkipWithError("expansion failed");
    }
    benchmark::DoNotOptimize(events);
  }
}

// The decoding alone: what expansion adds is the difference.
void BM_DecodeOnly(benchmark::State& state) {
  // No hooks are installed, as nothing is expanded here.
  for (auto _ : state) {
    Events events;
    if (common::plist::Unmarshal(Binary(), events).err) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void BM_ParseTree(benchmark::State& state) {
  // The parser takes a shared pointer to its bytes. The copy is made once, ahead of the loop, and
  // stays out of the time.
  auto doc = std::make_shared<const std::string>(Binary());
  for (auto _ : state) {
    common::plist::bplistParser parser(doc);
    auto root = parser.parseDocument();
    if (!root) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
}

// The summary in main finds the runs by these function names, so a renamed benchmark needs its
// string there changed too.
BENCHMARK(BM_DecodeAndExpand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    double records = runs.Time("BM_DecodeAndExpand");
    double decode = runs.Time("BM_DecodeOnly");
    double tree = runs.Time("BM_ParseTree");
    std::printf("\n%d events, %zu bytes of binary property list:\n", kEvents, Binary().size());
    // Times are in milliseconds, as registered: 50 ms for 10,000 events is 50 * 1e3 / 10000 = 5.0
    // us each.
    if (records > 0) std::printf("  decode and expand: %.1f us per event\n", records * 1e3 / kEvents);
    if (decode > 0) std::printf("  decode alone: %.1f us per event\n", decode * 1e3 / kEvents);
    if (records > 0 && tree > 0) std::printf("  %.2fx the parse into the untyped tree (goal: at most 3x)\n", records / tree);
  });
}
