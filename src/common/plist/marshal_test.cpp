/*
 * Encodes small reflected values and checks what comes out, mostly by parsing the binary document
 * back into nodes. The records of marshaltest supply the shapes: tags, embedding, hooks, pointers
 * and values that must fail. Encoded marshals and parses in one go, and the small helpers after it
 * pick the resulting tree apart. The later tests encode one value twice, straight from the value
 * and through its tree, and demand equal results. Tree counts and kept buffers belong to the
 * thread, so the order of encodings on a thread matters to several tests.
 */
#include "common/plist/marshal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/plist/binary.h"
#include "common/plist/marshal_internal.h"
#include "common/plist/typeinfo.h"

namespace marshaltest {
// Each test file's records are its own.
namespace {

using base::reflect::Any;

// The tags cover the ways a key is settled: "-" drops the field, an empty key before omitempty
// keeps the field's own name, a tag that also names json is read for its plist part, and the
// option in "extra,string" does not turn on omission.
struct Tags {
  std::string Skipped;
  std::string Named;
  std::vector<std::string> Mods;
  std::string Extra;
  int Plain = 0;
  int hidden = 0;
};
QK_RECORD(Tags, QK_FIELD(Skipped, "plist:\"-\""), QK_FIELD(Named, "plist:\",omitempty\""),
          QK_FIELD(Mods, "json:\"mods\" plist:\"modifications,omitempty\""), QK_FIELD(Extra, "plist:\"extra,string\""),
          QK_FIELD(Plain), QK_HIDDEN(hidden))
QK_DEFINE_RECORD(Tags)

struct Leaf {
  std::string Name;
  std::string Only;
};
QK_RECORD(Leaf, QK_FIELD(Name, "plist:\"name\""), QK_FIELD(Only, "plist:\"only\""))
QK_DEFINE_RECORD(Leaf)

struct OtherLeaf {
  std::string Name;
};
QK_RECORD(OtherLeaf, QK_FIELD(Name, "plist:\"name\""))
QK_DEFINE_RECORD(OtherLeaf)

// The outer field hides the embedded one, declared before or after it.
struct OuterAfter {
  Leaf leaf;
  std::string Name;
};
QK_RECORD(OuterAfter, QK_EMBED(leaf), QK_FIELD(Name, "plist:\"name\""))
QK_DEFINE_RECORD(OuterAfter)
struct OuterBefore {
  std::string Name;
  Leaf leaf;
};
QK_RECORD(OuterBefore, QK_FIELD(Name, "plist:\"name\""), QK_EMBED(leaf))
QK_DEFINE_RECORD(OuterBefore)

// Two embedded records at one depth: the later one's field wins.
struct Twins {
  Leaf first;
  OtherLeaf second;
  int Tail = 0;
};
QK_RECORD(Twins, QK_EMBED(first), QK_EMBED(second), QK_FIELD(Tail))
QK_DEFINE_RECORD(Twins)

struct ByPointer {
  // Embedding through a pointer lets the record be absent while its fields still count as those of
  // the outer record.
  std::shared_ptr<Leaf> leaf;
  int X = 0;
};
QK_RECORD(ByPointer, QK_EMBED(leaf), QK_FIELD(X))
QK_DEFINE_RECORD(ByPointer)

struct Inner {
  int A = 0;
};
QK_RECORD(Inner, QK_FIELD(A))
QK_DEFINE_RECORD(Inner)

struct Empties {
  bool B = false;
  int64_t I = 0;
  double F = 0;
  // Compares equal to 0, so omitempty drops it although its sign bit is set.
  double NegZero = -0.0;
  std::string S;
  std::vector<int> L;
  std::map<std::string, int> M;
  std::optional<int> O;
  Any A;
  std::array<int, 0> None{};
  base::Time T;
  Inner R;
  double NaN = std::nan("");
};
QK_RECORD(Empties, QK_FIELD(B, "plist:\",omitempty\""), QK_FIELD(I, "plist:\",omitempty\""),
          QK_FIELD(F, "plist:\",omitempty\""), QK_FIELD(NegZero, "plist:\",omitempty\""),
          QK_FIELD(S, "plist:\",omitempty\""), QK_FIELD(L, "plist:\",omitempty\""), QK_FIELD(M, "plist:\",omitempty\""),
          QK_FIELD(O, "plist:\",omitempty\""), QK_FIELD(A, "plist:\",omitempty\""),
          QK_FIELD(None, "plist:\",omitempty\""), QK_FIELD(T, "plist:\",omitempty\""),
          QK_FIELD(R, "plist:\",omitempty\""), QK_FIELD(NaN, "plist:\",omitempty\""))
QK_DEFINE_RECORD(Empties)

// A value that writes a text in its place.
struct Level {
  int v = 0;
  // The returned text takes the place of the whole value: Level{1} is written as the string
  // "high", Level{0} as "low", and v itself never appears.
  base::Result<Any> MarshalPlist() const { return std::string(v > 0 ? "high" : "low"); }
};
QK_NAMED(Level, v)

struct Replaced {
  int ignored = 0;
  // The replacement is a record, so it is encoded in turn by its own tags. The dictionary has the
  // keys name and only, and nothing of ignored.
  base::Result<Any> MarshalPlist() const { return Leaf{"n", "o"}; }
};
QK_RECORD(Replaced, QK_FIELD(ignored))
QK_DEFINE_RECORD(Replaced)

// A value that hands out what it holds once, as a list read as it goes
// does: asked again, it has nothing left.
struct Draining {
  int ignored = 0;
  // Mutable because MarshalPlist is const and yet has to empty the list and count the call.
  mutable std::vector<std::string> left;
  mutable int asked = 0;
  base::Result<Any> MarshalPlist() const {
    ++asked;
    return std::exchange(left, {});
  }
};
QK_RECORD(Draining, QK_FIELD(ignored))
QK_DEFINE_RECORD(Draining)

struct Failing {
  int ignored = 0;
  base::Result<Any> MarshalPlist() const { return std::unexpected(base::New("no plist today")); }
};
QK_RECORD(Failing, QK_FIELD(ignored))
QK_DEFINE_RECORD(Failing)

// Two fields that cannot be encoded, declared in the reverse of key order.
struct TwoFailures {
  Failing First;
  // A map keyed by numbers fails even when it is empty, so a default TwoFailures already holds
  // both failures.
  std::map<int, int> Second;
};
QK_RECORD(TwoFailures, QK_FIELD(First, "plist:\"z\""), QK_FIELD(Second, "plist:\"a\""))
QK_DEFINE_RECORD(TwoFailures)

struct Texty {
  int v = 0;
  base::Result<std::string> MarshalText() const { return std::string("text ") + std::to_string(v); }
};
QK_NAMED(Texty, v)

struct Shape {
  // Shape is not declared as a record, so a pointer to it can be encoded only through the dynamic
  // type it points to: Circle has a record declaration, Square has none.
  virtual ~Shape() = default;
};
struct Circle : Shape {
  double R = 0;
};
QK_RECORD(Circle, QK_FIELD(R))
QK_DEFINE_RECORD(Circle)

struct Holder {
  std::optional<Level> Absent;
  std::optional<Level> Present;
  std::shared_ptr<Shape> S;
  Texty T;
  std::shared_ptr<Inner> NoInner;
};
QK_RECORD(Holder, QK_FIELD(Absent), QK_FIELD(Present), QK_FIELD(S), QK_FIELD(T), QK_FIELD(NoInner))
QK_DEFINE_RECORD(Holder)

// A value whose replacement is a document of its own, encoded in the middle
// of the encoding of its holder.
struct Nested {
  int v = 0;
  base::Result<Any> MarshalPlist() const {
    // Starts an encoding while the holder's own is still under way on the same thread. Encode
    // hands the thread's kept buffers to the outermost call only, so this inner one works in its
    // own and the outer document must come out intact. The bytes returned are written as data.
    auto doc = common::plist::Marshal(Leaf{"nested", std::to_string(v)}, common::plist::Format::kBinary);
    if (!doc) return std::unexpected(doc.error());
    return std::vector<uint8_t>(doc->begin(), doc->end());
  }
};
QK_NAMED(Nested, v)

// A shape with no reflection of its own.
struct Square : Shape {};

struct Loop {
  std::shared_ptr<Loop> Next;
};
QK_RECORD(Loop, QK_FIELD(Next))
QK_DEFINE_RECORD(Loop)

// Every kind the encoder knows, for comparing the two ways of writing the
// binary form.
struct Mixed {
  std::string Text;
  std::string Other;
  int64_t Signed = 0;
  uint64_t Unsigned = 0;
  double Real = 0;
  float Single = 0;
  bool Flag = false;
  base::Time When;
  base::Time SameInstant;
  std::vector<uint8_t> Bytes;
  common::plist::UID Object;
  std::map<std::string, Any> Map;
  std::optional<std::string> Maybe;
  std::vector<std::optional<int>> Holes;
  std::string Omitted;
  Holder Hooks;
  std::shared_ptr<Leaf> Pointer;
  Any Anything;
  std::array<int16_t, 2> Pair{};
  // The key is also one of the keys MakeMixed puts in Map, so the same text occurs at two levels.
  // At 32 bytes it is too long for the four-bit length in a binary object's marker and needs the
  // separate length that follows it.
  int Long = 0;
  ByPointer Embeds;
  std::vector<Replaced> Replacements;
  Nested Document;
};
QK_RECORD(Mixed, QK_FIELD(Text), QK_FIELD(Other, "plist:\"other\""), QK_FIELD(Signed), QK_FIELD(Unsigned),
          QK_FIELD(Real), QK_FIELD(Single), QK_FIELD(Flag), QK_FIELD(When), QK_FIELD(SameInstant), QK_FIELD(Bytes),
          QK_FIELD(Object), QK_FIELD(Map), QK_FIELD(Maybe, "plist:\",omitempty\""), QK_FIELD(Holes),
          QK_FIELD(Omitted, "plist:\",omitempty\""), QK_FIELD(Hooks), QK_FIELD(Pointer), QK_FIELD(Anything),
          QK_FIELD(Pair), QK_FIELD(Long, "plist:\"a key of more than fifteen bytes\""), QK_FIELD(Embeds),
          QK_FIELD(Replacements), QK_FIELD(Document))
QK_DEFINE_RECORD(Mixed)

}  // namespace
}  // namespace marshaltest

