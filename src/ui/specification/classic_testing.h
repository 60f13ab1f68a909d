// A recording ClassicUI for the interface model's tests: every call is
// written to the journal as its name and arguments (a collection as the
// texts it holds from its position, read without moving it for good: the
// fake walks it and puts it back when it can); the views and the actions
// that hand something out give what the test put in their slots, and the
// others give `err`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/io/io.h"
#include "base/time.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/frame/frame.h"
#include "common/specification/runtime/frame/stream.h"
#include "ui/specification/api.h"

namespace ui::specification::fakes {

namespace rt = ::common::specification::runtime;
namespace frame = ::common::specification::runtime::frame;

// The record kinds, named apart from the operations of the same name.
using AboutRecord = ::ui::specification::About;
using AdjustableTriggerRecord = ::ui::specification::AdjustableTrigger;
using AuthenticationStateRecord = ::ui::specification::AuthenticationState;
using CheckForUpdatesRecord = ::ui::specification::CheckForUpdates;
using ItemsRecord = ::ui::specification::Items;
using StatusRecord = ::ui::specification::Status;
using WarningRecord = ::ui::specification::Warning;
using WindowRecord = ::ui::specification::Window;

// A document of fixed bytes, as the exports hand one out.
class Document final : public ::base::io::ReadCloser {
 public:
  // The text is taken by value and moved into the reader. Reads go straight to that one reader, so
  // everyone holding this document shares one position. Close touches nothing: it does not rewind
  // the reader or stop later reads.
  explicit Document(std::string text) : reader_(std::move(text)) {}
  ::base::io::IOResult Read(std::span<char> p) override { return reader_.Read(p); }
  ::base::Error Close() override { return {}; }

 private:
  ::base::io::StringReader reader_;
};

// Each operation builds its journal line from its arguments and hands it to note together with the
// slot or err it should give back. Nothing is simulated: no operation changes a slot, so a test
// that expects a view to differ after an action must set the new value itself. The members are
// public so that tests can set slots before a call and read the journal after it. Nothing here is
// locked, so calls must not overlap across threads.
class RecordingClassic : public ClassicUI {
 public:
  // One entry per call, at the same index as that call's context in contexts; clear both together
  // or the pairing is lost. An entry is the operation's name, then its arguments in declaration
  // order, separated by single spaces without quoting or escaping. An argument that itself holds
  // spaces therefore cannot be told from several arguments.
  std::vector<std::string> journal;
  // The contexts the operations were called with, in order.
  std::vector<::base::Context> contexts;
  // What the operations without a slot of their own give.
  ::base::Error err;

  // The views return a copy of their slot, so a slot stays set and serves any number of calls
  // until the test assigns another value.
  frame::Lent<AboutRecord> about;
  frame::Lent<AuthenticationStateRecord> authentication;
  frame::Lent<CheckForUpdatesRecord> checkForUpdates;
  // These four views give the same record type but have separate slots, so a test can tell which
  // one the model asked for.
  frame::Lent<ItemsRecord> eventStore, items, log, scheduler;
  frame::Lent<WindowRecord> mainWindow;
  frame::Lent<StatusRecord> status;
  frame::Lent<WarningRecord> warning;
  frame::Collected editor, importScheduleExtensions, notifyPeriod, notifying, statusItems;
  // One slot for all ids: the id asked for reaches the journal but does not choose the result.
  frame::Fetched<AdjustableTriggerRecord> adjustableTrigger;
  // These operations do not look at err. A test that wants one of them to fail has to put the
  // failure in its slot.
  frame::Streamed exportSchedule, itemsCopy, itemsCut, itemsExport;

