// Test helpers for the condition kinds: a condition record from its JSON
// form, and one evaluation of it at a given instant.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string_view>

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

}  // namespace conditions::testing
