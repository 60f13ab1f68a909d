/*
 * Exercises runtime reflection over C++ values: type descriptors, field tags, and Ref handles that
 * read and write a live object. The macros register sample records in the specification namespace;
 * the tests then take a descriptor from TypeOf<T>() or a handle from Ref::Of(v). A write through a
 * Ref lands in the variable it was taken from, so many tests change a value by reflection and then
 * check the plain C++ member. The codec hook specialization comes ahead of the sample types
 * because it must be declared before anything instantiates that slot.
 */
#include "base/reflect/reflect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "base/format.h"
#include "base/reflect/reflect_testing.h"

// A codec of the test's own, at the last slot: its hook is `std::string
// Wire() const`, found without the reflection knowing of it.
namespace wire {
// A type-erased table: its function takes the value by untyped address, so a caller that holds
// only a Type and a pointer can still reach Wire().
struct Hooks {
  std::string (*wire)(const void*);
};
// The text does not identify a key: CodecsFindTheirOwnHooks looks up with a second key, also
// spelled "wire", and gets null. Setting and finding hooks must therefore use this same object.
inline constexpr base::reflect::CodecKey kHooks{"wire"};
// The cast is unchecked, so p must be the address of a T, the same type whose descriptor supplied
// the hook.
template <class T>
std::string WireThunk(const void* p) {
  return static_cast<const T*>(p)->Wire();
}
// One table per T with static storage, so the address given to SetCodecHooks stays valid for the
// whole program.
template <class T>
inline constexpr Hooks kHooksOf{&WireThunk<T>};
}  // namespace wire

// Claims the last hook slot for every T at once. A second specialization for the same slot would
// be a redefinition, so another codec in this program needs a different slot.
template <class T>
struct base::reflect::HookFinder<T, base::reflect::kHookSlots - 1> {
  static void Find(Type& t) {
    // The check uses a const T&, so a type whose Wire() is not const counts as having no hook.
    // Types that fail it are left alone, and CodecHooks then returns null for them.
    if constexpr (requires(const T& v) { v.Wire(); }) t.SetCodecHooks(wire::kHooks, &wire::kHooksOf<T>);
  }
};