  // The texts of a collection from its position ("-" when absent), walked
  // inside RestoreAfter when the collection offers it.
  static std::string Texts(const ::base::Context& ctx, const std::shared_ptr<rt::Iterator>& it) {
    // A null pointer gives "-", which keeps a missing collection apart from an empty one, recorded
    // as "[]".
    if (!it) return "-";
    // The opening bracket also serves the separator test below: a size above 1 means some text has
    // been added, so a space comes first. With "a" then "b", out grows "[", "[a", "[a b". An empty
    // first text adds nothing, so "" then "b" ends as "[b]".
    std::string out = "[";
    // Takes the iterator as a parameter so that the same walk can be passed to RestoreAfter or
    // called directly. It captures out and ctx by reference and must not outlive this call.
    auto walk = [&](rt::Iterator& i) {
      return rt::WalkIterator<std::string>(ctx, i, [&](const std::string& s) {
        out += (out.size() > 1 ? " " : "") + s;
        return ::base::Error();
      });
    };
    ::base::Error failed;
    // The cast is on the raw pointer and gives null when the iterator does not offer restoring;
    // ownership stays with the shared pointer.
    if (auto* restorable = dynamic_cast<rt::IteratorRestore*>(it.get())) {
      failed = restorable->RestoreAfter(ctx, walk);
    } else {
      // Without restoring, the walk uses the iterator up: whoever else holds it finds it where the
      // walk stopped, not where it was handed in.
      failed = walk(*it);
    }
    // On failure the texts gathered so far are dropped: a walk that gives "a" and then fails with
    // "boom" is recorded as "error: boom", not as "[a". The failure shows up in the journal alone;
    // the operation still returns its slot or err.
    return failed ? "error: " + failed.Message() : out + "]";
  }
  template <class T>
  static std::string Opt(const std::optional<T>& v) {
    // Tests whether a value is present, not whether it is true, so a present false is printed as a
    // value and stays distinct from an absent one.
    return v ? ::base::Sprintf("%v", *v) : "-";
  }

