// What the kinds (triggers, conditions, actions) share when they read their
// record: the kind's own view of it, and the model getters' answers.
//
//   auto view = QK_TRY(specification::KindView<specification::ActionAudioMute>(action));
//   QK_GET(device, view->AudioDevice());   // device: the std::optional; an error is returned
#pragma once

#include <memory>

#include "base/error.h"
#include "specification/getter.h"

namespace specification {

// "unexpected type": no record, or a record of another kind. Defined in the
// package's source: as an inline variable, each of the some 120 units that
// include this header compiled its initialisation again (a unit of this
// header alone: 0.215 s of processor time, 0.18 s without, four times each).
extern const base::Error ErrUnexpectedKind;

// The record's kind view as View; `unexpected` for no record or another
// kind's view. Record is any union record with a kind (Trigger, Condition,
// Action).
template <class View, class Record>
base::Result<std::shared_ptr<View>> KindView(const std::shared_ptr<Record>& record,
                                             const base::Error& unexpected = ErrUnexpectedKind) {
  std::shared_ptr<View> view = record ? std::dynamic_pointer_cast<View>(record->Type_()) : nullptr;
  if (view == nullptr) return std::unexpected(unexpected);
  return view;
}

}  // namespace specification

// Declares name as the value of a model getter's answer (a reference to its
// std::optional), or returns the answer's error from the enclosing function
// (which returns base::Error or any base::Result). A getter that supplies a
// default and reports an error counts as failed.
//
//   QK_GET(device, view->AudioDevice());
//   use(device.value_or(specification::AudioDevice::kDefaultOutput));
#define QK_GET(name, getter)                                             \
  auto qk_get_##name##_ = (getter);                                      \
  if (qk_get_##name##_.err) return std::unexpected(qk_get_##name##_.err); \
  auto& name = qk_get_##name##_.value