namespace common::plist {
namespace {

using base::reflect::Any;
using base::reflect::Ref;

// The parser shares ownership of a copy of the document, because the string in Encoded is gone by
// the time its caller reads the tree. A parse failure is recorded and gives a null node. The error
// is touched only then, as gtest evaluates the streamed message on failure alone.
Node Root(const std::string& doc) {
  auto r = bplistParser(std::make_shared<const std::string>(doc)).parseDocument();
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r ? *r : nullptr;
}

// Takes the value through both directions of the binary form, so a test sees what a reader would
// get and not the encoder's own nodes.
template <class T>
Node Encoded(const T& v) {
  auto doc = Marshal(v, Format::kBinary);
  EXPECT_TRUE(doc.has_value()) << doc.error().Message();
  return doc ? Root(*doc) : nullptr;
}

// The node must not be null, and the reference lives only as long as the tree that n belongs to.
const cfDictionary& Dict(const Node& n) {
  EXPECT_EQ(n->kind(), cfValue::Kind::kDictionary);
  return static_cast<const cfDictionary&>(*n);
}

// Copies the key texts, since the node is often a temporary, and sorts them so that tests do not
// depend on the order in the document. The order is by bytes, which puts capitals first: "Plain"
// comes before "extra".
std::vector<std::string> Keys(const Node& n) {
  std::vector<std::string> keys;
  for (const cfKey& k : Dict(n).keys) keys.emplace_back(k.text());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Returns a pointer into dict's tree, or null when the key is not there. A tree made by Encoded
// inside the same expression is gone when that expression ends, so tests that use the pointer
// later keep the root in a variable.
const cfValue* Get(const Node& dict, std::string_view key) {
  const cfDictionary& d = Dict(dict);
  for (size_t i = 0; i < d.keys.size(); ++i)
    if (d.keys[i] == key) return d.values[i].get();
  return nullptr;
}

// Null and nodes of another kind give a marker text instead of a crash, so a missing key shows up
// as a readable mismatch in the caller's comparison.
std::string_view Text(const cfValue* n) {
  EXPECT_NE(n, nullptr);
  if (n == nullptr || n->kind() != cfValue::Kind::kString) return "<not a string>";
  return static_cast<const cfString*>(n)->text();
}

TEST(MarshalTest, AutomaticFormIsBinary) {
  marshaltest::Leaf leaf{"a", "b"};
  auto automatic = Marshal(leaf, Format::kInvalid);
  auto binary = Marshal(leaf, Format::kBinary);
  ASSERT_TRUE(automatic && binary);
  EXPECT_EQ(*automatic, *binary);
  EXPECT_TRUE(automatic->starts_with("bplist00"));
}

TEST(MarshalTest, NothingToEncode) {
  std::optional<int> absent;
  Any empty;
  // Four ways of holding nothing: an invalid Ref, an empty optional, an empty Any and a null
  // pointer. Inside a list or dictionary such a value is just left out, but at the root there
  // would be no document, so it has to be an error in both forms.
  std::vector<base::Result<std::string>> results = {
      Marshal(Ref(), Format::kXML),
      Marshal(absent, Format::kXML),
      Marshal(empty, Format::kBinary),
      Marshal(std::shared_ptr<marshaltest::Inner>(), Format::kBinary),
  };
  for (const auto& r : results) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "plist: no root element to encode");
  }

