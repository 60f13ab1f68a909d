// The main window: its menus by the request's rights, the view, what
// clients report back, the prompt and the two toggles of its menus.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

#include "base/client_lines_testing.h"
#include "base/json/json.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui_testing.h"

namespace ui::mainwindowtest {

// The cases of this program look at the lines, not at their bound.
QK_UNBOUNDED_CLIENT_LINES();

namespace uimodel = ::ui::specification::inmemory;
namespace uispec = ::ui::specification;
namespace spec = ::specification;
namespace rt = ::common::specification::runtime;
using testing::Call;
using testing::Heard;
using testing::Reply;
using MenuItems = std::vector<std::shared_ptr<uimodel::MenuItem>>;

// An access check that grants every name, or none; no request has a user.
class AllOrNothing final : public ::ui::classic::SentryWithUserID {
 public:
  explicit AllOrNothing(bool all) : all_(all) {}
  base::Error Enforce(const base::Context&, const std::vector<std::string>&) const override {
    return all_ ? base::Error() : base::New("refused");
  }
  base::Result<std::string> UserID(const base::Context&) const override {
    return std::unexpected(authentication::ErrAuthorisationRequired);
  }

 private:
  bool all_;
};

std::vector<std::string> ids(const MenuItems& items) {
  std::vector<std::string> out;
  for (const auto& m : items) out.push_back(m->PrivateType == uispec::MenuItemType::kDivider ? "-" : m->PrivateId);
  return out;
}

std::shared_ptr<uimodel::MenuItem> find(const MenuItems& items, std::string_view id) {
  for (const auto& m : items) {
    if (m->PrivateId == id) return m;
  }
  return nullptr;
}

class MainWindow : public testing::Browser {
 protected:
  // The menus of a view logic over the same schedule whose access check
  // grants all or nothing; its links are the route names behind "/".
  std::shared_ptr<uimodel::Menus> MenusFor(bool all) {
    auto made = ::ui::classic::New(h.Broadcast(), "1.2.3", "20261016.134205", h.Folder() + "/rights-ui",
                                   std::make_shared<AllOrNothing>(all), hub->authenticatorAPI, hub->API, "/uii",
                                   logger.WithGroup("rights"));
    EXPECT_TRUE(made) << made.error().Message();
    if (!made) return nullptr;
    (*made)->SetHRefFunc([](const rt::Element& e) {
      return rt::web::HRefResult{"/" + e.To<std::string>().value_or("linked"), 200, {}};
    });
    std::shared_ptr<uimodel::Menus> menus;
    h.OnLoop([&] {
      auto got = (*made)->mainWindowMenus(Admin());
      ASSERT_TRUE(got) << got.error().Message();
      menus = *got;
    });
    return menus;
  }

  uimodel::Window View() {
    Call call;
    call.certificate = true;
    Reply r = Curl("/main-window", call);
    EXPECT_EQ(r.status, 200) << r.body;
    uimodel::Window out;
    base::Error err = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
    return out;
  }

  bool SchedulerEnabled() {
    bool enabled = false;
    h.OnLoop([&] {
      (void)hub->API->ApplyImpotently(Admin(), rt::annotation::MissingAnnotator(), nullptr,
                                      [&](const base::Context&, spec::ScopedImpotentAPI& s) -> base::Error {
                                        enabled = s.Scheduler.Enabled().value.value_or(false);
                                        return {};
                                      });
    });
    return enabled;
  }

