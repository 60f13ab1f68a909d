// The main window: its menus and toolbar items, the view, the frame,
// toolbar and order its clients report, its prompt, and the scheduler and
// remote-management toggles of its menus.
#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "base/uuid.h"
#include "base/http/http.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/enumerations.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

namespace spec = ::specification;
using MenuItemPtr = std::shared_ptr<uimodel::MenuItem>;

constexpr std::string_view kRemoteManagementSocket = "kivo.tarnwick.systempreference.remote-management";

// The collections the main list shows, in menu order.
struct collection {
  std::string_view text;
  uispec::ItemCollection collection;
  std::string_view icon;
  std::string_view shortcut;
};
const std::array<collection, 3>& collections() {
  static const std::array<collection, 3> list = {{
      {"Event Store", uispec::ItemCollection::kEventStore, "event store", "1"},
      {"Scheduler", uispec::ItemCollection::kScheduler, "scheduler", "2"},
      {"Log", uispec::ItemCollection::kLog, "log", "3"},
  }};
  return list;
}

MenuItemPtr menuItem(std::string id, std::string text) {
  auto item = std::make_shared<uimodel::MenuItem>();
  item->PrivateId = std::move(id);
  item->PrivateType = uispec::MenuItemType::kItem;
  item->PrivateText = std::move(text);
  return item;
}

std::shared_ptr<uimodel::Form> postForm(const uispec::FormIdentifier& id, std::string action) {
  auto form = detail::form(id, std::move(action), {});
  form->PrivateMethod = "POST";
  return form;
}

// The hidden items through which clients report the window back.
struct hidden {
  uispec::FormIdentifier form;
  std::string_view route;
};
const std::array<hidden, 3>& hiddenItems() {
  static const std::array<hidden, 3> list = {{
      {uispec::FormIdentifier::kSetWindowState, "classic.mainwindowsetstate"},
      {uispec::FormIdentifier::kSetToolbarState, "classic.mainwindowsettoolbarstate"},
      {uispec::FormIdentifier::kSetWindowOrder, "classic.setwindoworder"},
  }};
  return list;
}

// Calls fn with each listening socket, in listing order.
base::Error walkSockets(const spec::ScopedImpotentListenAPI& listen,
                        const std::function<base::Error(const spec::ScopedSocket&)>& fn) {
  auto listed = listen.Sockets();
  if (listed.err || !listed.list) return listed.err;
  return listed.list->Walk([&](const rt::Element& e) -> base::Error {
    auto socket = e.To<std::shared_ptr<spec::ScopedSocket>>();
    if (!socket || !*socket) return rt::ErrUnexpectedType;
    return fn(**socket);
  });
}

}  // namespace

// ---- Menus ----------------------------------------------------------------------

base::Result<std::shared_ptr<uimodel::MenuItem>> Classic::newEditorMenuItem(const base::Context& ctx) const {
  auto item = menuItem(uispec::FormIdentifier::kNewEditor.String(), "New Event");
  item->PrivateTooltip = "Create a new event";
  item->PrivateShortcut = "n";
  item->PrivateToolbarText = "Add";
  item->PrivateToolbarIcon = QK_TRY(imageassistant::UIIdentifierPathFor(uiiBase_, "builtin", "add"));
  if (connectionCanRequest(ctx, "eventstore.store")) {
    item->PrivateForm = postForm(uispec::FormIdentifier::kNewEditor, QK_TRY(link("classic.editornew")));
  }
  QK_RETURN_IF_ERROR(item->ExpandDefaults_(ctx));
  return item;
}

base::Result<int64_t> Classic::eventstoreCount(spec::ScopedImpotentAPI& s) {
  auto listed = s.EventStore.Events();
  if (listed.err) return std::unexpected(listed.err);
  int64_t n = 0;
  if (!listed.list) return n;
  QK_RETURN_IF_ERROR(listed.list->Walk([&](const rt::Element&) -> base::Error {
    ++n;
    return {};
  }));
  return n;
}

