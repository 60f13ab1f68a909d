// The scheduler view, the queued-trigger menus and actions and the notify
// period, as clients meet them (curl against the front) and, where the
// rights matter, over an access check that answers per request name.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "base/json/json.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui_testing.h"

namespace ui::schedulertest {

namespace uimodel = ::ui::specification::inmemory;
namespace uispec = ::ui::specification;
namespace spec = ::specification;
namespace rt = ::common::specification::runtime;
using testing::Call;
using testing::InputOf;
using testing::EventPtr;
using testing::Reply;
using ::ui::classic::EncodeEventID;
using MenuItems = std::vector<std::shared_ptr<uimodel::MenuItem>>;

std::vector<std::string> texts(const MenuItems& items) {
  std::vector<std::string> out;
  for (const auto& m : items) out.push_back(m->PrivateType == uispec::MenuItemType::kDivider ? "-" : m->PrivateText);
  return out;
}

class Scheduler : public testing::Browser {
 protected:
  void SetUp() override {
    testing::Browser::SetUp();
    if (HasFatalFailure()) return;
    // Tomorrow at 13:55 on the harness's clock, in the local zone: ahead of
    // the time the daemon's certificates were made at, whatever the day the
    // test runs on.
    day = h.Clock().Now().In(base::Local()).AddDate(0, 0, 1);
    h.OnLoop([&] { h.Clock().Set(At(13, 55)); });
    h.Settle();
    // The administrator's certificate, made afresh at the clock's new now.
    auto tls = hub->Certificates->SelfSignedCertificate(h.Context());
    ASSERT_TRUE(tls) << tls.error().Message();
    admin = authentication::testing::ClientCertificate::Issue(h.Context(), *tls, self);
    std::ofstream(h.Folder() + "/cert.pem") << admin.pem;
    std::ofstream(h.Folder() + "/key.pem") << admin.keyPEM;
  }

  base::Time At(int hour, int minute) const {
    return base::Date(day.Year(), day.Month(), day.Day(), hour, minute, 0, 0, base::Local());
  }

  // The row's date as the view writes it: the test's day at "hh:mm".
  std::string Shown(std::string_view clock) const { return day.Format("2006-01-02") + " " + std::string(clock); }

  base::Time day;

  static EventPtr OnceAt(std::string uid, std::string name, const base::Time& date) {
    EventPtr e = Event(std::move(uid), std::move(name));
    auto t = std::make_shared<spec::inmemory::Trigger>();
    t->PrivateType = spec::TriggerType::kOnce;
    t->PrivateDate = date;
    e->PrivateTriggers = std::vector{t};
    return e;
  }

  uimodel::Items List(bool certificate = true) {
    Call call;
    call.certificate = certificate;
    Reply r = Curl("/scheduler", call);
    EXPECT_EQ(r.status, 200) << r.body;
    uimodel::Items out;
    base::Error err = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
    return out;
  }