  // An empty map is still a dictionary.
  Node root = Encoded(std::map<std::string, int>{});
  EXPECT_EQ(Dict(root).Len(), 0u);
}

TEST(MarshalTest, UnknownFormWritesNothing) {
  base::io::StringWriter out;
  // The value 5 has no name in FormatName, and that is the test Encode applies before it looks at
  // the value. The integer 1 could be encoded, so the format alone causes the failure.
  Encoder enc(out, static_cast<Format>(5));
  base::Error err = enc.Encode(1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "plist: cannot encode in unknown format 5");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(FormatName(static_cast<Format>(5)), "");
  EXPECT_EQ(FormatName(Format::kInvalid), "unknown/invalid");
  EXPECT_EQ(FormatName(Format::kGNUStep), "GNUStep");
}

TEST(MarshalTest, TagsChooseKeysAndOmitEmpty) {
  auto info = getTypeInfo(base::reflect::TypeOf<marshaltest::Tags>());
  struct Want {
    std::string name;
    bool omitEmpty;
  };
  // Skipped and hidden have no entry at all, so four of the six members remain, in declaration
  // order.
  std::vector<Want> want = {{"Named", true}, {"modifications", true}, {"extra", false}, {"Plain", false}};
  ASSERT_EQ(info->fields.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(info->fields[i].name, want[i].name);
    EXPECT_EQ(info->fields[i].omitEmpty, want[i].omitEmpty) << want[i].name;
  }
  // Built once, shared by every later encode and decode.
  EXPECT_EQ(getTypeInfo(base::reflect::TypeOf<marshaltest::Tags>()), info);

  // Named and Mods are empty and omitted. Extra and Plain are just as empty but lack omitempty, so
  // they stay. The 7 in hidden must not show up either.
  marshaltest::Tags tags{"skipped", "", {}, "", 0, 7};
  EXPECT_EQ(Keys(Encoded(tags)), (std::vector<std::string>{"Plain", "extra"}));
}

TEST(MarshalTest, OmitEmpty) {
  marshaltest::Empties e;
  // Every field has omitempty, yet three defaults do not count as empty: the zero time T, the
  // record R even though its only field is 0, and NaN, which does not equal zero.
  EXPECT_EQ(Keys(Encoded(e)), (std::vector<std::string>{"NaN", "R", "T"}));

  e.B = true;
  e.NegZero = 0.5;
  // What counts is whether something is held, not what: a list of one zero, an optional holding 0
  // and an Any holding an empty text are all kept.
  e.L = {0};
  e.O = 0;
  e.A = std::string();
  EXPECT_EQ(Keys(Encoded(e)), (std::vector<std::string>{"A", "B", "L", "NaN", "NegZero", "O", "R", "T"}));
}

TEST(MarshalTest, EmbeddedFieldConflicts) {
  EXPECT_EQ(Text(Get(Encoded(marshaltest::OuterAfter{{"inner", "o"}, "outer"}), "name")), "outer");
  EXPECT_EQ(Text(Get(Encoded(marshaltest::OuterBefore{"outer", {"inner", "o"}}), "name")), "outer");
  EXPECT_EQ(Text(Get(Encoded(marshaltest::OuterAfter{{"inner", "o"}, "outer"}), "only")), "o");

  // Of two fields at one depth the later one wins and moves to the end.
  auto info = getTypeInfo(base::reflect::TypeOf<marshaltest::Twins>());
  ASSERT_EQ(info->fields.size(), 3u);
  EXPECT_EQ(info->fields[0].name, "only");
  EXPECT_EQ(info->fields[1].name, "name");
  // The index path reads from the outside in: member 1 of Twins, which is second, then its field
  // 0. The losing field had the path {0, 0} and stood before "only"; the winner is entered after
  // it.
  EXPECT_EQ(info->fields[1].idx, (std::vector<size_t>{1, 0}));
  EXPECT_EQ(info->fields[2].name, "Tail");
  EXPECT_EQ(Text(Get(Encoded(marshaltest::Twins{{"first", "o"}, {"second"}, 1}), "name")), "second");
}

TEST(MarshalTest, AbsentEmbeddedRecordReadsAsEmpty) {
  marshaltest::ByPointer v;
  v.X = 3;
  Node root = Encoded(v);
  // The leaf pointer is null, but its two keys are still written, each with an empty text, as if
  // an empty Leaf were there. The encoder takes a zero value of the field's type for this and must
  // not fill in the caller's pointer.
  EXPECT_EQ(Keys(root), (std::vector<std::string>{"X", "name", "only"}));
  EXPECT_EQ(Text(Get(root, "name")), "");
  EXPECT_EQ(v.leaf, nullptr);  // the value being encoded is left alone
}

TEST(MarshalTest, KindsToNodes) {
  auto number = [](const Node& n) -> const cfNumber& { return static_cast<const cfNumber&>(*n); };

  // The node holds its value in 64 unsigned bits with signed_ telling how to read them. The -1 of
  // eight bits is widened with its sign first, so all 64 bits are set and the cast gives -1 again.
  Node minus = Encoded(int8_t{-1});
  ASSERT_EQ(minus->kind(), cfValue::Kind::kNumber);
  EXPECT_TRUE(number(minus).signed_);
  EXPECT_EQ(static_cast<int64_t>(number(minus).value), -1);

  Node max = Encoded(std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(number(max).signed_);
  EXPECT_EQ(number(max).value, std::numeric_limits<uint64_t>::max());

  // Single precision must survive as such: the value is 0.1f widened to a double, which differs
  // from the double 0.1, and wide stays false.
  Node tenth = Encoded(0.1f);
  ASSERT_EQ(tenth->kind(), cfValue::Kind::kReal);
  EXPECT_FALSE(static_cast<const cfReal&>(*tenth).wide);
  EXPECT_EQ(static_cast<const cfReal&>(*tenth).value, static_cast<double>(0.1f));
  EXPECT_TRUE(static_cast<const cfReal&>(*Encoded(0.1)).wide);

  // Lists and arrays of one-byte elements become data when the element is unsigned or char.
  // Elements of int8_t, tested next, stay an array of numbers.
  for (const Node& data : {Encoded(std::vector<uint8_t>{1, 2}), Encoded(std::array<uint8_t, 2>{1, 2}),
                           Encoded(std::vector<char>{1, 2})}) {
    ASSERT_EQ(data->kind(), cfValue::Kind::kData);
    EXPECT_EQ(static_cast<const cfData&>(*data).bytes(), std::string_view("\x01\x02", 2));
  }

  Node small = Encoded(std::vector<int8_t>{1, -2});
  ASSERT_EQ(small->kind(), cfValue::Kind::kArray);
  EXPECT_EQ(static_cast<const cfArray&>(*small).values.size(), 2u);

  // An element that encodes to nothing leaves no slot behind.
  Node mixed = Encoded(std::vector<Any>{std::string("a"), Any(), int64_t{3}});
  ASSERT_EQ(mixed->kind(), cfValue::Kind::kArray);
  const auto& values = static_cast<const cfArray&>(*mixed).values;
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0]->kind(), cfValue::Kind::kString);
  EXPECT_EQ(values[1]->kind(), cfValue::Kind::kNumber);

