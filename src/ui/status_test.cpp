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
namespace uispec = ::ui::specification;
using testing::EventPtr;
using MenuItems = std::vector<std::shared_ptr<uimodel::MenuItem>>;

// Each row's text ("-" for a divider, "#" before a title's).
std::vector<std::string> texts(const MenuItems& rows) {
  std::vector<std::string> out;
  for (const auto& m : rows) {
    if (m->PrivateType == uispec::MenuItemType::kDivider) {
      out.push_back("-");
    } else {
      out.push_back((m->PrivateType == uispec::MenuItemType::kTitle ? "#" : "") + m->PrivateText);
    }
  }
  return out;
}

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

  MenuItems Items(bool certificate = true) {
    testing::Call call;
    call.certificate = certificate;
    testing::Reply r = Curl("/status-items", call);
    EXPECT_EQ(r.status, 200) << r.body;
    MenuItems out;
    base::Error err = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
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

TEST_F(StatusMenu, TheMenuOfAnIdleScheduler) {
  RestoreUpdate(::specification::UpdateBehaviour::kOff, std::nullopt, std::nullopt, std::nullopt);
  MenuItems rows = Items();
  ASSERT_EQ(texts(rows), (std::vector<std::string>{"Quick Schedule", "Open Tarnwick…", "Check for Updates…"}));
  ASSERT_TRUE(rows[0]->PrivateSubitems);
  const MenuItems& quick = *rows[0]->PrivateSubitems;
  ASSERT_EQ(texts(quick),
            (std::vector<std::string>{"Sleep in 10 minutes", "Restart in 10 minutes", "Shut Down in 10 minutes"}));
  EXPECT_EQ(testing::FormText(quick[1]->PrivateForm),
            "quick schedule post  +request=classic.statusitemsquickschedule index=1 seconds=600");
  EXPECT_EQ(quick[0]->PrivateIcon.substr(0, 5), "/uii/");
  EXPECT_EQ(testing::FormText(rows[0]->PrivateForm), "no form");
  EXPECT_EQ(testing::FormText(rows[1]->PrivateForm), "open tarnwick GET /event-store");
  EXPECT_EQ(rows[2]->PrivateId, "software update");
  EXPECT_EQ(testing::FormText(rows[2]->PrivateForm), "software update GET /software-update");
  EXPECT_EQ(rows[2]->PrivateSubtext, "");
  for (const auto& row : rows) EXPECT_EQ(row->PrivateType, uispec::MenuItemType::kItem);

  // The update row's subtitle: an update found wins over the checks' times,
  // the next check over the last.
  // Checking only keeps the next check's time (a month ahead of the fake
  // clock, which never reaches it: a check due would run and replace it);
  // off forgets it. The times are the clock's, whatever day the test runs.
  const base::Time today = h.Clock().Now().UTC();
  const base::Time last = base::Date(today.Year(), today.Month(), today.Day() - 30, 10, 0, 0, 0, base::UTC());
  const base::Time next = base::Date(today.Year(), today.Month(), today.Day() + 30, 10, 0, 0, 0, base::UTC());
  const auto off = ::specification::UpdateBehaviour::kOff, check = ::specification::UpdateBehaviour::kCheckOnly;
  struct Case {
    ::specification::UpdateBehaviour automatic;
    std::optional<std::string> available;
    std::optional<base::Time> last, next;
    std::string subtext;
    bool updates, locale;
  };
  for (const Case& c : std::vector<Case>{
           {check, "2.0", last, next, "2.0 is available", true, false},
           {check, std::nullopt, last, next, "Next check " + next.Format("2006-01-02"), false, true},
           {off, std::nullopt, last, next, "Last check " + last.Format("2006-01-02"), false, true}}) {
    SCOPED_TRACE(c.subtext);
    RestoreUpdate(c.automatic, c.available, c.last, c.next);
    const auto update = Items().back();
    EXPECT_EQ(update->PrivateSubtext, c.subtext);
    EXPECT_EQ(update->PrivateUpdates, c.updates ? std::optional<int64_t>(1) : std::nullopt);
    ASSERT_EQ(update->PrivateLocale.has_value(), c.locale);
    if (c.locale) {
      EXPECT_EQ(update->PrivateLocale->at(0)->PrivateFind, c.subtext.substr(11));
    }
  }
  // Managed updates: no row at all.
  RestoreUpdate(::specification::UpdateBehaviour::kManaged, "2.0", last, next);
  EXPECT_EQ(texts(Items()), (std::vector<std::string>{"Quick Schedule", "Open Tarnwick…"}));
}

TEST_F(StatusMenu, AStoppedSchedulerAndTheRights) {
  SetEnabled(false);
  // Without rights: no switch, no quick schedule, no update check.
  ASSERT_EQ(texts(Items(false)), (std::vector<std::string>{"Scheduler Stopped", "-", "Open Tarnwick…"}));
  EXPECT_EQ(testing::FormText(Items(false)[0]->PrivateForm), "no form");
  // With them: the switch, still no quick schedule.
  MenuItems rows = Items();
  ASSERT_EQ(texts(rows), (std::vector<std::string>{"Start Scheduler", "-", "Open Tarnwick…", "Check for Updates…"}));
  EXPECT_EQ(rows[0]->PrivateId, "start scheduler");
  EXPECT_EQ(testing::FormText(rows[0]->PrivateForm), "start scheduler post  +request=classic.statusitemsstartscheduler");
}

TEST_F(StatusMenu, QueuedTriggersInTheirSections) {
  EventPtr demand = Event("demand", "On Call");
  demand->PrivateBehaviours = std::vector{::specification::Behaviour::kCanPerformOnDemand};
  const base::Time now = h.Clock().Now();
  Put(".host", {Dated("later", now.Add(2 * base::Hour), "restart"), demand});
  h.Settle();
  MenuItems rows = Items();
  ASSERT_EQ(texts(rows), (std::vector<std::string>{"#On Demand", "On Call", "-", "#Scheduled", "Dated", "-",
                                                   "Quick Schedule", "Open Tarnwick…", "Check for Updates…"}));
  EXPECT_EQ(testing::FormText(rows[1]->PrivateForm), "item perform on demand post  +request=classic.statusitemstriggerondemand _id=" +
                                              ::ui::classic::EncodeEventID("demand"));

  // A trigger inside the notify period notifies and stays pending: it is
  // listed once, under "Notifying".
  Put(".host", {Dated("soon", now.Add(5 * base::Minute), "sleep")});
  h.Settle();
  ASSERT_TRUE(broadcast::testing::Eventually([&] { return texts(Items()).at(0) == "#Notifying"; }));
  rows = Items();
  ASSERT_EQ(texts(rows), (std::vector<std::string>{"#Notifying", "Dated", "-", "#On Demand", "On Call", "-",
                                                   "#Scheduled", "Dated", "-", "Quick Schedule", "Open Tarnwick…",
                                                   "Check for Updates…"}));
  EXPECT_EQ(rows[1]->PrivateIcon, "/uii/builtin/sleep");
  EXPECT_EQ(rows[7]->PrivateIcon, "/uii/builtin/restart");
  // Without the right to perform on demand, that section goes.
  EXPECT_EQ(texts(Items(false)),
            (std::vector<std::string>{"#Notifying", "Dated", "-", "#Scheduled", "Dated", "-", "Open Tarnwick…"}));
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