  // "<unique ID>: <options>" of each listening socket.
  std::vector<std::string> Sockets() {
    std::vector<std::string> out;
    h.OnLoop([&] {
      (void)hub->API->ApplyImpotently(
          Admin(), rt::annotation::MissingAnnotator(), nullptr,
          [&](const base::Context&, spec::ScopedImpotentAPI& s) -> base::Error {
            auto listed = s.Listen.Sockets();
            if (listed.err || !listed.list) return listed.err;
            return listed.list->Walk([&](const rt::Element& e) -> base::Error {
              auto socket = *e.To<std::shared_ptr<spec::ScopedSocket>>();
              std::string line = socket->UniqueID().value.value_or(spec::UniqueID()).value + ":";
              auto options = socket->Options();
              if (options.value && *options.value) {
                base::Error err = (*options.value)->Walk([&](const rt::Element& o) -> base::Error {
                  line += " " + o.To<spec::SocketOptions>().value_or(spec::SocketOptions()).String();
                  return {};
                });
                EXPECT_FALSE(err);
              }
              out.push_back(line);
              return {};
            });
          });
    });
    return out;
  }
};

TEST_F(MainWindow, MenusFollowTheRights) {
  auto none = MenusFor(false);
  ASSERT_TRUE(none);
  const MenuItems& plain = none->PrivateMenu.items;
  ASSERT_EQ(ids(plain), (std::vector<std::string>{"new editor", "delete", "event store", "scheduler",
                                                  "showcollections", "remote management", "toggle scheduler",
                                                  "actions"}));
  for (std::string_view id : {"new editor", "remote management", "toggle scheduler"}) {
    EXPECT_FALSE(find(plain, id)->PrivateForm) << id;
  }
  EXPECT_FALSE(find(plain, "actions")->PrivateSubitems);
  // The collection items stand in the list and in the group.
  auto views = find(plain, "showcollections");
  EXPECT_EQ(views->PrivateText, "Event Store");
  ASSERT_TRUE(views->PrivateSubitems);
  EXPECT_EQ(ids(*views->PrivateSubitems), (std::vector<std::string>{"event store", "scheduler"}));
  EXPECT_EQ(views->PrivatePossibleText, std::optional<std::vector<std::string>>({"Event Store"}));
  auto remote = find(plain, "remote management");
  EXPECT_EQ(remote->PrivateState, uispec::MenuItemState::kOff);
  EXPECT_EQ(remote->PrivateToolbarText, std::optional<std::string>("Enable Remote"));
  EXPECT_EQ(find(plain, "toggle scheduler")->PrivateToolbarIcon,
            std::optional<std::string>("/uii/builtin/start%20scheduler"));
  EXPECT_EQ(none->PrivateDefaultToolbarItems.items,
            (std::vector<std::string>{"toggle scheduler", "flexiblespace", "new editor", "delete", "space", "actions",
                                      "showcollections"}));

  auto all = MenusFor(true);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->PrivateAllowedToolbarItems.items,
            (std::vector<std::string>{"space", "flexiblespace", "new editor", "delete", "notify period", "event store",
                                      "scheduler", "log", "showcollections", "remote management", "toggle scheduler",
                                      "actions"}));
  const MenuItems& full = all->PrivateMenu.items;
  ASSERT_EQ(ids(full), (std::vector<std::string>{"new editor", "delete", "notify period", "event store", "scheduler",
                                                 "log", "showcollections", "import schedule", "paste",
                                                 "export schedule", "remote management", "toggle scheduler",
                                                 "actions"}));
  // The store is empty: nothing to export yet.
  EXPECT_FALSE(find(full, "export schedule")->PrivateForm);
  ASSERT_TRUE(find(full, "actions")->PrivateSubitems);
  EXPECT_EQ(ids(*find(full, "actions")->PrivateSubitems),
            (std::vector<std::string>{"notify period", "-", "import schedule", "export schedule"}));
  auto toggle = find(full, "toggle scheduler");
  ASSERT_TRUE(toggle->PrivateForm);
  EXPECT_EQ(toggle->PrivateText, SchedulerEnabled() ? "Stop Scheduler\u2026" : "Start Scheduler");
  EXPECT_EQ(toggle->PrivateForm->PrivateAction, std::optional<std::string>("/classic.togglescheduler"));
  // Completion: the collection forms post.
  EXPECT_EQ(find(full, "log")->PrivateForm->PrivateMethod, std::optional<std::string>("post"));
  EXPECT_EQ(find(full, "new editor")->PrivateForm->PrivateMethod, std::optional<std::string>("POST"));

  Put(".host", {Event("a", "Alpha")});
  auto stored = MenusFor(true);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(find(stored->PrivateMenu.items, "export schedule")->PrivateForm);
}