  Node uid = Encoded(UID{7});
  ASSERT_EQ(uid->kind(), cfValue::Kind::kUID);
  EXPECT_EQ(static_cast<const cfUID&>(*uid).value, 7u);

  base::Time when = base::Date(2024, base::Month::kJanuary, 2, 3, 4, 5, 0, base::UTC());
  Node date = Encoded(std::optional<base::Time>(when));
  ASSERT_EQ(date->kind(), cfValue::Kind::kDate);
  EXPECT_EQ(static_cast<const cfDate&>(*date).value, when);
}

TEST(MarshalTest, ValuesThatChooseTheirForm) {
  marshaltest::Holder h;
  h.Present = marshaltest::Level{1};
  h.S = std::make_shared<marshaltest::Circle>();
  static_cast<marshaltest::Circle&>(*h.S).R = 1.5;
  h.T.v = 4;
  Node root = Encoded(h);
  // Absent and NoInner hold nothing and leave no key, even without omitempty. S is declared as a
  // pointer to Shape but encoded as the Circle it points to.
  EXPECT_EQ(Keys(root), (std::vector<std::string>{"Present", "S", "T"}));
  EXPECT_EQ(Text(Get(root, "Present")), "high");
  EXPECT_EQ(Text(Get(root, "T")), "text 4");
  const cfValue* circle = Get(root, "S");
  ASSERT_EQ(circle->kind(), cfValue::Kind::kDictionary);
  EXPECT_EQ(static_cast<const cfDictionary*>(circle)->keys, std::vector<cfKey>{"R"});

  Node replaced = Encoded(marshaltest::Replaced{});
  EXPECT_EQ(Text(Get(replaced, "name")), "n");

  base::io::StringWriter out;
  // The hook's own error must come back unchanged, and the sink must stay empty although the list
  // around the failing elements could be encoded.
  base::Error err = NewBinaryEncoder(out).Encode(std::vector<marshaltest::Failing>(2));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "no plist today");
  EXPECT_EQ(out.str(), "");
}

