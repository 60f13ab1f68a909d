/*
 * Registers the methods of a small class and checks both halves of the method table: how each
 * method is described, and what calling it by name gives. Box offers one method for each result
 * shape (plain value, Result, tuple, void, Error) and one with arguments. The second test works on
 * a single Box, so its steps depend on the state left by earlier ones.
 */
#include "base/reflect/method.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace base::reflect {
namespace {

class Shape {
 public:
  virtual ~Shape() = default;
  std::string Kind() const { return "shape"; }
};

class Box final : public Shape {
 public:
  int64_t Width() const { return width; }
  Result<std::string> Label() const {
    if (label.empty()) return std::unexpected(New("no label"));
    return label;
  }
  // The empty third element is an Error without a failure, so a call gives the first element, the
  // width.
  std::tuple<int64_t, int64_t, Error> Size() const { return {width, 2, {}}; }
  std::string Scale(int64_t by, std::string_view unit) const { return std::to_string(width * by) + std::string(unit); }
  void Grow() { ++width; }
  Error Check() const { return width > 10 ? New("too wide") : Error(); }

  int64_t width = 3;
  std::string label;
};

// Kind is declared in Shape but registered for Box, so the receiver is cast to Box first and then
// converted to the base.
QK_METHODS(Box, QK_METHOD(Box, Width), QK_METHOD(Box, Label), QK_METHOD(Box, Size), QK_METHOD(Box, Scale),
           QK_METHOD(Box, Grow), QK_METHOD(Box, Check), QK_METHOD(Box, Kind))

std::vector<std::string> Names(std::span<const Method> ms) {
  std::vector<std::string> out;
  for (const Method& m : ms) out.push_back(m.name);
  return out;
}

std::vector<std::string> TypeNames(const std::vector<const Type*>& ts) {
  std::vector<std::string> out;
  for (const Type* t : ts) out.push_back(t->name);
  return out;
}

TEST(Methods, DescribedByNameWithGoShapedResults) {
  // The registration starts with Width, yet the list comes back in alphabetical order.
  EXPECT_EQ(Names(Methods(typeid(Box))),
            (std::vector<std::string>{"Check", "Grow", "Kind", "Label", "Scale", "Size", "Width"}));
  // Registering an inherited method for Box adds nothing to the base class, as the table is looked
  // up by the exact class.
  EXPECT_TRUE(Methods(typeid(Shape)).empty());
  EXPECT_EQ(MethodByName(typeid(Box), "Missing"), nullptr);

  struct Case {
    std::string name;
    std::vector<std::string> in, out;
  };
  const Case cases[] = {
      {"Width", {}, {"int64"}},
      {"Label", {}, {"string", "error"}},
      {"Size", {}, {"int64", "int64", "error"}},
      {"Scale", {"int64", "string"}, {"string"}},
      {"Grow", {}, {}},
      {"Check", {}, {"error"}},
      {"Kind", {}, {"string"}},
  };
  for (const Case& c : cases) {
    const Method* m = MethodByName(typeid(Box), c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(TypeNames(m->in), c.in) << c.name;
    EXPECT_EQ(TypeNames(m->out), c.out) << c.name;
  }
}

TEST(Methods, CallsGiveTheFirstResultOrTheError) {
  Box b;
  // The box is captured by reference, so changes made to b between calls are seen by the next one.
  auto call = [&](std::string_view name, std::vector<Ref> args = {}) {
    return Call(*MethodByName(typeid(Box), name), &b, args);
  };
  EXPECT_EQ(*call("Width")->As<int64_t>(), 3);
  EXPECT_EQ(call("Label").error().Message(), "no label");
  b.label = "crate";
  EXPECT_EQ(*call("Label")->As<std::string>(), "crate");
  EXPECT_EQ(*call("Size")->As<int64_t>(), 3);
  EXPECT_EQ(*call("Kind")->As<std::string>(), "shape");

  int64_t by = 2;
  std::string unit = "cm";
  EXPECT_EQ(*call("Scale", {Ref::Of(by), Ref::Of(unit)})->As<std::string>(), "6cm");

  // Eight calls take width from 3 to 11, just past the limit of 10 in Check. A void method
  // succeeds with an empty any-value.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(call("Grow")->HasValue());
  EXPECT_EQ(b.width, 11);
  EXPECT_EQ(call("Check").error().Message(), "too wide");

  // Arguments are checked before the call.
  EXPECT_EQ(call("Scale", {Ref::Of(by)}).error().Message(), "reflect: call of method Scale with 1 arguments, want 2");
  EXPECT_EQ(call("Scale", {Ref::Of(unit), Ref::Of(unit)}).error().Message(),
            "reflect: Call using string as type int64");
  EXPECT_EQ(Call(*MethodByName(typeid(Box), "Width"), nullptr, {}).error().Message(),
            "reflect: call of method Width on nil receiver");
}

}  // namespace
}  // namespace base::reflect