  static std::shared_ptr<uimodel::Item> Row(const uimodel::Items& list, std::string_view name) {
    for (const auto& row : list.PrivateItems_.items) {
      if (row->PrivateName == name && row->PrivateType != uispec::ItemType::kGroup) return row;
    }
    return nullptr;
  }
};

TEST_F(Scheduler, GroupsAndOnDemandRows) {
  // Nothing queued: the three group rows alone.
  uimodel::Items list = List();
  std::vector<std::string> groups;
  for (const auto& row : list.PrivateItems_.items) {
    EXPECT_EQ(row->PrivateType, uispec::ItemType::kGroup);
    EXPECT_FALSE(row->PrivateSelectable);
    groups.push_back(row->PrivateId + "/" + row->PrivateName);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"kivo.tarnwick.ui.scheduler.active/Performing",
                                              "kivo.tarnwick.ui.scheduler.available/On Demand",
                                              "kivo.tarnwick.ui.scheduler.pending/Scheduled"}));

  EventPtr bare = Event("bare", "Bare");
  EventPtr guarded = Event("guarded", "Guarded");
  for (const EventPtr& e : {bare, guarded}) e->PrivateBehaviours = std::vector{spec::Behaviour::kCanPerformOnDemand};
  auto condition = std::make_shared<spec::inmemory::Condition>();
  condition->PrivateType = spec::ConditionType::kFullScreen;
  guarded->PrivateCriteria = std::make_shared<spec::inmemory::Criteria>();
  guarded->PrivateCriteria->PrivateConditions = std::vector{condition};
  Put(".host", {bare, guarded});

  list = List();
  ASSERT_EQ(list.PrivateItems_.items.size(), 5u) << base::json::Marshal(list).value();
  auto b = Row(list, "Bare");
  auto g = Row(list, "Guarded");
  ASSERT_TRUE(b && g);
  EXPECT_EQ(list.PrivateItems_.items[1]->PrivateName, "On Demand");
  EXPECT_EQ(list.PrivateItems_.items[4]->PrivateName, "Scheduled");
  for (const auto& row : {b, g}) {
    SCOPED_TRACE(row->PrivateName);
    EXPECT_TRUE(row->PrivateSelectable);
    EXPECT_FALSE(row->PrivateSelected);
    EXPECT_EQ(row->PrivateId, EncodeEventID(row == b ? "bare" : "guarded"));
    EXPECT_EQ(InputOf(row->PrivateForm, "+request"), "classic.triggerondemand");
    EXPECT_EQ(InputOf(row->PrivateForm, "id"), row->PrivateId);
    ASSERT_TRUE(row->PrivateMenu);
    ASSERT_EQ(texts(*row->PrivateMenu), (std::vector<std::string>{"Trigger", "Perform"}));
    EXPECT_EQ((*row->PrivateMenu)[0]->PrivateSubtext, "Trigger event on-demand.");
    ASSERT_TRUE((*row->PrivateMenu)[0]->PrivateForm);
    EXPECT_EQ((*row->PrivateMenu)[0]->PrivateForm->PrivateId, uispec::FormIdentifier::kItemTriggerOnDemand);
  }
  const auto& bPerform = (*b->PrivateMenu)[1];
  EXPECT_EQ(bPerform->PrivateTooltip, "Disabled as event has no conditions.");
  EXPECT_FALSE(bPerform->PrivateForm);
  const auto& gPerform = (*g->PrivateMenu)[1];
  EXPECT_EQ(gPerform->PrivateTooltip, "Perform event while skipping conditions.");
  EXPECT_EQ(InputOf(gPerform->PrivateForm, "+request"), "classic.performondemand");

  // Without the right: both entries, no form anywhere.
  list = List(false);
  for (std::string_view name : {"Bare", "Guarded"}) {
    auto row = Row(list, name);
    ASSERT_TRUE(row && row->PrivateMenu) << name;
    EXPECT_FALSE(row->PrivateForm);
    EXPECT_EQ(texts(*row->PrivateMenu), (std::vector<std::string>{"Trigger", "Perform"}));
    for (const auto& entry : *row->PrivateMenu) EXPECT_FALSE(entry->PrivateForm) << name;
  }

  // The forms reach the on-demand actions; a malformed identifier fails
  // before anything runs.
  Reply bad = Post("/scheduler", {"+request=classic.triggerondemand", "id=!!"});
  EXPECT_GE(bad.status, 400) << bad.body;
  EXPECT_EQ(log->With("malformed event id encoding").size(), 1u);
}