TEST_F(MainWindow, ViewAndWhatClientsReport) {
  uimodel::Window w = View();
  EXPECT_EQ(w.PrivateId, "main");
  EXPECT_EQ(w.PrivateTitle, "Tarnwick");
  EXPECT_EQ(w.PrivateSubtitle, "on this Mac");
  ASSERT_TRUE(w.PrivateMenus);
  const MenuItems& menu = w.PrivateMenus->PrivateMenu.items;
  ASSERT_GE(menu.size(), 3u);
  std::vector<std::string> last(3);
  for (size_t i = 0; i < 3; ++i) last[i] = menu[menu.size() - 3 + i]->PrivateId;
  EXPECT_EQ(last, (std::vector<std::string>{"set window state", "set toolbar state", "set window order"}));
  EXPECT_EQ(menu.back()->PrivateForm->PrivateAction, std::optional<std::string>("/set-window-order"));
  EXPECT_FALSE(w.PrivatePrompt);

  // A hidden item is no toolbar item.
  Reply refused = Post("/main-window", {"+request=classic.mainwindowsettoolbarstate", "items=delete",
                                        "items=set window state", "items=nope"});
  EXPECT_GE(refused.status, 400);
  base::Error err;
  h.OnLoop([&] {
    auto items = rt::NewSliceIterator(std::vector<std::string>{"delete", "set window state", "nope"});
    ASSERT_TRUE(items);
    err = classic->MainWindowSetToolbarState(Admin(), *items, uispec::ToolbarStyle::kIconOnly);
  });
  EXPECT_EQ(err.Message(), "unknown: set window state, nope");
  EXPECT_TRUE(View().PrivateToolbar->PrivateItems.items.empty());

  Reply stored = Post("/main-window", {"+request=classic.mainwindowsettoolbarstate", "items=delete", "items=space",
                                       "style=icon only"});
  EXPECT_LT(stored.status, 400) << stored.body;
  w = View();
  ASSERT_TRUE(w.PrivateToolbar);
  EXPECT_EQ(w.PrivateToolbar->PrivateItems.items, (std::vector<std::string>{"delete", "space"}));
  EXPECT_EQ(w.PrivateToolbar->PrivateStyle, uispec::ToolbarStyle::kIconOnly);

  // The same frame twice is announced once.
  Heard heard;
  const broadcast::Broadcaster from = dynamic_cast<const void*>(classic.get());
  h.OnLoop([&] { h.Broadcast().AddObserver(&heard, from); });
  const std::vector<std::string> frame = {"+request=classic.mainwindowsetstate", "window x=1", "window y=2",
                                          "window height=3", "window width=4", "screen x=5", "screen y=6",
                                          "screen height=7", "screen width=8"};
  EXPECT_LT(Post("/main-window", frame).status, 400);
  EXPECT_LT(Post("/main-window", frame).status, 400);
  h.OnLoop([&] { h.Broadcast().RemoveObservation(&heard, from); });
  EXPECT_EQ(heard.count["classic.windowstate"], 1);
  w = View();
  ASSERT_TRUE(w.PrivateState);
  EXPECT_EQ(w.PrivateState->PrivateWindowWidth, 4);
  EXPECT_EQ(w.PrivateState->PrivateScreenWidth, 8);

  // The window order: "main" above the next window; one window alone has
  // no order.
  EXPECT_LT(Post("/set-window-order", {"window id=main", "window id=editor-1"}).status, 400);
  EXPECT_EQ(View().PrivateOrderAbove, std::optional<std::string>("editor-1"));
  EXPECT_LT(Post("/set-window-order", {"window id=main"}).status, 400);
  EXPECT_FALSE(View().PrivateOrderAbove);
}

