// The schedule model's wire events: 10,000 events decoded, expanded and
// encoded again, from JSON and from binary property lists, beside the bare
// parse of the same property-list bytes into a tree. Prints each whole
// trip's time per event and over the bare parse after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/plist/binary.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "specification/hooks.h"
#include "specification/wire.h"
#include "summary_reporter.h"

namespace {

using specification::privateEvent;
using Events = std::vector<std::shared_ptr<privateEvent>>;

// The smoke run's schedule is a tenth of it.
const int kEvents = qkbench::Smoke() ? 1000 : 10000;

// The same events in both encodings, so that the two round trips do equal work on equal content.
struct Fixture {
  std::string json, binary;
};

const Fixture& Data() {
  // Built on the first call and kept until exit; the events are released once both encodings
  // exist.
  static const Fixture f = [] {
    Events events;
    for (int i = 0; i < kEvents; ++i) {
      auto e = std::make_shared<privateEvent>();
      // The number has twelve digits, and so has the last group for every index used: i = 42 ends
      // in 100000000042.
      if (i % 2 == 0) e->PrivateUniqueID = "0190f3a2-7c4e-7b1d-9a55-" + std::to_string(100000000000 + i);
      if (i % 3 == 0) e->PrivateName = "Nightly backup " + std::to_string(i);
      if (i % 5 == 0) e->PrivateEnabled = false;
      e->PrivateNotes = "runs every night <after> the last user logs out";
      e->PrivateBehaviours = {specification::Behaviour::kCanPerformOnDemand};
      // The divisors 2, 3, 5 and 4 make the mix of fields repeat every 60 events. i = 0 sets all
      // of them, i = 1 only the notes and behaviours, i = 30 everything but the rights. Triggers,
      // actions and criteria are never set, which leaves them to the hooks.
      if (i % 4 == 0) e->PrivateAccessRights.items = {specification::Right::kCanRead, specification::Right::kCanUpdate};
      events.push_back(std::move(e));
    }
    // This local hides the static of the same name, which takes the returned value.
    Fixture f;
    f.json = base::json::Marshal(events).value();
    f.binary = common::plist::Marshal(events, common::plist::Format::kBinary).value();
    return f;
  }();
  return f;
}

// A hook's collection over no items.
template <class T>
specification::DefaultFunc<specification::Collection> NoItems() {
  // T can't be deduced, so callers name the element type. Each call makes its own iterator, and no
  // two events share one.
  return [](const base::Context&) -> specification::Got<specification::Collection> {
    auto it = common::specification::runtime::NewSliceIterator(std::vector<T>{});
    // A result is a value and an error: a failure carries no value, a success an empty error.
    if (!it) return {std::nullopt, it.error()};
    return {specification::Collection(*it), {}};
  };
}

// Every hook an event's expansion reaches: its identifier, its lists and its
// criteria (whose conditions are a list of their own).
void InstallHooks() {
  using namespace specification;
  // The hooks are globals. Both round trips install them, so either can run alone, and assigning
  // them again changes nothing. Every odd-numbered event gets this one identifier.
  EventUniqueIDDefault = [](const base::Context&) {
    return Got<UniqueID>{UniqueID("0190f3a2-7c4e-7b1d-9a55-0000"), {}};
  };
  EventTriggersDefault = NoItems<std::shared_ptr<privateTrigger>>();
  EventActionsDefault = NoItems<std::shared_ptr<privateAction>>();
  CriteriaConditionsDefault = NoItems<std::shared_ptr<privateCondition>>();
  // A new object for each event, as expansion may write into the criteria it receives. The result
  // type has to be spelled out because the pointer made is to privateCriteria, not Criteria.
  EventCriteriaDefault = [](const base::Context&) {
    return Got<std::shared_ptr<Criteria>>{std::make_shared<privateCriteria>(), {}};
  };
}

// Skips the benchmark with the error's text, so that a failure says why.
void Fail(benchmark::State& state, const char* what, const base::Error& err) {
  // The joined string is a temporary that lives until the end of this statement, long enough for
  // the call.
  state.SkipWithError((std::string(what) + ": " + err.Message()).c_str());
}

// Expands in place and stops at the first error, leaving the later events as decoded. Null entries
// are passed over.
base::Error Expand(Events& events) {
  for (auto& e : events) {
    if (e) QK_RETURN_IF_ERROR(e->ExpandDefaults_(base::Background()));
  }
  return {};
}

void BM_JSON_DecodeExpandEncode(benchmark::State& state) {
  InstallHooks();
  for (auto _ : state) {
    // Decoded anew each time: events already expanded would leave the hooks little to do in the
    // next iteration.
    Events events;
    // Returning from the function also leaves the timing loop, so no further iteration runs after
    // an error.
    if (base::Error err = base::json::Unmarshal(Data().json, events)) return Fail(state, "decode", err);
    if (base::Error err = Expand(events)) return Fail(state, "expand", err);
    auto out = base::json::Marshal(events);
    if (!out) return Fail(state, "encode", out.error());
    benchmark::DoNotOptimize(out);
  }
}

void BM_Binary_DecodeExpandEncode(benchmark::State& state) {
  InstallHooks();
  for (auto _ : state) {
    Events events;
    // Unlike the JSON decoder, this one returns a struct, with the error as its err member.
    if (base::Error err = common::plist::Unmarshal(Data().binary, events).err) return Fail(state, "decode", err);
    if (base::Error err = Expand(events)) return Fail(state, "expand", err);
    auto out = common::plist::Marshal(events, common::plist::Format::kBinary);
    if (!out) return Fail(state, "encode", out.error());
    benchmark::DoNotOptimize(out);
  }
}

void BM_Binary_ParseOnly(benchmark::State& state) {
  // Copied once before the loop. Only constructing the parser, building the tree and freeing it
  // are timed; no records are filled.
  auto doc = std::make_shared<const std::string>(Data().binary);
  for (auto _ : state) {
    common::plist::bplistParser parser(doc);
    auto root = parser.parseDocument();
    if (!root) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
}

// main puts these names together from "BM_", the form and "_DecodeExpandEncode", so the spelling
// has to match there.
BENCHMARK(BM_JSON_DecodeExpandEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Binary_DecodeExpandEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Binary_ParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    double parse = runs.Time("BM_Binary_ParseOnly");
    // Data() builds the encodings here if no benchmark has done so yet, so the sizes can be
    // printed in any case.
    std::printf("\n%d events (%zu bytes JSON, %zu bytes binary):\n", kEvents, Data().json.size(),
                Data().binary.size());
    for (const char* form : {"JSON", "Binary"}) {
      double t = runs.Time(std::string("BM_") + form + "_DecodeExpandEncode");
      // A form without a positive time gets no line.
      if (t <= 0) continue;
      std::printf("  %-6s decode, expand, encode: %.1f us per event", form, t * 1e3 / kEvents);
      // Both forms are divided by the binary parse, JSON too. With t = 80 ms, 10,000 events and a
      // parse of 20 ms, the line reads 8.0 us per event, 4.0x the bare parse.
      if (parse > 0) std::printf(", %.1fx the bare parse", t / parse);
      std::printf("\n");
    }
  });
}
