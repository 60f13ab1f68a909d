#include "base/function_ref.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace base {
namespace {

int applyTwice(FunctionRef<int(int)> f, int v) { return f(f(v)); }

TEST(FunctionRefTest, CallsTheCallerCallableItself) {
  // A lambda with state: the reference calls it, it is not copied.
  int calls = 0;
  auto add = [&calls](int v) { return ++calls, v + 3; };
  EXPECT_EQ(applyTwice(add, 1), 7);
  EXPECT_EQ(calls, 2);

  // A mutable lambda keeps what the calls change.
  auto count = [n = 0](int) mutable { return ++n; };
  FunctionRef<int(int)> counting(count);
  counting(0);
  EXPECT_EQ(counting(0), 2);
  EXPECT_EQ(count(0), 3);

  // A std::function, const or not, and arguments passed by reference.
  const std::function<int(int)> times = [](int v) { return v * 5; };
  EXPECT_EQ(applyTwice(times, 2), 50);
  std::string seen;
  auto concatenate = [](std::string& to, const std::string& s) { to += s; };
  FunctionRef<void(std::string&, const std::string&)> append(concatenate);
  append(seen, "a");
  append(seen, "b");
  EXPECT_EQ(seen, "ab");
}

TEST(FunctionRefTest, NullHasNothingToCall) {
  FunctionRef<int(int)> none = nullptr;
  EXPECT_FALSE(none);
  EXPECT_FALSE(FunctionRef<void()>());
  auto f = [] {};
  EXPECT_TRUE(FunctionRef<void()>(f));
}

}  // namespace
}  // namespace base
