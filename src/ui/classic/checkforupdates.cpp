// The check-for-updates record, its view and the two actions that start a
// check or an installation.
#include "ui/classic/checkforupdates.h"

#include <optional>
#include <string_view>
#include <utility>

#include "softwareupdate/softwareupdate.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"
#include "ui/describe/describe.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

using ::specification::UpdateBehaviour;
using ::specification::UpdateState;

// Carries no trailing space or line break. Each sentence added later brings its own separator, a
// space to continue the paragraph or two line breaks to start a new one.
constexpr std::string_view kIntroduction =
    "Tarnwick can automatically check for software updates. It is important to keep your software up to date to "
    "maintain security.";
// The Return key.
constexpr std::string_view kReturnShortcut = "\r";

// The status line's text of a state, and whether the state is a run under
// way; none for "idle". A state without a sentence of its own shows its
// text.
struct statusText {
  // None only for the idle state. The record's status then stays unset and the source is not asked
  // for its state message.
  std::optional<std::string> text;
  // True empties the action's identifier, which in turn keeps Classic::CheckForUpdates from
  // attaching a form that posts.
  bool busy = false;
};
// Compares the state against each known value in turn. Anything not listed falls through to its
// own text with busy false, so a new state that means work in progress needs a line here, or its
// action would stay on offer while it runs.
statusText statusOf(UpdateState state) {
  if (state == UpdateState::kIdle) return {};
  if (state == UpdateState::kChecking) return {"Checking", true};
  if (state == UpdateState::kDownloading) return {"Downloading", true};
  if (state == UpdateState::kInstalling) return {"Installing", true};
  if (state == UpdateState::kNetworkError) return {"A network error occurred", false};
  if (state == UpdateState::kResponseError) return {"An unexpected response was returned", false};
  if (state == UpdateState::kInstallError) return {"An installation error occurred", false};
  return {state.String(), false};
}

// Creates the list on first use, so a record whose message holds no date keeps it unset. The last
// check's locales go in before the next check's, the order in which their dates stand in the
// message.
void appendLocales(uimodel::CheckForUpdates& record, describe::Locales locales) {
  if (!record.PrivateLocale) record.PrivateLocale.emplace();
  for (auto& l : locales) record.PrivateLocale->push_back(std::move(l));
}

// The schedule API's read-only software-update sub-API as a source.
class scopedSoftwareUpdater final : public SoftwareUpdater {
 public:
  // Keeps a reference, not a copy, so the adapter must not outlive the scope that lends the
  // sub-API. CheckForUpdates therefore builds it inside its callback.
  explicit scopedSoftwareUpdater(const ::specification::ScopedImpotentSoftwareUpdateAPI& api) : api_(api) {}
  Outcome<UpdateBehaviour> Automatic() override { return api_.Automatic(); }
  Outcome<std::string> Available() override { return api_.Available(); }
  Outcome<base::Time> LastCheck() override { return api_.LastCheck(); }
  Outcome<base::Time> NextCheck() override { return api_.NextCheck(); }
  Outcome<UpdateState> State() override { return api_.State(); }
  Outcome<std::string> StateMessage() override { return api_.StateMessage(); }
  Outcome<int64_t> StateProgress() override { return api_.StateProgress(); }

 private:
  const ::specification::ScopedImpotentSoftwareUpdateAPI& api_;
};

}  // namespace

// ---- The service as a source --------------------------------------------------

SoftwareUpdater::Outcome<UpdateBehaviour> withSoftwareUpdate::Automatic() { return {su->Automatic(), {}}; }
// These adapters pair the service's value with an empty error, so the error branches of
// CheckForUpdatesWithAPI are not taken for this source.
SoftwareUpdater::Outcome<std::string> withSoftwareUpdate::Available() { return {su->Available(), {}}; }
SoftwareUpdater::Outcome<base::Time> withSoftwareUpdate::LastCheck() { return {su->LastCheck(), {}}; }
SoftwareUpdater::Outcome<base::Time> withSoftwareUpdate::NextCheck() { return {su->NextCheck(), {}}; }
SoftwareUpdater::Outcome<UpdateState> withSoftwareUpdate::State() { return {su->State(), {}}; }
SoftwareUpdater::Outcome<std::string> withSoftwareUpdate::StateMessage() { return {su->StateMessage(), {}}; }
SoftwareUpdater::Outcome<int64_t> withSoftwareUpdate::StateProgress() { return {su->StateProgress(), {}}; }

// ---- The record -----------------------------------------------------------------

