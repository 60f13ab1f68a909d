/*
 * Keeps the release functions of a scope in one list and runs them in order when the scope ends.
 * Plain unlocks and closings share that list, so their relative order is kept.
 */
#include "common/specification/runtime/core/scope.h"

namespace common::specification::runtime {

const base::Error ErrScopeMissingAnnotations = base::New("scope missing annotations");

void Scope::DeferUnlock(std::function<void()> unlock) {
  if (!unlock) return;
  release r;
  r.unlock = std::move(unlock);
  unlocks_.push_back(std::move(r));
}

void Scope::DeferClose(std::function<base::Error()> close) {
  if (!close) return;
  release r;
  // The function moves to the heap so that it fits the same object and close pair as a closable
  // value; run hands its address back to the lambda below.
  r.object = std::make_shared<std::function<base::Error()>>(std::move(close));
  r.close = [](void* f) { return (*static_cast<std::function<base::Error()>*>(f))(); };
  unlocks_.push_back(std::move(r));
}

void Scope::run(release& r) const {
  if (r.unlock) {
    r.unlock();
    return;
  }
  if (base::Error err = r.close(r.object.get())) Printf(logger_, "close error: %s", err.Message());
}

void Scope::UnlockAll() {
  // The list is moved out first because a release function may register another, and growing the
  // vector during the loop would invalidate r.
  std::vector<release> unlocks = std::move(unlocks_);
  unlocks_.clear();
  for (release& r : unlocks) run(r);
  // Whatever was registered while the list ran is dropped.
  unlocks_.clear();
}

std::pair<std::shared_ptr<Scope>, std::function<void()>> NewScope(base::Context ctx,
                                                                  annotation::AnnotatorPtr annotations,
                                                                  LineLoggerPtr logger) {
  auto scope = std::make_shared<Scope>(std::move(ctx), std::move(annotations), std::move(logger));
  // The closure shares ownership, so the scope lives at least as long as its release function.
  return {scope, [scope] { scope->UnlockAll(); }};
}

}  // namespace common::specification::runtime
