// The status item of the menu bar, the status menu and its actions.
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "specification/inmemory/records.h"
#include "ui/classic/classic.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui_testing.h"

namespace ui::statustests {
namespace {

namespace uimodel = ::ui::specification::inmemory;
using testing::EventPtr;

class StatusMenu : public testing::Browser {
 protected:
  // An event with one once trigger at the time and its own picture.
  static EventPtr Dated(std::string uniqueID, const base::Time& at, std::string image) {
    EventPtr e = Event(std::move(uniqueID), "Dated");
    auto once = std::make_shared<::specification::inmemory::Trigger>();
    once->PrivateType = ::specification::TriggerType::kOnce;
    once->PrivateDate = at;
    e->PrivateTriggers = std::vector<std::shared_ptr<::specification::inmemory::Trigger>>{once};
    e->PrivateImage = "builtin://" + std::move(image);
    return e;
  }

  void SetEnabled(bool enabled) {
    base::Error err;
    h.OnLoop([&] {
      err = hub->API->Apply(Admin(), common::specification::runtime::annotation::MissingAnnotator(), nullptr,
                            [&](const base::Context&, ::specification::ScopedAPI& s) {
                              return s.Scheduler.SetEnabled(enabled);
                            });
    });
    ASSERT_FALSE(err) << err.Message();
  }
  bool Enabled() {
    bool enabled = false;
    h.OnLoop([&] { enabled = h.Engine().Scheduler->Enabled(); });
    return enabled;
  }

  uimodel::Status Status() {
    testing::Reply r = Curl("/status");
    EXPECT_EQ(r.status, 200) << r.body;
    uimodel::Status out;
    base::Error err = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
    EXPECT_EQ(out.PrivateText, "");
    EXPECT_EQ(out.PrivateTooltip, "");
    return out;
  }

  // The stored events with the quick schedule's unique ID.
  std::vector<EventPtr> QuickScheduled() {
    std::vector<EventPtr> out;
    for (const EventPtr& e : Events()) {
      if (e->PrivateUniqueID->value == "quick-schedule") out.push_back(e);
    }
    return out;
  }
};

TEST_F(StatusMenu, TheStatusItemShowsWhatComesNext) {
  // Nothing queued: the scheduler's own state.
  uimodel::Status status = Status();
  EXPECT_EQ(status.PrivateIcon, "/uii/builtin/none");
  EXPECT_FALSE(status.PrivateDue);
  SetEnabled(false);
  EXPECT_EQ(Status().PrivateIcon, "/uii/builtin/stopped");
  SetEnabled(true);

  // Only pending triggers: the earliest one's event, no due time.
  const base::Time now = h.Clock().Now();
  Put(".host", {Dated("late", now.Add(2 * base::Hour), "sleep"), Dated("early", now.Add(base::Hour), "restart")});
  h.Settle();
  status = Status();
  EXPECT_EQ(status.PrivateIcon, "/uii/builtin/restart");
  EXPECT_FALSE(status.PrivateDue);

  // A trigger inside the notify period notifies: its event, and when it is
  // due.
  const base::Time soon = now.Add(5 * base::Minute);
  Put(".host", {Dated("soon", soon, "wake up")});
  h.Settle();
  ASSERT_TRUE(broadcast::testing::Eventually([&] { return Status().PrivateIcon == "/uii/builtin/wake%20up"; }))
      << Status().PrivateIcon;
  status = Status();
  ASSERT_TRUE(status.PrivateDue);
  EXPECT_EQ(*status.PrivateDue, soon);
}

TEST_F(StatusMenu, QuickScheduleStoresOneDatedCopy) {
  const base::Time now = h.Clock().Now();
  testing::Reply r = Post("/status-items-quick-schedule", {"index=0", "seconds=600"});
  EXPECT_LT(r.status, 400) << r.body;
  std::vector<EventPtr> stored = QuickScheduled();
  ASSERT_EQ(stored.size(), 1u);
  const EventPtr& sleep = stored[0];
  EXPECT_EQ(sleep->PrivateDomain->value, ".host");
  EXPECT_EQ(sleep->PrivateName, std::optional<std::string>("Sleep"));
  ASSERT_TRUE(sleep->PrivateActions);
  std::vector<std::string> actions;
  for (const auto& a : *sleep->PrivateActions) actions.push_back(a->PrivateType->String());
  EXPECT_EQ(actions, (std::vector<std::string>{"warn", "sleep"}));
  ASSERT_TRUE(sleep->PrivateTriggers);
  ASSERT_EQ(sleep->PrivateTriggers->size(), 1u);
  const auto& once = *sleep->PrivateTriggers->at(0);
  EXPECT_EQ(once.PrivateType, ::specification::TriggerType::kOnce);
  EXPECT_EQ(once.PrivateDate, std::optional<base::Time>(now.Add(600 * base::Second)));
  EXPECT_EQ(once.PrivateAvailability, ::specification::Power::kWakeUp);

  // A second one replaces the first; the ready-made events stay undated.
  h.OnLoop([&] { h.Clock().Set(now.Add(base::Minute)); });
  EXPECT_LT(Post("/status-items-quick-schedule", {"index=1", "seconds=0"}).status, 400);
  stored = QuickScheduled();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->PrivateName, std::optional<std::string>("Restart"));
  EXPECT_EQ(stored[0]->PrivateTriggers->at(0)->PrivateDate, std::optional<base::Time>(now.Add(base::Minute)));
  EXPECT_FALSE(classic->QuickSchedule()[0]->PrivateTriggers);
  EXPECT_TRUE(classic->QuickSchedule()[1]->PrivateTriggers->empty());

  // Out of range: nothing read or stored.
  for (int64_t index : {-1, 3}) {
    r = Post("/status-items-quick-schedule", {"index=" + std::to_string(index), "seconds=600"});
    EXPECT_EQ(r.status, 500) << index;
    base::Error err;
    h.OnLoop([&] { err = classic->StatusItemsQuickSchedule(Admin(), index, 600); });
    EXPECT_EQ(err.Message(), "invalid index");
    EXPECT_EQ(QuickScheduled()[0]->PrivateName, std::optional<std::string>("Restart")) << index;
  }
  // Storing needs the right to store events.
  testing::Call anonymous;
  anonymous.method = "POST";
  anonymous.form = {"index=2", "seconds=600"};
  EXPECT_GE(Curl("/status-items-quick-schedule", anonymous).status, 400);
  EXPECT_EQ(QuickScheduled()[0]->PrivateName, std::optional<std::string>("Restart"));
}

TEST_F(StatusMenu, StartSchedulerEnablesIt) {
  SetEnabled(false);
  ASSERT_FALSE(Enabled());
  testing::Reply r = Post("/status-items-start-scheduler", {});
  EXPECT_LT(r.status, 400) << r.body;
  EXPECT_TRUE(Enabled());
}

}  // namespace
}  // namespace ui::statustests
