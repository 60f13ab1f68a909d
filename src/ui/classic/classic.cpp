/*
 * Constructs the view logic and supplies what its views and actions share: access checks, links,
 * the requesting user's state and scopes of the schedule API. New decodes the quick schedule
 * before it creates the object, then fills in the members; links fail until SetHRefFunc replaces
 * the first link function. One table of views and variables feeds both the lookup by name and the
 * event stream filter, which turns changed variables into stale views. A null sentry is a
 * supported setup that each helper treats in its own way. Undo replays run on tasks under a
 * context of their own, which Shutdown and the destructor cancel and then wait for.
 */
#include "ui/classic/classic.h"

#include <set>
#include <utility>

#include "common/plist/unmarshal.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/editor/block/functions.h"
#include "common/specification/editor/documents/documents.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "specification/inmemory/records.h"

namespace ui::classic {

namespace {

// "nil href in ui/classic": a link asked for before the front handed its
// link function over.
const base::Error ErrNilHRef = base::New("nil href in ui/classic");

// The quick schedule's three events: "Sleep", "Restart" and "Shut Down",
// each a warning and then its action, all with the unique ID
// "quick-schedule" (a binary property list).
constexpr char kQuickSchedule[] =
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xa3\x01\x0d\x15\xd3\x02\x03\x04\x05\x06\x07\x59\x75\x6e\x69\x71"
    "\x75\x65\x20\x49\x44\x54\x6e\x61\x6d\x65\x57\x61\x63\x74\x69\x6f\x6e\x73\x5e\x71\x75\x69\x63\x6b"
    "\x2d\x73\x63\x68\x65\x64\x75\x6c\x65\x55\x53\x6c\x65\x65\x70\xa2\x08\x0b\xd1\x09\x0a\x54\x74\x79"
    "\x70\x65\x54\x77\x61\x72\x6e\xd1\x09\x0c\x55\x73\x6c\x65\x65\x70\xd4\x02\x03\x0e\x04\x05\x0f\x10"
    "\x11\x58\x74\x72\x69\x67\x67\x65\x72\x73\x57\x52\x65\x73\x74\x61\x72\x74\xa0\xa2\x12\x13\xd1\x09"
    "\x0a\xd1\x09\x14\x57\x72\x65\x73\x74\x61\x72\x74\xd4\x02\x03\x0e\x04\x05\x16\x17\x18\x59\x53\x68"
    "\x75\x74\x20\x44\x6f\x77\x6e\xa0\xa2\x19\x1a\xd1\x09\x0a\xd1\x09\x1b\x59\x73\x68\x75\x74\x20\x64"
    "\x6f\x77\x6e\x08\x0c\x13\x1d\x22\x2a\x39\x3f\x42\x45\x4a\x4f\x52\x58\x61\x6a\x72\x73\x76\x79\x7c"
    "\x84\x8d\x97\x98\x9b\x9e\xa1\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x1c\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xab";

// The page size every collection of the process takes from start-up on, so
// that the views list whole collections.
constexpr int64_t kPageSize = 10000;

// Joins the two interfaces the view logic needs, rule check and user identity, by forwarding both
// to one shared sentry, which it keeps alive.
class sentryWithUserID final : public SentryWithUserID {
 public:
  explicit sentryWithUserID(std::shared_ptr<const authentication::Sentry> sentry) : sentry_(std::move(sentry)) {}
  base::Error Enforce(const base::Context& ctx, const std::vector<std::string>& names) const override {
    return sentry_->Enforce(ctx, names);
  }
  base::Result<std::string> UserID(const base::Context& ctx) const override { return sentry_->UserID(ctx); }