base::Result<std::shared_ptr<uimodel::CheckForUpdates>> CheckForUpdatesWithAPI(const base::Context& ctx,
                                                                               SoftwareUpdater& source) {
  auto automatic = source.Automatic();
  if (automatic.err) return std::unexpected(automatic.err);
  // Read once and kept: the status text and the busy flag further down both come from this one
  // reading, so they cannot disagree.
  auto state = source.State();
  if (state.err) return std::unexpected(state.err);

  auto record = std::make_shared<uimodel::CheckForUpdates>();
  record->PrivateTitle = "Check for Updates";
  record->PrivateMessage = std::string(kIntroduction);
  // An absent value compares unequal, so the sentence is added only when the source really reports
  // managed updates.
  if (automatic.value == UpdateBehaviour::kManaged) {
    record->PrivateMessage += " Checking has been set to manual and automatic checks are disabled.";
  }

  auto available = source.Available();
  if (available.err) return std::unexpected(available.err);
  // Decides the message, the form identifier, the label and the tooltip together, so that the text
  // and the action always speak of the same thing.
  const bool updateAvailable = available.value && !available.value->empty();
  // With an update found, neither date is read, so a failure to read one cannot fail the record.
  // An available version "2.1" gives the paragraph: An update "2.1" is available to download and
  // install.
  if (updateAvailable) {
    record->PrivateMessage += "\n\nAn update \"" + *available.value + "\" is available to download and install.";
  } else {
    auto last = source.LastCheck();
    if (last.err) return std::unexpected(last.err);
    if (last.value) {
      describe::Described date = describe::Date(*last.value);
      record->PrivateMessage += "\n\nLast checked on " + date.text + " and no update was available.";
      appendLocales(*record, std::move(date.locales));
    } else {
      record->PrivateMessage += "\n\nNo check has been performed recently.";
    }
    auto next = source.NextCheck();
    if (next.err) return std::unexpected(next.err);
    // Without a next check nothing is said about it. The sentence starts with a space because it
    // continues the paragraph that the last-check branch has opened in either case.
    if (next.value) {
      describe::Described date = describe::Date(*next.value);
      record->PrivateMessage += " Next automatic check is scheduled for " + date.text + ".";
      appendLocales(*record, std::move(date.locales));
    }
  }

  auto progress = source.StateProgress();
  if (progress.err) return std::unexpected(progress.err);
  // Copied whatever the state is; an absent progress stays absent.
  record->PrivateProgress = progress.value;

  // A source that gives no state counts as idle: no status line, and the action stays on offer.
  statusText status = statusOf(state.value.value_or(UpdateState::kIdle));
  if (status.text) {
    auto message = source.StateMessage();
    if (message.err) return std::unexpected(message.err);
    // A network error with the message "timeout" reads "A network error occurred: timeout". An
    // empty message adds no colon.
    if (message.value && !message.value->empty()) *status.text += ": " + *message.value;
    record->PrivateStatus = std::move(status.text);
  }

  const uispec::FormIdentifier id =
      updateAvailable ? uispec::FormIdentifier::kInstallUpdate : uispec::FormIdentifier::kCheckForUpdate;
  auto action = std::make_shared<uimodel::MenuItem>();
  // Only the item loses its identifier while a run is under way; its form below keeps the real
  // one. Classic::CheckForUpdates matches on the item's, so a busy record finds no match there and
  // keeps the bare form.
  action->PrivateId = status.busy ? "" : id.String();
  action->PrivateType = uispec::MenuItemType::kItem;
  action->PrivateText = updateAvailable ? "Install" : "Check";
  action->PrivateTooltip = updateAvailable ? "Download and install the update." : "Check for available updates.";
  action->PrivateShortcut = std::string(kReturnShortcut);
  action->PrivateForm = std::make_shared<uimodel::Form>();
  action->PrivateForm->PrivateId = id;
  record->PrivateAction = std::move(action);

  // Comes after the last field is set, so that the defaults see the finished record.
  QK_RETURN_IF_ERROR(record->ExpandDefaults_(ctx));
  return record;
}

// ---- The view and its actions -----------------------------------------------------

frame::Lent<uispec::CheckForUpdates> Classic::CheckForUpdates(const base::Context& ctx) {
  // Declared outside the callback because the record has to outlive the read-only scope it is
  // built in.
  std::shared_ptr<uimodel::CheckForUpdates> record;
  base::Error err = readSchedule(ctx, [&](const base::Context& c, ::specification::ScopedImpotentAPI& s) {
    scopedSoftwareUpdater source(s.SoftwareUpdate);
    auto built = CheckForUpdatesWithAPI(c, source);
    // Handed back through the scope, so a source's failure and a failure of the scope itself both
    // arrive in err.
    if (!built) return built.error();
    record = std::move(*built);
    return base::Error();
  });
  if (err) return {nullptr, nullptr, err};

  // A connection that may run the item's request gets the form that posts
  // it to this view; any other keeps the bare form.
  uimodel::MenuItem& item = *record->PrivateAction;
  // The right is the schedule API route that the access check is asked about; the request is this
  // interface's route that the form names.
  struct offer {
    uispec::FormIdentifier id;
    std::string_view right;
    std::string_view request;
  };
  for (const offer& o : {offer{uispec::FormIdentifier::kCheckForUpdate, "softwareupdate.check",
                               "classic.checkforupdatescheck"},
                         offer{uispec::FormIdentifier::kInstallUpdate, "softwareupdate.install",
                               "classic.checkforupdatesinstall"}}) {
    // The two identifiers differ, so at most one offer applies. Without a sentry
    // connectionCanRequest refuses, and the bare form stays.
    if (item.PrivateId != o.id.String() || !connectionCanRequest(ctx, o.right)) continue;
    item.PrivateForm = detail::form(o.id, std::nullopt, {detail::input("+request", std::string(o.request))});
    item.PrivateForm->PrivateMethod = "POST";
  }
  // A second expansion, since the form put in above did not exist when CheckForUpdatesWithAPI
  // expanded the record.
  if (base::Error expanded = record->ExpandDefaults_(ctx)) return {nullptr, nullptr, expanded};
  return {record, nullptr, {}};
}

// Goes through the mutating scope, so the schedule API decides whether the caller may do this,
// whatever form the view showed. No undo step is recorded.
base::Error Classic::CheckForUpdatesCheck(const base::Context& ctx) {
  return changeSchedule(ctx, [](const base::Context&, ::specification::ScopedAPI& s) {
    return s.SoftwareUpdate.Check();
  });
}

base::Error Classic::CheckForUpdatesInstall(const base::Context& ctx) {
  return changeSchedule(ctx, [](const base::Context&, ::specification::ScopedAPI& s) {
    return s.SoftwareUpdate.Install();
  });
}

}  // namespace ui::classic
