// What the browser interface tells users before and while events perform:
// the warning panel, the notifications of triggers about to fire and the
// adjustable trigger, through the front as the status-menu agent asks.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/json/json.h"
#include "common/plist/marshal.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui_testing.h"

namespace ui {
namespace {

namespace uimodel = ::ui::specification::inmemory;
namespace uispec = ::ui::specification;
namespace spec = ::specification;
namespace rt = ::common::specification::runtime;
using testing::Call;
using testing::EventPtr;
using testing::Reply;

class Notices : public testing::Browser {
 protected:
  // An event of the device's domain from its JSON fields (without braces).
  static EventPtr Scheduled(const std::string& fields) {
    auto e = std::make_shared<::specification::inmemory::Event>();
    std::string json = "{" + fields + "}";
    base::Error err = base::json::Unmarshal(json, *e);
    EXPECT_FALSE(err) << err.Message() << "\n" << json;
    return e;
  }
  // The RFC 3339 text of the fixture's time plus the seconds.
  std::string In(int64_t seconds) {
    return h.Context().Clock().Now().Add(seconds * base::Second).Format(base::kRFC3339);
  }
  template <class R>
  R Get(const std::string& path, bool certificate = false) {
    Call call;
    call.certificate = certificate;
    Reply r = Curl(path, call);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    R out;
    base::Error err = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
    return out;
  }
  // An event of the device's with one once trigger at the fixture's time
  // plus the seconds, which puts the machine to sleep.
  EventPtr Nap(const std::string& uniqueID, const std::string& name, int64_t seconds) {
    return Scheduled(R"("uniqueID":")" + uniqueID + R"(","name":")" + name +
                     R"(","triggers":[{"type":"once","date":")" + In(seconds) + R"("}],"actions":[{"type":"sleep"}])");
  }
  void SetNotifyPeriod(int64_t seconds) {
    base::Error err;
    h.OnLoop([&] { err = classic->SetNotifyPeriod(Admin(), seconds); });
    ASSERT_FALSE(err) << err.Message();
  }
  std::vector<uimodel::Notifying> Notifications(bool certificate) {
    return Get<std::vector<uimodel::Notifying>>("/notifying", certificate);
  }
  // The date of each pending trigger by its event's name, as the schedule
  // API lists them.
  std::map<std::string, base::Time> Pending() {
    std::map<std::string, base::Time> out;
    h.OnLoop([&] {
      base::Error err = hub->API->ApplyImpotently(
          Admin(), rt::annotation::MissingAnnotator(), nullptr,
          [&](const base::Context& c, spec::ScopedImpotentAPI& s) -> base::Error {
            auto pending = s.Scheduler.Pending();
            if (pending.err || !pending.list) return pending.err;
            return pending.list->Walk([&](const rt::Element& e) -> base::Error {
              auto queued = *e.To<std::shared_ptr<spec::ScopedQueuedTrigger>>();
              auto event = queued->Event().value.value_or(nullptr);
              auto date = ui::classic::queuedTriggerDate(c, *queued);
              if (!date) return date.error();
              out[event ? event->Name().value.value_or("") : ""] = *date;
              return {};
            });
          });
      EXPECT_FALSE(err) << err.Message();
    });
    return out;
  }
  // The form's inputs as curl's -F fields.
  static std::vector<std::string> Fields(const std::shared_ptr<uimodel::Form>& form) {
    std::vector<std::string> out;
    if (form && form->PrivateInputs) {
      for (const auto& in : *form->PrivateInputs) out.push_back(in->PrivateName + "=" + in->PrivateValue);
    }
    return out;
  }
  static std::string InputOf(const std::shared_ptr<uimodel::Form>& form, std::string_view name) {
    if (form && form->PrivateInputs) {
      for (const auto& in : *form->PrivateInputs) {
        if (in->PrivateName == name) return in->PrivateValue;
      }
    }
    return "";
  }
};

TEST_F(Notices, TheWarningPanelShowsTheFirstPerformingWarning) {
  auto none = Get<uimodel::Warning>("/warning");
  EXPECT_FALSE(none.PrivateVisible);
  EXPECT_EQ(none.PrivateId + none.PrivateTitle + none.PrivateIcon + none.PrivateSubtitle + none.PrivateMessage, "");

  // The warning waits a minute before the sleep it announces.
  Put(".host", {Scheduled(R"("uniqueID":"w","name":"Nap","triggers":[{"type":"once","date":")" + In(10) +
                          R"("}],"actions":[{"type":"warn","seconds":60},{"type":"sleep"}])")});
  h.Advance(10 * base::Second);
  auto shown = Get<uimodel::Warning>("/warning");
  EXPECT_TRUE(shown.PrivateVisible);
  EXPECT_FALSE(shown.PrivateId.empty());
  // The warning belongs to the event's continuation, which the engine names
  // after it.
  EXPECT_EQ(shown.PrivateTitle, "Nap...");
  EXPECT_TRUE(shown.PrivateIcon.starts_with("/uii/")) << shown.PrivateIcon;
  EXPECT_EQ(shown.PrivateSubtitle, "Performing now.");
  EXPECT_EQ(shown.PrivateMessage, "Scheduled by Tarnwick");
}