// A binary document whose objects outgrow the reference width of the
// thread's last documents is written again: from the replacements its hooks
// gave the first time, never asking them again.
TEST(MarshalTest, AHookIsAskedOnceForADocumentWrittenAgain) {
  std::thread([] {  // a thread whose tables have seen nothing else
    // Each of these documents has two objects, the list and its text, which teaches the new thread
    // to expect one-byte references. The asserts leave only the lambda, so the join still happens.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(Marshal(std::vector<std::string>{"small"}, Format::kBinary));
    marshaltest::Draining list;
    for (int i = 0; i < 300; ++i) list.left.push_back("element " + std::to_string(i));
    // Copied before encoding, because the hook moves the texts out. A second call would find the
    // list empty, and the document read back would then have no elements.
    const std::vector<std::string> expected = list.left;
    auto doc = Marshal(list, Format::kBinary);
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(list.asked, 1);
    std::vector<std::string> back;
    base::Error err = Unmarshal(*doc, back).err;
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(back, expected);
    // The trailer is the last 32 bytes of a binary document, and its byte 7 gives the reference
    // width, hence 32 - 7 = 25 from the end. The 300 distinct texts and their list make 301
    // objects, more than the 256 that one byte can number.
    EXPECT_EQ(static_cast<int>((*doc)[doc->size() - 25]), 2) << "references of two bytes for 301 objects";
  }).join();
}

TEST(MarshalTest, FirstDeclaredFieldThatFailsIsTheError) {
  // Fields are encoded in declaration order and entered in key order. First has the key "z" and
  // sorts last, but its failure is reported, not that of the map under "a".
  auto doc = Marshal(marshaltest::TwoFailures{}, Format::kBinary);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().Message(), "no plist today");
}

// A thread keeps what an encoding builds for the next one: nothing of one
// document may show in another.
TEST(MarshalTest, EncodingsOnOneThreadAreIndependent) {
  std::vector<marshaltest::Leaf> small = {{"a", "b"}};
  std::vector<marshaltest::Leaf> big;
  for (int i = 0; i < 5000; ++i) big.push_back({"name " + std::to_string(i), std::to_string(i % 7)});
  for (auto form : {Format::kBinary, Format::kXML}) {
    // Alternating the sizes shows leftovers in both directions: small2 runs on buffers and tables
    // that big1 has grown, and big2 on what small2 left behind.
    auto small1 = Marshal(small, form);
    auto big1 = Marshal(big, form);
    auto small2 = Marshal(small, form);
    auto big2 = Marshal(big, form);
    ASSERT_TRUE(small1 && big1 && small2 && big2) << form;
    EXPECT_EQ(*small1, *small2) << form;
    EXPECT_EQ(*big1, *big2) << form;
  }
  Node again = Encoded(small);
  ASSERT_EQ(again->kind(), cfValue::Kind::kArray);
  const auto& leaves = static_cast<const cfArray&>(*again).values;
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(Text(Get(leaves[0], "name")), "a");
  EXPECT_EQ(Text(Get(leaves[0], "only")), "b");
}