TEST_F(Scheduler, ScheduledRowsDelayAdvanceAndCancel) {
  Put(".host", {OnceAt("w", "Wake", At(14, 20)), OnceAt("s", "Sleep", At(14, 40))});
  h.Settle();

  uimodel::Items list = List();
  auto row = Row(list, "Wake");
  ASSERT_TRUE(row) << base::json::Marshal(list).value();
  EXPECT_TRUE(row->PrivateSelectable);
  EXPECT_EQ(row->PrivateDescription, Shown("14:20"));
  ASSERT_TRUE(row->PrivateLocale && !row->PrivateLocale->empty());
  EXPECT_EQ(row->PrivateLocale->back()->PrivateType, uispec::LocaleType::kDateTime);
  EXPECT_EQ(row->PrivateLocale->back()->PrivateFind, Shown("14:20"));
  ASSERT_TRUE(row->PrivateMenu);
  const MenuItems& menu = *row->PrivateMenu;
  ASSERT_EQ(texts(menu), (std::vector<std::string>{"Delay", "10 minutes", "30 minutes", "60 minutes", "-", "Advance",
                                                   "10 minutes", "-", "Adjust\u2026", "Cancel", "Reset"}));
  std::vector<std::string> ids;
  for (const auto& m : menu) ids.push_back(m->PrivateId);
  EXPECT_EQ(ids, (std::vector<std::string>{"", "delayscheduled.600", "delayscheduled.1800", "delayscheduled.3600", "",
                                           "", "delayedscheduled.-600", "", "adjust scheduled", "cancel scheduled",
                                           "reset scheduled"}));
  EXPECT_EQ(menu[1]->PrivateSubtext, "Delay to 14:30:00");
  ASSERT_TRUE(menu[1]->PrivateLocale);
  ASSERT_EQ(menu[1]->PrivateLocale->size(), 1u);
  EXPECT_EQ((*menu[1]->PrivateLocale)[0]->PrivateSeconds, std::optional<int64_t>(52200));
  EXPECT_TRUE(menu[1]->PrivateIcon.ends_with("/duration%2010m")) << menu[1]->PrivateIcon;
  EXPECT_EQ(InputOf(menu[1]->PrivateForm, "+request"), "classic.delayscheduled");
  EXPECT_EQ(InputOf(menu[1]->PrivateForm, "id"), row->PrivateId);
  EXPECT_EQ(InputOf(menu[1]->PrivateForm, "seconds"), "600");
  EXPECT_EQ(menu[6]->PrivateSubtext, "Advance to 14:10:00");
  EXPECT_EQ(InputOf(menu[6]->PrivateForm, "seconds"), "-600");
  EXPECT_TRUE(menu[6]->PrivateIcon.ends_with("/duration%2010m%20back")) << menu[6]->PrivateIcon;
  ASSERT_TRUE(menu[9]->PrivateForm && menu[10]->PrivateForm);
  EXPECT_EQ(menu[9]->PrivateForm->PrivateDestructive, std::optional<bool>(true));
  EXPECT_NE(menu[10]->PrivateForm->PrivateDestructive, std::optional<bool>(true));
  // Opening the row adjusts it: the adjust entry's form, a GET of the
  // row's "adjust" field in this view.
  ASSERT_TRUE(row->PrivateForm);
  EXPECT_EQ(row->PrivateForm->PrivateId, uispec::FormIdentifier::kAdjustScheduled);
  EXPECT_EQ(row->PrivateForm->PrivateMethod, std::optional<std::string>("GET"));
  // Each row's, the later rows' too, names its own row: its identifier
  // as a path segment, every byte but the unreserved ones escaped.
  for (std::string_view name : {"Wake", "Sleep"}) {
    auto r = Row(list, name);
    ASSERT_TRUE(r && r->PrivateForm && r->PrivateMenu) << name;
    std::string escaped;
    for (unsigned char c : r->PrivateId) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        escaped += static_cast<char>(c);
      } else {
        escaped += '%';
        escaped += "0123456789ABCDEF"[c >> 4];
        escaped += "0123456789ABCDEF"[c & 15];
      }
    }
    EXPECT_EQ(r->PrivateForm->PrivateAction, std::optional<std::string>("/scheduler/items/-/" + escaped + "/adjust"))
        << name;
  }

  // Advancing by ten minutes moves the trigger to 14:10.
  Reply moved = Post("/scheduler", {"+request=classic.delayscheduled", "id=" + row->PrivateId, "seconds=-600"});
  EXPECT_LT(moved.status, 400) << moved.body;
  row = Row(List(), "Wake");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->PrivateDescription, Shown("14:10"));

  // A trigger that is not pending is not found, nor one without a date.
  EXPECT_EQ(Post("/scheduler", {"+request=classic.delayscheduled", "id=" + EncodeEventID("nothing"), "seconds=60"})
                .status,
            404);
  EventPtr login = Event("l", "Greet");
  auto t = std::make_shared<spec::inmemory::Trigger>();
  t->PrivateType = spec::TriggerType::kLogIn;
  login->PrivateTriggers = std::vector{t};
  Put(".host", {login});
  h.Settle();
  // Queued, but without a date: the scheduler view lists no row for it.
  std::vector<spec::UniqueID> queued;
  h.OnLoop([&] { queued = h.Engine().Triggers->TriggersWithEventID(spec::UniqueID("l")); });
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_FALSE(Row(List(), "Greet"));
  Reply undated =
      Post("/scheduler", {"+request=classic.delayscheduled", "id=" + EncodeEventID(queued[0].value), "seconds=60"});
  EXPECT_EQ(undated.status, 404) << undated.body;

  // Resetting brings the trigger back to its own date (under an identifier
  // of that date); cancelling takes it off the list.
  EXPECT_LT(Post("/scheduler", {"+request=classic.resetscheduled", "id=" + row->PrivateId}).status, 400);
  row = Row(List(), "Wake");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->PrivateDescription, Shown("14:20"));
  EXPECT_LT(Post("/scheduler", {"+request=classic.cancelscheduled", "id=" + row->PrivateId}).status, 400);
  EXPECT_FALSE(Row(List(), "Wake"));
}

