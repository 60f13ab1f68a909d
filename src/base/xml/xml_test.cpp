#include "base/xml/xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"

namespace xmltest {

struct Trigger {
  base::xml::Name XMLName;
  std::optional<std::string> Type;
  std::optional<int64_t> Delay;
};
QK_RECORD(Trigger, QK_FIELD(XMLName, "xml:\"trigger\" json:\"-\""),
          QK_FIELD(Type, "xml:\"type,omitempty\" json:\"type,omitempty\""),
          QK_FIELD(Delay, "xml:\"delay,omitempty\" json:\"delay,omitempty\""))
QK_DEFINE_RECORD(Trigger)

struct Criteria {
  base::xml::Name XMLName;
  std::optional<bool> All;
};
QK_RECORD(Criteria, QK_FIELD(XMLName, "xml:\"criteria\" json:\"-\""),
          QK_FIELD(All, "xml:\"all,omitempty\" json:\"all,omitempty\""))
QK_DEFINE_RECORD(Criteria)

struct Stamp {
  std::optional<std::string> Source;
};
QK_RECORD(Stamp, QK_FIELD(Source, "xml:\"source,omitempty\" json:\"source,omitempty\""))
QK_DEFINE_RECORD(Stamp)

struct Event {
  base::xml::Name XMLName;
  Stamp stamp;
  std::optional<std::string> UniqueID;
  std::optional<std::string> Name;
  std::optional<base::Time> Date;
  std::optional<double> Latitude;
  std::optional<std::vector<std::string>> Behaviours;
  std::optional<std::vector<std::shared_ptr<Trigger>>> Triggers;
  std::shared_ptr<xmltest::Criteria> Criteria;
  std::optional<std::vector<std::string>> Empty;
  std::string hidden;
};
QK_RECORD(Event, QK_FIELD(XMLName, "xml:\"event\" json:\"-\""), QK_EMBED(stamp),
          QK_FIELD(UniqueID, "xml:\"uniqueid,omitempty\" json:\"uniqueID,omitempty\""),
          QK_FIELD(Name, "xml:\"name,omitempty\" json:\"name,omitempty\""),
          QK_FIELD(Date, "xml:\"date,omitempty\" json:\"date,omitempty\""),
          QK_FIELD(Latitude, "xml:\"latitude,omitempty\" json:\"latitude,omitempty\""),
          QK_FIELD(Behaviours, "xml:\"behaviours,omitempty\" json:\"behaviours,omitempty\""),
          QK_FIELD(Triggers, "xml:\"triggers>trigger,omitempty\" json:\"triggers,omitempty\""),
          QK_FIELD(Criteria, "xml:\"criteria>criteria,omitempty\" json:\"criteria,omitempty\""),
          QK_FIELD(Empty, "xml:\"empty,omitempty\" json:\"empty,omitempty\""), QK_HIDDEN(hidden))
QK_DEFINE_RECORD(Event)

struct Tagged {
  std::string ID;
  int64_t Size = 0;
  std::string Text;
  std::vector<int> Items;
  std::string Skip;
  std::string Plain;
};
QK_RECORD(Tagged, QK_FIELD(ID, "xml:\"id,attr\""), QK_FIELD(Size, "xml:\"size,attr,omitempty\""),
          QK_FIELD(Text, "xml:\",chardata\""), QK_FIELD(Items, "xml:\"list>item\""), QK_FIELD(Skip, "xml:\"-\""),
          QK_FIELD(Plain))
QK_DEFINE_RECORD(Tagged)

struct Keyed {
  std::string Name;
  std::map<int, std::string> M;
};
QK_RECORD(Keyed, QK_FIELD(Name), QK_FIELD(M))
QK_DEFINE_RECORD(Keyed)
struct KeyedOmitted {
  std::string Name;
  std::map<int, std::string> M;
};
QK_RECORD(KeyedOmitted, QK_FIELD(Name), QK_FIELD(M, "xml:\",omitempty\""))
QK_DEFINE_RECORD(KeyedOmitted)

struct Node {
  base::xml::Name XMLName;
  std::shared_ptr<Node> Child;
};
QK_RECORD(Node, QK_FIELD(XMLName, "xml:\"n\""), QK_FIELD(Child, "xml:\"n\""))
QK_DEFINE_RECORD(Node)

}  // namespace xmltest