TEST_F(Notices, AWarningsOwnImageAndMessageReplaceTheEvents) {
  struct Case {
    std::string warn;  // the warn action's extra fields
    std::string icon;  // "": the event's, as its row shows it
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"(,"image":"builtin://restart","message":"Save your work")", "/uii/builtin/restart", "Save your work"},
      {R"(,"image":"","message":"")", "", "Scheduled by Tarnwick"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.warn);
    Put(".host", {Scheduled(R"("uniqueID":"w)" + std::to_string(i) + R"(","name":"Nap","triggers":[{"type":"once","date":")" + In(10) +
                            R"("}],"actions":[{"type":"warn","seconds":60)" + c.warn + R"(},{"type":"sleep"}])")});
    h.Advance(10 * base::Second);
    auto shown = Get<uimodel::Warning>("/warning");
    EXPECT_TRUE(shown.PrivateVisible);
    EXPECT_EQ(shown.PrivateTitle, "Nap...");
    std::string icon = c.icon;
    if (icon.empty()) icon = Get<uimodel::Items>("/event-store").PrivateItems_.items.at(i)->PrivateIcon;
    EXPECT_EQ(shown.PrivateIcon, icon);
    EXPECT_EQ(shown.PrivateMessage, c.message);
    // Past the warning and its sleep.
    h.Advance(2 * base::Minute);
    EXPECT_FALSE(Get<uimodel::Warning>("/warning").PrivateVisible);
  }
}

