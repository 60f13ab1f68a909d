// Test helpers: schedule events from JSON (defaults expanded, as stored), read
// through their scoped views
// in a request scope of their own, as the browser interface's views read
// them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "api/defaults/defaults.h"
#include "base/json/json.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/scope.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"

namespace ui::describe::testing {

// Annotations for every path (empty texts): the scoped collections link
// each element they hand out, which needs them.
class AnyAnnotator final : public common::specification::runtime::annotation::Annotator {
 public:
  GetResult Get(std::string_view) const override { return {Instance(), {}}; }
  TagResult Tag(std::string_view) const override { return {}; }
  static std::shared_ptr<const AnyAnnotator> Instance() {
    static const auto a = std::make_shared<const AnyAnnotator>();
    return a;
  }
};

inline ::specification::APIScopePtr NewScope() {
  return std::make_shared<::specification::apiScope>(::specification::apiScope{
      std::make_shared<common::specification::runtime::Scope>(base::Background(), AnyAnnotator::Instance(), nullptr),
      nullptr});
}

inline std::shared_ptr<::specification::inmemory::Event> EventRecord(std::string_view json) {
  static const base::Error hooks = api::defaults::SetDynamicDefaults();  // as the daemon does at start
  EXPECT_FALSE(hooks) << hooks.Message();
  auto e = std::make_shared<::specification::inmemory::Event>();
  base::Error err = base::json::Unmarshal(json, *e);
  EXPECT_FALSE(err) << json << ": " << err.Message();
  // As the store keeps it: defaults filled in.
  err = e->ExpandDefaults_(base::Background());
  EXPECT_FALSE(err) << json << ": " << err.Message();
  return e;
}

class Records {
 public:
  std::shared_ptr<::specification::ScopedEvent> Event(std::string_view json) {
    return ::specification::newScopedEvent(EventRecord(json), scope_);
  }
  std::shared_ptr<::specification::ScopedEvent> View(std::shared_ptr<::specification::Event> record) {
    return ::specification::newScopedEvent(std::move(record), scope_);
  }
  // The trigger or action of an event made of it alone.
  std::shared_ptr<::specification::ScopedTrigger> Trigger(const std::string& json) {
    return first<::specification::ScopedTrigger>(Event(R"({"triggers":[)" + json + "]}")->Triggers());
  }
  std::shared_ptr<::specification::ScopedAction> Action(const std::string& json) {
    return first<::specification::ScopedAction>(Event(R"({"actions":[)" + json + "]}")->Actions());
  }

  // An event view's actions and triggers, read from its lists.
  struct Lists {
    std::vector<std::shared_ptr<::specification::ScopedAction>> actions;
    std::vector<std::shared_ptr<::specification::ScopedTrigger>> triggers;
  };
  static Lists Read(const std::shared_ptr<::specification::ScopedEvent>& event) {
    Lists out;
    all(event->Actions(), out.actions);
    all(event->Triggers(), out.triggers);
    return out;
  }

 private:
  template <class V>
  static std::shared_ptr<V> first(::specification::Got<common::specification::runtime::ScopedIteratorPtr> list) {
    EXPECT_FALSE(list.err) << list.err.Message();
    if (!list.value || !*list.value) return nullptr;
    auto e = (*list.value)->Next();
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().Message());
    if (!e) return nullptr;
    return e->template To<std::shared_ptr<V>>().value_or(nullptr);
  }
  template <class V>
  static void all(::specification::Got<common::specification::runtime::ScopedIteratorPtr> list,
                  std::vector<std::shared_ptr<V>>& out) {
    EXPECT_FALSE(list.err) << list.err.Message();
    if (!list.value || !*list.value) return;
    base::Error err = (*list.value)->Walk([&](const common::specification::runtime::Element& e) -> base::Error {
      out.push_back(e.template To<std::shared_ptr<V>>().value_or(nullptr));
      return {};
    });
    EXPECT_FALSE(err) << err.Message();
  }
  ::specification::APIScopePtr scope_ = NewScope();
};

}  // namespace ui::describe::testing
