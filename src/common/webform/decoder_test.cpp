/*
 * Tests the decoder from submitted form to finished record, mostly through DecodeValues and, for
 * request bodies, DecodeRequest. A typical test fills a fresh record and then checks three things:
 * the stored fields, the extras, and whether an error ended the decode. That split is the main
 * contract here: unconvertible texts and unknown keys land in the extras, while structural
 * failures come back as errors. The later tests cover the reserved keys, where a failed edit is
 * recorded without stopping the others, and the limits on list growth and on edits per key.
 */
#include "common/webform/decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>

#include "base/format.h"
#include "base/reflect/reflect_testing.h"
#include "base/http/io.h"
#include "common/structure/structure.h"
#include "common/webform/file/inline.h"
#include "common/webform/form_testing.h"

namespace common::webform::decoder_test {

using base::reflect::Any;
using base::reflect::Ref;
using Strings = std::vector<std::string>;

using reflecttest::Level;

// Next makes the type recursive, so a path of any depth can resolve against it; the path length
// test relies on that. The default in Count's tag has no effect unless a zero function reads it.
struct Sub {
  int64_t Count = 0;
  std::string Label;
  std::vector<int64_t> Items;
  std::shared_ptr<Sub> Next;
};
QK_RECORD(Sub, QK_FIELD(Count, "webform:\"count\" default:\"3\""), QK_FIELD(Label, "webform:\"label\""),
          QK_FIELD(Items, "webform:\"items\""), QK_FIELD(Next, "webform:\"next\""))
QK_DEFINE_RECORD(Sub)

struct Base {
  std::string Inner;
};
// Target embeds this record, and its field is reached as "Base.inner"; a bare "inner" counts as an
// unknown key.
QK_RECORD(Base, QK_FIELD(Inner, "webform:\"inner\""))
QK_DEFINE_RECORD(Base)

struct Target {
  std::string Name;
  std::vector<int64_t> Items;
  std::shared_ptr<Sub> S;
  // Eight bits wide, so that 300 shows what happens to a number that does not fit.
  int8_t Small = 0;
  bool On = false;
  uint32_t U = 0;
  double F = 0;
  float F32 = 0;
  // Its fixed size makes it the counterpart of the lists: an index past the end fails, and no item
  // can be removed.
  std::array<int32_t, 2> Pair{};
  std::map<std::string, int64_t> M;
  base::Time When;
  std::optional<int64_t> Limit;
  Level Lvl;
  std::optional<Level> MaybeLvl;
  std::vector<uint8_t> Blob;
  std::vector<std::string> Letters;
  std::vector<Sub> Subs;
  std::shared_ptr<FS> Files;
  std::shared_ptr<base::io::Reader> Stream;
  std::string Skip;
  std::string Upper;
  Base B;
  // The two hidden fields can be found by path but not written. The list also shows that growth
  // below a hidden field is refused.
  std::string secret;
  std::vector<int64_t> hiddenItems;
  std::optional<std::vector<int64_t>> MaybeItems;
  // Decode fills the extras a record carries and returns the same object, so tests can compare the
  // result with this field.
  std::shared_ptr<Extras> X;
};
QK_RECORD(Target, QK_FIELD(Name, "webform:\"name\""), QK_FIELD(Items, "webform:\"items\""),
          QK_FIELD(S, "webform:\"sub\""), QK_FIELD(Small, "webform:\"small\""), QK_FIELD(On, "webform:\"on\""),
          QK_FIELD(U, "webform:\"u\""), QK_FIELD(F, "webform:\"f\""), QK_FIELD(F32, "webform:\"f32\""),
          QK_FIELD(Pair, "webform:\"pair\""), QK_FIELD(M, "webform:\"m\""), QK_FIELD(When, "webform:\"when\""),
          QK_FIELD(Limit, "webform:\"limit\""), QK_FIELD(Lvl, "webform:\"lvl\""),
          QK_FIELD(MaybeLvl, "webform:\"maybeLvl\""), QK_FIELD(Blob, "webform:\"blob\""),
          QK_FIELD(Letters, "webform:\"letters\""), QK_FIELD(Subs, "webform:\"subs\""),
          QK_FIELD(Files, "webform:\"files\""), QK_FIELD(Stream, "webform:\"stream\""),
          QK_FIELD(Skip, "webform:\"-\""), QK_FIELD(Upper), QK_EMBED(B), QK_HIDDEN(secret), QK_HIDDEN(hiddenItems),
          QK_FIELD(MaybeItems, "webform:\"maybeItems\""), QK_FIELD(X, "webform:\"-\""))
QK_DEFINE_RECORD(Target)

base::url::Values Form(std::initializer_list<base::url::Values::Map::value_type> init) { return base::url::Values(init); }

DecodeResult DecodeInto(const Decoder& d, const base::url::Values& v, Target& t) {
  return d.DecodeValues(base::Background(), v, Ref::Of(t));
}

Decoder Optionals() { return NewDecoder({EncoderFlag::kWithOptionals}); }

// Renders the rejected values in the order they were recorded, each as key, index among the
// submitted texts, text and cause, such as "small" #0 = "x" followed by the parse error.
std::vector<std::string> Invalid(const Extras& x) {
  std::vector<std::string> out;
  for (const auto& i : x.InvalidValue) out.push_back(i->String());
  return out;
}
// Does the same for failed edits, rendered as reserved key, submitted path and cause.
std::vector<std::string> InvalidOptionals(const Extras& x) {
  std::vector<std::string> out;
  for (const auto& i : x.InvalidOptional) out.push_back(i->String());
  return out;
}

// One body mixes good, malformed, unknown and unconvertible keys, to show that none of the bad
// ones keeps the good ones from being stored.
TEST(Decode, URLEncodedRequestIntoARecord) {
  auto r = testing::Post("/p?name=query", "application/x-www-form-urlencoded",
                         "name=Ann&items%5B1%5D=5&items%5B0%5D=4&sub.count=9&on=TRUE&a%5Bx%5D=1&a%5Bx%5D=2"
                         "&nosuch=1&small=x&Name=upper&inner=no&Base.inner=yes");
  Target t;
  t.Upper = "kept";
  auto [x, err] = NewDecoder().DecodeRequest(r, Ref::Of(t));
  ASSERT_FALSE(err) << err.Message();
  // The URL also carries name=query; the value from the body is the one stored.
  EXPECT_EQ(t.Name, "Ann");
  // The body sends item 1 before item 0, yet both land at their own index.
  EXPECT_EQ(t.Items, (std::vector<int64_t>{4, 5}));
  ASSERT_NE(t.S, nullptr);
  EXPECT_EQ(t.S->Count, 9);  // made with every field zero, then written
  EXPECT_EQ(t.S->Label, "");
  EXPECT_TRUE(t.On);
  // The text "x" is not a number, so the field keeps its zero and the text turns up among the
  // invalid values below.
  EXPECT_EQ(t.Small, 0);
  EXPECT_EQ(t.Upper, "kept");  // "Name" is not "name", nor "Upper"
  EXPECT_EQ(t.B.Inner, "yes");

  // The record's own extras are the ones filled.
  ASSERT_EQ(x, t.X);
  ASSERT_EQ(x->InvalidKey.size(), 1u);
  EXPECT_EQ(x->InvalidKey[0]->Key, "a[x]");
  // The key failed to parse before any conversion, so both of its texts are kept with it.
  EXPECT_EQ(x->InvalidKey[0]->Values.size(), 2u);
  EXPECT_EQ(x->InvalidKey[0]->Error.Message(), "strconv.ParseInt: parsing \"x\": invalid syntax");
  EXPECT_EQ(x->UnknownKey, (std::map<std::string, std::vector<std::string>>{{"Name", {}}, {"inner", {}}, {"nosuch", {}}}));
  EXPECT_EQ(Invalid(*x), Strings{"\"small\" #0 = \"x\" / strconv.ParseInt: parsing \"x\": invalid syntax"});
  EXPECT_FALSE(x->ContainedOptionals());
}

TEST(Decode, MultipartRequestWithFiles) {
  // The blob's length is given explicitly because its content starts with a zero byte, where a
  // plain literal would end.
  auto r = testing::Post("/p", "multipart/form-data; boundary=XyZ",
                         testing::Multipart({{"name", "", "Bo"},
                                             {"blob", "b.bin", std::string("\0\1\2", 3)},
                                             {"files", "", ""},
                                             {"files", "one.txt", "first"},
                                             {"files", "two.txt", "second"},
                                             {"stream", "s.txt", "streamed"},
                                             {"letters", "", "a"},
                                             {"letters", "", "b"}}));
  Target t;
  auto [x, err] = NewDecoder().DecodeRequest(r, Ref::Of(t));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(t.Name, "Bo");
  EXPECT_EQ(t.Blob, (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(t.Letters, (Strings{"a", "b"}));
  ASSERT_NE(t.Files, nullptr);
  auto entries = t.Files->ReadDir(".");
  ASSERT_TRUE(entries.has_value());
  // Three entries were sent under "files"; the empty text entry adds no file, which leaves the two
  // uploads.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].Name(), "one.txt");
  auto f = t.Files->Open("two.txt");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(base::io::ReadAll(**f).value(), "second");
  ASSERT_NE(t.Stream, nullptr);
  EXPECT_EQ(base::io::ReadAll(*t.Stream).value(), "streamed");
  EXPECT_TRUE(x->InvalidValue.empty());
}

// Covers the refusals that come before decoding begins, which is why the extras are null in each
// of them.
TEST(Decode, RefusedTargetsAndSubmissions) {
  base::url::Values v = Form({{"name", {"x"}}});
  std::vector<int64_t> list;
  int64_t n = 0;
  std::shared_ptr<Target> empty;
  // Only the outer optional is opened, which leaves a pointer rather than a record, even though a
  // record exists behind it.
  std::optional<std::shared_ptr<Target>> twice = std::make_shared<Target>();
  struct Case {
    Ref target;
    std::string error;
  };
  // Messages put one star before the target's own type name, so a pointer to Target reads as two
  // stars and an optional pointer as three.
  const Case cases[] = {
      {Ref::Of(list), "structure is required: *[]int64"},
      {Ref::Of(n), "structure is required: *int64"},
      {Ref::Of(empty), "structure is required: **decoder_test.Target"},
      {Ref::Of(twice), "structure is required: ***decoder_test.Target"},
  };
  for (const auto& c : cases) {
    auto [x, err] = NewDecoder().DecodeValues(base::Background(), v, c.target);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(x, nullptr);
  }
  Target t;
  // An empty text under a reserved key is enough for the refusal, because the key's presence is
  // what counts.
  auto [x, err] = NewDecoder().DecodeValues(base::Background(), Form({{"wf:alternative", {""}}}), Ref::Of(t));
  EXPECT_EQ(err, ErrOptionalsNotEnabled);
  EXPECT_EQ(x, nullptr);

  // Through a pointer the record is written in place.
  auto p = std::make_shared<Target>();
  auto [px, perr] = NewDecoder().DecodeValues(base::Background(), v, Ref::Of(p));
  ASSERT_FALSE(perr);
  EXPECT_EQ(p->Name, "x");
}

TEST(Decode, ListIndexesInNumericOrder) {
  Target t;
  auto [x, err] = DecodeInto(NewDecoder(), Form({{"items[3]", {"7"}}}), t);
  ASSERT_FALSE(err);
  // Index 3 on an empty list creates four items; the three before it are zero.
  EXPECT_EQ(t.Items, (std::vector<int64_t>{0, 0, 0, 7}));

  // Byte order would write items[10] first; a failure would then name it.
  Target u;
  auto [y, err2] = DecodeInto(NewDecoder(), Form({{"items[10]", {"x"}}, {"items[2]", {"y"}}}), u);
  ASSERT_FALSE(err2);
  ASSERT_EQ(y->InvalidValue.size(), 2u);
  EXPECT_EQ(y->InvalidValue[0]->Key, "items[2]");
  EXPECT_EQ(y->InvalidValue[1]->Key, "items[10]");
  EXPECT_TRUE(u.Items.empty());  // an entry that does not convert extends nothing

  // In numeric order the list first grows to 3 items for index 2 and then to 11 for index 10, and
  // the second growth keeps the 2 already stored.
  Target w;
  auto [z, err3] = DecodeInto(NewDecoder(), Form({{"items[10]", {"10"}}, {"items[2]", {"2"}}}), w);
  ASSERT_FALSE(err3);
  ASSERT_EQ(w.Items.size(), 11u);
  EXPECT_EQ(w.Items[2], 2);
  EXPECT_EQ(w.Items[10], 10);
}

// These failures end the decode instead of being collected: places that can't be written, types
// that take no value, a key without entries, and growth beyond the budget.
TEST(Decode, StructuralFailuresEndTheDecode) {
  struct Case {
    base::url::Values form;
    std::string error;
  };
  // The indexes pair[5] and items[-1] fit the type, so the key is not unknown; the failure comes
  // when the record itself is walked. The path hiddenItems[2] fails earlier than a write would, at
  // the attempt to extend the hidden list. The last row asks for 9223372036854775808 new items
  // against a budget of 10000.
  const Case cases[] = {
      {Form({{"pair[5]", {"1"}}}), "unsettable value: "},
      {Form({{"items[-1]", {"1"}}}), "unsettable value: "},
      {Form({{"secret", {"1"}}}), "unsettable value: \"\""},
      {Form({{"hiddenItems[2]", {"1"}}}), "unsettable slice: "},
      {Form({{"m", {"1"}}}), "unsupported value type: \"map\" (map[string]int64)"},
      {Form({{"sub", {"1"}}}), "unsupported value type: \"struct\" (decoder_test.Sub)"},
      {Form({{"Base", {"1"}}}), "unsupported value type: \"struct\" (decoder_test.Base)"},
      {Form({{"name", {}}}), "can not set with empty values"},
      {Form({{"items[9223372036854775807]", {"1"}}}), "too many new list items: index 9223372036854775807 would add "
                                                     "9223372036854775808, 10000 more allowed"},
  };
  for (const auto& c : cases) {
    Target t;
    auto [x, err] = DecodeInto(NewDecoder(), c.form, t);
    ASSERT_TRUE(err) << c.error;
    // Only the start is compared, so a row may leave out the printed value at the end of a
    // message.
    EXPECT_EQ(err.Message().substr(0, c.error.size()), c.error);
    // Decoding had begun, so the extras are returned together with the error.
    EXPECT_NE(x, nullptr);
  }

  // What was written before the failing path stays.
  Target t;
  // The paths are sorted, so both items are written before the map field ends the decode.
  auto [x, err] = DecodeInto(NewDecoder(), Form({{"items[0]", {"1"}}, {"items[1]", {"2"}}, {"m", {"3"}}}), t);
  ASSERT_TRUE(err);
  EXPECT_EQ(t.Items, (std::vector<int64_t>{1, 2}));
}

TEST(Decode, PathsThatNameNoField) {
  Target t;
  auto [x, err] = DecodeInto(NewDecoder(), Form({{"m.x", {"1"}},
                                                 {"Skip", {"1"}},
                                                 {"inner", {"1"}},
                                                 {"name[0]", {"1"}},
                                                 {"", {"1"}},
                                                 {"X", {"1"}}}),
                             t);
  ASSERT_FALSE(err);
  // Each key is unknown for its own reason: a name or an index into a type that has none, fields
  // tagged "-", an embedded field without its record's name, and an empty key.
  EXPECT_EQ(x->UnknownKey.size(), 6u);
  EXPECT_EQ(t.Skip, "");
  // A path deeper than any form writes is refused as a key.
  std::string deep = "sub";
  // The path ends up with 202 names: "sub", 200 times "next", and "count". That is over the limit
  // of 100.
  for (int i = 0; i < 200; ++i) deep += ".next";
  Target u;
  auto [y, err2] = DecodeInto(NewDecoder(), Form({{deep + ".count", {"1"}}}), u);
  ASSERT_FALSE(err2);
  ASSERT_EQ(y->InvalidKey.size(), 1u);
  // The length is checked before the record is walked, so not even the first pointer of the chain
  // was created.
  EXPECT_EQ(u.S, nullptr);
}

struct ByNumber {
  std::map<int64_t, std::string> Names;
};
QK_RECORD(ByNumber, QK_FIELD(Names, "webform:\"names\""))
QK_DEFINE_RECORD(ByNumber)

// A map keyed by numbers takes no value and no path into it, as any map.
TEST(Decode, MapsOfAnyKeyTakeNoValues) {
  ByNumber b;
  // Neither a name nor an index resolves inside a map, so both keys are unknown and the decode
  // goes on.
  auto [x, err] = NewDecoder().DecodeValues(base::Background(), Form({{"names.1", {"a"}}, {"names[1]", {"b"}}}),
                                            Ref::Of(b));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(x->UnknownKey.size(), 2u);
  EXPECT_TRUE(b.Names.empty());
  // Here the path names the map itself, which does resolve. The conversion then finds no way to
  // make a map from a text, and that ends the decode.
  auto [y, err2] = NewDecoder().DecodeValues(base::Background(), Form({{"names", {"a"}}}), Ref::Of(b));
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2.Message(), "unsupported value type: \"map\" (map[int64]string)");
  EXPECT_TRUE(b.Names.empty());
}

// One field per row: what was submitted, what is stored, and the invalid
// values recorded.
TEST(Convert, SubmittedEntriesByKind) {
  // The stored function reads the field back as text, so fields of different types fit in one
  // table.
  struct Case {
    std::string key;
    Strings texts;
    std::function<std::string(const Target&)> stored;
    std::string want;
    Strings invalid;
  };
  auto num = [](auto v) { return std::to_string(v); };
  // Integers are cut to the field's width: 300 becomes 300 - 256 = 44, and 4294967297 becomes 1 in
  // 32 bits. Of several texts for a single value the last one counts. Spaces around a boolean are
  // dropped, those before a number are not. In a list a bad text still takes its place, hence [1 0
  // 3], while an array records texts beyond its size. The level "1" is refused by SetString and
  // recorded, yet then stored as a number. The time 23:59:59-00:01 crosses midnight in UTC, into
  // the year 10000.
  const Case cases[] = {
      {"small", {"300"}, [&](const Target& t) { return num(t.Small); }, "44", {}},
      {"small", {"1", "2"}, [&](const Target& t) { return num(t.Small); }, "2", {}},
      {"small", {"+42"}, [&](const Target& t) { return num(t.Small); }, "42", {}},
      {"small", {" 4"}, [&](const Target& t) { return num(t.Small); }, "0",
       {"\"small\" #0 = \" 4\" / strconv.ParseInt: parsing \" 4\": invalid syntax"}},
      {"u", {"-1"}, [&](const Target& t) { return num(t.U); }, "0",
       {"\"u\" #0 = \"-1\" / strconv.ParseUint: parsing \"-1\": invalid syntax"}},
      {"u", {"4294967297"}, [&](const Target& t) { return num(t.U); }, "1", {}},
      {"on", {" true "}, [&](const Target& t) { return num(t.On); }, "1", {}},
      {"on", {"yes"}, [&](const Target& t) { return num(t.On); }, "0",
       {"\"on\" #0 = \"yes\" / strconv.ParseBool: parsing \"yes\": invalid syntax"}},
      {"on", {""}, [&](const Target& t) { return num(t.On); }, "0",
       {"\"on\" #0 = \"\" / strconv.ParseBool: parsing \"\": invalid syntax"}},
      {"f", {"-1.5e2"}, [&](const Target& t) { return base::FormatFloat(t.F, 'g', -1, 64); }, "-150", {}},
      // Decimal notation only.
      {"f", {"0x1p3"}, [&](const Target& t) { return base::FormatFloat(t.F, 'g', -1, 64); }, "0",
       {"\"f\" #0 = \"0x1p3\" / strconv.ParseFloat: parsing \"0x1p3\": invalid syntax"}},
      {"f", {"1_5"}, [&](const Target& t) { return base::FormatFloat(t.F, 'g', -1, 64); }, "0",
       {"\"f\" #0 = \"1_5\" / strconv.ParseFloat: parsing \"1_5\": invalid syntax"}},
      {"f", {"inf"}, [&](const Target& t) { return base::FormatFloat(t.F, 'g', -1, 64); }, "0",
       {"\"f\" #0 = \"inf\" / strconv.ParseFloat: parsing \"inf\": invalid syntax"}},
      {"f", {"-Infinity"}, [&](const Target& t) { return base::FormatFloat(t.F, 'g', -1, 64); }, "0",
       {"\"f\" #0 = \"-Infinity\" / strconv.ParseFloat: parsing \"-Infinity\": invalid syntax"}},
      {"f", {"NaN"}, [&](const Target& t) { return base::FormatFloat(t.F, 'g', -1, 64); }, "0",
       {"\"f\" #0 = \"NaN\" / strconv.ParseFloat: parsing \"NaN\": invalid syntax"}},
      {"f32", {"0.1"}, [&](const Target& t) { return num(t.F32 == 0.1f); }, "1", {}},
      {"name", {" a "}, [&](const Target& t) { return t.Name; }, " a ", {}},
      {"name", {""}, [&](const Target& t) { return t.Name; }, "", {}},
      {"when", {"2024-05-01T13:45"}, [&](const Target& t) { return t.When.UTC().Format(base::kRFC3339); },
       "2024-05-01T13:45:00Z", {}},
      {"when", {"2024-05-01T13:45:10+02:00"}, [&](const Target& t) { return t.When.UTC().Format(base::kRFC3339); },
       "2024-05-01T11:45:10Z", {}},
      {"when", {"2024-05-01T13:45:10.5Z"}, [&](const Target& t) { return t.When.UTC().Format(base::kRFC3339Nano); },
       "2024-05-01T13:45:10.5Z", {}},
      // Only the dates of the years 0 to 9999 in UTC, those that can be stored.
      {"when", {"9999-12-31T23:59:59-00:01"}, [&](const Target& t) { return num(t.When.IsZero()); }, "1",
       {"\"when\" #0 = \"9999-12-31T23:59:59-00:01\" / parsing time \"9999-12-31T23:59:59-00:01\": the date falls in "
        "the year 10000 in UTC (only years 0 to 9999 can be stored)"}},
      {"when", {"Mon, 02 Jan 2006 15:04:05 GMT"}, [&](const Target& t) { return num(t.When.IsZero()); }, "1",
       {"\"when\" #0 = \"Mon, 02 Jan 2006 15:04:05 GMT\" / "}},
      {"limit", {"7"}, [&](const Target& t) { return t.Limit ? num(*t.Limit) : "absent"; }, "7", {}},
      {"limit", {"x"}, [&](const Target& t) { return t.Limit ? num(*t.Limit) : "absent"; }, "absent",
       {"\"limit\" #0 = \"x\" / strconv.ParseInt: parsing \"x\": invalid syntax"}},
      {"lvl", {"high"}, [&](const Target& t) { return t.Lvl.String(); }, "high", {}},
      // Refused by SetString, then read as a number.
      {"lvl", {"1"}, [&](const Target& t) { return t.Lvl.String(); }, "high",
       {"\"lvl\" #0 = \"1\" / unknown level \"1\""}},
      {"maybeLvl", {"high"}, [&](const Target& t) { return t.MaybeLvl ? t.MaybeLvl->String() : "absent"; }, "high",
       {}},
      {"blob", {"abc"}, [&](const Target& t) { return std::string(t.Blob.begin(), t.Blob.end()); }, "abc", {}},
      {"items", {""}, [&](const Target& t) { return num(t.Items.size()); }, "0", {}},
      {"items", {"1", "x", "3"}, [&](const Target& t) { return base::Sprintf("%v", t.Items); }, "[1 0 3]",
       {"\"items\" #1 = \"x\" / strconv.ParseInt: parsing \"x\": invalid syntax"}},
      {"pair", {"1", "2", "3"}, [&](const Target& t) { return base::Sprintf("%v", t.Pair); }, "[1 2]",
       {"\"pair\" #2 = \"3\" / value 2 exceeds array capacity of 2"}},
      {"pair", {"5"}, [&](const Target& t) { return base::Sprintf("%v", t.Pair); }, "[5 0]", {}},
  };
  for (const auto& c : cases) {
    Target t;
    // Starting with two items shows that texts under the bare list key replace the list instead of
    // being appended: one empty text leaves it with no items.
    t.Items = {9, 9};
    auto [x, err] = DecodeInto(NewDecoder(), Form({{c.key, c.texts}}), t);
    // Rows with invalid texts pass this check too, as a text that does not convert is recorded
    // without failing the request.
    ASSERT_FALSE(err) << c.key << ": " << err.Message();
    EXPECT_EQ(c.stored(t), c.want) << c.key << " " << base::Sprintf("%q", c.texts);
    EXPECT_EQ(Invalid(*x), c.invalid) << c.key << " " << base::Sprintf("%q", c.texts);
  }
}

// A store that knows one reference.
class FakeStore : public FileReaderWriter {
 public:
  // Gives the three answers a store can give: an error, a null file for a reference it does not
  // know, and a file. The test below expects a different outcome for each.
  base::Result<std::shared_ptr<File>> ReadFile(const base::Context& ctx, std::string_view value) override {
    if (value == "broken") return std::unexpected(base::New("bad reference"));
    if (value != "known") return std::shared_ptr<File>();
    // The inline store builds the file from this reference, and the test opens it as "x".
    return file::Inline().ReadFile(ctx, "eA:0:aGk");
  }
  base::Error RemoveFile(const base::Context&, std::string_view) override { return {}; }
  base::Result<std::string> WriteFile(const base::Context&, File&) override { return std::string("known"); }
};

TEST(Convert, FileSystemFields) {
  Decoder d = NewDecoder();
  Target none;
  // Without a store the field is still set, to a file system with no entries, so later code can
  // list it without a null check.
  auto [x, err] = DecodeInto(d, Form({{"files", {"", "known"}}}), none);
  ASSERT_FALSE(err);
  ASSERT_NE(none.Files, nullptr);  // no store: references are skipped
  EXPECT_TRUE(none.Files->ReadDir(".")->empty());

  d.SetFileReaderWriter(std::make_shared<FakeStore>());
  Target known;
  ASSERT_FALSE(DecodeInto(d, Form({{"files", {"", "known"}}}), known).err);
  auto f = known.Files->Open("x");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(base::io::ReadAll(**f).value(), "hi");

  Target unknown;
  // The store reported no error here, only a null file; the decoder turns that into an unknown
  // reference.
  EXPECT_EQ(DecodeInto(d, Form({{"files", {"", "other"}}}), unknown).err.Message(),
            "filereader: unknown reference: \"other\"");
  // An error from the store itself is passed on with a hint about the form's encoding, since a
  // form sent without multipart submits text instead of the upload.
  EXPECT_EQ(DecodeInto(d, Form({{"files", {"broken"}}}), unknown).err.Message(),
            "filereader: bad reference (hint: ensure <form method=post enctype=\"multipart/form-data\" …)");

  // A file read back through the inline store.
  d.SetFileReaderWriter(std::make_shared<file::Inline>());
  Target in;
  ASSERT_FALSE(DecodeInto(d, Form({{"files", {"YS50eHQ:60000000:aGVsbG8"}}}), in).err);
  auto a = in.Files->Open("a.txt");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(base::io::ReadAll(**a).value(), "hello");
}

TEST(Convert, UploadedFilesWhereTextsBelong) {
  auto r = testing::Post("/p", "multipart/form-data; boundary=XyZ", testing::Multipart({{"name", "n.txt", "x"}}));
  Target t;
  auto [x, err] = NewDecoder().DecodeRequest(r, Ref::Of(t));
  // A string takes no uploaded file. This counts as structural and ends the decode, unlike a text
  // that does not convert.
  EXPECT_EQ(err.Message(), "unsupported value type: \"string\" (string)");

  auto s = testing::Post("/p", "multipart/form-data; boundary=XyZ", testing::Multipart({{"items", "n.txt", "x"}}));
  Target u;
  // For a list the message also names the entry's index and the file, so the offending upload can
  // be found among several.
  EXPECT_EQ(NewDecoder().DecodeRequest(s, Ref::Of(u)).err.Message(),
            "value[0] \"n.txt\": unsupported value type: \"int64\" (int64)");
}

// ---- Optional parts and list edits ------------------------------------------

TEST(Optionals, Adding) {
  // No zero function: a record with every field zero.
  Target t;
  // Adding items[2] to an empty list creates three items, just as a submitted value at that index
  // would.
  auto [x, err] = DecodeInto(Optionals(), Form({{"wf:add", {"sub", "items[2]"}}}), t);
  ASSERT_FALSE(err);
  ASSERT_NE(t.S, nullptr);
  EXPECT_EQ(t.S->Count, 0);
  EXPECT_EQ(t.Items, (std::vector<int64_t>{0, 0, 0}));
  // Additions are reported in sorted path order, not in the order submitted.
  EXPECT_EQ(x->AddedOptional, (Strings{"items[2]", "sub"}));
  EXPECT_TRUE(x->ContainedOptionals());

  // The zero function makes the fresh value from the type and the tag.
  Decoder d = Optionals();
  std::vector<std::string> asked;
  d.SetZeroFunc([&](const base::reflect::Type* type, std::string_view tag) -> base::Result<Any> {
    asked.push_back(type->name + " " + std::string(tag));
    // The function is asked for the field's full type, so for an optional part it must return the
    // pointer and not a bare record.
    if (type == base::reflect::TypeOf<std::shared_ptr<Sub>>()) {
      auto s = std::make_shared<Sub>();
      s->Count = 3;
      return Any(s);
    }
    // An empty result does not cancel the addition; the item is added with its zero value.
    return Any();
  });
  Target u;
  u.Items = {1, 2};
  // The four paths are a part, an item one past the end, a list without an index, and a name that
  // does not exist.
  auto [y, err2] = DecodeInto(d, Form({{"wf:add", {"sub", "items[2]", "items", "nosuch"}}}), u);
  ASSERT_FALSE(err2);
  ASSERT_NE(u.S, nullptr);
  EXPECT_EQ(u.S->Count, 3);
  EXPECT_EQ(u.Items, (std::vector<int64_t>{1, 2, 0}));
  // The bare path "items" also asks for an int64, the list's element type, and that value then
  // can't be stored in the list itself. Nothing is asked for "nosuch", as it leads to no field.
  EXPECT_EQ(asked, (Strings{"int64 webform:\"items\"", "int64 webform:\"items\"", "*decoder_test.Sub webform:\"sub\""}));
  // The list field itself cannot take an element; an unknown path is
  // reported as added and unknown.
  ASSERT_EQ(y->InvalidOptional.size(), 1u);
  EXPECT_EQ(y->InvalidOptional[0]->Optional, "wf:add");
  EXPECT_EQ(y->InvalidOptional[0]->Value, "items");
  EXPECT_EQ(y->InvalidOptional[0]->Error.Message().substr(0, 21), "unconvertable value: ");
  EXPECT_EQ(y->AddedOptional, (Strings{"items[2]", "nosuch", "sub"}));
  EXPECT_EQ(y->UnknownKey.count("nosuch"), 1u);

  // A zero function's error fails the addition only.
  d.SetZeroFunc([](const base::reflect::Type*, std::string_view) -> base::Result<Any> {
    return std::unexpected(base::New("no default"));
  });
  Target v;
  // The failed addition is recorded while the plain value submitted with it is still stored.
  auto [z, err3] = DecodeInto(d, Form({{"wf:add", {"sub"}}, {"name", {"n"}}}), v);
  ASSERT_FALSE(err3);
  EXPECT_EQ(InvalidOptionals(*z), Strings{"wf:add[\"sub\"] / no default"});
  EXPECT_EQ(v.Name, "n");
}

TEST(Optionals, Removing) {
  struct Case {
    Strings remove;
    Strings letters;        // after
    Strings removed;        // RemovedOptional
    Strings invalid;        // InvalidOptional texts
  };
  // Removals run from the highest index down, whatever the submitted order, so earlier ones don't
  // shift later ones. Taking 3 and then 1 from a, b, c, d, e gives a, b, c, e and then a, c, e. In
  // ascending order the second removal would hit e instead of d. A bare list path empties the
  // whole list, and an index equal to the length is already out of range.
  const Case cases[] = {
      {{"letters[0]"}, {"b", "c", "d", "e"}, {"letters[0]"}, {}},
      {{"letters[5]"}, {"a", "b", "c", "d", "e"}, {}, {"wf:remove[\"letters[5]\"] / can not remove index 5 of 5 items"}},
      // Each path names an item of the list as submitted.
      {{"letters[1]", "letters[3]"}, {"a", "c", "e"}, {"letters[3]", "letters[1]"}, {}},
      {{"letters[3]", "letters[10]", "letters[1]"}, {"a", "c", "e"}, {"letters[3]", "letters[1]"},
       {"wf:remove[\"letters[10]\"] / can not remove index 10 of 5 items"}},
      {{"letters"}, {}, {"letters"}, {}},
      {{"nosuchfield"}, {"a", "b", "c", "d", "e"}, {}, {"wf:remove[\"nosuchfield\"] / "}},
      {{"pair[0]"}, {"a", "b", "c", "d", "e"}, {}, {"wf:remove[\"pair[0]\"] / can not remove index 0 from type \"[2]int\""}},
      {{"a[x]"}, {"a", "b", "c", "d", "e"}, {}, {"wf:remove[\"a[x]\"] / strconv.ParseInt: parsing \"x\": invalid syntax"}},
  };
  for (const auto& c : cases) {
    Target t;
    t.Letters = {"a", "b", "c", "d", "e"};
    auto [x, err] = DecodeInto(Optionals(), Form({{"wf:remove", c.remove}}), t);
    ASSERT_FALSE(err);
    EXPECT_EQ(t.Letters, c.letters) << base::Sprintf("%q", c.remove);
    EXPECT_EQ(x->RemovedOptional, c.removed) << base::Sprintf("%q", c.remove);
    EXPECT_EQ(InvalidOptionals(*x), c.invalid) << base::Sprintf("%q", c.remove);
  }

  // Three kinds of removal in one submission: a pointer becomes null, a plain optional becomes
  // absent, and an optional list loses one item but stays present.
  Target t;
  t.S = std::make_shared<Sub>();
  t.MaybeItems = std::vector<int64_t>{1, 2};
  t.Limit = 4;
  auto [x, err] = DecodeInto(Optionals(), Form({{"wf:remove", {"sub", "maybeItems[0]", "limit"}}}), t);
  ASSERT_FALSE(err);
  EXPECT_EQ(t.S, nullptr);
  EXPECT_EQ(t.MaybeItems, std::optional<std::vector<int64_t>>(std::vector<int64_t>{2}));
  EXPECT_FALSE(t.Limit.has_value());
  EXPECT_EQ(x->RemovedOptional, (Strings{"sub", "maybeItems[0]", "limit"}));
  EXPECT_TRUE(x->InvalidOptional.empty());

  // Removing inside a part that is absent succeeds with nothing to do.
  Target u;
  auto [y, err2] = DecodeInto(Optionals(), Form({{"wf:remove", {"sub.items[0]", "maybeItems[0]"}}}), u);
  ASSERT_FALSE(err2);
  // The removal also did not create the missing part on its way to the list inside it.
  EXPECT_EQ(u.S, nullptr);
  EXPECT_EQ(y->RemovedOptional, (Strings{"sub.items[0]", "maybeItems[0]"}));
  EXPECT_TRUE(y->InvalidOptional.empty());
}

// A record whose fresh value holds an optional part by default, as the
// handlers' fresh records do.
struct WithDefault {
  // The part is present from the start, so a re-applied removal has something to take away. With a
  // null default the test would pass without doing anything.
  std::shared_ptr<Sub> S = std::make_shared<Sub>();
  std::vector<std::string> Letters;
  std::vector<Sub> Subs;
  std::shared_ptr<Extras> X;
};
QK_RECORD(WithDefault, QK_FIELD(S, "webform:\"sub\""), QK_FIELD(Letters, "webform:\"letters\""),
          QK_FIELD(Subs, "webform:\"subs\""), QK_FIELD(X, "webform:\"-\""))
QK_DEFINE_RECORD(WithDefault)

struct WithDefaults {
  std::vector<int64_t> Counts;
  std::optional<int64_t> Limit;
};
// The defaults 5 and 7 live only in the tags, and both differ from zero, so the test can tell
// whether the zero function read them.
QK_RECORD(WithDefaults, QK_FIELD(Counts, "webform:\"counts\" default:\"5\""),
          QK_FIELD(Limit, "webform:\"limit\" default:\"7\""))
QK_DEFINE_RECORD(WithDefaults)

TEST(Optionals, PreviouslyRemoved) {
  WithDefault a;
  auto [x, err] = Optionals().DecodeValues(base::Background(), Form({{"wf:didremove", {"sub"}}}), Ref::Of(a));
  ASSERT_FALSE(err);
  EXPECT_EQ(a.S, nullptr);
  EXPECT_EQ(x->PreviouslyRemovedOptional, Strings{"sub"});
  EXPECT_FALSE(x->ContainedOptionals());  // a re-applied removal does not hold the submission back

  // Removed before and added again now: a fresh part, not carried on.
  WithDefault b;
  // The count of 8 marks the old part. Reading 0 afterwards proves that the part was replaced and
  // not merely left alone.
  b.S->Count = 8;
  auto [y, err2] = Optionals().DecodeValues(
      base::Background(), Form({{"wf:didremove", {"sub"}}, {"wf:add", {"sub"}}}), Ref::Of(b));
  ASSERT_FALSE(err2);
  ASSERT_NE(b.S, nullptr);
  EXPECT_EQ(b.S->Count, 0);
  // Once the part is added back, its earlier removal is dropped; carrying it on would take the
  // part away again at the next submission.
  EXPECT_TRUE(y->PreviouslyRemovedOptional.empty());
  EXPECT_EQ(y->AddedOptional, Strings{"sub"});

  WithDefault c;
  auto [z, err3] = Optionals().DecodeValues(base::Background(),
                                            Form({{"wf:didremove", {"a[x]"}}, {"wf:alternative", {"a[x]"}}}), Ref::Of(c));
  ASSERT_FALSE(err3);
  // A path that does not parse is recorded once per reserved key, and a malformed alternative does
  // not count as the button having been used.
  ASSERT_EQ(z->InvalidOptional.size(), 2u);
  EXPECT_EQ(z->InvalidOptional[0]->Optional, "wf:didremove");
  EXPECT_EQ(z->InvalidOptional[1]->Optional, "wf:alternative");
  EXPECT_FALSE(z->AlternativeOptional);

  WithDefault e;
  // An empty text is a valid path for this key, so the button needs no path of its own.
  auto [w, err4] = Optionals().DecodeValues(base::Background(), Form({{"wf:alternative", {""}}}), Ref::Of(e));
  ASSERT_FALSE(err4);
  EXPECT_TRUE(w->AlternativeOptional);
}

// The form carries every removal back as "wf:didremove"; removals of list
// items must not be applied again to the list the user already shortened.
TEST(Optionals, ListRemovalsAreNotRepeated) {
  const Decoder d = Optionals();
  WithDefault first;
  first.Letters = {"a", "b", "c"};
  // Index 1 refers to the list as submitted, so "b" goes and a, c remain. Applying the same
  // removal once more would take "c".
  auto [x, err] = d.DecodeValues(base::Background(),
                                 Form({{"letters", {"a", "b", "c"}}, {"wf:remove", {"letters[1]"}}}), Ref::Of(first));
  ASSERT_FALSE(err);
  ASSERT_EQ(first.Letters, (Strings{"a", "c"}));
  ASSERT_EQ(x->RemovedOptional, Strings{"letters[1]"});

  // The next two plain submissions carry the removal back; the list stays
  // as the user left it, and the removal is not carried further.
  for (int i = 0; i < 2; ++i) {
    WithDefault next;
    // The second path ends in a name but has an index on the way. It is dropped just the same,
    // because the item it meant may have moved since.
    auto [y, err2] = d.DecodeValues(base::Background(),
                                    Form({{"letters", {"a", "c"}}, {"wf:didremove", {"letters[1]", "subs[0].sub"}}}),
                                    Ref::Of(next));
    ASSERT_FALSE(err2);
    EXPECT_EQ(next.Letters, (Strings{"a", "c"}));
    // The dropped paths are neither carried on nor reported as failures, so the form stops sending
    // them.
    EXPECT_TRUE(y->PreviouslyRemovedOptional.empty());
    EXPECT_TRUE(y->InvalidOptional.empty());
  }

  // A part that no index leads to is still removed again.
  WithDefault plain;
  auto [z, err3] = d.DecodeValues(base::Background(), Form({{"wf:didremove", {"sub"}}}), Ref::Of(plain));
  ASSERT_FALSE(err3);
  EXPECT_EQ(plain.S, nullptr);
}

// A removed optional list offers "Add" for its first item: adding it back
// ends the earlier removal, so the next submission keeps the item.
TEST(Optionals, AddingBelowAnEarlierRemoval) {
  Target t;
  // The added path lies below the removed one, not at it. Creating item 0 brings the list back
  // with one zero item and also ends the removal of the whole list.
  auto [x, err] = DecodeInto(Optionals(), Form({{"wf:didremove", {"maybeItems"}}, {"wf:add", {"maybeItems[0]"}}}), t);
  ASSERT_FALSE(err);
  EXPECT_EQ(t.MaybeItems, std::optional<std::vector<int64_t>>(std::vector<int64_t>{0}));
  EXPECT_TRUE(x->PreviouslyRemovedOptional.empty());
}

TEST(Optionals, ListGrowthHasABudget) {
  Target t;
  // The huge index is refused before the list is resized and uses up none of the budget, so the
  // small addition next to it still succeeds.
  auto [x, err] = DecodeInto(Optionals(), Form({{"wf:add", {"items[9223372036854775807]", "items[3]"}}}), t);
  ASSERT_FALSE(err);
  EXPECT_EQ(t.Items.size(), 4u);
  ASSERT_EQ(x->InvalidOptional.size(), 1u);
  EXPECT_EQ(x->InvalidOptional[0]->Value, "items[9223372036854775807]");
  EXPECT_EQ(x->AddedOptional, Strings{"items[3]"});

  // Plain values and additions draw on one budget.
  Target u;
  // Index 9990 creates 9991 items and leaves 10000 - 9991 = 9. Index 20 on an empty list would
  // need 21, so it is refused whole and the list stays empty.
  auto [y, err2] = DecodeInto(Optionals(), Form({{"items[9990]", {"1"}}, {"wf:add", {"letters[20]"}}}), u);
  ASSERT_FALSE(err2);
  EXPECT_EQ(u.Items.size(), 9991u);
  EXPECT_TRUE(u.Letters.empty());
  ASSERT_EQ(y->InvalidOptional.size(), 1u);
  EXPECT_EQ(y->InvalidOptional[0]->Error.Message(), "too many new list items: index 20 would add 21, 9 more allowed");
}

TEST(Optionals, EditsPerKeyAreBounded) {
  Target t;
  t.Letters.assign(300, "x");
  Strings remove;
  // Of these 250 paths the first 100 as submitted are applied, which leaves 300 - 100 = 200
  // letters. The excess is reported once, under the first path that was ignored, letters[100].
  for (int i = 0; i < 250; ++i) remove.push_back(base::Sprintf("letters[%d]", i));
  auto [x, err] = DecodeInto(Optionals(), Form({{"wf:remove", remove}}), t);
  ASSERT_FALSE(err);
  EXPECT_EQ(t.Letters.size(), 200u);
  EXPECT_EQ(x->RemovedOptional.size(), 100u);
  EXPECT_EQ(InvalidOptionals(*x),
            Strings{"wf:remove[\"letters[100]\"] / more than 100 edits in one submission; the rest are ignored"});
}

// The record-default function serves as the zero function.
TEST(Optionals, FieldDefaultsForAddedItems) {
  Decoder d = Optionals();
  d.SetZeroFunc(structure::DefaultValue);
  WithDefaults w;
  auto [x, err] = d.DecodeValues(base::Background(), Form({{"wf:add", {"counts[1]", "limit"}}}), Ref::Of(w));
  ASSERT_FALSE(err);
  // Only the item that was asked for gets the tag's default. Item 0 merely fills the gap up to
  // index 1 and stays zero.
  EXPECT_EQ(w.Counts, (std::vector<int64_t>{0, 5}));
  EXPECT_EQ(w.Limit, std::optional<int64_t>(7));
}

TEST(Optionals, RefusedWithoutTheFlag) {
  for (const char* key : {"wf:add", "wf:remove", "wf:didremove", "wf:alternative"}) {
    Target t;
    auto [x, err] = DecodeInto(NewDecoder(), Form({{key, {"sub"}}, {"name", {"n"}}}), t);
    EXPECT_EQ(err, ErrOptionalsNotEnabled) << key;
    // The name was submitted along with the reserved key; that it is still empty shows the refusal
    // came before any write.
    EXPECT_EQ(t.Name, "") << key;
  }
}

TEST(CopyRemovingIndex, ListsAndOptionalLists) {
  std::vector<int64_t> l{1, 2, 3};
  auto c = copyRemovingIndex(Ref::Of(l), 1);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c->As<std::vector<int64_t>>(), (std::vector<int64_t>{1, 3}));
  // An index outside the list removes nothing and gives a full copy.
  EXPECT_EQ(*copyRemovingIndex(Ref::Of(l), -1)->As<std::vector<int64_t>>(), l);
  std::optional<std::vector<int64_t>> o = l;
  auto oc = copyRemovingIndex(Ref::Of(o), 0);
  ASSERT_TRUE(oc.has_value());
  // The result keeps the optional around the list. Getting 2, 3 here also shows that the first
  // removal left the original list intact.
  EXPECT_EQ(**oc->As<std::optional<std::vector<int64_t>>>(), (std::vector<int64_t>{2, 3}));
}

}  // namespace common::webform::decoder_test