TEST_F(Notices, ANotificationOffersTheFirstDelayAndTheCancel) {
  SetNotifyPeriod(900);
  EXPECT_TRUE(Notifications(true).empty());
  Put(".host", {Nap("n", "Nap", 300), Nap("d", "Doze", 360)});
  ASSERT_TRUE(broadcast::testing::Eventually([&] { return Notifications(true).size() == 2; }));
  const std::map<std::string, base::Time> before = Pending();

  std::vector<uimodel::Notifying> shown = Notifications(true);
  for (const uimodel::Notifying& n : shown) {
    SCOPED_TRACE(n.PrivateTitle);
    ASSERT_TRUE(before.contains(n.PrivateTitle));
    const base::Time due = before.at(n.PrivateTitle);
    EXPECT_FALSE(n.PrivateId.empty());
    EXPECT_TRUE(n.PrivateIcon.starts_with("/uii/")) << n.PrivateIcon;
    EXPECT_EQ(n.PrivateDue, std::optional<base::Time>(due));
    // The time of day, for the agent to write in the user's form.
    const base::Time local = due.Local();
    const std::string clock = base::Sprintf("%02d:%02d:%02d", local.Hour(), local.Minute(), local.Second());
    EXPECT_EQ(n.PrivateSubtitle, "Performing soon, " + clock + ".");
    ASSERT_TRUE(n.PrivateLocale);
    ASSERT_EQ(n.PrivateLocale->size(), 1u);
    EXPECT_EQ(n.PrivateLocale->at(0)->PrivateType, uispec::LocaleType::kTime);
    EXPECT_EQ(n.PrivateLocale->at(0)->PrivateFind, clock);
    EXPECT_EQ(n.PrivateLocale->at(0)->PrivateSeconds,
              std::optional<int64_t>(local.Hour() * 3600 + local.Minute() * 60 + local.Second()));
    EXPECT_EQ(n.PrivateMessage, "Scheduled by Tarnwick");

    ASSERT_TRUE(n.PrivateMenu);
    ASSERT_EQ(n.PrivateMenu->size(), 2u);
    const auto& delay = n.PrivateMenu->at(0);
    EXPECT_EQ(delay->PrivateText, "Delay 10 minutes");
    EXPECT_EQ(InputOf(delay->PrivateForm, "+request"), "classic.notifyingdelayscheduled");
    EXPECT_EQ(InputOf(delay->PrivateForm, "seconds"), "600");
    const auto& cancel = n.PrivateMenu->at(1);
    EXPECT_EQ(cancel->PrivateText, "Cancel");
    EXPECT_EQ(InputOf(cancel->PrivateForm, "+request"), "classic.notifyingcancelscheduled");
    EXPECT_EQ(cancel->PrivateForm->PrivateDestructive, std::optional<bool>(true));
    // The digest of "Delay 10 minutesCancel": one menu for both.
    EXPECT_EQ(n.PrivateMenuId, "notify.adjustable.2d0618272d62b5d29cf608f5a7bf2a4f6e662100");
  }

  // A client that may not change the schedule is offered nothing here.
  for (const uimodel::Notifying& n : Notifications(false)) {
    EXPECT_FALSE(n.PrivateMenu) << n.PrivateTitle;
    EXPECT_EQ(n.PrivateMenuId, "");
    EXPECT_TRUE(n.PrivateSubtitle.starts_with("Performing soon, ")) << n.PrivateSubtitle;
  }

  // The forms post to the notifying view, which runs their actions.
  const uimodel::Notifying& nap = shown[0].PrivateTitle == "Nap" ? shown[0] : shown[1];
  const uimodel::Notifying& doze = shown[0].PrivateTitle == "Nap" ? shown[1] : shown[0];
  Reply delayed = Post("/notifying", Fields(nap.PrivateMenu->at(0)->PrivateForm));
  EXPECT_LT(delayed.status, 400) << delayed.body;
  Reply cancelled = Post("/notifying", Fields(doze.PrivateMenu->at(1)->PrivateForm));
  EXPECT_LT(cancelled.status, 400) << cancelled.body;
  const std::map<std::string, base::Time> after = Pending();
  EXPECT_EQ(after.at("Nap"), before.at("Nap").Add(10 * base::Minute));
  EXPECT_FALSE(after.contains("Doze"));
}

// Undoing a duplicate or a paste replays the whole schedule as it was, and
// stores back no event that did not change: a delayed trigger keeps its
// Delay, also when its date has a fraction of a second, as the editor's
// dates do (the snapshot cut it to the second, the event compared as
// changed and was stored again, and its trigger was queued anew).
TEST_F(Notices, UndoingADuplicateOrAPasteKeepsADelay) {
  SetNotifyPeriod(900);
  const std::string due = h.Context().Clock().Now().Add(300 * base::Second + 704 * base::Millisecond).Format(base::kRFC3339Nano);
  ASSERT_NE(due.find(".704"), std::string::npos) << due;
  Put(".host", {Scheduled(R"("uniqueID":"n","name":"Nap","triggers":[{"type":"once","date":")" + due +
                          R"("}],"actions":[{"type":"sleep"}])"),
                Event("o", "Other")});
  ASSERT_TRUE(broadcast::testing::Eventually([&] { return Notifications(true).size() == 1; }));
  const base::Time queued = Pending().at("Nap");
  Reply delayed = Post("/notifying", Fields(Notifications(true).at(0).PrivateMenu->at(0)->PrivateForm));
  ASSERT_LT(delayed.status, 400) << delayed.body;
  const base::Time later = queued.Add(10 * base::Minute);
  ASSERT_EQ(Pending().at("Nap").Format(base::kRFC3339Nano), later.Format(base::kRFC3339Nano));

  const std::string pasted = File("pasted", common::plist::Marshal(std::vector<EventPtr>{Event("", "Pasted")},
                                                                   common::plist::Format::kBinary).value());
  struct Step {
    std::string what, path;
    std::vector<std::string> form;
  };
  const std::vector<Step> steps = {
      {"duplicate", "/event-store", {"+request=classic.eventstoreduplicate", "id=" + ui::classic::EncodeEventID("o")}},
      {"paste", "/items-paste", {"schedule=@" + pasted + ";filename=copied"}},
  };
  const std::vector<std::string> before = Listed();
  size_t undone = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Reply done = Post(step.path, step.form);
    ASSERT_LT(done.status, 400) << done.body;
    ASSERT_EQ(Listed().size(), before.size() + 1);
    EXPECT_LT(Post("/main-window-undo", {}).status, 400);
    ASSERT_TRUE(log->Await("performed undo", ++undone));
    EXPECT_TRUE(log->With("undo error").empty());
    EXPECT_EQ(Listed(), before);
    EXPECT_EQ(Pending().at("Nap").Format(base::kRFC3339Nano), later.Format(base::kRFC3339Nano)) << "the Delay kept";
  }
}