namespace specification {

enum class Day : int64_t { kUnset = 0, kMonday = 1 };

struct Inner {
  // Optional so that absent and set-but-empty stay distinct; GoIsZero counts only the absent one
  // as zero.
  std::optional<std::string> Name;
  int64_t Count = 0;
};
// The listing order gives the field index: Name is 0 and Count is 1, which later tests use through
// Field(1).
QK_RECORD(Inner, QK_FIELD(Name, "json:\"name,omitempty\""), QK_FIELD(Count, "json:\"count\""))
QK_DEFINE_RECORD(Inner)

struct Node {
  std::string Label;
  // Both this member and Next lead back to Node, so describing the type must cope with meeting it
  // again before it is finished.
  std::vector<std::shared_ptr<Node>> Children;
  std::shared_ptr<Node> Next;
};
QK_RECORD(Node, QK_FIELD(Label), QK_FIELD(Children), QK_FIELD(Next))
QK_DEFINE_RECORD(Node)

struct Base {
  std::string A;
  std::string Shared;
};
QK_RECORD(Base, QK_FIELD(A), QK_FIELD(Shared))
QK_DEFINE_RECORD(Base)

struct Outer {
  // Reflection names an embedded field after its type, not its member, so paths say "Inner.Name"
  // and never "inner_.Name".
  Inner inner_;
  std::string Shared;
  int8_t Small = 0;
  uint16_t Word = 0;
  float Real = 0;
  std::vector<int> List;
  std::array<int, 2> Pair{};
  std::map<std::string, int> Counts;
  std::optional<Day> When;
  std::vector<uint8_t> Blob;
  int hidden = 0;
};
// The tests use positions from this list: 0 is the embedded Inner, 1 is Shared and 10 is hidden.
// Adding or moving an entry means updating FieldsAndTags.
QK_RECORD(Outer, QK_EMBED(inner_, "json:\",inline\""), QK_FIELD(Shared, "json:\"shared\" plist:\"shared key\""),
          QK_FIELD(Small), QK_FIELD(Word), QK_FIELD(Real), QK_FIELD(List), QK_FIELD(Pair), QK_FIELD(Counts),
          QK_FIELD(When), QK_FIELD(Blob), QK_HIDDEN(hidden))
QK_DEFINE_RECORD(Outer)

struct Derived : Base {
  std::string B;
};
// The base class takes a field slot of its own, index 0 and named "Base", which puts B at index 1.
QK_RECORD(Derived, QK_BASE(Base), QK_FIELD(B))
QK_DEFINE_RECORD(Derived)

struct Shape {
  // The virtual destructor makes Shape polymorphic, which is what allows the dynamic type behind a
  // Shape pointer to be found at run time.
  virtual ~Shape() = default;
};
struct Circle : Shape {
  double R = 0;
};
QK_RECORD(Circle, QK_FIELD(R))
QK_DEFINE_RECORD(Circle)
struct Square : Shape {
  double Side = 0;
};
QK_RECORD(Square, QK_FIELD(Side))
QK_DEFINE_RECORD(Square)

struct Code {
  int64_t value = 0;
};
// Reflects as its representation under its own name: the kind is kInt64 while the type name stays
// "specification.Code".
QK_NAMED(Code, value)

// Values with the test codec's hook.
struct Wired {
  int64_t N = 0;
  std::string Wire() const { return "record"; }
};
QK_RECORD(Wired, QK_FIELD(N))
QK_DEFINE_RECORD(Wired)
struct WiredCode {
  int64_t value = 0;
  std::string Wire() const { return "named"; }
};
QK_NAMED(WiredCode, value)

// A record of one file only.
namespace {
// The unnamed namespace leaves no trace in the reflected name, which is plain
// "specification.Local".
struct Local {
  int64_t N = 0;
};
QK_RECORD(Local, QK_FIELD(N))
QK_DEFINE_RECORD(Local)
}  // namespace

}  // namespace specification

