// Test helpers for the condition kinds: a condition record from its JSON
// form, one evaluation of it at a given instant, and a recorder of the
// answers that delayed evaluations post.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "conditions/condition/condition.h"
#include "specification/inmemory/records.h"

namespace conditions::testing {

inline std::shared_ptr<specification::inmemory::Condition> Parse(std::string_view json) {
  auto c = std::make_shared<specification::inmemory::Condition>();
  base::Error err = base::json::Unmarshal(json, *c);
  EXPECT_FALSE(err) << err.Message();
  return c;
}

// The kind's answer at `at`: a bool, or the error's text.
inline std::variant<bool, std::string> AnswerAt(condition::Controller& kind, std::string_view json,
                                                const base::Time& at) {
  base::Context ctx;
  auto answer = kind.CanPerform(ctx, events::Environment(ctx).WithTime(at), Parse(json));
  if (!answer) return answer.error().Message();
  return std::any_cast<bool>(*answer);
}

// Records every "conditions.canperform" that reaches it; any thread.
class Answers : public broadcast::Observer {
 public:
  struct Answer {
    std::string id;
    bool outcome = false;
    friend bool operator==(const Answer&, const Answer&) = default;
  };

  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info& info) override {
    const std::string* id = info.Get<std::string>(condition::kIDKey);
    const bool* outcome = info.Get<bool>(condition::kEvaluationKey);
    EXPECT_EQ(name, condition::kCanPerform);
    EXPECT_TRUE(id && outcome);
    std::lock_guard lock(mu_);
    got_.push_back({id ? *id : "", outcome && *outcome});
    return {};
  }
  std::vector<Answer> Got() const {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Answer> got_;
};

}  // namespace conditions::testing