  // The argument about is the slot, and its type fixes what note returns, so a view wired to a
  // slot of an unrelated type would not compile.
  frame::Lent<AboutRecord> About(const ::base::Context& ctx) override { return note(ctx, "About", about); }
  ::base::Error AdjustScheduled(const ::base::Context& ctx, const std::string& id, const ::base::Time& date) override {
    // The date is recorded as RFC 3339 text, so a test can compare the whole entry as a plain
    // string.
    return note(ctx, "AdjustScheduled " + id + " " + date.Format(::base::kRFC3339), err);
  }
  frame::Fetched<AdjustableTriggerRecord> AdjustableTrigger(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "AdjustableTrigger " + id, adjustableTrigger);
  }
  ::base::Error Authenticate(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> replies) override {
    // Texts runs to its end before note is entered. If reading the iterator called back into this
    // object, those entries would come before this one.
    return note(ctx, "Authenticate " + Texts(ctx, replies), err);
  }
  frame::Lent<AuthenticationStateRecord> Authentication(const ::base::Context& ctx) override {
    return note(ctx, "Authentication", authentication);
  }
  ::base::Error CancelAuthenticate(const ::base::Context& ctx) override { return note(ctx, "CancelAuthenticate", err); }
  ::base::Error CancelScheduled(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "CancelScheduled " + id, err);
  }
  frame::Lent<CheckForUpdatesRecord> CheckForUpdates(const ::base::Context& ctx) override {
    return note(ctx, "CheckForUpdates", checkForUpdates);
  }
  ::base::Error CheckForUpdatesCheck(const ::base::Context& ctx) override {
    return note(ctx, "CheckForUpdatesCheck", err);
  }
  ::base::Error CheckForUpdatesInstall(const ::base::Context& ctx) override {
    return note(ctx, "CheckForUpdatesInstall", err);
  }
  ::base::Error Deauthenticate(const ::base::Context& ctx) override { return note(ctx, "Deauthenticate", err); }
  ::base::Error DelayScheduled(const ::base::Context& ctx, const std::string& id, const int64_t& seconds) override {
    // Seconds are recorded as given, with no range check: zero and negative delays are journaled
    // like others. An id of "a" with 300 gives "DelayScheduled a 300".
    return note(ctx, ::base::Sprintf("DelayScheduled %s %d", id, seconds), err);
  }
  frame::Collected Editor(const ::base::Context& ctx) override { return note(ctx, "Editor", editor); }
  ::base::Error EditorCancelPrompt(const ::base::Context& ctx, const std::string& id,
                                   const std::string& promptId) override {
    return note(ctx, "EditorCancelPrompt " + id + " " + promptId, err);
  }
  ::base::Error EditorClose(const ::base::Context& ctx, const std::string& id, const std::optional<bool>& save) override {
    // Three outcomes for save must stay distinguishable: absent is "-", while true and false are
    // printed as values. For editor 7 with no choice made, the entry is "EditorClose 7 -".
    return note(ctx, "EditorClose " + id + " " + Opt(save), err);
  }
  ::base::Error EditorNew(const ::base::Context& ctx) override { return note(ctx, "EditorNew", err); }
  ::base::Error EditorOpen(const ::base::Context& ctx, const std::string& eventId) override {
    // Opening does not touch the editor slot, so Editor gives the same collection before and
    // after.
    return note(ctx, "EditorOpen " + eventId, err);
  }
  ::base::Error EditorRedo(const ::base::Context& ctx, const std::string& id,
                           const std::optional<std::string>& undoableId) override {
    return note(ctx, "EditorRedo " + id + " " + Opt(undoableId), err);
  }
  ::base::Error EditorSave(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "EditorSave " + id, err);
  }
  ::base::Error EditorSetEvent(const ::base::Context& ctx, const std::string& id,
                               std::shared_ptr<::common::webform::FS> event) override {
    // Only the presence of the files is recorded; they are not opened or read, so a test that
    // cares about their content must look at it elsewhere. The parentheses are needed because the
    // conditional binds more loosely than +.
    return note(ctx, "EditorSetEvent " + id + (event ? " files" : " -"), err);
  }
  ::base::Error EditorSetState(const ::base::Context& ctx, const std::string& id,
                               std::shared_ptr<::common::webform::FS> state) override {
    return note(ctx, "EditorSetState " + id + (state ? " files" : " -"), err);
  }
  ::base::Error EditorSetWindowState(const ::base::Context& ctx, const std::string& id, const int64_t& windowX,
                                     const int64_t& windowY, const int64_t& windowHeight, const int64_t& windowWidth,
                                     const int64_t& screenX, const int64_t& screenY, const int64_t& screenHeight,
                                     const int64_t& screenWidth) override {
    // The order is x, y, height, width, first for the window and then for the screen; height comes
    // before width. All eight have the same type, so a swap would compile and show only in the
    // journal. A window at 10, 20 that is 300 high and 400 wide, on a screen at 0, 0 that is 1080
    // high and 1920 wide, gives "EditorSetWindowState 7 10 20 300 400 0 0 1080 1920" for id 7.
    return note(ctx, ::base::Sprintf("EditorSetWindowState %s %d %d %d %d %d %d %d %d", id, windowX, windowY,
                                     windowHeight, windowWidth, screenX, screenY, screenHeight, screenWidth),
                err);
  }
  ::base::Error EditorSubmit(const ::base::Context& ctx, const std::string& id, const std::string& name,
                             const std::string& value) override {
    // The value comes last and is written raw. An empty value leaves the entry ending in a space,
    // which an expected string has to include.
    return note(ctx, "EditorSubmit " + id + " " + name + " " + value, err);
  }
  ::base::Error EditorUndo(const ::base::Context& ctx, const std::string& id,
                           const std::optional<std::string>& undoableId) override {
    return note(ctx, "EditorUndo " + id + " " + Opt(undoableId), err);
  }
  frame::Lent<ItemsRecord> EventStore(const ::base::Context& ctx) override { return note(ctx, "EventStore", eventStore); }
  ::base::Error EventStoreDelete(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> id) override {
    // Despite its singular name, id is a collection. The whole call makes one entry, such as
    // "EventStoreDelete [a b]", with order and duplicates kept as the iterator gives them.
    return note(ctx, "EventStoreDelete " + Texts(ctx, id), err);
  }
  ::base::Error EventStoreDuplicate(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> id) override {
    return note(ctx, "EventStoreDuplicate " + Texts(ctx, id), err);
  }
  ::base::Error EventStoreSetName(const ::base::Context& ctx, const std::string& id, const std::string& name) override {
    return note(ctx, "EventStoreSetName " + id + " " + name, err);
  }
  ::base::Error EventStoreToggleEnabled(const ::base::Context& ctx, const std::string& id) override {
    // No enabled state is kept, so toggling the same id twice leaves two identical entries.
    return note(ctx, "EventStoreToggleEnabled " + id, err);
  }
  frame::Streamed ExportSchedule(const ::base::Context& ctx) override {
    return note(ctx, "ExportSchedule", exportSchedule);
  }
  ::base::Error ImportSchedule(const ::base::Context& ctx, std::shared_ptr<::common::webform::FS> schedule,
                               const bool& replaceExisting) override {
    // Both branches of the conditional are string literals, so %s gets plain text, and %t prints
    // the flag as a word: "ImportSchedule files true".
    return note(ctx, ::base::Sprintf("ImportSchedule %s %t", schedule ? "files" : "-", replaceExisting), err);
  }
  frame::Collected ImportScheduleExtensions(const ::base::Context& ctx) override {
    return note(ctx, "ImportScheduleExtensions", importScheduleExtensions);
  }
  frame::Lent<ItemsRecord> Items(const ::base::Context& ctx) override { return note(ctx, "Items", items); }
  ::base::Error ItemsCancelScheduled(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "ItemsCancelScheduled " + id, err);
  }
  frame::Streamed ItemsCopy(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> id) override {
    return note(ctx, "ItemsCopy " + Texts(ctx, id), itemsCopy);
  }
  frame::Streamed ItemsCut(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> id) override {
    // Cutting removes nothing from the items slot; it differs from copying only in the name
    // recorded and the slot returned.
    return note(ctx, "ItemsCut " + Texts(ctx, id), itemsCut);
  }
  ::base::Error ItemsDelayScheduled(const ::base::Context& ctx, const std::string& id, const int64_t& seconds) override {
    return note(ctx, ::base::Sprintf("ItemsDelayScheduled %s %d", id, seconds), err);
  }
  ::base::Error ItemsDelete(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> id) override {
    return note(ctx, "ItemsDelete " + Texts(ctx, id), err);
  }
  ::base::Error ItemsDuplicate(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> id) override {
    return note(ctx, "ItemsDuplicate " + Texts(ctx, id), err);
  }
  frame::Streamed ItemsExport(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> id) override {
    return note(ctx, "ItemsExport " + Texts(ctx, id), itemsExport);
  }
  ::base::Error ItemsPaste(const ::base::Context& ctx, std::shared_ptr<::common::webform::FS> schedule) override {
    // The explicit std::string is required: the literal and the conditional are both character
    // pointers, and two pointers cannot be joined with +. In EditorSetEvent the id already makes
    // the left side a string.
    return note(ctx, std::string("ItemsPaste ") + (schedule ? "files" : "-"), err);
  }
  ::base::Error ItemsPerformOndemand(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "ItemsPerformOndemand " + id, err);
  }
  ::base::Error ItemsResetScheduled(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "ItemsResetScheduled " + id, err);
  }
  ::base::Error ItemsReveal(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "ItemsReveal " + id, err);
  }
  ::base::Error ItemsSelect(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> ids) override {
    return note(ctx, "ItemsSelect " + Texts(ctx, ids), err);
  }
  ::base::Error ItemsSelectAll(const ::base::Context& ctx) override { return note(ctx, "ItemsSelectAll", err); }
  ::base::Error ItemsSetName(const ::base::Context& ctx, const std::string& id, const std::string& name) override {
    return note(ctx, "ItemsSetName " + id + " " + name, err);
  }
  ::base::Error ItemsShowCollection(const ::base::Context& ctx, const ItemCollection& collection) override {
    // The collection is recorded by its numeric code, not by a name, so expected entries must be
    // written with the number.
    return note(ctx, ::base::Sprintf("ItemsShowCollection %d", collection.code), err);
  }
  ::base::Error ItemsToggleEnabled(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "ItemsToggleEnabled " + id, err);
  }
  ::base::Error ItemsTriggerOndemand(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "ItemsTriggerOndemand " + id, err);
  }
  frame::Lent<ItemsRecord> Log(const ::base::Context& ctx) override { return note(ctx, "Log", log); }
  frame::Lent<WindowRecord> MainWindow(const ::base::Context& ctx) override {
    return note(ctx, "MainWindow", mainWindow);
  }
  ::base::Error MainWindowCancelPrompt(const ::base::Context& ctx, const std::string& promptId) override {
    return note(ctx, "MainWindowCancelPrompt " + promptId, err);
  }
  ::base::Error MainWindowRedo(const ::base::Context& ctx, const std::optional<std::string>& undoableId) override {
    return note(ctx, "MainWindowRedo " + Opt(undoableId), err);
  }
  ::base::Error MainWindowSetState(const ::base::Context& ctx, const int64_t& windowX, const int64_t& windowY,
                                   const int64_t& windowHeight, const int64_t& windowWidth, const int64_t& screenX,
                                   const int64_t& screenY, const int64_t& screenHeight,
                                   const int64_t& screenWidth) override {
    // Same order of eight numbers as EditorSetWindowState, but with no id in front.
    return note(ctx, ::base::Sprintf("MainWindowSetState %d %d %d %d %d %d %d %d", windowX, windowY, windowHeight,
                                     windowWidth, screenX, screenY, screenHeight, screenWidth),
                err);
  }
  ::base::Error MainWindowSetToolbarState(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> items,
                                          const ToolbarStyle& style) override {
    // The parameter items hides the slot of the same name here, so Texts walks the argument and
    // the Items view is not involved. The style is written as its numeric code after the closing
    // bracket.
    return note(ctx, ::base::Sprintf("MainWindowSetToolbarState %s %d", Texts(ctx, items), style.code), err);
  }
  ::base::Error MainWindowUndo(const ::base::Context& ctx, const std::optional<std::string>& undoableId) override {
    return note(ctx, "MainWindowUndo " + Opt(undoableId), err);
  }
  frame::Collected NotifyPeriod(const ::base::Context& ctx) override { return note(ctx, "NotifyPeriod", notifyPeriod); }
  ::base::Error NotifyPeriodSet(const ::base::Context& ctx, const int64_t& seconds) override {
    return note(ctx, ::base::Sprintf("NotifyPeriodSet %d", seconds), err);
  }
  frame::Collected Notifying(const ::base::Context& ctx) override { return note(ctx, "Notifying", notifying); }
  ::base::Error NotifyingCancel(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "NotifyingCancel " + id, err);
  }
  ::base::Error NotifyingCancelScheduled(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "NotifyingCancelScheduled " + id, err);
  }
  ::base::Error NotifyingDelayScheduled(const ::base::Context& ctx, const std::string& id,
                                        const int64_t& seconds) override {
    return note(ctx, ::base::Sprintf("NotifyingDelayScheduled %s %d", id, seconds), err);
  }
  ::base::Error NotifyingPostpone(const ::base::Context& ctx, const std::string& id, const int64_t& seconds) override {
    return note(ctx, ::base::Sprintf("NotifyingPostpone %s %d", id, seconds), err);
  }
  ::base::Error PerformOndemand(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "PerformOndemand " + id, err);
  }
  ::base::Error ResetScheduled(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "ResetScheduled " + id, err);
  }
  frame::Lent<ItemsRecord> Scheduler(const ::base::Context& ctx) override { return note(ctx, "Scheduler", scheduler); }
  ::base::Error SetWindowOrder(const ::base::Context& ctx, std::shared_ptr<rt::Iterator> windowId) override {
    // The order of the ids is the point of this call, and Texts keeps it: the entry lists them as
    // the iterator gives them.
    return note(ctx, "SetWindowOrder " + Texts(ctx, windowId), err);
  }
  frame::Lent<StatusRecord> Status(const ::base::Context& ctx) override { return note(ctx, "Status", status); }
  frame::Collected StatusItems(const ::base::Context& ctx) override { return note(ctx, "StatusItems", statusItems); }
  ::base::Error StatusItemsCancelNotifying(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "StatusItemsCancelNotifying " + id, err);
  }
  ::base::Error StatusItemsCancelScheduled(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "StatusItemsCancelScheduled " + id, err);
  }
  ::base::Error StatusItemsDelayScheduled(const ::base::Context& ctx, const std::string& id,
                                          const int64_t& seconds) override {
    return note(ctx, ::base::Sprintf("StatusItemsDelayScheduled %s %d", id, seconds), err);
  }
  ::base::Error StatusItemsPostponeNotifying(const ::base::Context& ctx, const std::string& id,
                                             const int64_t& seconds) override {
    return note(ctx, ::base::Sprintf("StatusItemsPostponeNotifying %s %d", id, seconds), err);
  }
  ::base::Error StatusItemsQuickSchedule(const ::base::Context& ctx, const int64_t& index,
                                         const int64_t& seconds) override {
    // Both arguments are integers of the same type, so their order matters: index first, then
    // seconds. Index 2 with 600 seconds gives "StatusItemsQuickSchedule 2 600".
    return note(ctx, ::base::Sprintf("StatusItemsQuickSchedule %d %d", index, seconds), err);
  }
  ::base::Error StatusItemsResetScheduled(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "StatusItemsResetScheduled " + id, err);
  }
  ::base::Error StatusItemsStartScheduler(const ::base::Context& ctx) override {
    return note(ctx, "StatusItemsStartScheduler", err);
  }
  ::base::Error StatusItemsTriggerOndemand(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "StatusItemsTriggerOndemand " + id, err);
  }
  ::base::Error ToggleRemoteManagement(const ::base::Context& ctx) override {
    return note(ctx, "ToggleRemoteManagement", err);
  }
  ::base::Error ToggleScheduler(const ::base::Context& ctx, const std::optional<bool>& withoutPrompt) override {
    // An absent withoutPrompt is written as "-", so a test can check that the model left the
    // choice open instead of passing false.
    return note(ctx, "ToggleScheduler " + Opt(withoutPrompt), err);
  }
  ::base::Error TriggerOndemand(const ::base::Context& ctx, const std::string& id) override {
    return note(ctx, "TriggerOndemand " + id, err);
  }
  frame::Lent<WarningRecord> Warning(const ::base::Context& ctx) override { return note(ctx, "Warning", warning); }
  // Does not go through note, so printing this object leaves the journal unchanged.
  std::string String() const override { return "recording classic interface"; }

 private:
  // The single place where calls are recorded. R is deduced from the slot or err passed in, which
  // lets one template serve all the result kinds. The result comes in as a const reference, so
  // returning it copies and cannot empty the slot.
  template <class R>
  R note(const ::base::Context& ctx, std::string line, const R& result) {
    // Recorded before the result is copied out and whatever that result is, so a call that gives
    // an error is journaled too.
    journal.push_back(std::move(line));
    // Pushed on each call together with the line above, which keeps the two vectors the same
    // length. It is a copy, so a test can examine the context after the caller's own has gone out
    // of scope.
    contexts.push_back(ctx);
    // The slot is read at this moment; assigning it another value later affects the calls that
    // follow, not the result already returned.
    return result;
  }
};

}  // namespace ui::specification::fakes