 private:
  std::shared_ptr<const authentication::Sentry> sentry_;
};

// Without an access check no request names a user: every request shares
// the anonymous record.
class noUser final : public userstate::HasUserID {
 public:
  // Fails for every request, so no user identifier can come from here.
  base::Result<std::string> UserID(const base::Context&) const override {
    return std::unexpected(authentication::ErrAuthorisationRequired);
  }
};

}  // namespace

// The result is never null, even for a null argument. To run without an access check, give New a
// null sentry instead of wrapping one, because the tests on sentry_ see only the wrapper.
std::shared_ptr<SentryWithUserID> WithUserID(std::shared_ptr<const authentication::Sentry> sentry) {
  return std::make_shared<sentryWithUserID>(std::move(sentry));
}

// ---- View dependencies ------------------------------------------------------

const std::vector<ViewDependency>& ViewDependencies() {
  // "classic.statusitems" also follows the update check's state, which its
  // menu entry shows while a check or an installation runs.
  static const std::vector<ViewDependency> table = {
      {"classic.items",
       {"eventstore.events", "ondemand.available", "scheduler.enabled", "scheduler.active", "scheduler.pending",
        "log.recent"}},
      {"classic.eventstore", {"eventstore.events"}},
      {"classic.scheduler", {"scheduler.enabled", "scheduler.active", "scheduler.pending", "ondemand.available"}},
      {"classic.log", {"log.recent"}},
      {"classic.notifyperiod", {"notifications.notifyperiod"}},
      {"classic.checkforupdates",
       {"softwareupdate.automatic", "softwareupdate.lastcheck", "softwareupdate.nextcheck", "softwareupdate.available",
        "softwareupdate.state", "softwareupdate.statemessage", "softwareupdate.stateprogress"}},
      {"classic.status", {"scheduler.enabled", "scheduler.pending", "notifications.current"}},
      {"classic.statusitems",
       {"scheduler.enabled", "notifications.current", "scheduler.active", "scheduler.pending", "ondemand.available",
        "softwareupdate.automatic", "softwareupdate.available", "softwareupdate.state",
        "softwareupdate.stateprogress"}},
      {"classic.warning", {"notifications.warning"}},
      {"classic.notifying", {"notifications.current"}},
      {"classic.mainwindow", {"listen.sockets", "scheduler.enabled"}},
      {"classic.undoables", {}},
      {"classic.editor", {"eventstore.events"}},
  };
  return table;
}

// Turns the table round in two passes. "log.recent", for example, leads to "classic.items" and
// "classic.log", in the table's order.
const std::map<std::string, std::vector<std::string>, std::less<>>& ViewsByName() {
  // Built on the first call and then shared. It copies the names, and its strings stay in place
  // for the life of the process, which EventStreamFilter relies on.
  static const auto byName = [] {
    std::map<std::string, std::vector<std::string>, std::less<>> out;
    // A pass of its own, so that a view without variables, such as "classic.undoables", still has
    // an entry and an event bearing its name gets through the filter.
    for (const ViewDependency& d : ViewDependencies()) out[d.view].push_back(d.view);
    for (const ViewDependency& d : ViewDependencies()) {
      for (const std::string& variable : d.variables) out[variable].push_back(d.view);
    }
    return out;
  }();
  return byName;
}

network::eventstream::FilterFunc EventStreamFilter() {
  return [](const base::Context&, const std::vector<network::eventstream::Event>& events,
            const base::Logger&) -> base::Result<std::vector<network::eventstream::Event>> {
    const auto& byName = ViewsByName();
    std::vector<network::eventstream::Event> out;
    // Holds views into the strings of the static map, not into the events, so the entries stay
    // valid throughout.
    std::set<std::string_view> emitted;
    for (const network::eventstream::Event& e : events) {
      auto views = byName.find(e.Variable);
      if (views == byName.end()) continue;
      for (const std::string& view : views->second) {
        // True only for the first insertion. Event 7 "log.recent" followed by event 8
        // "eventstore.events" gives "classic.items" and "classic.log" with 7, then
        // "classic.eventstore" and "classic.editor" with 8; "classic.items" is not repeated.
        if (emitted.insert(view).second) out.push_back({e.ID, view});
      }
    }
    return out;
  };
}

// ---- Construction -----------------------------------------------------------

// The compiled-in documents, their templates running with the daemon's
// clock in its local zone. Both are the same for the whole process and a
// block never changes once read, so the documents are read once and every
// view logic shares the blocks (a read decodes hundreds of headers and
// queries; each body is parsed when a window first shows its block).
base::Result<const common::specification::editor::Editor*> Classic::EventEditor() {
  // Allocated once and never freed, so the editor stays usable until the process ends. A failed
  // read is kept as well: later calls return the same error and do not try again.
  static const auto* editor = new base::Result<const common::specification::editor::Editor*>(
      []() -> base::Result<const common::specification::editor::Editor*> {
        base::htmltemplate::Template root = base::htmltemplate::Template("").Funcs(
            common::specification::editor::block::TemplateFuncs(base::SystemClock(), base::Local()));
        // Owned here until the read succeeds, so the early return on an error frees it; release
        // then hands it to the static result.
        auto read = std::make_unique<common::specification::editor::Editor>();
        QK_RETURN_IF_ERROR(read->AppendBlocksFromFS(root, *common::specification::editor::documents::Tree(),
                                                    common::specification::editor::block::Templates::kDefer));
        return read.release();
      }());
  return *editor;
}

// Members are initialised in the order of their declaration, so logger_ is ready when state_
// derives its own logger from it; the parameter has been moved from by then. The restore callback
// captures this, one more reason the object must stay at its address.
Classic::Classic(broadcast::BroadcastController& bc, base::Logger logger, std::string stateFolder)
    : broadcast_(bc),
      logger_(std::move(logger)),
      state_(std::move(stateFolder), logger_.WithGroup("userstate"),
             [this](const base::Context& ctx, userstate::User& user) { editorsRestore(ctx, user); }) {
  // Derived from the background context and not from a request, so a replay can go on after the
  // request that started it has been answered.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  replays_ = ctx;
  cancelReplays_ = cancel;
}

Classic::~Classic() {
  // Cancelled before the wait, which would otherwise last until every replay had run its course.
  // The wait itself keeps a replay from using members that are being destroyed.
  cancelReplays_();
  replayTasks_.Join();
}

base::Result<std::shared_ptr<Classic>> New(broadcast::BroadcastController& bc, std::string version,
                                           std::string revision, std::string stateFolder,
                                           std::shared_ptr<SentryWithUserID> sentry,
                                           std::shared_ptr<const authentication::specification::API> auth,
                                           std::shared_ptr<::specification::API> api, std::string uiiBase,
                                           base::Logger logger) {
  std::vector<EventPtr> quick;
  // The length is given explicitly because the data contains zero bytes, at which a view made from
  // the bare pointer would stop. The subtraction drops the terminator the compiler appends to the
  // literal.
  auto decoded = common::plist::Unmarshal(std::string_view(kQuickSchedule, sizeof kQuickSchedule - 1), quick);
  if (decoded.err) return std::unexpected(decoded.err);

  // The constructor is private and New is a friend, so the object is created with new here;
  // make_shared could not reach it.
  std::shared_ptr<Classic> c(new Classic(bc, std::move(logger), std::move(stateFolder)));
  c->version_ = std::move(version);
  c->revision_ = std::move(revision);
  // Stands in until the front has built its routes, so that an early link gives an error and not a
  // call to an empty function.
  c->href_ = [](const rt::Element&) { return rt::web::HRefResult{"", 501, ErrNilHRef}; };
  c->uiiBase_ = std::move(uiiBase);
  c->sentry_ = std::move(sentry);
  c->auth_ = std::move(auth);
  c->api_ = std::move(api);
  c->quickSchedule_ = std::move(quick);

  // Changes a setting of the whole process, and does so only after decoding has succeeded: a New
  // that fails leaves it alone.
  rt::DefaultPageSize.store(kPageSize);
  return c;
}

void Classic::SetHRefFunc(rt::web::HRefFunc href) { href_ = std::move(href); }

void Classic::SetUndoHandler(base::http::Handler handler) { undoHandler_ = std::move(handler); }

base::Error Classic::EnforceRights(const base::Context& ctx, const std::vector<std::string>& names) const {
  if (!sentry_) return {};
  return sentry_->Enforce(ctx, names);
}

base::Error Classic::Shutdown(const base::Context& ctx) {
  // Replays end first, so that none is still running while the users' state is cleaned up and
  // written.
  cancelReplays_();
  replayTasks_.Join();
  base::Error removed = state_.RemoveUnknownUsers(ctx);
  base::Error stored = state_.Store_(ctx);
  return base::Join({removed, stored});
}

// ---- Shared -----------------------------------------------------------------

bool Classic::connectionCanRequest(const base::Context& ctx, std::string_view route) const {
  // The opposite of EnforceRights, which lets everything pass without a sentry. This answer only
  // decides what a view offers, so such a setup shows fewer forms while the actions themselves
  // still reach the schedule API.
  if (!sentry_) return false;
  // Any error counts as a refusal, whatever its cause; the caller learns only yes or no.
  return !sentry_->Enforce(ctx, {std::string(route)});
}

base::Result<std::string> Classic::link(std::string_view route) const {
  rt::web::HRefResult got = href_(rt::Element(std::string(route)));
  // Only 501, the status of links not wired up yet, is passed on. Every other failure becomes 500:
  // a 404 from the link function means a wrong route name in this program, not a page the client
  // failed to find.
  if (got.err) return std::unexpected(rt::NewHTTPError(got.status == 501 ? 501 : 500, got.err));
  return got.url;
}

base::Result<std::shared_ptr<userstate::User>> Classic::user(const base::Context& ctx) {
  // The temporary lives until the call returns, which is long enough as long as the store does not
  // keep the reference.
  if (!sentry_) return state_.UserWithUserID(ctx, noUser());
  return state_.UserWithUserID(ctx, *sentry_);
}

// Scoped lists link their elements, which asks the scope for annotations.
base::Error Classic::readSchedule(const base::Context& ctx, ::specification::API::ImpotentFuncRef fn) const {
  return api_->ApplyImpotently(ctx, rt::annotation::MissingAnnotator(), nullptr, fn);
}

// The mutating counterpart of readSchedule, with the same annotator. The error of fn or of the
// scope goes back to the caller unchanged.
base::Error Classic::changeSchedule(const base::Context& ctx, ::specification::API::FuncRef fn) const {
  return api_->Apply(ctx, rt::annotation::MissingAnnotator(), nullptr, fn);
}

}  // namespace ui::classic