base::Result<std::shared_ptr<uimodel::Menus>> Classic::mainWindowMenus(const base::Context& ctx) {
  auto menus = std::make_shared<uimodel::Menus>();
  std::vector<MenuItemPtr>& menu = menus->PrivateMenu.items;
  menus->PrivateMenu.set = true;
  menu.push_back(QK_TRY(newEditorMenuItem(ctx)));
  auto icon = [&](std::string_view name) { return imageassistant::UIIdentifierPathFor(uiiBase_, "builtin", name); };

  QK_RETURN_IF_ERROR(readSchedule(ctx, [&](const base::Context& c, spec::ScopedImpotentAPI& s) -> base::Error {
    auto remove = menuItem(uispec::FormIdentifier::kDelete.String(), "Delete Event");
    remove->PrivateToolbarText = "Remove";
    remove->PrivateToolbarIcon = QK_TRY(icon("remove"));
    menu.push_back(std::move(remove));

    if (connectionCanRequest(c, "notifications.setnotifyperiod")) {
      auto period = menuItem(uispec::FormIdentifier::kNotifyPeriod.String(), "Notification Options");
      period->PrivateToolbarText = "Notifications";
      period->PrivateToolbarIcon = QK_TRY(icon("notifications"));
      period->PrivateForm = detail::form(uispec::FormIdentifier::kNotifyPeriod, QK_TRY(link("classic.notifyperiod")), {});
      menu.push_back(std::move(period));
    }

    std::shared_ptr<userstate::User> u = QK_TRY(user(c));
    auto views = menuItem("showcollections", "");
    views->PrivateTooltip = "Show different views.";
    views->PrivateDefaultText = "Views";
    views->PrivateToolbarGroup = true;
    views->PrivateToolbarIcon = QK_TRY(icon("event store"));
    std::vector<std::string> possible;
    std::vector<MenuItemPtr> shown;
    for (const collection& entry : collections()) {
      if (entry.collection == uispec::ItemCollection::kLog && !connectionCanRequest(c, "log.recent")) continue;
      const std::string name = entry.collection.String();
      auto item = menuItem(name, "Show " + std::string(entry.text));
      item->PrivateToolbarText = std::string(entry.text);
      item->PrivateToolbarIcon = QK_TRY(icon(entry.icon));
      item->PrivateShortcut = std::string(entry.shortcut);
      if (u->ShowCollection() == entry.collection) item->PrivateState = uispec::MenuItemState::kOn;
      item->PrivateForm = detail::form(uispec::FormIdentifier::kShowCollection, std::nullopt,
                                       {detail::input("+request", "classic.itemsshowcollection"),
                                        detail::input("collection", name)});
      // The group reads as the first view, or the one shown.
      if (shown.empty() || item->PrivateState) {
        views->PrivateToolbarIcon = item->PrivateToolbarIcon;
        views->PrivateText = *item->PrivateToolbarText;
        views->PrivateToolbarText = *item->PrivateToolbarText;
        possible.push_back(*item->PrivateToolbarText);
      }
      shown.push_back(item);
      menu.push_back(std::move(item));
    }
    views->PrivatePossibleText = std::move(possible);
    views->PrivateSubitems = std::move(shown);
    menu.push_back(std::move(views));

    if (connectionCanRequest(c, "eventstore.store")) {
      auto import = menuItem(uispec::FormIdentifier::kImportSchedule.String(), "Import Schedule");
      import->PrivateForm = postForm(uispec::FormIdentifier::kImportSchedule, QK_TRY(link("classic.importschedule")));
      menu.push_back(std::move(import));
      auto paste = menuItem(uispec::FormIdentifier::kPaste.String(), "Paste Schedule");
      paste->PrivateShortcut = "v";
      paste->PrivateForm = postForm(uispec::FormIdentifier::kPaste, QK_TRY(link("classic.itemspaste")));
      menu.push_back(std::move(paste));
    }
    if (connectionCanRequest(c, "eventstore.events")) {
      auto exporting = menuItem(uispec::FormIdentifier::kExportSchedule.String(), "Export Schedule");
      if (QK_TRY(eventstoreCount(s)) > 0) {
        exporting->PrivateForm =
            postForm(uispec::FormIdentifier::kExportSchedule, QK_TRY(link("classic.exportschedule")));
      }
      menu.push_back(std::move(exporting));
    }

    // Remote management is on while its socket listens; other sockets
    // leave it "mixed".
    bool remoteOn = false;
    size_t sockets = 0;
    std::vector<std::string> descriptions;
    QK_RETURN_IF_ERROR(walkSockets(s.Listen, [&](const spec::ScopedSocket& socket) -> base::Error {
      ++sockets;
      auto id = socket.UniqueID();
      if (id.err) return id.err;
      if (id.value && id.value->value == kRemoteManagementSocket) remoteOn = true;
      auto state = socket.State();
      if (state.err) return state.err;
      const std::string stateText = state.value ? state.value->String() : "";
      auto urls = socket.URLs();
      if (urls.err) return urls.err;
      if (!urls.value || !*urls.value) return {};
      return (*urls.value)->Walk([&](const rt::Element& u) -> base::Error {
        auto url = u.To<std::string>();
        if (!url) return rt::ErrUnexpectedType;
        descriptions.push_back(*url + " (" + stateText + ")");
        return {};
      });
    }));
    const bool off = sockets == 0;
    auto remote = menuItem(uispec::FormIdentifier::kRemoteManagement.String(), "Allow Remote Management");
    remote->PrivateState = remoteOn ? uispec::MenuItemState::kOn
                                    : (sockets > 0 ? uispec::MenuItemState::kMixed : uispec::MenuItemState::kOff);
    if (!descriptions.empty()) remote->PrivateSubtext = descriptions.front();
    remote->PrivateDefaultText = "Toggle Remote";
    remote->PrivatePossibleText = std::vector<std::string>{"Toggle Remote", "Enable Remote", "Disable Remote"};
    remote->PrivateToolbarText = off ? "Enable Remote" : "Disable Remote";
    remote->PrivateTooltip = off ? "Enable Remote Management" : "Disable Remote Management";
    remote->PrivateToolbarIcon = QK_TRY(icon(off ? "remote management off" : "remote management"));
    if (connectionCanRequest(c, off ? "listen.applysocket" : "listen.removesocket")) {
      remote->PrivateForm =
          postForm(uispec::FormIdentifier::kRemoteManagement, QK_TRY(link("classic.toggleremotemanagement")));
      remote->PrivateForm->PrivateDestructive = !off;
    }
    menu.push_back(std::move(remote));

    auto enabled = s.Scheduler.Enabled();
    if (enabled.err) return enabled.err;
    const bool running = enabled.value.value_or(false);
    auto toggle = menuItem(uispec::FormIdentifier::kToggleScheduler.String(),
                           running ? "Stop Scheduler\u2026" : "Start Scheduler");
    toggle->PrivateTooltip = "Toggle the Scheduler's enabled state.";
    toggle->PrivateShortcut = "k";
    toggle->PrivateDefaultText = "Toggle Scheduler";
    toggle->PrivatePossibleText = std::vector<std::string>{"Start", "Stop", "Scheduler"};
    toggle->PrivateToolbarText = running ? "Stop" : "Start";
    if (connectionCanRequest(c, "scheduler.setenabled")) {
      toggle->PrivateForm =
          postForm(running ? uispec::FormIdentifier::kStopScheduler : uispec::FormIdentifier::kStartScheduler,
                   QK_TRY(link("classic.togglescheduler")));
    }
    const bool stopping = toggle->PrivateForm && toggle->PrivateForm->PrivateId == uispec::FormIdentifier::kStopScheduler;
    toggle->PrivateToolbarIcon = QK_TRY(icon(stopping ? "stop scheduler" : "start scheduler"));
    menu.push_back(std::move(toggle));

    auto actions = menuItem("actions", "Actions");
    actions->PrivateTooltip = "Perform various actions.";
    actions->PrivateToolbarText = "Actions";
    actions->PrivateToolbarIcon = QK_TRY(icon("action cog"));
    std::vector<MenuItemPtr> subitems;
    size_t sinceDivider = 0;
    for (std::string_view id : {"notify period", "-", "import schedule", "export schedule"}) {
      if (id == "-") {
        if (sinceDivider > 0) {
          auto divider = std::make_shared<uimodel::MenuItem>();
          divider->PrivateType = uispec::MenuItemType::kDivider;
          subitems.push_back(std::move(divider));
        }
        sinceDivider = 0;
        continue;
      }
      auto found = std::find_if(menu.begin(), menu.end(), [&](const MenuItemPtr& m) { return m->PrivateId == id; });
      if (found == menu.end()) continue;
      subitems.push_back(*found);
      ++sinceDivider;
    }
    if (!subitems.empty()) actions->PrivateSubitems = std::move(subitems);
    menu.push_back(std::move(actions));
    return {};
  }));

  for (const MenuItemPtr& item : menu) QK_RETURN_IF_ERROR(item->ExpandDefaults_(ctx));
  std::vector<std::string> allowed = {"space", "flexiblespace"};
  for (const MenuItemPtr& item : menu) {
    if (item->PrivateToolbarText) allowed.push_back(item->PrivateId);
  }
  menus->PrivateAllowedToolbarItems.set = true;
  menus->PrivateAllowedToolbarItems.items = std::move(allowed);
  menus->PrivateDefaultToolbarItems.set = true;
  menus->PrivateDefaultToolbarItems.items = {"toggle scheduler", "flexiblespace", "new editor", "delete",
                                             "space",            "actions",       "showcollections"};
  return menus;
}

