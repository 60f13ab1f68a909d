// Independent in-memory copies of schedule values.
//
// A service that keeps or changes a value it received through a model
// interface (an in-memory record, a wire record from a request, a scoped
// view, a wrapper of the scheduling core) first turns it into an in-memory
// record of its own. Every copy here rests on one mechanism: the value is
// encoded as JSON and the JSON decoded into a fresh record, so a copy keeps
// every field with a JSON key to any depth (absent and empty apart,
// enumeration codes, dates with their offsets) and shares nothing with the
// source.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/time.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/specification/runtime/core/iterator.h"
#include "internal/propertylist.h"
#include "specification/inmemory/records_fwd.h"
#include "specification/interfaces.h"
#include "specification/views_fwd.h"

namespace internal {

template <class T>
using Ptr = std::shared_ptr<T>;
template <class T>
using List = std::optional<std::vector<std::shared_ptr<T>>>;

// The JSON form of a value, as every copy writes it.
template <class T>
base::Result<std::string> Marshal(const T& value) {
  return base::json::Marshal(value);
}

namespace detail {

// No value, or a reference to one that reports itself empty.
template <class T>
bool isNone(const T& v) {
  if constexpr (requires { v->IsNil_(); }) {
    return v == nullptr || v->IsNil_();
  } else if constexpr (requires { v == nullptr; }) {
    return v == nullptr;
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return false;
  }
}

}  // namespace detail

// Fills destination (a fresh record or list) from source through JSON. No
// source leaves destination untouched; a source that stands for nothing
// encodes as null and changes nothing either. The text is the daemon's
// own: a copy made for a request (an export, an undo snapshot) spends none
// of the request's budget.
template <class D, class S>
base::Error deepCopy(D& destination, const S& source) {
  if (detail::isNone(source)) return {};
  std::string text = QK_TRY(Marshal(source));
  return base::json::Unmarshal(text, destination, {.max_bytes = base::json::kNoBudget});
}

// Whether two values write the same JSON bytes (absent and empty apart,
// field order as declared); an encoding failure is returned.
template <class A, class B>
base::Result<bool> Equal(const A& a, const B& b) {
  std::string left = QK_TRY(Marshal(a));
  std::string right = QK_TRY(Marshal(b));
  return left == right;
}

// Deep copies of one value: a new record with every field of the value; no
// value gives a new empty record.
base::Result<Ptr<specification::inmemory::Event>> Copy(const Ptr<specification::Event>& event);
// A scoped view is copied as the event it shows.
base::Result<Ptr<specification::inmemory::Event>> CopyScoped(const Ptr<specification::ScopedEvent>& view);
base::Result<Ptr<specification::inmemory::Trigger>> CopyTrigger(const Ptr<specification::Trigger>& trigger);
base::Result<Ptr<specification::inmemory::QueuedTrigger>> CopyQueuedTrigger(
    const Ptr<specification::QueuedTrigger>& queued);
base::Result<Ptr<specification::inmemory::Action>> CopyAction(const Ptr<specification::Action>& action);
base::Result<Ptr<specification::inmemory::ProcessSignature>> CopyProcessSignature(
    const Ptr<specification::ProcessSignature>& signature);

// Deep copies of a list, in order: no list gives no list, an empty one an
// empty one.
base::Result<List<specification::inmemory::Trigger>> CopyTriggers(const List<specification::Trigger>& triggers);
base::Result<List<specification::inmemory::Action>> CopyActions(const List<specification::Action>& actions);

// A copy of the event's trigger at index; "trigger index out of range:
// %d/%d" (the index and the number of triggers) when there is none. The
// event's collection is closed on every way out ("triggers close error"
// logged when that fails).
base::Result<Ptr<specification::inmemory::Trigger>> CopyTriggerWithIndex(const base::Context& ctx,
                                                                         const specification::Event& event,
                                                                         int64_t index, const base::Logger& logger);

// Deep copies of the event's actions, in order; no event, an empty one or
// one without actions gives no list. The collection is closed
// on every way out ("actions close error" logged when that fails).
base::Result<List<specification::Action>> CopyEventActions(const base::Context& ctx,
                                                           const Ptr<specification::Event>& event,
                                                           const base::Logger& logger);

// Copies of every element of a collection, in order; no collection gives an
// empty list.
base::Result<std::vector<Ptr<specification::inmemory::Event>>> InMemoryEventSlice(
    const base::Context& ctx, common::specification::runtime::Iterator* events);
base::Result<std::vector<Ptr<specification::Event>>> EventSlice(const base::Context& ctx,
                                                                common::specification::runtime::Iterator* events);
base::Result<std::vector<Ptr<specification::inmemory::ProcessSignature>>> InMemoryProcessSignatureSlice(
    const base::Context& ctx, common::specification::runtime::Iterator* signatures);

// The value itself when it is an in-memory record, else a copy. No trigger
// fails with "must be a Trigger: <nil>"; no SSL or URL options (or one that
// reports itself empty) gives none and no error.
base::Result<Ptr<specification::inmemory::Trigger>> InMemoryTrigger(const Ptr<specification::Trigger>& trigger);
base::Result<Ptr<specification::inmemory::SSL>> InMemorySSL(const Ptr<specification::SSL>& ssl);
base::Result<Ptr<specification::inmemory::URLOptions>> InMemoryURLOptions(
    const Ptr<specification::URLOptions>& options);

// The trigger an "await" action waits for: every member of the action that
// is also a trigger member, and kind as its kind.
base::Result<Ptr<specification::inmemory::Trigger>> InMemoryTriggerFromAction(
    const Ptr<specification::Action>& action, specification::TriggerType kind);

// What a trigger's kind view says of its date and its notify settings. No
// trigger (or one that reports itself empty), no kind view or a kind without
// the setting gives the zero time or false and no error; a getter's failure
// is returned with them. An absent notify setting is false.
base::Result<base::Time> TriggerDate(const Ptr<specification::Trigger>& trigger);
base::Result<bool> TriggerNotifyPostpone(const Ptr<specification::Trigger>& trigger);
base::Result<bool> TriggerNotifyCancel(const Ptr<specification::Trigger>& trigger);

// The same of a queued trigger's current trigger (its original one for
// QueuedTriggerOriginalDate); failing to get it is returned unchanged.
base::Result<base::Time> QueuedTriggerDate(const base::Context& ctx, const specification::QueuedTrigger& queued);
base::Result<base::Time> QueuedTriggerOriginalDate(const base::Context& ctx,
                                                   const specification::QueuedTrigger& queued);
base::Result<bool> QueuedTriggerNotifyPostpone(const base::Context& ctx, const specification::QueuedTrigger& queued);
base::Result<bool> QueuedTriggerNotifyCancel(const base::Context& ctx, const specification::QueuedTrigger& queued);

}  // namespace internal