TEST_F(Notices, ANotificationsMenuFollowsTheRights) {
  // A trigger in five minutes whose notification may be postponed and
  // cancelled; the other has no date.
  auto queued = [&](std::string id, spec::TriggerType type) {
    auto q = std::make_shared<spec::inmemory::QueuedTrigger>();
    q->PrivateTriggerID = spec::UniqueID(std::move(id));
    auto t = std::make_shared<spec::inmemory::Trigger>();
    t->PrivateType = type;
    if (type == spec::TriggerType::kOnce) t->PrivateDate = h.Clock().Now().Add(5 * base::Minute);
    q->PrivateTrigger = t;
    q->PrivateEvent = Event("e", "Wake");
    q->PrivatePostponeNotBefore = h.Clock().Now();
    q->PrivatePostponeNotAfter = h.Clock().Now().Add(base::Hour);
    q->PrivateCanCancel = true;
    EXPECT_FALSE(q->ExpandDefaults_(h.Context()));
    return q;
  };
  auto dated = queued("q", spec::TriggerType::kOnce);
  auto other = queued("r", spec::TriggerType::kOnce);
  auto undated = queued("s", spec::TriggerType::kLogIn);

  auto notify = [&](const std::shared_ptr<ui::classic::Classic>& rights, const std::shared_ptr<spec::inmemory::QueuedTrigger>& q) {
    std::shared_ptr<uimodel::Notifying> record;
    h.OnLoop([&] {
      base::Error err = hub->API->ApplyImpotently(
          Admin(), rt::annotation::MissingAnnotator(), nullptr,
          [&](const base::Context& c, spec::ScopedImpotentAPI& s) -> base::Error {
            auto got = rights->notifyingForQueuedTrigger(c, spec::newScopedQueuedTrigger(q, s.Scheduler.scope));
            if (!got) return got.error();
            record = *got;
            return {};
          });
      EXPECT_FALSE(err) << err.Message();
    });
    return record;
  };
  auto texts = [](const std::shared_ptr<uimodel::Notifying>& n) {
    std::vector<std::string> out;
    if (n && n->PrivateMenu) {
      for (const auto& m : *n->PrivateMenu) out.push_back(m->PrivateText);
    }
    return out;
  };

  struct Case {
    std::set<std::string> rights;
    std::vector<std::string> menu;
    std::string digest;  // of the menu's texts, "" for no menu
  };
  const std::vector<Case> cases = {
      // The advance and reset entries are never taken.
      {{"scheduler.adjust", "scheduler.cancel", "scheduler.reset"},
       {"Delay 10 minutes", "Cancel"},
       "2d0618272d62b5d29cf608f5a7bf2a4f6e662100"},
      {{"scheduler.cancel"}, {"Cancel"}, "77dfd2135f4db726c47299bb55be26f7f4525a46"},
      // The notification's own postpone and cancel are the agent's.
      {{"notifications.postpone", "notifications.cancel"}, {}, ""},
      {{}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rights));
    auto rights = WithRights(c.rights);
    auto record = notify(rights, dated);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->PrivateId, "q");
    EXPECT_EQ(record->PrivateTitle, "Wake");
    EXPECT_EQ(texts(record), c.menu);
    EXPECT_EQ(record->PrivateMenuId, c.digest.empty() ? "" : "notify.adjustable." + c.digest);
    EXPECT_EQ(record->PrivateMenu.has_value(), !c.menu.empty());
    // The identifier depends on the texts only.
    EXPECT_EQ(notify(rights, other)->PrivateMenuId, record->PrivateMenuId);

    auto soon = notify(rights, undated);
    ASSERT_TRUE(soon);
    EXPECT_EQ(soon->PrivateSubtitle, "Triggering soon.");
    EXPECT_FALSE(soon->PrivateDue);
    EXPECT_FALSE(soon->PrivateLocale);
  }
}