namespace base::xml {
namespace {

using ::testing::HasSubstr;

TEST(XMLTest, RecordRoundTripsExceptWhatXMLCannotCarry) {
  xmltest::Event e;
  e.stamp.Source = "s";
  e.UniqueID = "id";
  e.Name = "";  // set but empty: an empty element, read back as set
  e.Date = Date(2024, Month::kMay, 1, 13, 45, 10, 0, FixedZone("", -5 * 3600));
  e.Latitude = 1e-7;
  e.Behaviours = std::vector<std::string>{"a", "b"};
  e.Triggers = std::vector<std::shared_ptr<xmltest::Trigger>>{
      std::make_shared<xmltest::Trigger>(), nullptr,
      std::make_shared<xmltest::Trigger>(xmltest::Trigger{{}, "once", 5})};
  e.Criteria = std::make_shared<xmltest::Criteria>(xmltest::Criteria{{}, false});
  e.Empty = std::vector<std::string>{};
  e.hidden = "x";
  auto text = Marshal(e);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*text,
            "<event><source>s</source><uniqueid>id</uniqueid><name></name>"
            "<date>2024-05-01T13:45:10-05:00</date><latitude>1e-07</latitude>"
            "<behaviours>a</behaviours><behaviours>b</behaviours>"
            "<triggers><trigger></trigger><trigger><type>once</type><delay>5</delay></trigger></triggers>"
            "<criteria><criteria><all>false</all></criteria></criteria></event>");