// A delete or a cut in the main window takes the events it names and
// leaves the others as they are: a delayed event keeps its delay, and one
// delayed past its own date, which has gone by since, stays queued.
TEST_F(Scheduler, DeleteAndCutLeaveTheOthersAdjustments) {
  Put(".host", {OnceAt("w", "Wake", At(14, 20)), OnceAt("p", "Past", At(14, 0)), OnceAt("s", "Sleep", At(14, 40)),
                OnceAt("c", "Cut", At(15, 0))});
  h.Settle();
  auto delay = [&](std::string_view name, int seconds) {
    auto row = Row(List(), name);
    ASSERT_TRUE(row) << name;
    Reply r = Post("/scheduler",
                   {"+request=classic.delayscheduled", "id=" + row->PrivateId, "seconds=" + std::to_string(seconds)});
    EXPECT_LT(r.status, 400) << r.body;
  };
  delay("Wake", 3600);
  delay("Past", 3600);
  // Past's own date goes by; its delay holds it at 15:00.
  h.OnLoop([&] { h.Clock().Set(At(14, 10)); });
  h.Settle();
  auto shown = [&](std::string_view name) {
    auto row = Row(List(), name);
    return row ? row->PrivateDescription : "not scheduled";
  };
  ASSERT_EQ(shown("Wake"), Shown("15:20"));
  ASSERT_EQ(shown("Past"), Shown("15:00"));

  Reply deleted = Post("/event-store", {"+request=classic.eventstoredelete", "id=" + EncodeEventID("s")});
  EXPECT_LT(deleted.status, 400) << deleted.body;
  h.Settle();
  EXPECT_EQ(shown("Sleep"), "not scheduled");
  EXPECT_EQ(shown("Wake"), Shown("15:20")) << "after the delete";
  EXPECT_EQ(shown("Past"), Shown("15:00")) << "after the delete";

  Reply cut = Post("/items-cut", {"id=" + EncodeEventID("c")});
  EXPECT_LT(cut.status, 400) << cut.body;
  h.Settle();
  EXPECT_EQ(shown("Cut"), "not scheduled");
  EXPECT_EQ(shown("Wake"), Shown("15:20")) << "after the cut";
  EXPECT_EQ(shown("Past"), Shown("15:00")) << "after the cut";
  std::vector<std::string> listed = Listed();
  EXPECT_EQ(listed, (std::vector<std::string>{".host/p/Past", ".host/w/Wake"}));
}