TEST_F(MainWindow, StoppingTheSchedulerAsksFirst) {
  // Start from a running scheduler.
  if (!SchedulerEnabled()) {
    ASSERT_LT(Post("/toggle-scheduler", {"without prompt=true"}).status, 400);
  }
  ASSERT_TRUE(SchedulerEnabled());
  const size_t undos = View().PrivateUndoables->PrivateUndoables_.items.size();

  EXPECT_LT(Post("/toggle-scheduler", {}).status, 400);
  EXPECT_TRUE(SchedulerEnabled());
  uimodel::Window w = View();
  ASSERT_TRUE(w.PrivatePrompt);
  const uimodel::Prompt& prompt = *w.PrivatePrompt;
  EXPECT_TRUE(prompt.PrivateId.starts_with("stop-scheduler-")) << prompt.PrivateId;
  ASSERT_EQ(prompt.PrivateId.size(), std::string("stop-scheduler-").size() + 36);
  EXPECT_EQ(prompt.PrivateId[std::string("stop-scheduler-").size() + 14], '4');
  EXPECT_EQ(prompt.PrivateLabel, "Do you want to stop the Scheduler and events from performing?");
  ASSERT_EQ(prompt.PrivateOptions.items.size(), 2u);
  const auto& stop = prompt.PrivateOptions.items[0];
  EXPECT_EQ(stop->PrivateText, "Stop Scheduler");
  EXPECT_EQ(stop->PrivateShortcut, std::optional<std::string>("k"));
  EXPECT_EQ(stop->PrivateForm->PrivateAction, std::optional<std::string>("/toggle-scheduler"));
  EXPECT_EQ(stop->PrivateForm->PrivateDestructive, std::optional<bool>(true));
  const auto& cancel = prompt.PrivateOptions.items[1];
  EXPECT_EQ(cancel->PrivateForm->PrivateAction, std::optional<std::string>("/main-window-cancel-prompt"));
  ASSERT_TRUE(cancel->PrivateForm->PrivateInputs);
  ASSERT_EQ(cancel->PrivateForm->PrivateInputs->size(), 1u);
  EXPECT_EQ((*cancel->PrivateForm->PrivateInputs)[0]->PrivateName, "prompt id");
  EXPECT_EQ((*cancel->PrivateForm->PrivateInputs)[0]->PrivateValue, prompt.PrivateId);
  EXPECT_EQ(w.PrivateUndoables->PrivateUndoables_.items.size(), undos);

  // Cancelling with any id takes the prompt away; with none pending it is
  // an error.
  EXPECT_LT(Post("/main-window-cancel-prompt", {"prompt id=another"}).status, 400);
  EXPECT_FALSE(View().PrivatePrompt);
  EXPECT_GE(Post("/main-window-cancel-prompt", {"prompt id=another"}).status, 400);
  EXPECT_EQ(log->With("unexpected cancel prompt").size(), 1u);

  // Stop as the prompt's option does: at once, recorded.
  EXPECT_LT(Post("/toggle-scheduler", {}).status, 400);
  EXPECT_LT(Post("/toggle-scheduler", {"without prompt=true"}).status, 400);
  EXPECT_FALSE(SchedulerEnabled());
  w = View();
  EXPECT_FALSE(w.PrivatePrompt);
  ASSERT_FALSE(w.PrivateUndoables->PrivateUndoables_.items.empty());
  EXPECT_EQ(w.PrivateUndoables->PrivateUndoables_.items.back()->PrivateName, "Toggle Scheduler");

  // A start never asks; undoing it replays the toggle, which asks.
  EXPECT_LT(Post("/toggle-scheduler", {}).status, 400);
  EXPECT_TRUE(SchedulerEnabled());
  EXPECT_LT(Post("/main-window-undo", {}).status, 400);
  ASSERT_TRUE(log->Await("performed undo"));
  EXPECT_TRUE(SchedulerEnabled());
  EXPECT_TRUE(View().PrivatePrompt);
}

TEST_F(MainWindow, RemoteManagementTogglesEverySocket) {
  ASSERT_TRUE(Sockets().empty());
  // Taking a published socket away pauses for its peers by the daemon's
  // clock: the test moves that clock on until the answer comes.
  auto toggle = [&] {
    auto answer = std::async(std::launch::async, [&] { return Post("/toggle-remote-management", {}); });
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      h.Clock().Advance(base::Second);
    }
    return answer.get();
  };
  EXPECT_LT(toggle().status, 400);
  EXPECT_EQ(Sockets(), (std::vector<std::string>{"kivo.tarnwick.systempreference.remote-management: use computer name"}));
  auto remote = [&] {
    uimodel::Window w = View();
    return find(w.PrivateMenus->PrivateMenu.items, "remote management");
  };
  auto on = remote();
  EXPECT_EQ(on->PrivateState, uispec::MenuItemState::kOn);
  EXPECT_EQ(on->PrivateForm->PrivateDestructive, std::optional<bool>(true));

  EXPECT_LT(toggle().status, 400);
  EXPECT_TRUE(Sockets().empty());
  auto undoables = View().PrivateUndoables->PrivateUndoables_.items;
  ASSERT_EQ(undoables.size(), 2u);
  EXPECT_EQ(undoables[0]->PrivateName, "Toggle Remote Management");
  EXPECT_EQ(undoables[1]->PrivateName, "Toggle Remote Management");
  EXPECT_EQ(remote()->PrivateState, uispec::MenuItemState::kOff);
}

}  // namespace ui::mainwindowtest
