/*
 * Runs the index and reference set functions on local values and checks the result, the error and
 * that the present value stays as it was. Apply supplies a background context, and Failure reduces
 * a result to its error so that failing calls compare in one line. Box gives NewFunc a reflected
 * record with one plain and one optional field.
 */
#include "common/edit/setfunc.h"

#include <gtest/gtest.h>

#include <optional>

namespace edittest {

struct Box {
  std::string Label;
  std::optional<int64_t> Size;
};
QK_RECORD(Box, QK_FIELD(Label), QK_FIELD(Size))
QK_DEFINE_RECORD(Box)

}  // namespace edittest

namespace common::edit {
namespace {

using base::reflect::Any;
using base::reflect::Ref;
using List = std::vector<std::string>;

base::Result<Any> Apply(const SetFunc& f, Ref present) { return f(base::Background(), present); }
// The error of a call, none when it succeeded.
base::Error Failure(const base::Result<Any>& r) { return r ? base::Error() : r.error(); }

TEST(SetFuncTest, RemoveAndMove) {
  struct Case {
    const char* name;
    SetFunc f;
    List list;
    std::optional<List> want;  // none: fails
    // Compared only in rows whose want is none; the succeeding rows leave it empty.
    base::Error error;
  } cases[] = {
      {"remove the only item", RemoveIndexFunc(0), {"a"}, List{}, {}},
      {"remove the middle", RemoveIndexFunc(1), {"a", "b", "c"}, List{"a", "c"}, {}},
      {"remove past the end", RemoveIndexFunc(1), {"a"}, std::nullopt, ErrOutOfRange},
      {"remove before the start", RemoveIndexFunc(-1), {"a"}, std::nullopt, ErrOutOfRange},
      {"move forward", MoveIndexFunc(0, 2), {"a", "b", "c", "d"}, List{"b", "c", "a", "d"}, {}},
      {"move back", MoveIndexFunc(3, 1), {"a", "b", "c", "d"}, List{"a", "d", "b", "c"}, {}},
      {"move to the end", MoveIndexFunc(0, 3), {"a", "b", "c", "d"}, List{"b", "c", "d", "a"}, {}},
      {"move in place, unchecked", MoveIndexFunc(2, 2), {"a", "b"}, List{"a", "b"}, {}},
      {"move before the start", MoveIndexFunc(0, -1), {"a", "b"}, std::nullopt, ErrOutOfRange},
      {"move from past the end", MoveIndexFunc(2, 0), {"a", "b"}, std::nullopt, ErrOutOfRange},
  };
  for (const Case& c : cases) {
    // The function gets this copy, so c.list stays as the yardstick for spotting an edit made in
    // place.
    List list = c.list;
    auto got = Apply(c.f, Ref::Of(list));
    EXPECT_EQ(list, c.list) << c.name;  // the present value is never changed
    if (!c.want) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      continue;
    }
    // The message is streamed only when the assertion fails, so error() is not read from a result
    // that holds a value.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    ASSERT_NE(got->As<List>(), nullptr) << c.name;
    EXPECT_EQ(*got->As<List>(), *c.want) << c.name;
  }
}

TEST(SetFuncTest, OptionalListsGiveNewOptionalLists) {
  std::optional<List> list = List{"a", "b"};
  auto got = Apply(RemoveIndexFunc(0), Ref::Of(list));
  ASSERT_TRUE(got);
  // The result has to be an optional list like the present value, not the bare list inside it.
  auto* made = got->As<std::optional<List>>();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(*made, List{"b"});
  EXPECT_EQ(list, (List{"a", "b"}));

  std::optional<List> absent;
  int64_t number = 3;
  for (Ref v : {Ref::Of(absent), Ref::Of(number), Ref()}) {
    EXPECT_EQ(Failure(Apply(RemoveIndexFunc(0), v)), ErrUnsupportedType);
    // The indexes differ on purpose: equal ones would return the value before its type is looked
    // at.
    EXPECT_EQ(Failure(Apply(MoveIndexFunc(0, 1), v)), ErrUnsupportedType);
  }
}

TEST(SetFuncTest, NewGivesAFreshRecord) {
  auto filled = std::make_shared<edittest::Box>(edittest::Box{"full", 4});
  auto got = Apply(NewFunc(), Ref::Of(filled));
  ASSERT_TRUE(got);
  auto* made = got->As<std::shared_ptr<edittest::Box>>();
  ASSERT_NE(made, nullptr);
  ASSERT_NE(*made, nullptr);
  // Compares the pointers, so clearing and returning the old record would fail here.
  EXPECT_NE(*made, filled);
  EXPECT_EQ((*made)->Label, "");
  EXPECT_FALSE((*made)->Size);
  EXPECT_EQ(filled->Label, "full");

  std::shared_ptr<edittest::Box> null;
  auto from_null = Apply(NewFunc(), Ref::Of(null));
  ASSERT_TRUE(from_null);
  EXPECT_NE(*from_null->As<std::shared_ptr<edittest::Box>>(), nullptr);

  edittest::Box plain;
  // The record itself is passed here, not a shared_ptr to it.
  EXPECT_EQ(Failure(Apply(NewFunc(), Ref::Of(plain))), ErrNotPointer);
  EXPECT_EQ(Failure(Apply(NewFunc(), Ref())), ErrInvalidValue);
}

}  // namespace
}  // namespace common::edit