// ---- The view -------------------------------------------------------------------

frame::Lent<uispec::Window> Classic::MainWindow(const base::Context& ctx) {
  auto made = [&]() -> base::Result<std::shared_ptr<uimodel::Window>> {
    auto window = std::make_shared<uimodel::Window>();
    window->PrivateId = "main";
    window->PrivateTitle = "Tarnwick";
    window->PrivateSubtitle = "on this Mac";
    window->PrivateMenus = QK_TRY(mainWindowMenus(ctx));
    for (const hidden& h : hiddenItems()) {
      auto item = menuItem(h.form.String(), "");
      item->PrivateForm = detail::form(h.form, QK_TRY(link(h.route)), {});
      window->PrivateMenus->PrivateMenu.items.push_back(std::move(item));
    }
    auto u = user(ctx);
    if (!u) {
      logger_.Error(ctx, "user state error", "error", u.error());
    } else {
      const userstate::User& state = **u;
      if (state.WindowState()) window->PrivateState = std::make_shared<uimodel::WindowState>(*state.WindowState());
      window->PrivateOrderAbove = state.WindowOrderAbove();
      auto toolbar = std::make_shared<uimodel::ToolbarState>();
      toolbar->PrivateItems.items = state.ToolbarItemIdentifiers();
      toolbar->PrivateItems.set = !toolbar->PrivateItems.items.empty();
      toolbar->PrivateStyle = state.ToolbarStyle();
      window->PrivateToolbar = std::move(toolbar);
      window->PrivatePrompt = state.Prompt();
      window->PrivateUndoables = state.Undoables();
    }
    QK_RETURN_IF_ERROR(window->ExpandDefaults_(ctx));
    return window;
  }();
  if (!made) return {nullptr, nullptr, made.error()};
  return {*made, nullptr, {}};
}

