// Test helpers of the window framework: an application on the test's
// thread, decoded JSON, and a delegate that records the forms it is sent and
// the pictures it is asked for.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/form.h"
#include "app/window/item.h"
#include "base/json/json.h"
#include "local/platform.h"

namespace app::window::testing {

inline base::reflect::Any Parse(std::string_view json) {
  base::reflect::Any value;
  EXPECT_FALSE(base::json::Unmarshal(json, value)) << json;
  return value;
}

inline local::Dictionary Dict(std::string_view json) {
  base::reflect::Any value = Parse(json);
  const auto* d = value.As<local::Dictionary>();
  return d ? *d : local::Dictionary();
}

// One per test: the widgets' application on the test's (main) thread.
class WithApplication : public ::testing::Test {
 protected:
  int argc_ = 1;
  char name_[8] = "window";
  char* argv_[2] = {name_, nullptr};
  local::platform::Application app_{argc_, argv_, true};
};

// Records what a delegate (Base: an item's or a window controller's) is
// sent and asked for.
template <class Base>
class Recorder : public Base {
 public:
  using Completion = KIVOQKAFormSender::Completion;
  void sendForm(std::shared_ptr<KIVOQKAForm> form) override { forms.push_back(std::move(form)); }
  void sendForm(std::shared_ptr<KIVOQKAForm> form, Completion completion) override {
    forms.push_back(std::move(form));
    if (answer) answer(std::move(completion));
  }
  void imageWithRelativePath(const std::string& path, local::Size,
                             std::function<void(std::optional<local::Image>)> completion) override {
    images.push_back(path);
    completion(std::nullopt);
  }
  std::optional<local::Image> imageWithRelativePath(const std::string& path, local::Size, std::string_view,
                                                    base::Error*) {
    images.push_back(path);
    return std::nullopt;
  }
  std::vector<std::shared_ptr<KIVOQKAForm>> forms;
  std::vector<std::string> images;
  // How a form sent with a completion is answered; unanswered without.
  std::function<void(Completion)> answer;
};
using Recording = Recorder<KIVOQKAItemDelegate>;

}  // namespace app::window::testing