  xmltest::Event back;
  ASSERT_FALSE(Unmarshal(*text, back));
  EXPECT_EQ(back.Date->ZoneOffset(), -5 * 3600);
  // What XML loses: the absent list item, and the set-but-empty list, which
  // writes no element and so reads back as absent.
  xmltest::Event want = e;
  want.Triggers->erase(want.Triggers->begin() + 1);
  want.Empty.reset();
  EXPECT_EQ(json::Marshal(back).value(), json::Marshal(want).value());
  EXPECT_EQ(back.hidden, "");
  EXPECT_EQ(back.XMLName.Local, "event");
  EXPECT_EQ(Marshal(back).value(), *text);
}

// omitempty leaves out an empty list, never an empty item of a list: each
// item is written, so the list reads back as long as it was.
TEST(XMLTest, EmptyItemsOfPlainListsAreWritten) {
  struct Case {
    std::vector<std::string> items;
    std::string want;
  };
  const Case cases[] = {
      {{""}, "<event><behaviours></behaviours></event>"},
      {{"-a", ""}, "<event><behaviours>-a</behaviours><behaviours></behaviours></event>"},
      {{"", "", "b"}, "<event><behaviours></behaviours><behaviours></behaviours><behaviours>b</behaviours></event>"},
  };
  for (const auto& c : cases) {
    xmltest::Event e;
    e.Behaviours = c.items;
    auto text = Marshal(e);
    ASSERT_TRUE(text.has_value()) << text.error().Message();
    EXPECT_EQ(*text, c.want);
    xmltest::Event back;
    ASSERT_FALSE(Unmarshal(*text, back)) << *text;
    EXPECT_EQ(back.Behaviours, e.Behaviours) << *text;
  }
}

TEST(XMLTest, TagsAndEscaping) {
  xmltest::Tagged t;
  t.ID = "a\"b'c&d<e>f\tg\nh\ri";
  t.Text = "x < y";
  t.Items = {1, 2};
  t.Skip = "never";
  t.Plain = "bad \xff";
  EXPECT_EQ(Marshal(t).value(),
            "<Tagged id=\"a&#34;b&#39;c&amp;d&lt;e&gt;f&#x9;g&#xA;h&#xD;i\">x &lt; y"
            "<list><item>1</item><item>2</item></list><Plain>bad \uFFFD</Plain></Tagged>");
  t.Size = 3;
  t.Items.clear();
  EXPECT_THAT(Marshal(t).value(), HasSubstr("size=\"3\""));
  // An empty plain list still opens its wrapper, as the wrapper is written
  // before the value is looked at.
  EXPECT_THAT(Marshal(t).value(), HasSubstr("<list></list>"));

  xmltest::Tagged back;
  ASSERT_FALSE(Unmarshal("<Tagged id=\"q&amp;&#x9;\" size=\" 7 \">text<list><item>4</item><item>5</item></list>"
                         "<Skip>no</Skip><unknown><x/></unknown></Tagged>",
                         back));
  EXPECT_EQ(back.ID, "q&\t");
  EXPECT_EQ(back.Size, 7);
  EXPECT_EQ(back.Text, "text");
  EXPECT_EQ(back.Items, (std::vector<int>{4, 5}));
  EXPECT_EQ(back.Skip, "");
}

TEST(XMLTest, CharactersXMLCannotHold) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"x\uFFFEy\uFFFFz", "x\uFFFDy\uFFFDz"},  // one replacement per character
      {"a\xEF\xBF", "a\uFFFD\uFFFD"},         // a cut sequence: one per byte
      {"\x01\uFFFD\U0001F600", "\uFFFD\uFFFD\U0001F600"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendEscaped(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// Every byte alone between two letters: printable ASCII passes but for the
// five that have references, tab, newline and carriage return are written
// as references, other control bytes and bytes that are no UTF-8 alone
// become U+FFFD.
TEST(XMLTest, EscapingOfEveryByte) {
  const std::map<char, std::string> refs = {{'"', "&#34;"}, {'\'', "&#39;"}, {'&', "&amp;"}, {'<', "&lt;"},
                                            {'>', "&gt;"},  {'\t', "&#x9;"}, {'\n', "&#xA;"}, {'\r', "&#xD;"}};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::string want = refs.contains(c) ? refs.at(c) : b >= 0x20 && b < 0x80 ? std::string(1, c) : "\uFFFD";
    std::string out = "<";
    AppendEscaped(out, std::string("a") + c + "b");
    EXPECT_EQ(out, "<a" + want + "b") << b;
  }
}

TEST(XMLTest, Errors) {
  std::map<std::string, int> m;
  EXPECT_EQ(Marshal(m).error().Message(), "xml: unsupported type: map[string]int");
  // Maps of any key are refused, empty ones too, unless left out as empty.
  xmltest::Keyed keyed{"a", {}};
  EXPECT_EQ(Marshal(keyed).error().Message(), "xml: unsupported type: map[int]string");
  keyed.M[1] = "x";
  EXPECT_EQ(Marshal(keyed).error().Message(), "xml: unsupported type: map[int]string");
  EXPECT_EQ(Marshal(xmltest::KeyedOmitted{"a", {}}).value(), "<KeyedOmitted><Name>a</Name></KeyedOmitted>");
  xmltest::Keyed keyedBack;
  EXPECT_EQ(Unmarshal("<Keyed><Name>a</Name><M>1</M></Keyed>", keyedBack).Message(), "unknown type map[int]string");
  ASSERT_FALSE(Unmarshal("<Keyed><Name>b</Name></Keyed>", keyedBack));
  EXPECT_EQ(keyedBack.Name, "b");
  xmltest::Event e;
  EXPECT_EQ(Unmarshal("<other/>", e).Message(), "expected element type <event> but have <other>");
  EXPECT_THAT(Unmarshal("<event><name>", e).Message(), HasSubstr("xml: syntax error"));
  xmltest::Tagged t;
  EXPECT_EQ(Unmarshal("<Tagged size=\"x\"/>", t).Message(), "strconv.ParseInt: parsing \"x\": invalid syntax");
  // No entity of a document type is expanded.
  ASSERT_FALSE(Unmarshal("<!DOCTYPE t [<!ENTITY e \"boom\">]><Tagged>&e;</Tagged>", t));
  EXPECT_EQ(t.Text, "&e;");
  // Deep nesting fails cleanly, reading and writing.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<n>";
  for (int i = 0; i < 5000; ++i) deep += "</n>";
  xmltest::Node n;
  EXPECT_EQ(Unmarshal(deep, n).Message(), "xml: nesting exceeds the maximum depth of 1000");
  xmltest::Node shallow;
  ASSERT_FALSE(Unmarshal("<n><n><n></n></n></n>", shallow));
  ASSERT_TRUE(shallow.Child && shallow.Child->Child);
  EXPECT_EQ(shallow.Child->Child->Child, nullptr);
  EXPECT_EQ(Marshal(shallow).value(), "<n><n><n></n></n></n>");
}

// A bound on what a read builds counts the values the decoder makes, under
// any prefix of their elements' names, and the parser's tree before it is
// parsed: a document within it reads; the same items past it, prefixed or
// not, fail with ErrTooLarge.
TEST(XMLTest, ABoundCountsWhatTheReadBuilds) {
  auto triggers = [](std::string_view open, std::string_view close, int n) {
    std::string doc = "<event><triggers>";
    for (int i = 0; i < n; ++i) doc += std::string(open) + "<type>t</type>" + std::string(close);
    return doc + "</triggers></event>";
  };
  const std::string plain = triggers("<trigger>", "</trigger>", 2000);
  const std::string prefixed = triggers("<a:trigger>", "</a:trigger>", 2000);
  for (const std::string& doc : {plain, prefixed}) {
    xmltest::Event e;
    ASSERT_FALSE(Unmarshal(doc, e, UnmarshalOptions{.maxBytes = int64_t{4} << 20})) << doc.substr(0, 40);
    ASSERT_TRUE(e.Triggers);
    EXPECT_EQ(e.Triggers->size(), 2000u);
    // The parser's tree fits, the triggers made do not.
    xmltest::Event small;
    Error err = Unmarshal(doc, small, UnmarshalOptions{.maxBytes = 1200000});
    EXPECT_TRUE(Is(err, ErrTooLarge)) << err.Message();
    EXPECT_THAT(err.Message(), HasSubstr("the decoded values outgrow what the read may build"));
  }
  // A tree larger than the bound is refused before it is parsed.
  xmltest::Event e;
  Error err = Unmarshal(plain, e, UnmarshalOptions{.maxBytes = 100000});
  EXPECT_TRUE(Is(err, ErrTooLarge)) << err.Message();
  EXPECT_THAT(err.Message(), HasSubstr("may build"));
  EXPECT_FALSE(e.Triggers);
}

// What the bound counts beyond elements of records held by pointer: items of
// a list held by value (each a std::string here, its text empty), and the
// parser's attributes (ones no field takes, so that the tree is all there
// is to count).
TEST(XMLTest, ABoundCountsValuesInListsAndAttributes) {
  std::string values = "<event>";
  for (int i = 0; i < 10000; ++i) values += "<behaviours/>";
  values += "</event>";
  // The tree is 1.41 MB by the parse cost, the items 0.48 MB more.
  xmltest::Event whole;
  ASSERT_FALSE(Unmarshal(values, whole, UnmarshalOptions{.maxBytes = 2000000}));
  ASSERT_TRUE(whole.Behaviours);
  EXPECT_EQ(whole.Behaviours->size(), 10000u);
  xmltest::Event cut;
  Error err = Unmarshal(values, cut, UnmarshalOptions{.maxBytes = 1650000});
  EXPECT_TRUE(Is(err, ErrTooLarge)) << err.Message();
  EXPECT_THAT(err.Message(), HasSubstr("the decoded values outgrow what the read may build"));

  // Each attribute costs the parser more than its few bytes of text.
  std::string attributes = "<event";
  for (int i = 0; i < 10000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  attributes += "/>";
  xmltest::Event e;
  err = Unmarshal(attributes, e, UnmarshalOptions{.maxBytes = 2 * static_cast<int64_t>(attributes.size())});
  EXPECT_TRUE(Is(err, ErrTooLarge)) << err.Message();
  EXPECT_THAT(err.Message(), HasSubstr("may build"));
  EXPECT_FALSE(Unmarshal(attributes, e, UnmarshalOptions{.maxBytes = 10 * static_cast<int64_t>(attributes.size())}));
}

// Text from outside is decoded within a budget unless the read opts out by
// name: a document of empty elements (as a few kilobytes of gzip hold) is
// refused by default, before its tree is built, and reads with kNoBudget.
TEST(XMLTest, EveryReadHasABudgetUnlessItOptsOut) {
  std::string doc = "<event><triggers>";
  for (int i = 0; i < 400000; ++i) doc += "<trigger/>";
  doc += "</triggers></event>";
  xmltest::Event e;
  Error err = Unmarshal(doc, e);
  EXPECT_TRUE(Is(err, ErrTooLarge)) << err.Message();
  EXPECT_THAT(err.Message(), HasSubstr("more than " + std::to_string(kBudgetLimit)));
  EXPECT_FALSE(e.Triggers);
  ASSERT_FALSE(Unmarshal(doc, e, UnmarshalOptions{.maxBytes = kNoBudget}));
  ASSERT_TRUE(e.Triggers);
  EXPECT_EQ(e.Triggers->size(), 400000u);
  // A small document's budget is its floor: a few hundred items read.
  std::string some = "<event><triggers>";
  for (int i = 0; i < 300; ++i) some += "<trigger><type>t</type></trigger>";
  xmltest::Event small;
  ASSERT_FALSE(Unmarshal(some + "</triggers></event>", small));
  EXPECT_EQ(small.Triggers->size(), 300u);
}

}  // namespace
}  // namespace base::xml