TEST(MarshalTest, SinkFailureIsTheResult) {
  struct Full : base::io::Writer {
    // Takes 10 bytes in all, then reports the failure together with the part it accepted, so the
    // error arises in the middle of a document. Encode must return that error as it is, in both
    // forms.
    base::io::IOResult Write(std::string_view p) override {
      size_t n = std::min(p.size(), room);
      room -= n;
      if (n < p.size()) return {n, base::New("disk full")};
      return {n, {}};
    }
    size_t room = 10;
  };
  for (auto form : {Format::kBinary, Format::kXML}) {
    Full sink;
    base::Error err = NewEncoderForFormat(sink, form).Encode(std::vector<std::string>(100, "some text"));
    ASSERT_TRUE(err) << form;
    EXPECT_EQ(err.Message(), "disk full");
  }
}

TEST(MarshalTest, ValueHoldingItselfFails) {
  auto loop = std::make_shared<marshaltest::Loop>();
  // The value has no end, so only the depth limit stops the encoder. In the tree's encoder the
  // record and the pointer to it each count as one level, so the limit of 2048 is reached after
  // 1024 records.
  loop->Next = loop;
  auto doc = Marshal(*loop, Format::kBinary);
  // Breaks the cycle so that the record can be freed. It comes before the asserts, which may leave
  // the test early.
  loop->Next.reset();
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().Message(), "plist: value nests more than 2048 levels deep");
}

// The i-th of a varied run of records: texts that need escaping, invalid
// UTF-8 (two texts that write the same units), -0, NaN, single precision,
// dates before 1970, with nanoseconds and in two zones, hooks, interfaces,
// holes, omitted fields, and values repeated so that uniquing matters.
marshaltest::Mixed MakeMixed(int i) {
  static const base::Location kZone = base::FixedZone("EAST", 3600);
  static const char* const kTexts[] = {"", "<&>\"'", "\x01\x7f\t", "caf\xc3\xa9", "\xf0\x9f\x98\x80 smile",
                                       "\xff", "\xfe", "repeated text", "a text of well over sixteen bytes"};
  static const double kReals[] = {-0.0, 0.0, 1e300, -1e-300, std::nan(""), 1e21, 0.1, 5};
  static const float kSingles[] = {0.1f, -0.0f, 3.4028235e38f, 5};
  // The fields below cycle with different periods, so their combinations vary from record to
  // record while single values keep coming back. The result depends on i alone, so a failure can
  // be repeated.
  const size_t k = static_cast<size_t>(i);
  marshaltest::Mixed m;
  m.Text = kTexts[k % std::size(kTexts)];
  // Dividing by 3 shifts the choice against that of Text: for i = 12, Text is entry 3 and Other is
  // entry 4.
  m.Other = i % 4 == 0 ? std::string(kTexts[(k / 3) % std::size(kTexts)]) : "other " + std::to_string(i);
  // The number 5 recurs in several types on purpose of comparison: for i = 15, Signed, Unsigned,
  // Real, Single and the second of Pair are all 5, equal in number but of different kinds. The
  // shift count stays below 64 for any i that is not negative.
  m.Signed = i % 5 == 0 ? 5 : (i % 5 == 1 ? -1 : int64_t{1} << (i % 64));
  m.Unsigned = i % 5 == 0 ? 5 : (i % 5 == 1 ? ~uint64_t{0} : uint64_t{1} << (i % 64));
  m.Real = i % 3 == 0 ? kReals[k % std::size(kReals)] : 1e21 * i;
  m.Single = kSingles[k % std::size(kSingles)];
  m.Flag = i % 3 == 1;
  // Starts in 1906 and moves on by a day per record, so even record 2999 lies before 1970. The LL
  // keeps the product in 64 bits, as 18 * 123456789 already exceeds a 32-bit int.
  m.When = base::Time::FromUnix(-2000000000LL + 86400LL * i, (i * 123456789LL) % 1000000000, base::UTC());
  // For odd i this is the same instant as When seen from a zone one hour ahead, so the two dates
  // differ only in their offset.
  m.SameInstant = base::Time::FromUnix(m.When.Unix(), m.When.Nanosecond(), i % 2 ? kZone : base::UTC());
  if (i % 4 != 3) m.Bytes = {static_cast<uint8_t>(i % 3), 0xff, 0};
  m.Object = UID{static_cast<uint64_t>(i % 6) * 1000};
  if (i % 2 == 0) {
    m.Map["b"] = std::string(kTexts[k % std::size(kTexts)]);
    m.Map["a"] = int64_t{i % 7};
    m.Map["a key of more than fifteen bytes"] = std::vector<Any>{true, UID{3}, Any()};
    // An entry whose value is empty must vanish together with its key, just as the empty last
    // element of the list above leaves no slot.
    m.Map["absent"] = Any();
  }
  if (i % 3 == 0) m.Maybe = "maybe " + std::to_string(i % 4);
  // Only the middle element is written, so the list comes out with one entry.
  m.Holes = {std::nullopt, i % 9, std::nullopt};
  if (i % 5 == 0) m.Omitted = "present";
  if (i % 2 == 0) m.Hooks.Present = marshaltest::Level{i % 3};
  if (i % 3 == 0) {
    auto circle = std::make_shared<marshaltest::Circle>();
    circle->R = i * 0.5;
    m.Hooks.S = circle;
  }
  m.Hooks.T.v = i % 4;
  if (i % 2 == 1) m.Pointer = std::make_shared<marshaltest::Leaf>(marshaltest::Leaf{"n" + std::to_string(i % 10), "o"});
  switch (i % 4) {
    case 0: m.Anything = std::string("any text"); break;
    case 1: m.Anything = uint64_t{5}; break;
    case 2: m.Anything = std::map<std::string, Any>{}; break;
    default: break;
  }
  m.Pair = {static_cast<int16_t>(-i), 5};
  m.Long = i % 2;
  if (i % 2 == 0) m.Embeds.leaf = std::make_shared<marshaltest::Leaf>(marshaltest::Leaf{"embedded", ""});
  m.Replacements.resize(static_cast<size_t>(i % 3));
  m.Document.v = i % 2;
  return m;
}