TEST_F(Notices, TheAdjustableTriggerOfAPendingRow) {
  Put(".host", {Nap("n", "Nap", 2 * 3600)});
  h.Settle();
  // The row's identifier, as the scheduler view gives it.
  auto rowID = [&] {
    uimodel::Items scheduler = Get<uimodel::Items>("/scheduler", true);
    std::string out;
    for (const auto& row : scheduler.PrivateItems_.items) {
      if (row->PrivateName == "Nap") out = row->PrivateId;
    }
    return out;
  };
  const std::string id = rowID();
  ASSERT_FALSE(id.empty());

  auto adjustable = [&](const std::string& which, bool certificate) {
    Call post;
    post.method = "POST";
    post.form = {"id=" + which};
    post.certificate = certificate;
    return Curl("/adjustable-trigger", post);
  };
  auto decode = [](const Reply& r) {
    uimodel::AdjustableTrigger out;
    base::Error err = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
    return out;
  };
  const base::Time due = Pending().at("Nap");
  Reply r = adjustable(id, true);
  ASSERT_EQ(r.status, 200) << r.body;
  uimodel::AdjustableTrigger trigger = decode(r);
  EXPECT_EQ(trigger.PrivateName, "Nap");
  EXPECT_EQ(trigger.PrivateDate, due);
  EXPECT_EQ(trigger.PrivateIcon, "");
  ASSERT_TRUE(trigger.PrivateForm);
  EXPECT_EQ(trigger.PrivateForm->PrivateId, uispec::FormIdentifier::kAdjustScheduled);
  EXPECT_EQ(trigger.PrivateForm->PrivateMethod, std::optional<std::string>("POST"));
  EXPECT_EQ(Fields(trigger.PrivateForm), std::vector<std::string>{"id=" + id});

  // The client adds the date it chose.
  ASSERT_TRUE(trigger.PrivateForm->PrivateAction);
  std::vector<std::string> fields = Fields(trigger.PrivateForm);
  const base::Time later = due.Add(base::Hour);
  fields.push_back("date=" + later.Format(base::kRFC3339));
  Reply moved = Post(*trigger.PrivateForm->PrivateAction, fields);
  EXPECT_LT(moved.status, 400) << moved.body;
  EXPECT_EQ(Pending().at("Nap"), later);

  // The moved trigger has an identifier of its new date: the row's former
  // one is not found. Without the right to adjust there is nothing to
  // submit.
  Reply gone = adjustable(id, true);
  EXPECT_EQ(gone.status, 404) << gone.body;
  base::Error unknown;
  h.OnLoop([&] { unknown = classic->AdjustableTrigger(Admin(), id).err; });
  EXPECT_EQ(unknown.Message(), "unknown queued trigger id " + id);
  const std::string movedID = rowID();
  ASSERT_NE(movedID, id);
  uimodel::AdjustableTrigger anonymous = decode(adjustable(movedID, false));
  EXPECT_EQ(anonymous.PrivateName, "Nap");
  EXPECT_EQ(anonymous.PrivateDate, later);
  EXPECT_FALSE(anonymous.PrivateForm);
}

}  // namespace
}  // namespace ui
