// The cursor over the schedule's in-memory records, as the editor walks them.
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "common/edit/edit_testing.h"
#include "common/edit/reflect.h"
#include "common/edit/setfunc.h"
#include "specification/inmemory/records.h"

namespace common::edit {
namespace {

using base::reflect::Any;
using base::reflect::Ref;
using ::specification::inmemory::Action;
using ::specification::inmemory::Event;
using ::specification::inmemory::Trigger;

// Field_ reads the tag from the context of each call and the cursor keeps none, so a walk by JSON
// keys needs this context at the field steps.
base::Context JSON() { return WithTag(base::Background(), "json"); }

std::shared_ptr<Action> NewAction(std::string message) {
  auto a = std::make_shared<Action>();
  a->PrivateMessage = std::move(message);
  return a;
}

TEST(RecordsTest, FieldsByTheirJSONKeys) {
  Trigger t;
  auto e = Walk(JSON(), Ref::Of(t), {"secondsFromMidnight"});
  ASSERT_TRUE(e) << e.error().Message();
  // Set_ returns an error that tests true on failure, so ASSERT_FALSE means the write went
  // through. Set_ does not move the cursor, which lets the same one write again below.
  ASSERT_FALSE((*e)->Set_(JSON(), int64_t{5}));
  EXPECT_EQ(t.PrivateSecondsFromMidnight, 5);
  ASSERT_FALSE((*e)->Set_(JSON(), Any()));
  EXPECT_FALSE(t.PrivateSecondsFromMidnight);

  auto declared = Walk(JSON(), Ref::Of(t), {"PrivateSecondsFromMidnight"});
  ASSERT_FALSE(declared);
  // A name joins the route only once its step succeeds, so a failing first step leaves the route
  // empty between the two colons.
  EXPECT_EQ(declared.error().Message(),
            "edit.Reflect field: : <inmemory.Trigger Value>: field not found");
  // Without a tag the declared names are the keys.
  EXPECT_TRUE(Walk(base::Background(), Ref::Of(t), {"PrivateSecondsFromMidnight"}));
}

TEST(RecordsTest, ParsesTextIntoTheFieldsType) {
  auto ctx = JSON();
  Event event;
  event.PrivateActions.emplace({std::make_shared<Action>()});
  ASSERT_FALSE(SetAt(ctx, Ref::Of(event), {"actions", "#0", "type"}, std::string("sleep")));
  EXPECT_EQ((*event.PrivateActions)[0]->PrivateType, ::specification::ActionType::kSleep);
  // The text is parsed into a new value before the field is touched, so a parse error leaves
  // kSleep in place.
  base::Error bad = SetAt(ctx, Ref::Of(event), {"actions", "#0", "type"}, std::string("nap"));
  EXPECT_TRUE(bad);
  EXPECT_EQ((*event.PrivateActions)[0]->PrivateType, ::specification::ActionType::kSleep);

  Trigger t;
  auto days = Walk(ctx, Ref::Of(t), {"days"});
  ASSERT_TRUE(days);
  ASSERT_FALSE((*days)->Set_(ctx, std::vector<std::string>{"Monday", "Friday"}));
  EXPECT_EQ(t.PrivateDays, (std::vector<::specification::Day>{::specification::Day::kMonday, ::specification::Day::kFriday}));
  // An empty list is stored as a present list of the field's own type, unlike an empty Any, which
  // would reset the field to null.
  ASSERT_FALSE((*days)->Set_(ctx, std::vector<std::string>{}));
  ASSERT_TRUE(t.PrivateDays);
  EXPECT_TRUE(t.PrivateDays->empty());
}

TEST(RecordsTest, ReadingThroughAbsentRecordsMakesThem) {
  Event event;
  CreatedLog log;
  auto ctx = log.With(JSON());
  // Stepping onto criteria leaves it null; the conditions step makes it, because it has to go
  // inside. Nothing steps below conditions, so the hook runs once.
  auto e = Walk(ctx, Ref::Of(event), {"criteria", "conditions"});
  ASSERT_TRUE(e) << e.error().Message();
  ASSERT_NE(event.PrivateCriteria, nullptr);
  ASSERT_EQ(log.created.size(), 1u);
  EXPECT_EQ(log.created[0].Ptr(), &event.PrivateCriteria);
  auto v = (*e)->Value_(ctx);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetType(), base::reflect::TypeOf<decltype(event.PrivateCriteria->PrivateConditions)>());

  // Field_ checks for a record before it makes anything present, so this fails with only the
  // finished step, name, in the route.
  auto name = Walk(ctx, Ref::Of(event), {"name", "first"});
  ASSERT_FALSE(name);
  auto* re = base::As<ReflectError>(name.error());
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Method, "field");
  EXPECT_EQ(re->Route, std::vector<std::string>{"name"});
  EXPECT_TRUE(base::Is(name.error(), ErrNotStruct));
}