namespace base::reflect {
namespace {

using specification::Outer;

TEST(TypeTest, NamesAreGoStyle) {
  struct Case {
    const Type* type;
    std::string name;
    Kind kind;
  };
  // Name and kind are separate facts. A byte vector is named like a list but has kind kBytes;
  // optional and shared_ptr both print a star but differ in kind; and a shared_ptr to the
  // polymorphic Shape is an interface, named without a star.
  const Case cases[] = {
      {TypeOf<int>(), "int", Kind::kInt32},
      {TypeOf<int64_t>(), "int64", Kind::kInt64},
      {TypeOf<uint8_t>(), "uint8", Kind::kUint8},
      {TypeOf<double>(), "float64", Kind::kFloat64},
      {TypeOf<std::string>(), "string", Kind::kString},
      {TypeOf<std::vector<std::string>>(), "[]string", Kind::kList},
      {TypeOf<std::vector<uint8_t>>(), "[]uint8", Kind::kBytes},
      {TypeOf<std::map<std::string, int>>(), "map[string]int", Kind::kMap},
      {TypeOf<std::array<int64_t, 3>>(), "[3]int64", Kind::kArray},
      {TypeOf<specification::Day>(), "specification.Day", Kind::kInt64},
      {TypeOf<std::optional<specification::Day>>(), "*specification.Day", Kind::kOptional},
      {TypeOf<specification::Inner>(), "specification.Inner", Kind::kRecord},
      {TypeOf<std::shared_ptr<specification::Node>>(), "*specification.Node", Kind::kPointer},
      {TypeOf<specification::Derived>(), "specification.Derived", Kind::kRecord},
      {TypeOf<specification::Local>(), "specification.Local", Kind::kRecord},
      {TypeOf<std::shared_ptr<specification::Shape>>(), "specification.Shape", Kind::kInterface},
      {TypeOf<specification::Code>(), "specification.Code", Kind::kInt64},
      {TypeOf<Any>(), "interface {}", Kind::kAny},
      {TypeOf<Time>(), "time.Time", Kind::kTime},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type->name, c.name);
    EXPECT_EQ(c.type->kind, c.kind) << c.name;
  }
  // Sprintf's %T agrees.
  EXPECT_EQ(Sprintf("%T", std::optional<specification::Inner>()), "*specification.Inner");
  EXPECT_EQ(Sprintf("%T", std::vector<specification::Inner>()), "[]specification.Inner");
}

TEST(TypeTest, FieldsAndTags) {
  const Type* t = TypeOf<Outer>();
  const auto& fs = t->Fields();
  // Stops the test on a mismatch, since the checks below index up to fs[10].
  ASSERT_EQ(fs.size(), 11u);
  EXPECT_EQ(fs[0].Name(), "Inner");
  EXPECT_TRUE(fs[0].IsEmbedded());
  EXPECT_EQ(fs[1].Name(), "Shared");
  EXPECT_EQ(fs[1].GetTag().Get("json"), "shared");
  EXPECT_EQ(fs[1].GetTag().Get("plist"), "shared key");
  EXPECT_FALSE(fs[1].GetTag().Lookup("xml").has_value());
  EXPECT_FALSE(fs[10].IsPublic());
  EXPECT_EQ(fs[10].Index(), 10u);

  const Type* d = TypeOf<specification::Derived>();
  ASSERT_EQ(d->Fields().size(), 2u);
  EXPECT_EQ(d->Fields()[0].Name(), "Base");
  specification::Derived v;
  v.A = "a";
  // The path is a chain of field indexes: 0 picks Base inside Derived, then 0 picks A inside Base.
  EXPECT_EQ(FieldByPath(Ref::Of(v), {0, 0}, false).Str(), "a");
}

TEST(TagTest, GoStructTagRules) {
  struct Case {
    std::string_view tag, key;
    std::optional<std::string> want;
  };
  // An empty value is still found, as "", while a missing key gives nullopt. Keys must match
  // whole, so "js" does not find "json", and an escaped quote comes back unescaped.
  const Case cases[] = {
      {R"(json:"uniqueID,omitempty" plist:"unique ID")", "json", "uniqueID,omitempty"},
      {R"(json:"uniqueID,omitempty" plist:"unique ID")", "plist", "unique ID"},
      {R"(json:"a"  xml:"b>c")", "xml", "b>c"},
      {R"(json:"")", "json", ""},
      {R"(json:"q\"x")", "json", "q\"x"},
      {R"(json:"a")", "js", std::nullopt},
      {R"(json "a")", "json", std::nullopt},     // malformed: stops
      {R"(bad json:"a")", "json", std::nullopt},  // malformed before the key
      {"", "json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Tag(c.tag).Lookup(c.key), c.want) << c.tag << " / " << c.key;
}

// Walks a dotted path with list indexes ("Inner.Name", "List[3]") the way a
// form decoder does: absent optional values are made and lists grow.
Ref Walk(Ref v, std::string_view path) {
  // Each turn consumes one name or one bracketed index. "List[2]" first takes "List", leaving
  // "[2]", then grows the empty list to three elements and steps to the last. An invalid Ref ends
  // the walk early.
  while (!path.empty() && v.IsValid()) {
    while (v.GetKind() == Kind::kOptional || v.GetKind() == Kind::kPointer) v = v.IsNil() ? v.Emplace() : v.Elem();
    if (path.front() == '.') path.remove_prefix(1);
    if (path.front() == '[') {
      size_t close = path.find(']');
      // The path must be well formed, with a closing bracket and decimal digits inside; std::stoul
      // throws when there is no number to read.
      size_t i = std::stoul(std::string(path.substr(1, close - 1)));
      // Only lists grow. For a fixed array the index goes through unchanged, and one past the end
      // yields the invalid Ref that the test reports as "no such place".
      if (v.GetKind() == Kind::kList && i >= v.Len()) v.Resize(i + 1);
      v = v.Index(i);
      path.remove_prefix(close + 1);
      continue;
    }
    size_t end = path.find_first_of(".[");
    std::string name(path.substr(0, end));
    v = v.FieldByName(name);
    // With no further dot or bracket the name was the last step, so the whole remainder is dropped
    // and the loop ends.
    path.remove_prefix(end == std::string_view::npos ? path.size() : end);
  }
  while (v.GetKind() == Kind::kOptional || v.GetKind() == Kind::kPointer) v = v.IsNil() ? v.Emplace() : v.Elem();
  // The result is the value inside a trailing optional or pointer, not the wrapper, so "When"
  // yields a Day that can be set directly. Reaching it has already made the optional, even if the
  // later Set fails.
  return v;
}

TEST(RefTest, SetAtPathWithConversion) {
  struct Case {
    std::string path;
    Any value;
    std::string want;  // %+v of the record afterwards, or the error
  };
  // Worked low bits: 300 is 0x12C, whose low byte 0x2C is 44; -129 ends in the byte 0x7F, which is
  // 127; -1 fills all sixteen bits of Word, giving 65535.
  const Case cases[] = {
      // Integers narrow by keeping their low bits; reals truncate.
      {"Small", int64_t{300}, "Small:44"},
      {"Small", int64_t{-129}, "Small:127"},
      {"Word", int64_t{-1}, "Word:65535"},
      {"Small", 2.75, "Small:2"},
      {"Real", int64_t{3}, "Real:3"},
      {"Real", 0.1, "Real:0.1"},
      // A named type and its representation convert both ways.
      {"When", int64_t{1}, "When:1"},
      {"Small", specification::Code{7}, "Small:7"},
      // Text and bytes convert; an optional is made on the way.
      {"Blob", std::string("hi"), "Blob:[104 105]"},
      {"Inner.Name", std::string("n"), "Inner:{Name:n Count:0}"},
      {"Inner.Count", int8_t{-2}, "Count:-2"},
      // Lists grow to the index; arrays do not.
      {"List[2]", int64_t{9}, "List:[0 0 9]"},
      {"Pair[1]", int64_t{5}, "Pair:[0 5]"},
      {"Pair[2]", int64_t{5}, "no such place"},
      {"Small", std::string("x"), "reflect: value of type string can not be converted to type int8"},
      {"Small", true, "reflect: value of type bool can not be converted to type int8"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps one write from showing up in the next. It must outlive
    // target, which refers into it.
    Outer o;
    Ref target = Walk(Ref::Of(o), c.path);
    std::string got;
    if (!target.IsValid()) {
      got = "no such place";
    } else if (Error err = target.Set(c.value.GetRef())) {
      got = err.Message();
    } else {
      got = Sprintf("%+v", o);
    }
    // Matched as a substring, so a case states only the member it changes and not the whole
    // printed record.
    EXPECT_THAT(got, ::testing::HasSubstr(c.want)) << c.path;
  }
  // Maps insert; keys come back sorted.
  Outer o;
  Ref counts = Ref::Of(o).FieldByName("Counts");
  // MapInsert returns a Ref to the entry's value, so the new entry is filled in through the
  // result.
  counts.MapInsert("b").SetInt(2);
  counts.MapInsert("a").SetInt(1);
  EXPECT_EQ(counts.Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(counts.MapGet("b").Int(), 2);
  EXPECT_FALSE(counts.MapGet("c").IsValid());
  Ref list = Ref::Of(o).FieldByName("List");
  list.Append().SetInt(4);
  EXPECT_EQ(o.List, std::vector<int>{4});
}

TEST(RefTest, GoIsZero) {
  Outer o;
  EXPECT_TRUE(Ref::Of(o).IsZero());
  struct Case {
    std::function<void(Outer&)> change;
    const char* what;
  };
  // Each change touches one member, and several still look empty: an optional holding "", or a map
  // entry whose value is 0. Hidden fields count too, although they are not public.
  const Case cases[] = {
      {[](Outer& v) { v.inner_.Name = ""; }, "a set but empty optional"},
      {[](Outer& v) { v.Pair[1] = 1; }, "an array element"},
      {[](Outer& v) { v.hidden = 1; }, "a hidden field"},
      {[](Outer& v) { v.Real = std::nanf(""); }, "NaN"},
      {[](Outer& v) { v.Counts["x"] = 0; }, "a map entry"},
  };
  for (const auto& c : cases) {
    Outer v;
    c.change(v);
    EXPECT_FALSE(Ref::Of(v).IsZero()) << c.what;
  }
  Outer neg;
  // Negative zero compares equal to zero and is treated as zero here, unlike NaN above.
  neg.Real = -0.0f;
  EXPECT_TRUE(Ref::Of(neg).IsZero());
  Time t;
  EXPECT_TRUE(Ref::Of(t).IsZero());
  Time later = t.Add(Second);
  EXPECT_FALSE(Ref::Of(later).IsZero());
}

TEST(RefTest, InterfacesAndAnyFindDynamicTypes) {
  std::shared_ptr<specification::Shape> s = std::make_shared<specification::Circle>();
  Ref r = Ref::Of(s);
  ASSERT_EQ(r.GetKind(), Kind::kInterface);
  Ref e = r.Elem();
  ASSERT_EQ(e.GetType(), TypeOf<specification::Circle>());
  // Elem() refers to the shared object itself rather than a copy, so this write is visible through
  // s. Field 0 of Circle is R.
  e.Field(0).SetFloat(1.5);
  EXPECT_EQ(static_cast<specification::Circle&>(*s).R, 1.5);

  // A registered record is found without being named anywhere else.
  s = std::make_shared<specification::Square>();
  // Takes a new Ref from s instead of reusing e, which was obtained for the Circle that s has just
  // let go.
  EXPECT_EQ(Ref::Of(s).Elem().GetType()->name, "specification.Square");

  Any a = specification::Inner{std::string("x"), 3};
  Any b = a;  // deep copy
  b.As<specification::Inner>()->Count = 4;
  EXPECT_EQ(a.As<specification::Inner>()->Count, 3);
  // %v and %+v print the held record, but %T reports the Any's own type rather than the type
  // inside it.
  EXPECT_EQ(Sprintf("%v %+v %T", a, a, a), "{x 3} {Name:x Count:3} interface {}");
  Any holder = a;
  Ref held = Ref::Of(holder).Elem();
  EXPECT_EQ(held.GetType(), TypeOf<specification::Inner>());
  EXPECT_EQ(held.Field(1).Int(), 3);
}

TEST(RefTest, RecursiveRecords) {
  specification::Node n;
  Ref r = Ref::Of(n);
  Ref child = r.FieldByName("Children").Append();
  // Append on a list of pointers adds a null pointer, not a new Node; Emplace then makes the
  // object and returns a Ref to it.
  EXPECT_TRUE(child.IsNil());
  child.Emplace().FieldByName("Label").SetString("c");
  // Builds a chain of two nodes below n. The second one's Next is left null, which the last check
  // confirms.
  r.FieldByName("Next").Emplace().FieldByName("Next").Emplace();
  ASSERT_EQ(n.Children.size(), 1u);
  EXPECT_EQ(n.Children[0]->Label, "c");
  ASSERT_TRUE(n.Next && n.Next->Next);
  EXPECT_EQ(n.Next->Next->Next, nullptr);
}

TEST(RefTest, NamedContainersBehaveAsTheirRepresentation) {
  // These types carry a tag beside their container. Checking it after the edits shows that the
  // writes reached the container without disturbing its neighbour.
  reflecttest::Codes codes{7, {1, 2}};
  Ref c = Ref::Of(codes);
  EXPECT_EQ(c.GetKind(), Kind::kList);
  EXPECT_EQ(c.GetType()->elem, TypeOf<int64_t>());
  ASSERT_EQ(c.Len(), 2u);
  EXPECT_EQ(c.Index(1).Int(), 2);
  c.Append().SetInt(3);
  c.Index(0).SetInt(-1);
  EXPECT_EQ(codes.list, (std::vector<int64_t>{-1, 2, 3}));
  c.Resize(1);
  EXPECT_EQ(codes.list, std::vector<int64_t>{-1});
  EXPECT_FALSE(c.Index(1).IsValid());
  EXPECT_EQ(codes.tag, 7);

  reflecttest::Digest digest{9, {0xAB, 0xCD}};
  Ref d = Ref::Of(digest);
  EXPECT_EQ(d.GetKind(), Kind::kBytes);
  ASSERT_EQ(d.Len(), 2u);
  EXPECT_EQ(d.Index(0).Uint(), 0xABu);
  EXPECT_EQ(d.Index(1).Uint(), 0xCDu);
  d.Append().SetUint(0xEF);
  EXPECT_EQ(d.Str(), "\xAB\xCD\xEF");
  EXPECT_EQ(digest.tag, 9);

  reflecttest::Triple triple{5, {1, 2, 3}};
  Ref t = Ref::Of(triple);
  EXPECT_EQ(t.GetKind(), Kind::kArray);
  ASSERT_EQ(t.Len(), 3u);
  t.Index(2).SetInt(30);
  EXPECT_EQ(triple.items, (std::array<int16_t, 3>{1, 2, 30}));
  // An array has a fixed length, so Append gives an invalid Ref instead of growing it.
  EXPECT_FALSE(t.Append().IsValid());
  EXPECT_EQ(triple.tag, 5);

  reflecttest::Totals totals{4, {{2, "b"}}};
  Ref m = Ref::Of(totals);
  EXPECT_EQ(m.GetKind(), Kind::kMap);
  EXPECT_EQ(m.GetType()->key, TypeOf<uint16_t>());
  uint16_t one = 1;
  // The general form takes the key as a Ref, whose type must be the map's own key type, here
  // uint16_t.
  m.MapInsert(Ref::Of(one)).SetString("a");
  ASSERT_EQ(m.Len(), 2u);
  std::vector<Ref> keys = m.MapKeys();
  ASSERT_EQ(keys.size(), 2u);
  // Key 1 was inserted after 2 but comes first, because MapKeys follows the map's sorted order;
  // keys[1] is therefore 2, whose value is "b".
  EXPECT_EQ(keys[0].Uint(), 1u);
  EXPECT_EQ(m.MapGet(keys[1]).Str(), "b");
  EXPECT_EQ(totals.tag, 4);
  EXPECT_EQ(Sprintf("%v", totals), "map[1:a 2:b]");
  EXPECT_FALSE(Ref::Of(totals).IsZero());
}

TEST(RefTest, MapsWithKeysOfAnyKind) {
  EXPECT_EQ((TypeOf<std::map<int, std::string>>()->name), "map[int]string");
  EXPECT_EQ((TypeOf<std::map<uint8_t, bool>>()->name), "map[uint8]bool");
  EXPECT_EQ((TypeOf<std::map<int64_t, std::vector<int>>>()->name), "map[int64][]int");
  EXPECT_EQ((TypeOf<std::map<std::string, int>>()->key), TypeOf<std::string>());

  std::map<int8_t, std::string> byNumber;
  Ref m = Ref::Of(byNumber);
  EXPECT_EQ(m.GetType()->key, TypeOf<int8_t>());
  // One variable serves for all the keys. Each insert stores the value k has at that moment, so
  // changing k afterwards leaves earlier entries as they were.
  int8_t k = -3;
  m.MapInsert(Ref::Of(k)).SetString("minus three");
  k = 10;
  m.MapInsert(Ref::Of(k)).SetString("ten");
  k = 2;
  m.MapInsert(Ref::Of(k)).SetString("two");
  std::vector<int64_t> keys;
  for (Ref key : m.MapKeys()) keys.push_back(key.Int());
  // Keys sort as numbers; sorted as text, 10 would come before 2.
  EXPECT_EQ(keys, (std::vector<int64_t>{-3, 2, 10}));
  EXPECT_EQ(m.MapGet(Ref::Of(k)).Str(), "two");
  int8_t absent = 1;
  EXPECT_FALSE(m.MapGet(Ref::Of(absent)).IsValid());
  // A key of another type finds nothing and inserts nothing.
  int64_t wide = 2;
  // The number 2 is present as an int8_t key, yet an int64_t 2 does not match: key types are
  // compared and never converted.
  EXPECT_FALSE(m.MapGet(Ref::Of(wide)).IsValid());
  EXPECT_FALSE(m.MapInsert(Ref::Of(wide)).IsValid());
  EXPECT_EQ(byNumber.size(), 3u);
  // The text-keyed conveniences see no keys in a map keyed otherwise.
  EXPECT_TRUE(m.Keys().empty());
  EXPECT_FALSE(m.MapGet("2").IsValid());
  EXPECT_FALSE(m.MapInsert("2").IsValid());
  EXPECT_EQ(Sprintf("%v", byNumber), "map[-3:minus three 2:two 10:ten]");

  // Copies, zero values and emptiness work through the type as for any map.
  Any copy = Any::Copy(m);
  EXPECT_EQ((copy.As<std::map<int8_t, std::string>>()->at(10)), "ten");
  EXPECT_FALSE(m.IsZero());
  EXPECT_FALSE(IsEmptyValue(m));
  m.Reset();
  // Reset clears the map that m refers to, not just the handle.
  EXPECT_TRUE(byNumber.empty());
  EXPECT_TRUE(IsEmptyValue(m));

  // A named text key serves the text-keyed conveniences.
  std::map<reflecttest::Label, int> byLabel;
  Ref l = Ref::Of(byLabel);
  EXPECT_EQ(l.GetType()->name, "map[reflecttest.Label]int");
  l.MapInsert("b").SetInt(2);
  l.MapInsert("a").SetInt(1);
  EXPECT_EQ(l.Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(l.MapGet("b").Int(), 2);
  EXPECT_EQ(byLabel.at(reflecttest::Label{"a"}), 1);
}

TEST(TypeTest, CodecsFindTheirOwnHooks) {
  struct Case {
    const Type* type;
    std::string wire;  // empty: no hook
  };
  const Case cases[] = {
      {TypeOf<specification::Wired>(), "record"},
      {TypeOf<specification::WiredCode>(), "named"},
      {TypeOf<specification::Inner>(), ""},
      {TypeOf<std::string>(), ""},
  };
  for (const auto& c : cases) {
    auto* hooks = static_cast<const wire::Hooks*>(c.type->CodecHooks(wire::kHooks));
    // A hook must be present exactly when the case names a result, so both a missing and an
    // unexpected hook fail.
    ASSERT_EQ(hooks != nullptr, !c.wire.empty()) << c.type->name;
    if (!hooks) continue;
    // Makes a zero value from the descriptor alone, so the hook is called with no static type at
    // hand. Ptr() supplies the untyped address that WireThunk casts back.
    Any zero = Any::Zero(c.type);
    EXPECT_EQ(hooks->wire(zero.GetRef().Ptr()), c.wire);
    // Another codec's key finds nothing.
    static constexpr CodecKey kOther{"wire"};
    EXPECT_EQ(c.type->CodecHooks(kOther), nullptr);
  }
}

TEST(VisibleFieldsTest, ShallowerHidesDeeper) {
  std::vector<std::string> names;
  for (const auto& vf : VisibleFields(TypeOf<specification::Derived>())) names.emplace_back(vf.field->Name());
  // Base, its A and Shared, then B.
  EXPECT_EQ(names, (std::vector<std::string>{"Base", "A", "Shared", "B"}));
  names.clear();
  for (const auto& vf : VisibleFields(TypeOf<Outer>())) names.emplace_back(vf.field->Name());
  // An embedded field is listed itself, followed at once by the fields it brings in, and only then
  // by the outer record's next field. Shared, at index 1 in Outer, therefore lands at position 3.
  EXPECT_EQ(names[0], "Inner");
  EXPECT_EQ(names[1], "Name");
  EXPECT_EQ(names[2], "Count");
  EXPECT_EQ(names[3], "Shared");
}

}  // namespace
}  // namespace base::reflect