TEST_F(Scheduler, QueuedTriggerMenuFollowsTheRights) {
  // A trigger at 14:20 whose notification may be postponed between 14:25
  // and 15:00, and cancelled.
  auto queued = std::make_shared<spec::inmemory::QueuedTrigger>();
  queued->PrivateTriggerID = spec::UniqueID("q");
  auto t = std::make_shared<spec::inmemory::Trigger>();
  t->PrivateType = spec::TriggerType::kOnce;
  t->PrivateDate = At(14, 20);
  queued->PrivateTrigger = t;
  queued->PrivateEvent = Event("e", "Wake");
  queued->PrivatePostponeNotBefore = At(14, 25);
  queued->PrivatePostponeNotAfter = At(15, 0);
  queued->PrivateCanCancel = true;
  ASSERT_FALSE(queued->ExpandDefaults_(h.Context()));

  auto entryFor = [&](std::set<std::string> granted) {
    auto rights = WithRights(std::move(granted));
    std::shared_ptr<uimodel::MenuItem> entry;
    h.OnLoop([&] {
      base::Error err = hub->API->ApplyImpotently(
          Admin(), rt::annotation::MissingAnnotator(), nullptr,
          [&](const base::Context& c, spec::ScopedImpotentAPI& s) -> base::Error {
            auto got = rights->menuItemForQueuedTrigger(c, spec::newScopedQueuedTrigger(queued, s.Scheduler.scope));
            if (!got) return got.error();
            entry = *got;
            return {};
          });
      EXPECT_FALSE(err) << err.Message();
    });
    return entry;
  };

  auto none = entryFor({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->PrivateText, "Wake");
  EXPECT_EQ(none->PrivateSubtext, Shown("14:20"));
  ASSERT_TRUE(none->PrivateLocale);
  EXPECT_EQ(none->PrivateLocale->back()->PrivateType, uispec::LocaleType::kDateTime);
  ASSERT_TRUE(none->PrivateSubitems);
  EXPECT_TRUE(none->PrivateSubitems->empty());

  auto postpone = entryFor({"notifications.postpone"});
  ASSERT_TRUE(postpone && postpone->PrivateSubitems);
  ASSERT_EQ(texts(*postpone->PrivateSubitems), (std::vector<std::string>{"Postpone", "10 minutes", "30 minutes"}));
  const auto& later = (*postpone->PrivateSubitems)[1];
  EXPECT_EQ(later->PrivateSubtext, "Postpone to 14:30:00");
  EXPECT_EQ(InputOf(later->PrivateForm, "+request"), "classic.statusitemspostponenotifying");
  EXPECT_EQ(InputOf(later->PrivateForm, "_id"), EncodeEventID("q"));
  EXPECT_EQ(InputOf(later->PrivateForm, "seconds"), "600");

  auto cancel = entryFor({"notifications.postpone", "notifications.cancel"});
  ASSERT_TRUE(cancel && cancel->PrivateSubitems);
  ASSERT_EQ(texts(*cancel->PrivateSubitems),
            (std::vector<std::string>{"Postpone", "10 minutes", "30 minutes", "-", "Cancel"}));
  EXPECT_EQ(InputOf(cancel->PrivateSubitems->back()->PrivateForm, "+request"), "classic.statusitemscancelnotifying");
  ASSERT_TRUE(cancel->PrivateSubitems->back()->PrivateForm);
  EXPECT_EQ(cancel->PrivateSubitems->back()->PrivateForm->PrivateDestructive, std::optional<bool>(true));

  // The scheduler's rights win over the notification's: no postpone, the
  // scheduler's cancel, and the adjust entry on the main list.
  auto all = entryFor({"scheduler.adjust", "scheduler.cancel", "scheduler.reset", "notifications.postpone",
                       "notifications.cancel"});
  ASSERT_TRUE(all && all->PrivateSubitems);
  const MenuItems& sub = *all->PrivateSubitems;
  ASSERT_EQ(texts(sub), (std::vector<std::string>{"Delay", "10 minutes", "30 minutes", "60 minutes", "-", "Advance",
                                                  "10 minutes", "-", "Adjust\u2026", "Cancel", "Reset"}));
  ASSERT_TRUE(sub[6]->PrivateForm);
  EXPECT_EQ(sub[6]->PrivateForm->PrivateId, uispec::FormIdentifier::kAdvanceScheduled);
  EXPECT_EQ(InputOf(sub[6]->PrivateForm, "seconds"), "-600");
  EXPECT_EQ(InputOf(sub[9]->PrivateForm, "+request"), "classic.statusitemscancelscheduled");
  for (const auto& m : sub) {
    if (m->PrivateText != "Adjust\u2026") {
      EXPECT_EQ(m->PrivateId, "") << m->PrivateText;
    }
  }
}

// At the daemon's own time: undo replays verify the certificate by it.
class NotifyPeriod : public testing::Browser {};

TEST_F(NotifyPeriod, ChoicesAndUndo) {
  base::Error err;
  h.OnLoop([&] { err = classic->SetNotifyPeriod(Admin(), 600); });
  ASSERT_FALSE(err) << err.Message();

  auto choices = [&](bool certificate) {
    Call call;
    call.certificate = certificate;
    Reply r = Curl("/notify-period", call);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<uimodel::NotifyPeriod> out;
    base::Error decoded = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(decoded) << decoded.Message() << "\n" << r.body;
    return out;
  };
  EXPECT_TRUE(choices(false).empty());
  std::vector<uimodel::NotifyPeriod> got = choices(true);
  std::vector<std::string> shown;
  for (const auto& p : got) shown.push_back(p.PrivateText + (p.PrivateSelected ? "*" : ""));
  EXPECT_EQ(shown,
            (std::vector<std::string>{"2 minutes", "5 minutes", "600 seconds*", "15 minutes", "30 minutes"}));
  ASSERT_EQ(got.size(), 5u);
  ASSERT_TRUE(got[2].PrivateLocale);
  ASSERT_EQ(got[2].PrivateLocale->size(), 1u);
  EXPECT_EQ((*got[2].PrivateLocale)[0]->PrivateType, uispec::LocaleType::kDuration);
  EXPECT_EQ((*got[2].PrivateLocale)[0]->PrivateSeconds, std::optional<int64_t>(600));
  EXPECT_EQ(InputOf(got[3].PrivateForm, "+request"), "classic.notifyperiodset");
  EXPECT_EQ(InputOf(got[3].PrivateForm, "seconds"), "900");
  EXPECT_EQ(got[3].PrivateForm->PrivateMethod, std::optional<std::string>("POST"));

  auto period = [&] {
    int64_t seconds = -1;
    h.OnLoop([&] {
      (void)hub->API->ApplyImpotently(Admin(), rt::annotation::MissingAnnotator(), nullptr,
                                      [&](const base::Context&, spec::ScopedImpotentAPI& s) -> base::Error {
                                        seconds = s.Notifications.NotifyPeriod().value.value_or(-1);
                                        return {};
                                      });
    });
    return seconds;
  };
  auto undoables = [&] {
    Call call;
    call.certificate = true;
    uimodel::Window w;
    EXPECT_FALSE(base::json::Unmarshal(Curl("/main-window", call).body, w));
    return w.PrivateUndoables ? w.PrivateUndoables->PrivateUndoables_.items.size() : 0u;
  };
  // Out of range: the API's error, nothing recorded.
  EXPECT_GE(Post("/notify-period", {"+request=classic.notifyperiodset", "seconds=86401"}).status, 400);
  EXPECT_EQ(period(), 600);
  EXPECT_EQ(undoables(), 0u);
  EXPECT_LT(Post("/notify-period", {"+request=classic.notifyperiodset", "seconds=900"}).status, 400);
  EXPECT_EQ(period(), 900);
  // The one step recorded sets the former period again.
  EXPECT_LT(Post("/main-window-undo", {}).status, 400);
  ASSERT_TRUE(log->Await("performed undo"));
  EXPECT_EQ(period(), 600);
  EXPECT_EQ(log->With("undoing").size(), 1u);
  EXPECT_EQ(log->With("undoing").at(0).attrs["classicui.undo.label"], "Set Notify Period");
}

}  // namespace ui::schedulertest