// Records are written in the binary and XML forms without building their
// tree; the document must be the one the tree gives, byte for byte. Sizes
// cross the widths of binary references (256 and 65,536 objects) and of
// offsets; the XML form is checked flat and indented.
// With exact dates the XML form writes each date with its fraction in its
// own offset, from the value and from its tree alike, and reads back as the
// same instant in the same offset; by default a date goes to UTC whole
// seconds, and the other forms are not changed.
TEST(MarshalTest, ExactDatesReadBackAsTheyWere) {
  struct Case {
    base::Time t;
    std::string text;  // of the exact XML form
  };
  // Offsets are in seconds east of UTC, so five and a half hours west is -19800.
  const base::Location plus2 = base::FixedZone("", 2 * 3600), minus530 = base::FixedZone("", -(5 * 3600 + 1800));
  const std::vector<Case> cases = {
      {base::Date(2026, base::Month::kDecember, 31, 0, 1, 20, 0, base::UTC()), "2026-12-31T00:01:20Z"},
      {base::Date(2026, base::Month::kDecember, 31, 0, 1, 20, 704000000, base::UTC()), "2026-12-31T00:01:20.704Z"},
      {base::Date(2026, base::Month::kMarch, 5, 7, 8, 9, 123456789, plus2), "2026-03-05T07:08:09.123456789+02:00"},
      {base::Date(1969, base::Month::kJuly, 20, 20, 17, 40, 500000000, minus530), "1969-07-20T20:17:40.5-05:30"},
  };
  for (const Case& c : cases) {
    const std::vector<base::Time> v = {c.t};
    // The walker and the tree format dates in separate code, so the exact form is checked on both
    // ways.
    for (bool tree : {false, true}) {
      base::io::StringWriter buf;
      Encoder enc(buf, Format::kXML);
      enc.ExactDates(true);
      base::Error err = tree ? detail::EncodeThroughTree(enc, Ref::Of(v)) : enc.Encode(v);
      ASSERT_FALSE(err) << c.text << ": " << err.Message();
      const std::string doc = buf.str();
      EXPECT_NE(doc.find("<date>" + c.text + "</date>"), std::string::npos) << (tree ? "tree: " : "") << doc;
      std::vector<base::Time> back;
      auto read = Unmarshal(doc, back);
      ASSERT_FALSE(read.err) << read.err.Message();
      ASSERT_EQ(back.size(), 1u);
      EXPECT_TRUE(back[0].Equal(c.t)) << c.text << " read as " << back[0].Format(base::kRFC3339Nano);
      // The formatted text includes the offset, so this also fails when the instant is right but
      // the zone was lost.
      EXPECT_EQ(back[0].Format(base::kRFC3339Nano), c.t.Format(base::kRFC3339Nano));
    }
    // Without it: UTC, whole seconds.
    auto plain = MarshalIndent(v, Format::kXML, "");
    ASSERT_TRUE(plain.has_value());
    // The last case moves to the next day in UTC: 20:17:40.5 at -05:30 is written as
    // 1969-07-21T01:47:40Z, its half second dropped.
    EXPECT_NE(plain->find("<date>" + c.t.UTC().Format("2006-01-02T15:04:05Z") + "</date>"), std::string::npos)
        << *plain;
  }
}

