#include "common/specification/runtime/core/scope.h"

namespace common::specification::runtime {

const base::Error ErrScopeMissingAnnotations = base::New("scope missing annotations");

void Scope::DeferUnlock(std::function<void()> unlock) {
  if (unlock) unlocks_.push_back(std::move(unlock));
}

void Scope::DeferClose(std::function<base::Error()> close) {
  if (!close) return;
  unlocks_.push_back([close = std::move(close), logger = logger_] {
    if (base::Error err = close()) Printf(logger, "close error: %s", err.Message());
  });
}

void Scope::UnlockAll() {
  std::vector<std::function<void()>> unlocks = std::move(unlocks_);
  unlocks_.clear();
  for (auto& unlock : unlocks) unlock();
  // Whatever was registered while the list ran is dropped.
  unlocks_.clear();
}

std::pair<std::shared_ptr<Scope>, std::function<void()>> NewScope(base::Context ctx,
                                                                  annotation::AnnotatorPtr annotations,
                                                                  LineLoggerPtr logger) {
  auto scope = std::make_shared<Scope>(std::move(ctx), std::move(annotations), std::move(logger));
  return {scope, [scope] { scope->UnlockAll(); }};
}

}  // namespace common::specification::runtime
