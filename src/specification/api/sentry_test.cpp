// The sentry wrappers: every operation asks the sentry under its own route
// name before its implementation runs, and a refused call gives the empty
// value of its result with the sentry's error.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/defaults/defaults.h"
#include "base/context.h"
#include "base/error.h"
#include "specification/api/api.h"
#include "specification/api/fakes_testing.h"
#include "specification/inmemory/records.h"

namespace specification {
namespace {

using namespace fakes;  // NOLINT: the fakes are this test's vocabulary

// Records every list of names it is asked for; refuses when refusal is set.
struct recordingSentry final : rt::Sentry {
  // The names are recorded before the answer is given, so refused calls appear in the list too. A
  // default refusal is no error and lets the call through.
  base::Error Enforce(const base::Context&, const std::vector<std::string>& names) const override {
    asked.push_back(names);
    return refusal;
  }
  // Mutable because Enforce is const. There is one inner list per question, so asking once for two
  // names differs from asking twice for one.
  mutable std::vector<std::vector<std::string>> asked;
  base::Error refusal;
};

class SentryTest : public ::testing::Test {
 protected:
  // The hooks are global and building an API needs them; without them NewWithSentry gives an error
  // and the tests could not unwrap it.
  void SetUp() override { ASSERT_FALSE(api::defaults::SetDynamicDefaults()); }

  base::Context ctx = base::Background();
  Fakes fakes;
  // The API takes a pointer to const; this handle stays non-const so a test can set the refusal
  // and clear the record.
  std::shared_ptr<recordingSentry> sentry = std::make_shared<recordingSentry>();
};

TEST_F(SentryTest, EveryOperationAsksForExactlyItsRouteName) {
  auto api = fakes.NewWithSentry(sentry).value();
  std::set<std::string> seen;
  for (const auto& [route, call] : OneCallPerOperation()) {
    // Both records are emptied per operation, so the checks below see one call alone.
    sentry->asked.clear();
    fakes.journal.clear();
    ASSERT_FALSE(api->Apply(ctx, nullptr, nullptr, [&](const base::Context&, ScopedAPI& s) {
      call(s);
      return base::Error();
    }));
    // One question with one name: an extra question, or a second name in the same one, fails here.
    ASSERT_EQ(sentry->asked, (std::vector<std::vector<std::string>>{{route}}));
    // One line means the implementation ran once, neither skipped nor repeated.
    EXPECT_EQ(fakes.journal.size(), 1u) << route;
    seen.insert(route);
  }
  // The loop covers only the listed calls; this catches an operation of the model that has no
  // entry.
  EXPECT_EQ(seen.size(), ModelOperations(api).size());
}

TEST_F(SentryTest, AnAllowedCallGivesWhatTheImplementationGave) {
  const base::Error lost = base::New("unknown event id");
  auto history = std::make_shared<inmemory::EventHistory>();
  fakes.eventStore->history = {history, lost};
  // The wrapper is used directly, without an API around it, so nothing else can alter the result.
  eventStoreAPISentry store(fakes.eventStore, sentry);
  auto got = store.History(ctx, UniqueID("e"));
  EXPECT_EQ(got.record, history);
  EXPECT_EQ(got.err, lost);

  int released = 0;
  auto options = std::make_shared<privateURLOptions>();
  fakes.listen->options = {options, [&] { ++released; }, {}};
  auto lent = listenAPISentry(fakes.listen, sentry).SourceOptions(ctx);
  EXPECT_EQ(lent.record, options);
  ASSERT_TRUE(lent.release);
  lent.release();
  // Still zero if the wrapper had replaced the release function with one of its own that does
  // nothing.
  EXPECT_EQ(released, 1);

  EXPECT_EQ(audioAPISentry(fakes.audio, sentry).SystemVolume(ctx).value, AudioVolume(40));
  EXPECT_EQ(sentry->asked, (std::vector<std::vector<std::string>>{
                               {"eventstore.history"}, {"listen.sourceoptions"}, {"audio.systemvolume"}}));
}

TEST_F(SentryTest, ARefusedCallGivesTheEmptyValueAndNeverReachesTheImplementation) {
  const base::Error refused = base::New("authorisation required");
  sentry->refusal = refused;
  // A real, empty iterator, so the null collection below can only come from the wrapper.
  fakes.scheduler->collected = {over({}), {}};

  schedulerAPISentry scheduler(fakes.scheduler, sentry);
  auto enabled = scheduler.Enabled(ctx);
  EXPECT_EQ(enabled.value, std::optional<bool>(false));
  EXPECT_EQ(enabled.err, refused);
  auto pending = scheduler.Pending(ctx);
  EXPECT_EQ(pending.collection, nullptr);
  EXPECT_EQ(pending.err, refused);
  EXPECT_EQ(scheduler.SetEnabled(ctx, false), refused);

  auto offset = timeZoneAPISentry(fakes.timeZone, sentry).UTCOffset(ctx);
  EXPECT_EQ(offset.value, std::optional<int64_t>(0));
  EXPECT_EQ(offset.err, refused);
  auto version = buildAPISentry(fakes.build, sentry).Version(ctx);
  EXPECT_EQ(version.value, std::optional<std::string>(""));
  EXPECT_EQ(version.err, refused);
  auto message = softwareUpdateAPISentry(fakes.softwareUpdate, sentry).StateMessage(ctx);
  EXPECT_EQ(message.value, std::nullopt);  // an optional result stays absent
  EXPECT_EQ(message.err, refused);

  fakes.listen->options = {std::make_shared<privateURLOptions>(), [] {}, {}};
  auto options = listenAPISentry(fakes.listen, sentry).SourceOptions(ctx);
  EXPECT_EQ(options.record, nullptr);
  EXPECT_FALSE(options.release);
  EXPECT_EQ(options.err, refused);

  auto sun = astronomicAPISentry(fakes.astronomic, sentry)
                 .SunObservation(ctx, AstronomicalSunEvent::kSunrise, Latitude(0), Longitude(0), base::Time());
  ASSERT_TRUE(sun.value.has_value());
  // The fake would echo the zero date passed in, so the value alone proves little; the error and
  // the empty journal show it was not reached.
  EXPECT_TRUE(sun.value->IsZero());
  EXPECT_EQ(sun.err, refused);

  EXPECT_TRUE(fakes.journal.empty());
  // The name is answered even while the sentry refuses everything.
  EXPECT_EQ(scheduler.String(), "scheduler");
  EXPECT_EQ(listenAPISentry(fakes.listen, sentry).String(), "Listen");
}

TEST_F(SentryTest, WithIncompleteHooksNoAPIIsMade) {
  // Clears one global hook after SetUp has installed them all.
  EventUniqueIDDefault = nullptr;
  auto got = fakes.NewWithSentry(sentry);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), R"(missing defaults: ["EventUniqueIDDefault"])");
  // Puts the hook back, as it is shared by the whole process and not just this fixture.
  ASSERT_FALSE(api::defaults::SetDynamicDefaults());
}

}  // namespace
}  // namespace specification