base::Error Classic::MainWindowSetState(const base::Context& ctx, const int64_t& windowX, const int64_t& windowY,
                                        const int64_t& windowHeight, const int64_t& windowWidth,
                                        const int64_t& screenX, const int64_t& screenY, const int64_t& screenHeight,
                                        const int64_t& screenWidth) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  // Clients report every move; only a change is announced, under a name of
  // its own that makes no view stale.
  if (u->SetWindowPosition(detail::windowState(windowX, windowY, windowHeight, windowWidth, screenX, screenY,
                                               screenHeight, screenWidth))) {
    broadcast_.Post(ctx, broadcaster(), "classic.windowstate");
  }
  return {};
}

base::Error Classic::MainWindowSetToolbarState(const base::Context& ctx, std::shared_ptr<rt::Iterator> items,
                                               const uispec::ToolbarStyle& style) {
  auto [requested, err] = rt::Slice<std::string>(ctx, items.get());
  if (err) return err;
  std::shared_ptr<uimodel::Menus> menus = QK_TRY(mainWindowMenus(ctx));
  const std::vector<std::string>& allowed = menus->PrivateAllowedToolbarItems.items;
  std::vector<std::string> refused;
  for (const std::string& id : requested) {
    if (std::find(allowed.begin(), allowed.end(), id) == allowed.end()) refused.push_back(id);
  }
  if (!refused.empty()) {
    std::string text = "unknown: ";
    for (size_t i = 0; i < refused.size(); ++i) text += (i > 0 ? ", " : "") + refused[i];
    return base::New(text);
  }
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  const bool itemsChanged = u->SetToolbarItemIdentifiers(std::move(requested));
  const bool styleChanged = u->SetToolbarStyle(style);
  if (itemsChanged || styleChanged) broadcast_.Post(ctx, broadcaster(), "classic.mainwindow");
  return {};
}

base::Error Classic::SetWindowOrder(const base::Context& ctx, std::shared_ptr<rt::Iterator> windowId) {
  auto [ids, err] = rt::Slice<std::string>(ctx, windowId.get());
  if (err) return err;
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  u->SortEditorsByID(ids);
  u->SetWindowOrderAbove(std::nullopt);
  for (const auto& editor : u->Editors()) editor->SetWindowOrderAbove(std::nullopt);
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    if (ids[i] == "main") {
      u->SetWindowOrderAbove(ids[i + 1]);
      continue;
    }
    auto editor = u->EditorWithID(ids[i]);
    if (editor) (*editor)->SetWindowOrderAbove(ids[i + 1]);
  }
  return {};
}

// ---- Prompt ---------------------------------------------------------------------

base::Error Classic::addMainWindowPrompt(const base::Context& ctx, std::shared_ptr<uimodel::Prompt> prompt) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  if (u->Prompt()) return base::Errorf("prompt already pending %q", u->Prompt()->PrivateId);
  u->SetPrompt(std::move(prompt));
  broadcast_.Post(ctx, broadcaster(), "classic.mainwindow");
  return {};
}

