/*
 * Checks how an Element holds and converts values and shared objects, and how iterators pass such
 * elements to their consumers. The small shape classes differ in base order, virtual inheritance,
 * reflection and text form, so a conversion that relied on one layout or one static type would
 * show up. Iterator tests build a list iterator or a scripted one, then drive it by Next or
 * through WalkIterator, All or Slice. An element that is none marks the end of an iteration, while
 * an error is a separate answer, and the consumers differ in whether they go on after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/reflect/method.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/core/interfaces.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/unique/unique.h"

namespace collectiontest {

using common::specification::runtime::Element;

class Shape {
 public:
  virtual ~Shape() = default;
  virtual int Sides() const = 0;
};

// A keyed record that expands its defaults and has a text form.
class Square : public Shape,
               public common::specification::runtime::ExpandableDefaults,
               public common::specification::runtime::unique::UniqueIdentifier {
 public:
  std::string ID;
  int64_t Size = 0;
  // Left out of the record's field list below, so the encoders do not write it; the expected JSON
  // holds only id and size.
  base::Error fail;  // what ExpandDefaults_ gives

  int Sides() const override { return 4; }
  base::Error ExpandDefaults_(const base::Context&) override {
    if (fail) return fail;
    // Zero counts as unset, so a Size of 0 becomes 1 and any other size stays. Tests read this
    // change to see that the call reached the real object.
    if (Size == 0) Size = 1;
    return {};
  }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"ID", ID}; }
  // Not an override: Square does not derive from Stringer, so this text can be found only through
  // the record's own type.
  std::string String() const { return "square " + ID; }
};
QK_RECORD(Square, QK_FIELD(ID, "json:\"id\" xml:\"id\" plist:\"id\""),
          QK_FIELD(Size, "json:\"size\" xml:\"size\" plist:\"size\""))
QK_DEFINE_RECORD(Square)

// A shape with no text form of its own type but one through Stringer.
class Circle : public Shape, public common::specification::runtime::Stringer {
 public:
  // Circle has no record or method declaration, so tests can tell what works through interfaces
  // alone from what needs reflection.
  int Sides() const override { return 0; }
  std::string String() const override { return "circle"; }
};

// A keyed shape whose identifier interface sits elsewhere in the object
// than a Square's, and which reaches Shape through a virtual base.
class Badge {
 public:
  virtual ~Badge() = default;
  // The data member and the virtual destructor give this first base room of its own, which moves
  // the later bases of Tag away from the start of the object.
  int64_t pins = 0;
};
class Tag : public Badge, public virtual Shape, public common::specification::runtime::unique::UniqueIdentifier {
 public:
  explicit Tag(std::string id) : ID(std::move(id)) {}
  std::string ID;
  int Sides() const override { return 3; }
  // The name differs from the "ID" a Square gives, so a result also shows which class answered.
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"Tag", ID}; }
};

// A plain record with neither a text form nor an interface.
struct Point {
  int64_t X = 0;
  int64_t Twice() const { return 2 * X; }
};
QK_RECORD(Point, QK_FIELD(X, "json:\"x\""))
QK_DEFINE_RECORD(Point)

QK_METHODS(Square, QK_METHOD(Square, Sides))
QK_METHODS(Point, QK_METHOD(Point, Twice))

std::shared_ptr<Square> NewSquare(std::string id, int64_t size = 0) {
  // Size stays 0 unless given, which leaves something for ExpandDefaults_ to fill in.
  auto s = std::make_shared<Square>();
  s->ID = std::move(id);
  s->Size = size;
  return s;
}

}  // namespace collectiontest

namespace common::specification::runtime {
namespace {

using collectiontest::Circle;
using collectiontest::NewSquare;
using collectiontest::Point;
using collectiontest::Shape;
using collectiontest::Square;

// A collection that answers from a script, then ends.
class scripted : public Iterator {
 public:
  explicit scripted(std::vector<base::Result<Element>> answers) : answers_(std::move(answers)) {}
  // The position moves past an error answer as well, so a consumer that calls again after a
  // failure gets the next answer instead of the same error.
  base::Result<Element> Next(const base::Context&) override {
    if (at_ >= answers_.size()) return Element();
    return answers_[at_++];
  }
  // Readable by tests so they can check how many answers a consumer took, not just how many it
  // passed on.
  size_t at_ = 0;

 private:
  std::vector<base::Result<Element>> answers_;
};

// Collects elements up to the first none, which is not included. A failed Next marks the test as
// failed and ends the loop. The limit keeps an iterator that never ends from hanging the test, but
// it also cuts a list longer than 20 short.
std::vector<Element> Drain(Iterator& it, int limit = 20) {
  std::vector<Element> out;
  base::Context ctx;
  for (int i = 0; i < limit; ++i) {
    auto e = it.Next(ctx);
    EXPECT_TRUE(e.has_value());
    if (!e || e->IsNil()) break;
    out.push_back(*e);
  }
  return out;
}

TEST(ElementTest, ValuesConvertOnlyToTheirOwnType) {
  Element s = "Monday";
  // The literal is held as a std::string, not as a character pointer.
  ASSERT_NE(s.Get<std::string>(), nullptr);
  EXPECT_EQ(*s.Get<std::string>(), "Monday");
  EXPECT_EQ(s.To<std::string>(), std::optional<std::string>("Monday"));
  EXPECT_EQ(s.To<int64_t>(), std::nullopt);
  EXPECT_EQ(s.TypeName(), "string");

  Element n = int64_t{3};
  EXPECT_EQ(n.To<int64_t>(), std::optional<int64_t>(3));
  // Number types do not convert into each other: an int64_t of 3 is not available as an int,
  // although the value would fit.
  EXPECT_EQ(n.To<int>(), std::nullopt);
  EXPECT_FALSE(n.Text().has_value());

  Element none;
  EXPECT_TRUE(none.IsNil());
  EXPECT_EQ(none.TypeName(), "<nil>");
  // None has no value to reflect, so its reference is invalid; a null record pointer differs here,
  // as a later test shows.
  EXPECT_FALSE(none.Ref().IsValid());
  EXPECT_EQ(none.To<std::string>(), std::nullopt);
}

TEST(ElementTest, ObjectsConvertToEveryClassTheyAre) {
  std::shared_ptr<Shape> shape = NewSquare("a");
  Element e = shape;  // held as the interface

  auto square = e.To<std::shared_ptr<Square>>();  // down
  ASSERT_TRUE(square.has_value());
  EXPECT_EQ((*square)->ID, "a");
  auto defaults = e.Cast<ExpandableDefaults>();  // sideways
  ASSERT_NE(defaults, nullptr);
  // An empty error converts to false, so this expects success. The size then read through the
  // other pointer goes from 0 to 1, which shows that both conversions reach the same object.
  EXPECT_FALSE(defaults->ExpandDefaults_(base::Context()));
  EXPECT_EQ((*square)->Size, 1);
  EXPECT_EQ(e.Cast<unique::UniqueIdentifier>()->UniqueIdentifierValue().second, "a");

  Element held = NewSquare("b");  // held as the record
  EXPECT_EQ(held.To<std::shared_ptr<Shape>>().value()->Sides(), 4);  // up
  EXPECT_EQ(held.Cast<Circle>(), nullptr);
  // Having a String method is not enough for this cast; the class must derive from Stringer.
  EXPECT_EQ(held.Cast<Stringer>(), nullptr);

  // The converted pointer keeps the object alive after the element is gone.
  std::shared_ptr<Shape> kept;
  {
    Element tmp = NewSquare("c");
    kept = *tmp.To<std::shared_ptr<Shape>>();
  }
  EXPECT_EQ(kept->Sides(), 4);
}

// Casts from one static class land on each object's own subobject, however
// the classes are laid out, one cast after another in any order.
TEST(ElementTest, CastsOfObjectsOfSeveralClassesAlike) {
  std::vector<Element> elements;
  for (int i = 0; i < 6; ++i) {
    std::string id = std::to_string(i);
    // Tested before the even case, so 2 gives a circle and not a square. The indexes 0 to 5 give
    // square, tag, circle, tag, square, circle.
    if (i % 3 == 2) {
      elements.emplace_back(std::shared_ptr<Shape>(std::make_shared<Circle>()));
    } else if (i % 2 == 0) {
      elements.emplace_back(std::shared_ptr<Shape>(NewSquare(id)));
    } else {
      elements.emplace_back(std::shared_ptr<Shape>(std::make_shared<collectiontest::Tag>(id)));
    }
  }
  elements.emplace_back(std::make_shared<collectiontest::Tag>("held"));  // held as its own class
  elements.emplace_back(NewSquare("held"));
  // The second round repeats the same casts on the same elements and expects the same answers, so
  // an adjustment remembered from an object of another class would be noticed.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> got;
    for (const Element& e : elements) {
      auto u = e.Cast<unique::UniqueIdentifier>();
      // The dynamic class differs between elements of one static type, and Tag reaches Shape
      // through a virtual base, so no single fixed offset fits them all.
      auto shape = e.Cast<Shape>();
      ASSERT_NE(shape, nullptr);
      // Each entry reads sides, colon, then name=id, or a dash when the object has no identifier:
      // square 0 gives "4:ID=0" and a circle gives "0:-".
      got.push_back(std::to_string(shape->Sides()) + ":" +
                    (u ? u->UniqueIdentifierValue().first + "=" + u->UniqueIdentifierValue().second : "-"));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"4:ID=0", "3:Tag=1", "0:-", "3:Tag=3", "4:ID=4", "0:-", "3:Tag=held",
                                             "4:ID=held"}));
  }
}

TEST(ElementTest, NullInterfaceIsNoneNullRecordPointerIsAnElement) {
  // A null interface pointer has no object whose class could be asked for, so it becomes none.
  EXPECT_TRUE(Element(std::shared_ptr<Shape>()).IsNil());
  EXPECT_TRUE(Element(nullptr).IsNil());

  // A record pointer keeps its static type even when null. Code that tests only IsNil must
  // therefore still expect a null pointer inside the element.
  Element typedNull = std::shared_ptr<Square>();
  EXPECT_FALSE(typedNull.IsNil());
  EXPECT_EQ(typedNull.TypeName(), "*collectiontest.Square");
  // A cast needs an object, so it gives null here, while To with the exact held type succeeds and
  // hands back the null pointer. A value from To is thus no promise of a non-null pointer.
  EXPECT_EQ(typedNull.Cast<Shape>(), nullptr);
  ASSERT_TRUE(typedNull.To<std::shared_ptr<Square>>().has_value());
  EXPECT_EQ(*typedNull.To<std::shared_ptr<Square>>(), nullptr);
  EXPECT_FALSE(typedNull.Text().has_value());
}

TEST(ElementTest, TextFormsFromTheTypeOrFromStringer) {
  EXPECT_EQ(Element(NewSquare("x")).Text(), std::optional<std::string>("square x"));
  // The text form is found for a pointer to a const record too, even though such an element has no
  // reflection reference.
  EXPECT_EQ(Element(std::shared_ptr<const Square>(NewSquare("k"))).Text(), std::optional<std::string>("square k"));
  EXPECT_EQ(Element(std::shared_ptr<Shape>(std::make_shared<Circle>())).Text(), std::optional<std::string>("circle"));
  EXPECT_EQ(Element(std::make_shared<Circle>()).Text(), std::optional<std::string>("circle"));  // not a record
  EXPECT_FALSE(Element(std::make_shared<Point>()).Text().has_value());
}

// A shared pointer reflects as itself (a pointer to what it holds), so that
// codecs and templates see the element's own value; a pointer to a const
// object has no reflection.
TEST(ElementTest, SharedPointersReflectAsPointers) {
  auto square = NewSquare("r", 2);
  Element e = square;
  base::reflect::Ref ref = e.Ref();
  ASSERT_EQ(ref.GetType(), base::reflect::TypeOf<std::shared_ptr<Square>>());
  ASSERT_NE(ref.As<std::shared_ptr<Square>>(), nullptr);
  EXPECT_EQ(*ref.As<std::shared_ptr<Square>>(), square);
  // Elem follows the shared pointer to the record, where the fields are found by their C++ names;
  // the JSON below uses the names from the tags.
  EXPECT_EQ(ref.Elem().FieldByName("ID").Str(), "r");
  EXPECT_EQ(base::json::Marshal(ref).value(), R"({"id":"r","size":2})");

  Element copy = e;  // copies share the object
  EXPECT_EQ(copy.Ref().Elem().Ptr(), square.get());
  // The three owners are the local pointer, the element and its copy. The reflection reference is
  // not among them, so it must not outlive the element it came from.
  EXPECT_EQ(square.use_count(), 3);

  Element typedNull = std::shared_ptr<Square>();
  // Unlike none, a null record pointer has a valid reference, and it is the pointer behind it that
  // is nil.
  ASSERT_TRUE(typedNull.Ref().IsValid());
  EXPECT_TRUE(typedNull.Ref().IsNil());

  Element constant = std::shared_ptr<const Point>(std::make_shared<Point>());
  EXPECT_FALSE(constant.Ref().IsValid());
  // The type name does not show the const, so the name alone cannot tell whether the element has a
  // reflection reference.
  EXPECT_EQ(constant.TypeName(), "*collectiontest.Point");
  EXPECT_NE(constant.Cast<const Point>(), nullptr);
}

// Methods are those of the object's dynamic class, called on its complete
// object, however the element holds it; a null pointer still lists its
// class's methods, with no object to call them on.
TEST(ElementTest, MethodsOfTheObjectsClass) {
  struct Case {
    const char* name;
    Element element;
    const char* method;
    // Address expected for the complete object; null when the element holds no object.
    const void* receiver;
  };
  auto square = NewSquare("m");
  auto point = std::make_shared<Point>();
  // ExpandableDefaults is not the first base of Square, so a pointer to it differs from the
  // address of the square. That case passes only if the receiver is brought back to the start of
  // the object.
  const Case cases[] = {
      {"record", Element(square), "Sides", square.get()},
      {"through a second base", Element(std::shared_ptr<ExpandableDefaults>(square)), "Sides", square.get()},
      {"const record", Element(std::shared_ptr<const Square>(square)), "Sides", square.get()},
      {"plain record", Element(point), "Twice", point.get()},
      {"null record pointer", Element(std::shared_ptr<Point>()), "Twice", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Element::MethodSet set = c.element.Methods();
    ASSERT_EQ(set.methods.size(), 1u);
    EXPECT_EQ(set.methods[0].name, c.method);
    // Compared as plain addresses, so a pointer to a base subobject would not match.
    EXPECT_EQ(set.receiver, c.receiver);
  }
  // Circle overrides Sides but declares no method list, so nothing is listed for it.
  EXPECT_TRUE(Element(std::make_shared<Circle>()).Methods().methods.empty());
}

TEST(SliceIteratorTest, YieldsInOrderThenNoneForever) {
  std::vector<int64_t> list{1, 2, 3};
  auto it = NewSliceIterator(list);
  ASSERT_TRUE(it.has_value());
  base::Context ctx;
  for (int64_t want : {1, 2, 3}) {
    auto e = (*it)->Next(ctx);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->To<int64_t>(), std::optional<int64_t>(want));
  }
  // Next may be called again after the end; it keeps answering none and does not turn into an
  // error.
  for (int i = 0; i < 3; ++i) {
    auto e = (*it)->Next(ctx);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->IsNil());
  }
}

TEST(SliceIteratorTest, ListsGivenAsValuesOrSharedAreKept) {
  auto owned = NewSliceIterator(std::vector<std::string>{"a", "b"});
  ASSERT_TRUE(owned.has_value());
  // The vector passed in was a temporary that is gone by now, so the iterator must keep the list
  // alive itself.
  EXPECT_EQ(Drain(**owned).size(), 2u);

  auto shared = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"c"});
  auto it = NewSliceIterator(shared);
  // Drops the test's own share before the first read; from here the iterator has to hold the list.
  shared.reset();
  ASSERT_TRUE(it.has_value());
  auto got = Drain(**it);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].To<std::string>(), std::optional<std::string>("c"));

  // A null pointer to a list counts as an empty list, whereas a bare nullptr is refused in the
  // next test because it names no list type.
  auto none = NewSliceIterator(std::shared_ptr<const std::vector<int>>());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(Drain(**none).empty());
}

TEST(SliceIteratorTest, AnythingButAListFailsAndUnlocks) {
  struct Case {
    std::string name;
    std::function<base::Result<SliceIteratorPtr>(UnlockFunc)> make;
    std::string want;
  };
  // A fixed-size array is refused although its type name in the message looks like a list's, and
  // text is not taken as a list of characters.
  std::array<int, 3> array{1, 2, 3};
  std::map<std::string, int> map{{"a", 1}};
  std::vector<Case> cases{
      {"array", [&](UnlockFunc u) { return NewSliceIterator(array, u); }, "slice required, got []int"},
      {"map", [&](UnlockFunc u) { return NewSliceIterator(map, u); }, "slice required, got map[string]int"},
      {"none", [&](UnlockFunc u) { return NewSliceIterator(nullptr, u); }, "slice required, got <nil>"},
      {"text", [&](UnlockFunc u) { return NewSliceIterator(std::string("abc"), u); }, "slice required, got string"},
  };
  for (const Case& c : cases) {
    int unlocked = 0;
    // The unlock function fails on purpose: its error must not replace or join the message about
    // the missing slice.
    auto it = c.make([&] {
      ++unlocked;
      return base::New("ignored");
    });
    ASSERT_FALSE(it.has_value()) << c.name;
    EXPECT_EQ(it.error().Message(), c.want) << c.name;
    // No iterator comes back on failure, so the caller has nothing to close. The constructor must
    // release the lock itself, and exactly once.
    EXPECT_EQ(unlocked, 1) << c.name;
  }
}

TEST(SliceIteratorTest, NoneInAListOfInterfacesEndsIt) {
  // The null shape turns into none, which reads as the end. Only "a" is yielded, and the square
  // behind the null is never reached.
  std::vector<std::shared_ptr<Shape>> list{NewSquare("a"), nullptr, NewSquare("c")};
  auto it = NewSliceIterator(list);
  ASSERT_TRUE(it.has_value());
  EXPECT_EQ(Drain(**it).size(), 1u);
  EXPECT_TRUE((*it)->Next(base::Context())->IsNil());  // stays ended
  // Held as Shape, a square shows no text form of its own and prints as a question mark. The null
  // entry is skipped, so three entries give two marks.
  EXPECT_EQ((*it)->String(), "?, ?");                  // still lists the rest
}

TEST(SliceIteratorTest, RestoreAfterPutsThePositionBack) {
  std::vector<std::string> list{"a", "b", "c", "d"};
  // The position must come back whether the callback succeeds or fails, and the callback's error
  // must still be returned.
  for (bool fail : {false, true}) {
    SliceIteratorPtr it = NewSliceIterator(list).value();
    base::Context ctx;
    ASSERT_EQ(it->Next(ctx)->To<std::string>(), std::optional<std::string>("a"));
    base::Error boom = base::New("boom");
    // One element is read before the call and two inside it. The position goes from 1 to 3 and
    // back to 1, so the next read gives "b" again, not "d".
    base::Error err = it->RestoreAfter(ctx, [&](Iterator& inner) -> base::Error {
      EXPECT_EQ(inner.Next(ctx)->To<std::string>(), std::optional<std::string>("b"));
      EXPECT_EQ(inner.Next(ctx)->To<std::string>(), std::optional<std::string>("c"));
      return fail ? boom : base::Error();
    });
    EXPECT_EQ(err, fail ? boom : base::Error());
    EXPECT_EQ(it->Next(ctx)->To<std::string>(), std::optional<std::string>("b")) << fail;
  }
}

TEST(SliceIteratorTest, StringListsEveryElementWhateverThePosition) {
  // A square's String() is its own type's; a circle's only its dynamic type's.
  std::vector<Element> shapes{NewSquare("a"), std::shared_ptr<Shape>(std::make_shared<Circle>())};
  SliceIteratorPtr it = NewSliceIterator(shapes).value();
  EXPECT_TRUE(it->Next(base::Context()));
  // Both elements are used up here, yet the text below still lists both.
  EXPECT_TRUE(it->Next(base::Context()));
  EXPECT_EQ(it->String(), "square a, circle");

  std::vector<Element> mixed{std::make_shared<Point>(), Element(), NewSquare("b")};
  // An element without a text form prints as a question mark, while none is left out together with
  // its separator.
  EXPECT_EQ(NewSliceIterator(mixed).value()->String(), "?, square b");
  EXPECT_EQ(NewSliceIterator(std::vector<int>{}).value()->String(), "");
}

TEST(SliceIteratorTest, EncodesTheWholeListWhateverThePosition) {
  std::vector<std::shared_ptr<Square>> list{NewSquare("a", 2), NewSquare("b", 3)};
  SliceIteratorPtr it = NewSliceIterator(list).value();
  // One element is already taken, so output starting at the current position would lack "a".
  EXPECT_TRUE(it->Next(base::Context()));

  EXPECT_EQ(it->MarshalJSON().value(), R"([{"id":"a","size":2},{"id":"b","size":3}])");
  // An empty list encodes as an empty array, not as null.
  EXPECT_EQ(NewSliceIterator(std::vector<int>{}).value()->MarshalJSON().value(), "[]");

  // Through the interface an operation result has, as the codecs see it.
  std::shared_ptr<Iterator> result = it;
  EXPECT_EQ(base::json::Marshal(result).value(), R"([{"id":"a","size":2},{"id":"b","size":3}])");
  // The XML has no element around the list: each record becomes a sibling named after its type.
  EXPECT_EQ(base::xml::Marshal(*it).value(),
            "<Square><id>a</id><size>2</size></Square><Square><id>b</id><size>3</size></Square>");

  auto plist = common::plist::Marshal(*it, common::plist::Format::kXML);
  ASSERT_TRUE(plist.has_value()) << plist.error().Message();
  // Only the start of the array is compared, which leaves the text around it in the document open.
  EXPECT_THAT(*plist, testing::HasSubstr("<array><dict><key>id</key><string>a</string><key>size</key>"
                                         "<integer>2</integer></dict><dict><key>id</key><string>b</string>"));
}

TEST(SliceIteratorTest, ExpandDefaultsTriesEveryElementAndJoinsFailures) {
  auto a = NewSquare("a");
  auto b = NewSquare("b");
  auto c = NewSquare("c");
  a->fail = base::New("first");
  c->fail = base::New("third");
  // The list mixes two failing squares, a number with no defaults to expand and one square that
  // succeeds. The number is passed over without an error.
  std::vector<Element> list{a, int64_t{7}, b, c};
  SliceIteratorPtr it = NewSliceIterator(list).value();
  base::Error err = it->ExpandDefaults_(base::Context());
  ASSERT_TRUE(err);
  // Failures are joined in list order, one per line, and each can still be found in the result
  // with Is.
  EXPECT_EQ(err.Message(), "first\nthird");
  EXPECT_TRUE(base::Is(err, c->fail));
  // The size went from 0 to 1 although the element before it failed, so one failure does not stop
  // the rest.
  EXPECT_EQ(b->Size, 1);

  // A list in which nothing can expand defaults succeeds.
  EXPECT_FALSE(NewSliceIterator(std::vector<int64_t>{1}).value()->ExpandDefaults_(base::Context()));
}

TEST(SliceIteratorTest, CloseCallsUnlockEachTime) {
  int calls = 0;
  base::Error boom = base::New("boom");
  std::vector<int> list{1};
  SliceIteratorPtr it = NewSliceIterator(list, [&] {
                          ++calls;
                          return boom;
                        }).value();
  // A successful construction leaves the lock held; it is released only through Close.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(it->Close(), boom);
  EXPECT_EQ(it->Close(), boom);
  // Close does not remember that it ran: two calls run the unlock function twice and return its
  // error both times. An unlock function must therefore cope with being called again.
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(NewSliceIterator(list).value()->Close());
}

TEST(StringsIteratorTest, EmptyTextIsAnElementCloseEnds) {
  StringsIterator it({"a", ""});
  auto got = Drain(it);
  // The empty string must arrive as the second element; only none ends the iteration.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].To<std::string>(), std::optional<std::string>("a"));
  EXPECT_EQ(got[1].To<std::string>(), std::optional<std::string>(""));

  StringsIterator closed({"a", "b"});
  EXPECT_FALSE(closed.Close());
  // Nothing had been read before Close, so both texts were still waiting and are no longer given
  // out.
  EXPECT_TRUE(Drain(closed).empty());
}

class Keyed : public unique::UniqueIdentifier {
 public:
  // Only the second part is compared with the wanted identifier. The name "UniqueID" differs from
  // a Square's "ID", and both match.
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"UniqueID", "Key-1"}; }
};

TEST(IsUniqueWithIdentifierTest, Table) {
  struct Case {
    std::string name;
    Element element;
    std::optional<bool> want;  // nullopt: fails
    std::string err;
  };
  // Text matches only when exactly equal, with no case folding or trimming. Optional and shared
  // text is read through, but an empty one is an error and not a mismatch, so callers must handle
  // failure apart from false.
  std::vector<Case> cases{
      {"equal text", std::string("Key-1"), true, ""},
      {"text differing in case", std::string("key-1"), false, ""},
      {"text with space", std::string("Key-1 "), false, ""},
      {"reference to text", std::optional<std::string>("Key-1"), true, ""},
      {"shared text", std::make_shared<std::string>("Key-2"), false, ""},
      {"empty reference", std::optional<std::string>(), std::nullopt,
       "nil element can not match UniqueIdentifier, *string"},
      {"empty shared text", std::shared_ptr<std::string>(), std::nullopt,
       "nil element can not match UniqueIdentifier, *string"},
      {"unique object", std::make_shared<Keyed>(), true, ""},
      {"unique record", NewSquare("Key-1"), true, ""},
      {"other unique record", NewSquare("Key-2"), false, ""},
      {"number", int64_t{1}, std::nullopt, "element does not implement UniqueIdentifier, int64"},
      {"none", Element(), std::nullopt, "element does not implement UniqueIdentifier, <nil>"},
  };
  for (const Case& c : cases) {
    base::Result<bool> got = IsUniqueWithIdentifier("Key-1", c.element);
    if (c.want) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a good result.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
    }
  }
}

TEST(WalkIteratorTest, StopWalkEndsWithoutErrorAndLeavesTheRest) {
  std::vector<int64_t> list{1, 2, 3};
  SliceIteratorPtr it = NewSliceIterator(list).value();
  std::vector<int64_t> seen;
  base::Error err = WalkIterator<int64_t>(base::Context(), *it, [&](int64_t v) -> base::Error {
    seen.push_back(v);
    // The element that triggers the stop has already been taken, so the next read from the
    // iterator gives 3.
    return v == 2 ? ErrStopWalk : base::Error();
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(it->Next(base::Context())->To<int64_t>(), std::optional<int64_t>(3));
}

TEST(WalkIteratorTest, ErrorsEndTheWalk) {
  base::Error boom = base::New("boom");
  base::Error bad = base::New("bad element");

  // The walk passes "a" on, fails on the number because it is not text, and never reaches "c";
  // hence the single call.
  std::vector<Element> mixed{std::string("a"), int64_t{1}, std::string("c")};
  int calls = 0;
  base::Error err = WalkIterator<std::string>(base::Context(), *NewSliceIterator(mixed).value(),
                                              [&](const std::string&) -> base::Error {
                                                ++calls;
                                                return {};
                                              });
  EXPECT_EQ(err, ErrUnexpectedType);
  EXPECT_EQ(calls, 1);

  scripted failing({Element(std::string("a")), std::unexpected(boom)});
  // An iterator's error comes back as it is, not joined with the unexpected type error as All and
  // Slice do.
  EXPECT_EQ(WalkIterator<Element>(base::Context(), failing, [](Element) { return base::Error(); }), boom);

  std::vector<std::string> list{"a", "b"};
  EXPECT_EQ(WalkIterator<std::string>(base::Context(), *NewSliceIterator(list).value(),
                                      [&](std::string) { return bad; }),
            bad);

  // A wrapped stop is an error like any other.
  base::Error wrapped = base::Errorf("wrapped: %w", ErrStopWalk);
  // The stop is recognised only as ErrStopWalk itself. Wrapping it turns a quiet end into a
  // failure the caller sees.
  EXPECT_EQ(WalkIterator<std::string>(base::Context(), *NewSliceIterator(list).value(),
                                      [&](std::string) { return wrapped; }),
            wrapped);
}

TEST(WalkIteratorTest, InterfaceElementsByDynamicType) {
  std::vector<std::shared_ptr<Shape>> shapes{NewSquare("a"), NewSquare("b")};
  std::vector<std::string> ids;
  // The elements are held as Shape and asked for as an unrelated interface, so the conversion must
  // go by each object's own class.
  base::Error err = WalkIterator<std::shared_ptr<unique::UniqueIdentifier>>(
      base::Context(), *NewSliceIterator(shapes).value(), [&](const std::shared_ptr<unique::UniqueIdentifier>& u) {
        ids.push_back(u->UniqueIdentifierValue().second);
        return base::Error();
      });
  EXPECT_FALSE(err);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));

  // A circle is a Shape but not a Square, so the same kind of conversion fails here and ends the
  // walk.
  std::vector<std::shared_ptr<Shape>> circles{std::make_shared<Circle>()};
  EXPECT_EQ(WalkIterator<std::shared_ptr<Square>>(base::Context(), *NewSliceIterator(circles).value(),
                                                  [](std::shared_ptr<Square>) { return base::Error(); }),
            ErrUnexpectedType);
}

TEST(AllTest, FailuresReachTheConsumerJoinedWithUnexpectedType) {
  base::Error boom = base::New("boom");
  scripted it({Element(std::string("a")), std::unexpected(boom), Element(int64_t{3}), Element(std::string("d"))});
  std::vector<std::pair<std::string, std::string>> got;
  // All returns a function that takes the consumer. For each failure the consumer gets an empty
  // value with the error, and returning true carries on, so "d" still arrives after two failures.
  All<std::string>(base::Context(), it)([&](std::string v, base::Error err) {
    got.emplace_back(v, err ? err.Message() : "");
    return true;
  });
  // The iterator's own failure is joined with the unexpected type error, while the number 3, which
  // merely has the wrong type, gives that error alone.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a", ""}, {"", "boom\nunexpected type"}, {"", "unexpected type"}, {"d", ""}}));

  scripted stopped({Element(std::string("a")), Element(std::string("b")), Element(std::string("c"))});
  int calls = 0;
  // The first call compares 1 < 2 and goes on; the second compares 2 < 2 and stops. The third
  // answer is then not even read, as the position of 2 shows.
  All<std::string>(base::Context(), stopped)([&](std::string, base::Error) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(stopped.at_, 2u);
}

TEST(SliceTest, CollectsUntilTheFirstError) {
  // A null iterator is accepted and gives an empty list without an error, the same result as an
  // iterator with no elements.
  EXPECT_TRUE(Slice<std::string>(base::Context(), nullptr).list.empty());
  EXPECT_FALSE(Slice<std::string>(base::Context(), nullptr).err);

  StringsIterator empty;
  auto none = Slice<std::string>(base::Context(), &empty);
  EXPECT_TRUE(none.list.empty());
  EXPECT_FALSE(none.err);

  base::Error boom = base::New("boom");
  scripted failing({Element(std::string("a")), std::unexpected(boom), Element(std::string("c"))});
  auto got = Slice<std::string>(base::Context(), &failing);
  // Unlike All, Slice stops at the first error. It keeps what came before, so the list holds "a"
  // beside the error, and "c" is not collected. Callers must check the error before taking the
  // list as complete.
  EXPECT_EQ(got.list, (std::vector<std::string>{"a"}));
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.Message(), "boom\nunexpected type");
  EXPECT_TRUE(base::Is(got.err, boom));
  EXPECT_TRUE(base::Is(got.err, ErrUnexpectedType));

  StringsIterator texts({"x", "y"});
  EXPECT_EQ(Slice<std::string>(base::Context(), &texts).list, (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace common::specification::runtime