TEST(MarshalTest, WithoutTreeIsTheTreesBytes) {
  struct form {
    Format format;
    std::string indent;
  };
  const std::vector<form> forms = {{Format::kBinary, ""}, {Format::kXML, ""}, {Format::kXML, "\t"}};
  auto check = [&](const auto& v, const std::string& what) {
    for (const form& f : forms) {
      const std::string as = what + " (" + std::string(FormatName(f.format)) + (f.indent.empty() ? ")" : ", indented)");
      // The count belongs to this thread and grows by one for each tree. If it is unchanged after
      // the direct encoding, the walker did all the work. Without this check a walker that always
      // gave up would pass, as the tree would be compared with itself.
      const uint64_t trees = detail::TreesBuilt();
      auto direct = MarshalIndent(v, f.format, f.indent);
      ASSERT_TRUE(direct.has_value()) << as << ": " << direct.error().Message();
      EXPECT_EQ(detail::TreesBuilt(), trees) << as << ": a tree was built";
      base::io::StringWriter tree;
      Encoder enc(tree, f.format);
      enc.Indent(f.indent);
      base::Error err = detail::EncodeThroughTree(enc, Ref::Of(v));
      ASSERT_FALSE(err) << as << ": " << err.Message();
      // Compares inside EXPECT_TRUE so that a mismatch reports the two sizes and does not print
      // documents of many thousands of records.
      EXPECT_TRUE(*direct == tree.str()) << as << ": " << direct->size() << " bytes without the tree, "
                                         << tree.str().size() << " with it";
    }
  };
  for (size_t n : {1, 9, 40, 3000}) {
    std::vector<marshaltest::Mixed> records;
    for (size_t i = 0; i < n; ++i) records.push_back(MakeMixed(static_cast<int>(i)));
    check(records, std::to_string(n) + " records");
  }
  check(MakeMixed(2), "one record");
  check(std::string("a text"), "a text");
  check(true, "a boolean");
  check(std::vector<UID>{UID{1}, UID{2}, UID{1}}, "UIDs");
  // Keys are escaped as texts are (a variable's or a metadata's name).
  check(std::map<std::string, std::vector<int>>{{"z", {1, 2}}, {"y", {}}, {"\xc3\xa9", {3}}, {"a<&>\"b", {4}}},
        "a map");
  std::vector<std::string> many;
  // 69,000 distinct texts and their list are 69,001 objects, beyond the 65,536 that two-byte
  // references can number. The last 1,000 texts repeat the first 1,000.
  for (int i = 0; i < 70000; ++i) many.push_back(std::to_string(i % 69000));
  check(many, "70,000 texts");

  // A value that cannot be encoded fails as the tree's encoder reports it,
  // with nothing written.
  auto loop = std::make_shared<marshaltest::Loop>();
  loop->Next = loop;
  // Holds only a view, so the values declared here must outlive the loop over the cases.
  struct failing {
    std::string what;
    Ref v;
  };
  marshaltest::TwoFailures two;
  std::vector<marshaltest::Failing> hooks(2);
  std::map<int, int> byNumber;
  marshaltest::Holder unknown;
  unknown.S = std::make_shared<marshaltest::Square>();
  std::vector<marshaltest::Mixed> late = {MakeMixed(0), MakeMixed(1)};
  late[1].Replacements.resize(1);
  // The first record is good and the failure sits deep in the second, so a walker has produced
  // much of the document before it finds out. The sink must still be empty.
  late[1].Hooks.S = std::make_shared<marshaltest::Square>();
  for (const failing& f : std::vector<failing>{{"two failures", Ref::Of(two)},
                                               {"failing hooks", Ref::Of(hooks)},
                                               {"map keyed by numbers", Ref::Of(byNumber)},
                                               {"unknown dynamic type", Ref::Of(unknown)},
                                               {"deep in a list", Ref::Of(late)},
                                               {"loop", Ref::Of(*loop)}}) {
    for (Format format : {Format::kBinary, Format::kXML}) {
      base::io::StringWriter direct, tree;
      base::Error err = NewEncoderForFormat(direct, format).Encode(f.v);
      Encoder enc(tree, format);
      base::Error want = detail::EncodeThroughTree(enc, f.v);
      ASSERT_TRUE(err && want) << f.what << " " << format;
      // Both ways must agree on which failure is reported, not merely on failing.
      EXPECT_EQ(err.Message(), want.Message()) << f.what << " " << format;
      EXPECT_EQ(direct.str(), "") << f.what << " " << format;
    }
  }
  // Only now may the cycle be broken, since the last case still looked at the loop through its
  // Ref.
  loop->Next.reset();
}

TEST(MarshalTest, IndentShapesTheXMLForm) {
  auto flat = Marshal(std::vector<int>{1}, Format::kXML);
  auto indented = MarshalIndent(std::vector<int>{1}, Format::kXML, "\t");
  ASSERT_TRUE(flat && indented);
  EXPECT_NE(flat->find("<array><integer>1</integer></array>"), std::string::npos) << *flat;
  // The array lies one level inside the plist element, so its own elements are indented by two
  // units.
  EXPECT_NE(indented->find("<array>\n\t\t<integer>1</integer>"), std::string::npos) << *indented;
}

}  // namespace
}  // namespace common::plist
