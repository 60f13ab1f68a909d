/*
 * Turns schedule values received through model interfaces into in-memory records. Single values go
 * through copyInto and lists through copyList: a record that already has the target type is copied
 * directly, and another kind of record goes through JSON text with deepCopy. Functions that open a
 * collection themselves close it again, even when reading it fails. The remaining functions read
 * dates and notify settings from a trigger's kind view, where a missing trigger, view or setting
 * gives a zero value and only a getter's failure gives an error.
 */
#include "internal/copies/copies.h"

#include <algorithm>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "base/format.h"
#include "base/json/copy.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"

namespace internal {

namespace inmemory = ::specification::inmemory;
namespace runtime = ::common::specification::runtime;
using ::specification::Got;

namespace {

// The record source refers to when it is exactly an R, else null: such a
// record is copied through JSON's rules without its text (base::json::Copy
// gives what the round trip gives).
template <class R, class S>
const R* exactly(const S& source) {
  // Sources without get() are not smart pointers; they compile to the null answer and so take the
  // JSON path.
  if constexpr (requires { source.get(); }) {
    // The null test must come first, since typeid reads the object behind the pointer. Comparing
    // dynamic types also turns away classes derived from R, which a dynamic_cast alone would
    // accept.
    if (source == nullptr || typeid(*source) != typeid(R)) return nullptr;
    return dynamic_cast<const R*>(source.get());
  } else {
    return nullptr;
  }
}

// A new record of type R filled from source.
template <class R, class S>
base::Result<Ptr<R>> copyInto(const S& source) {
  // The result is never a null pointer on success: for a null source deepCopy changes nothing and
  // this empty record is returned. CopyTriggerWithIndex relies on that.
  auto out = std::make_shared<R>();
  if (const R* same = exactly<R>(source)) {
    QK_RETURN_IF_ERROR(base::json::Copy(*out, *same));
    return out;
  }
  QK_RETURN_IF_ERROR(deepCopy(*out, source));
  return out;
}

// A list of new records of type R filled from source; no list gives none.
template <class R, class S>
base::Result<List<R>> copyList(const std::optional<S>& source) {
  if (!source) return List<R>();
  std::vector<Ptr<R>> out;
  // One element of another type sends the whole list through JSON as a single text. An empty list
  // passes this test and comes back as an empty list, not as no list.
  const bool each = std::all_of(source->begin(), source->end(),
                                [](const auto& element) { return element == nullptr || exactly<R>(element); });
  if (each) {
    // Element by element, as the list's text is read back: null stays null.
    out.reserve(source->size());
    // Null is handled here because copyInto would turn it into an empty record.
    for (const auto& element : *source) out.push_back(element == nullptr ? nullptr : QK_TRY(copyInto<R>(element)));
    return List<R>(std::move(out));
  }
  QK_RETURN_IF_ERROR(deepCopy(out, *source));
  return List<R>(std::move(out));
}

// Copies every element of a collection, in walk order.
template <class R, class I>
base::Result<std::vector<Ptr<R>>> copySlice(const base::Context& ctx, runtime::Iterator* it) {
  // The iterator is borrowed: it is advanced but not closed here, so closing stays with the
  // caller.
  std::vector<Ptr<R>> out;
  if (it == nullptr) return out;
  base::Error err = runtime::WalkIterator<Ptr<I>>(ctx, *it, [&out](const Ptr<I>& v) -> base::Error {
    auto copy = copyInto<R>(v);
    // A failed copy is handed to the walk as its error, and the elements gathered so far are then
    // dropped instead of returned as a short list.
    if (!copy) return copy.error();
    out.push_back(std::move(*copy));
    return {};
  });
  if (err) return std::unexpected(err);
  return out;
}

// The value a getter gave, its error, or T's zero value when it gave none.
template <class T>
base::Result<T> valueOf(const Got<T>& got, T zero = T()) {
  // The error is looked at before the value, so a getter that reports both counts as failed.
  if (got.err) return std::unexpected(got.err);
  return got.value.value_or(std::move(zero));
}

// The kind view of a present trigger, else none.
Ptr<::specification::Trigger> kindOf(const Ptr<::specification::Trigger>& trigger) {
  // The pointer is tested before IsNil_ is called through it.
  if (trigger == nullptr || trigger->IsNil_()) return nullptr;
  return trigger->Type_();
}

// Asks the view for a notify setting when its kind has one; the kinds that
// have one are the schema's (setting is callable only with those).
template <class F>
base::Result<bool> notifySetting(const Ptr<::specification::Trigger>& trigger, F setting) {
  // The visitor returns nothing, so the answer travels through out. It starts as false and is
  // overwritten only for a kind on which setting can be called; for the other kinds the branch is
  // discarded at compile time.
  Ptr<::specification::Trigger> view = kindOf(trigger);
  base::Result<bool> out = false;
  if (view == nullptr) return out;
  ::specification::VisitTriggerKind(*view, [&](const auto& kind) {
    if constexpr (std::is_invocable_v<F, decltype(kind)>) out = valueOf(setting(kind), false);
  });
  return out;
}

// The target of InMemoryTriggerFromAction: the action's "type" lands in
// Type, a field shallower than the trigger's own kind, so that only the
// members both records share reach the trigger.
struct typeMask {
  // Takes up the action's type while decoding and is thrown away with the mask; the trigger's kind
  // comes from the caller.
  std::optional<std::string> Type;
  Ptr<inmemory::Trigger> Trigger;
};
QK_RECORD_NAMED(typeMask, "internal.typeMask",
                QK_FIELD(Type, "json:\"type,omitempty\" plist:\"type,omitempty\" xml:\"type,omitempty\""),
                QK_EMBED(Trigger, ""))
QK_DEFINE_RECORD(typeMask)

}  // namespace

// This function and the single-value wrappers after it only choose the target record; copyInto
// decides between the direct copy and the JSON text.
base::Result<Ptr<inmemory::Event>> Copy(const Ptr<::specification::Event>& event) {
  return copyInto<inmemory::Event>(event);
}

base::Result<Ptr<inmemory::Event>> CopyScoped(const Ptr<::specification::ScopedEvent>& view) {
  return copyInto<inmemory::Event>(view);
}

base::Result<Ptr<inmemory::Trigger>> CopyTrigger(const Ptr<::specification::Trigger>& trigger) {
  return copyInto<inmemory::Trigger>(trigger);
}

base::Result<Ptr<inmemory::QueuedTrigger>> CopyQueuedTrigger(const Ptr<::specification::QueuedTrigger>& queued) {
  return copyInto<inmemory::QueuedTrigger>(queued);
}

base::Result<Ptr<inmemory::Action>> CopyAction(const Ptr<::specification::Action>& action) {
  return copyInto<inmemory::Action>(action);
}

base::Result<Ptr<inmemory::ProcessSignature>> CopyProcessSignature(
    const Ptr<::specification::ProcessSignature>& signature) {
  return copyInto<inmemory::ProcessSignature>(signature);
}

base::Result<List<inmemory::Trigger>> CopyTriggers(const List<::specification::Trigger>& triggers) {
  return copyList<inmemory::Trigger>(triggers);
}

base::Result<List<inmemory::Action>> CopyActions(const List<::specification::Action>& actions) {
  return copyList<inmemory::Action>(actions);
}

base::Result<Ptr<inmemory::Trigger>> CopyTriggerWithIndex(const base::Context& ctx,
                                                         const ::specification::Event& event, int64_t index,
                                                         const base::Logger& logger) {
  Got<::specification::Collection> triggers = event.Triggers(ctx);
  if (triggers.err) return std::unexpected(triggers.err);
  // Serves as the position during the walk and as the total in the error. With three triggers,
  // index 1 skips one and copies the second; index 5 matches nothing, count ends at 3 and the
  // message says 5/3. A negative index never matches either.
  int64_t count = 0;
  Ptr<inmemory::Trigger> copy;
  if (triggers.value && *triggers.value) {
    runtime::IteratorCloser& collection = **triggers.value;
    base::Error err = runtime::WalkIterator<Ptr<::specification::Trigger>>(
        ctx, collection, [&](const Ptr<::specification::Trigger>& trigger) -> base::Error {
          if (count != index) {
            count++;
            return {};
          }
          auto c = CopyTrigger(trigger);
          if (!c) return c.error();
          copy = std::move(*c);
          // Ends the walk early once the trigger is found; the result is passed out through copy.
          return runtime::ErrStopWalk;
        });
    // Closing comes before the check of err, so that a failed walk also releases the collection. A
    // failure to close is only logged and does not cost the caller the copy.
    if (base::Error closeErr = collection.Close()) logger.Error(ctx, "triggers close error", "error", closeErr);
    if (err) return std::unexpected(err);
  }
  // A copied trigger is never null, so null here means that no position matched or that the event
  // gave no collection, which reports a total of 0.
  if (copy) return copy;
  return std::unexpected(base::Errorf("trigger index out of range: %d/%d", index, count));
}

base::Result<List<::specification::Action>> CopyEventActions(const base::Context& ctx,
                                                             const Ptr<::specification::Event>& event,
                                                             const base::Logger& logger) {
  // An absent event is answered before its getter is called; CopyEventActions reports it as no
  // list, not as an error.
  if (event == nullptr || event->IsNil_()) return List<::specification::Action>();
  Got<::specification::Collection> actions = event->Actions(ctx);
  if (actions.err) return std::unexpected(actions.err);
  if (!actions.value || !*actions.value) return List<::specification::Action>();
  runtime::IteratorCloser& collection = **actions.value;
  // Slice gathers the elements first, so the collection can be closed before the copying starts
  // and a failed copy cannot leave it open.
  auto [list, err] = runtime::Slice<Ptr<::specification::Action>>(ctx, &collection);
  if (base::Error closeErr = collection.Close()) logger.Error(ctx, "actions close error", "error", closeErr);
  if (err) return std::unexpected(err);
  // Copies: whoever performs the list may change it without touching the
  // stored event.
  List<inmemory::Action> copies = QK_TRY(CopyActions(List<::specification::Action>(std::move(list))));
  // A vector of in-memory pointers does not convert to a vector of interface pointers, so a new
  // one is built from the same records. The optional is sure to hold a list, because CopyActions
  // was given one.
  return List<::specification::Action>(std::vector<Ptr<::specification::Action>>(copies->begin(), copies->end()));
}

base::Result<std::vector<Ptr<inmemory::Event>>> InMemoryEventSlice(const base::Context& ctx,
                                                                   runtime::Iterator* events) {
  return copySlice<inmemory::Event, ::specification::Event>(ctx, events);
}

base::Result<std::vector<Ptr<::specification::Event>>> EventSlice(const base::Context& ctx,
                                                                  runtime::Iterator* events) {
  std::vector<Ptr<inmemory::Event>> copies = QK_TRY(InMemoryEventSlice(ctx, events));
  // Only the pointers are converted to the interface type; the records are those
  // InMemoryEventSlice made.
  return std::vector<Ptr<::specification::Event>>(copies.begin(), copies.end());
}

base::Result<std::vector<Ptr<inmemory::ProcessSignature>>> InMemoryProcessSignatureSlice(
    const base::Context& ctx, runtime::Iterator* signatures) {
  return copySlice<inmemory::ProcessSignature, ::specification::ProcessSignature>(ctx, signatures);
}

base::Result<Ptr<inmemory::Trigger>> InMemoryTrigger(const Ptr<::specification::Trigger>& trigger) {
  // Every other value is a trigger by its type: none is the one refusal.
  if (trigger == nullptr) return std::unexpected(base::Errorf("must be a Trigger: %s", "<nil>"));
  // An in-memory trigger comes back as the same object, so changes to the result reach the
  // caller's trigger. Use CopyTrigger where an independent record is needed.
  if (auto own = std::dynamic_pointer_cast<inmemory::Trigger>(trigger)) return own;
  return CopyTrigger(trigger);
}

base::Result<Ptr<inmemory::SSL>> InMemorySSL(const Ptr<::specification::SSL>& ssl) {
  // The null pointer returned here is a success, so callers must test the pointer as well as the
  // error.
  if (ssl == nullptr || ssl->IsNil_()) return Ptr<inmemory::SSL>();
  if (auto own = std::dynamic_pointer_cast<inmemory::SSL>(ssl)) return own;
  return copyInto<inmemory::SSL>(ssl);
}

base::Result<Ptr<inmemory::URLOptions>> InMemoryURLOptions(const Ptr<::specification::URLOptions>& options) {
  if (options == nullptr || options->IsNil_()) return Ptr<inmemory::URLOptions>();
  if (auto own = std::dynamic_pointer_cast<inmemory::URLOptions>(options)) return own;
  return copyInto<inmemory::URLOptions>(options);
}

base::Result<Ptr<inmemory::Trigger>> InMemoryTriggerFromAction(const Ptr<::specification::Action>& action,
                                                              ::specification::TriggerType kind) {
  typeMask mask;
  QK_RETURN_IF_ERROR(deepCopy(mask, action));
  // The embedded pointer can still be null after decoding: with no action, deepCopy leaves the
  // mask untouched. A new trigger then carries just the kind.
  Ptr<inmemory::Trigger> trigger = mask.Trigger ? std::move(mask.Trigger) : std::make_shared<inmemory::Trigger>();
  // Set after decoding, so the requested kind stands whatever type the action had.
  trigger->PrivateType = kind;
  return trigger;
}

base::Result<base::Time> TriggerDate(const Ptr<::specification::Trigger>& trigger) {
  // Casting a null pointer gives null, so the single test below covers a missing trigger, a
  // missing view and a kind other than TriggerOnce.
  auto once = std::dynamic_pointer_cast<::specification::TriggerOnce>(kindOf(trigger));
  if (!once) return base::Time();
  return valueOf(once->Date());
}

base::Result<bool> TriggerNotifyPostpone(const Ptr<::specification::Trigger>& trigger) {
  // The trailing return type is what makes the lambda uncallable for kinds without NotifyPostpone.
  // With a deduced type, the is_invocable test in notifySetting would have to compile the body and
  // the build would fail. TriggerNotifyCancel depends on the same form.
  return notifySetting(trigger, [](const auto& view) -> decltype(view.NotifyPostpone()) { return view.NotifyPostpone(); });
}

base::Result<bool> TriggerNotifyCancel(const Ptr<::specification::Trigger>& trigger) {
  return notifySetting(trigger, [](const auto& view) -> decltype(view.NotifyCancel()) { return view.NotifyCancel(); });
}

namespace {

// The queued trigger's current trigger, or the one it was queued from.
base::Result<Ptr<::specification::Trigger>> triggerOf(const Got<Ptr<::specification::Trigger>>& got) {
  if (got.err) return std::unexpected(got.err);
  // A getter that gave no value becomes a null trigger, which the functions below turn into the
  // zero time or false.
  return got.value.value_or(nullptr);
}

}  // namespace

base::Result<base::Time> QueuedTriggerDate(const base::Context& ctx, const ::specification::QueuedTrigger& queued) {
  // QK_TRY returns a failure to get the trigger at once, before any date is asked for.
  return TriggerDate(QK_TRY(triggerOf(queued.Trigger(ctx))));
}

base::Result<base::Time> QueuedTriggerOriginalDate(const base::Context& ctx,
                                                   const ::specification::QueuedTrigger& queued) {
  return TriggerDate(QK_TRY(triggerOf(queued.Original(ctx))));
}

base::Result<bool> QueuedTriggerNotifyPostpone(const base::Context& ctx,
                                               const ::specification::QueuedTrigger& queued) {
  // The notify settings follow the current trigger, so they can differ from those of the trigger
  // it was queued from.
  return TriggerNotifyPostpone(QK_TRY(triggerOf(queued.Trigger(ctx))));
}

base::Result<bool> QueuedTriggerNotifyCancel(const base::Context& ctx, const ::specification::QueuedTrigger& queued) {
  return TriggerNotifyCancel(QK_TRY(triggerOf(queued.Trigger(ctx))));
}

}  // namespace internal