TEST(RecordsTest, IndexGrowsAndAtInserts) {
  Event event;
  auto a = NewAction("a"), b = NewAction("b");
  event.PrivateActions.emplace({a});
  CreatedLog log;
  auto ctx = log.With(JSON());

  // Growth adds null elements; the hook hears of the record made later.
  auto grown = Walk(ctx, Ref::Of(event), {"actions", "#3", "message"});
  ASSERT_TRUE(grown) << grown.error().Message();
  // Index 3 resizes the list from 1 to 3 + 1 = 4 elements. The message step then fills element 3
  // alone.
  ASSERT_EQ(event.PrivateActions->size(), 4u);
  EXPECT_EQ((*event.PrivateActions)[1], nullptr);
  ASSERT_NE((*event.PrivateActions)[3], nullptr);
  ASSERT_EQ(log.created.size(), 1u);
  // The logged Ref points at the slot inside the vector, so it holds only until the list is
  // resized.
  EXPECT_EQ(log.created[0].Ptr(), &(*event.PrivateActions)[3]);

  auto negative = Walk(ctx, Ref::Of(event), {"actions", "#-1"});
  ASSERT_FALSE(negative);
  // The sign is checked before the cursor moves, and no value is passed to the error, hence the
  // invalid Value.
  EXPECT_EQ(negative.error().Message(), "edit.Reflect negative index: actions: <invalid Value>: out of range");

  // An absent list is made (the hook hears of it), then one element put in.
  Event empty;
  log.created.clear();
  // Position -1 on the new list means its length, 0, so the route reads actions.0. The element's
  // record is made before the name lookup fails, and both stay.
  auto missing = Walk(ctx, Ref::Of(empty), {"actions", "@-1", "nothing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "edit.Reflect field: actions.0: <inmemory.Action Value>: field not found");
  EXPECT_TRUE(base::Is(missing.error(), ErrFieldNotFound));
  ASSERT_TRUE(empty.PrivateActions);
  ASSERT_EQ(empty.PrivateActions->size(), 1u);
  ASSERT_EQ(log.created.size(), 2u);  // the list, then the element's record
  EXPECT_EQ(log.created[0].Ptr(), &empty.PrivateActions);

  Event two;
  two.PrivateActions.emplace({a, b});
  ASSERT_TRUE(Walk(ctx, Ref::Of(two), {"actions", "@0"}));
  EXPECT_EQ(*two.PrivateActions, (std::vector<std::shared_ptr<Action>>{nullptr, a, b}));
  // The list now has 3 elements, so 3 would still append and 4 is the first position refused.
  auto beyond = Walk(ctx, Ref::Of(two), {"actions", "@4"});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), ErrOutOfRange);
}

TEST(RecordsTest, SetFunctionsWriteThroughTheCursor) {
  auto ctx = JSON();
  Event event;
  event.PrivateName = "e";
  event.PrivateActions.emplace({NewAction("a"), NewAction("b"), NewAction("c")});
  auto before = base::json::Marshal(event);
  ASSERT_TRUE(before);

  // Set_ returns on kNothing before it reaches Store, so nothing is converted or written.
  auto nothing = [](const base::Context&, Ref) -> base::Result<Any> { return Any(SetValue::kNothing); };
  ASSERT_FALSE(SetAt(ctx, Ref::Of(event), {"actions"}, SetFunc(nothing)));
  EXPECT_EQ(base::json::Marshal(event), before);

  // Moving 0 to 2 turns a, b, c into b, c, a; removing 0 then leaves c, a.
  ASSERT_FALSE(SetAt(ctx, Ref::Of(event), {"actions"}, MoveIndexFunc(0, 2)));
  ASSERT_FALSE(SetAt(ctx, Ref::Of(event), {"actions"}, RemoveIndexFunc(0)));
  ASSERT_EQ(event.PrivateActions->size(), 2u);
  EXPECT_EQ((*event.PrivateActions)[0]->PrivateMessage, "c");
  EXPECT_EQ((*event.PrivateActions)[1]->PrivateMessage, "a");

  // A failing set function leaves the document as it was.
  auto after = base::json::Marshal(event);
  // With 2 elements left, 5 is no position. The function's own error comes back unwrapped, before
  // any store.
  base::Error err = SetAt(ctx, Ref::Of(event), {"actions"}, MoveIndexFunc(0, 5));
  EXPECT_EQ(err, ErrOutOfRange);
  EXPECT_EQ(base::json::Marshal(event), after);

  // Slot 1 held the record with message a; the new record put there has no message.
  ASSERT_FALSE(SetAt(ctx, Ref::Of(event), {"actions", "#1"}, NewFunc()));
  ASSERT_NE((*event.PrivateActions)[1], nullptr);
  EXPECT_FALSE((*event.PrivateActions)[1]->PrivateMessage);
}

}  // namespace
}  // namespace common::edit