base::Error Classic::removeMainWindowPrompt(const base::Context& ctx, std::string_view) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  u->SetPrompt(nullptr);
  broadcast_.Post(ctx, broadcaster(), "classic.mainwindow");
  return {};
}

base::Error Classic::MainWindowCancelPrompt(const base::Context& ctx, const std::string& promptId) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  if (!u->Prompt()) {
    if (base::http::ClientLine(ctx, logger_, "unexpected cancel prompt"))
      logger_.Warn(ctx, "unexpected cancel prompt", "id", base::Cut(promptId));
    return base::Errorf("unknown prompt id: %q", promptId);
  }
  return removeMainWindowPrompt(ctx, promptId);
}

// ---- Toggles --------------------------------------------------------------------

base::Error Classic::ToggleScheduler(const base::Context& ctx, const std::optional<bool>& withoutPrompt) {
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) -> base::Error {
    auto enabled = s.Scheduler.Enabled();
    if (enabled.err) return enabled.err;
    const bool start = !enabled.value.value_or(false);
    const std::string promptID = "stop-scheduler-" + base::NewUUIDv4().String();
    QK_RETURN_IF_ERROR(removeMainWindowPrompt(ctx, promptID));
    if (start || withoutPrompt.value_or(false)) {
      QK_RETURN_IF_ERROR(s.Scheduler.SetEnabled(start));
      // Replaying toggles once more: undoing a start asks before stopping.
      return addUndoable(ctx, "Toggle Scheduler", {"classic.togglescheduler", {}});
    }

    logger_.Debug(ctx, "prompting before stopping the scheduler");
    std::string toggleAction = QK_TRY(link("classic.togglescheduler"));
    std::string cancelAction = QK_TRY(link("classic.mainwindowcancelprompt"));
    auto stop = menuItem("", "Stop Scheduler");
    stop->PrivateTooltip = "Stop the Scheduler and events from performing.";
    stop->PrivateShortcut = "k";
    stop->PrivateForm = postForm(uispec::FormIdentifier::kStopScheduler, std::move(toggleAction));
    stop->PrivateForm->PrivateInputs = std::vector{detail::input("without prompt", "true")};
    stop->PrivateForm->PrivateDestructive = true;
    auto cancel = menuItem("", "Cancel");
    cancel->PrivateTooltip = "Do not stop the Scheduler.";
    cancel->PrivateForm = postForm(uispec::FormIdentifier::kCancel, std::move(cancelAction));
    // The input the cancel action reads.
    cancel->PrivateForm->PrivateInputs = std::vector{detail::input("prompt id", promptID)};

    auto prompt = std::make_shared<uimodel::Prompt>();
    prompt->PrivateId = promptID;
    prompt->PrivateLabel = "Do you want to stop the Scheduler and events from performing?";
    prompt->PrivateDescription =
        "You can choose to stop the Scheduler. If stopped, your events will not be scheduled or triggered.";
    prompt->PrivateOptions.set = true;
    prompt->PrivateOptions.items = {std::move(stop), std::move(cancel)};
    return addMainWindowPrompt(ctx, std::move(prompt));
  });
}

base::Error Classic::ToggleRemoteManagement(const base::Context& ctx) {
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) -> base::Error {
    std::vector<spec::UniqueID> ids;
    QK_RETURN_IF_ERROR(walkSockets(s.Listen, [&](const spec::ScopedSocket& socket) -> base::Error {
      auto id = socket.UniqueID();
      if (id.err) return id.err;
      ids.push_back(id.value.value_or(spec::UniqueID()));
      return {};
    }));
    if (ids.empty()) {
      auto options = QK_TRY(rt::NewSliceIterator(std::vector<spec::SocketOptions>{spec::SocketOptions::kUseComputerName}));
      QK_RETURN_IF_ERROR(s.Listen.ApplySocket(spec::UniqueID(std::string(kRemoteManagementSocket)), std::nullopt,
                                              std::nullopt, std::nullopt, nullptr, nullptr, options));
    } else {
      // Every socket goes, also when one of them cannot.
      std::vector<base::Error> failures;
      for (const spec::UniqueID& id : ids) {
        if (base::Error err = s.Listen.RemoveSocket(id)) failures.push_back(err);
      }
      if (!failures.empty()) return base::Join(failures);
    }
    return addUndoable(ctx, "Toggle Remote Management", {"classic.toggleremotemanagement", {}});
  });
}

}  // namespace ui::classic
