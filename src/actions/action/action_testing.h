// Test helper: a performance context whose identifiers a test sets.
#pragma once

#include <string>

#include "actions/action/action.h"

namespace actions::action::testing {

// The defaults describe a run that has not split: PerformanceIdentifiers gives "E", "P" and false
// until continuationEvent is set. A test changes the fields directly, and the next call sees the
// new values.
struct Performance : PerformanceContext {
  std::string action = "P";
  std::string continuationAction;
  specification::UniqueID continuationEvent;
  specification::UniqueID event = "E";
  base::Result<std::string> ActionID(const base::Context&) override { return action; }
  base::Result<std::string> ContinuationActionID(const base::Context&) override { return continuationAction; }
  base::Result<specification::UniqueID> ContinuationEventID(const base::Context&) override {
    return continuationEvent;
  }
  base::Result<specification::UniqueID> EventID(const base::Context&) override { return event; }
  // Null, as after the last action of a list.
  base::Result<ActionPtr> NextAction(const base::Context&) override { return ActionPtr(); }
};

}  // namespace actions::action::testing
