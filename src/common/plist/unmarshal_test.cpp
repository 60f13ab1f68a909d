/*
 * Decodes small property lists in all four forms and compares the filled targets, the reported
 * form and the error texts. The records in plisttest are the targets; their QK_ descriptions give
 * the decoder fields and tags, and some carry UnmarshalText or UnmarshalPlist hooks. Documents
 * come from literals, from XML(), from Marshal, or byte by byte from Doubling(), and go through
 * Unmarshal, a Decoder or a Deferred part kept for later. Many tests reuse one target over several
 * decodes, and since missing keys leave fields alone and lists grow, earlier decodes can show in
 * later ones. Where whole records are compared, their JSON text stands for them.
 */
#include "common/plist/unmarshal.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/reflect/equal.h"
#include "base/reflect/reflect_testing.h"
#include "common/plist/dates_testing.h"
#include "common/plist/deferred.h"

namespace plisttest {
// Each test file's records are its own.
namespace {

using base::reflect::Any;

// A text that decodes itself from text.
struct Word {
  std::string v;
  // The angle brackets prove that the hook ran: the text "x" ends up as "<x>", where a plain copy
  // into v would give "x". The hook takes texts only, so an integer or a date for a Word is a type
  // mismatch.
  base::Error UnmarshalText(std::string_view s) {
    v = "<" + std::string(s) + ">";
    return {};
  }
};
QK_NAMED(Word, v)

struct Target {
  // One field for each kind of target the decoder tells apart. The defaults matter: tests set some
  // fields beforehand to see what a decode leaves alone.
  int64_t Count = 0;
  std::string Name;
  // Narrower than the integers sent to it: 300 is stored as 300 - 256 = 44, without an error.
  uint8_t Small = 0;
  // Unsigned, so the two kinds of source differ: an XML integer -1 wraps to the largest uint64_t,
  // while the OpenStep text "-1" is refused.
  uint64_t Big = 0;
  double Real = 0;
  float Narrow = 0;
  bool Flag = false;
  base::Time When;
  Word W;
  std::vector<uint8_t> Blob;
  // Two is too short for the three bytes the tests send and must fail; Four is longer, so its last
  // byte shows what a shorter value does to the rest of an array.
  std::array<uint8_t, 2> Two{};
  std::array<uint8_t, 4> Four{};
  std::vector<std::string> List;
  std::array<int, 2> Pair{};
  std::map<std::string, int64_t> Counts;
  std::optional<int64_t> Opt;
  common::plist::UID Uid;
  // Receives a UID as a plain number: the decoder accepts an integer target for a UID node as well
  // as a UID one.
  int32_t FromUid = 0;
};
// The tags are in lower case while the members are not, so a document key "Name" matches nothing
// here; a test relies on that to show that keys match exactly.
QK_RECORD(Target, QK_FIELD(Count, "plist:\"count\""), QK_FIELD(Name, "plist:\"name\""),
          QK_FIELD(Small, "plist:\"small\""), QK_FIELD(Big, "plist:\"big\""), QK_FIELD(Real, "plist:\"real\""),
          QK_FIELD(Narrow, "plist:\"narrow\""), QK_FIELD(Flag, "plist:\"flag\""), QK_FIELD(When, "plist:\"when\""),
          QK_FIELD(W, "plist:\"w\""), QK_FIELD(Blob, "plist:\"blob\""), QK_FIELD(Two, "plist:\"two\""),
          QK_FIELD(Four, "plist:\"four\""), QK_FIELD(List, "plist:\"list\""), QK_FIELD(Pair, "plist:\"pair\""),
          QK_FIELD(Counts, "plist:\"counts\""), QK_FIELD(Opt, "plist:\"opt\""), QK_FIELD(Uid, "plist:\"uid\""),
          QK_FIELD(FromUid, "plist:\"fromUid\""))
QK_DEFINE_RECORD(Target)

struct Leaf {
  std::string Name;
};
QK_RECORD(Leaf, QK_FIELD(Name, "plist:\"name\""))
QK_DEFINE_RECORD(Leaf)

// Named containers: a map with named keys over a named list.
struct Labelled {
  // Not part of the representation, which QK_NAMED sets to byLabel: a Labelled with tag 3 is
  // written as the dictionary of byLabel alone, and the 3 is not in the document.
  int8_t tag = 0;
  std::map<reflecttest::Label, reflecttest::Codes> byLabel;
};
QK_NAMED(Labelled, byLabel)
struct Containers {
  reflecttest::Codes C;
  reflecttest::Digest D;
  Labelled L;
};
// Without a tag a field goes by its member name, so the document's keys are "C", "D" and "L".
QK_RECORD(Containers, QK_FIELD(C), QK_FIELD(D), QK_FIELD(L))
QK_DEFINE_RECORD(Containers)

// A map keyed by numbers has no property-list form.
struct Numbered {
  std::string Name;
  // Described after Name on purpose: a decode that fails here has already stored Name, which lets
  // a test see that earlier fields keep their new values.
  std::map<int64_t, bool> ByID;
};
QK_RECORD(Numbered, QK_FIELD(Name), QK_FIELD(ByID))
QK_DEFINE_RECORD(Numbered)

struct WithEmbedded {
  // Starts empty. A decode creates it even if the document has no key for Leaf, as with a
  // dictionary that holds only "x".
  std::shared_ptr<Leaf> leaf;
  int64_t X = 0;
};
QK_RECORD(WithEmbedded, QK_EMBED(leaf), QK_FIELD(X, "plist:\"x\""))
QK_DEFINE_RECORD(WithEmbedded)

// Tries a boolean first, then an integer.
struct Either {
  // Assigned only after the integer decode has succeeded, so -1 after a decode means that both
  // attempts failed.
  int64_t n = -1;
  std::vector<std::string> errors;
  base::Error UnmarshalPlist(const common::plist::DecodeFunc& decode) {
    bool b = false;
    // The error is kept instead of returned. Going on to the second decode shows that a failed
    // attempt does not use up the value at hand: for the integer 12 this call fails and the next
    // one still reads 12.
    if (base::Error err = decode(base::reflect::Ref::Of(b))) errors.push_back(err.Message());
    int64_t v = 0;
    if (base::Error err = decode(base::reflect::Ref::Of(v))) return err;
    n = v;
    return {};
  }
};
QK_RECORD(Either, QK_FIELD(n))
QK_DEFINE_RECORD(Either)

// An interface whose holders decode themselves from text.
struct Shape {
  virtual ~Shape() = default;
};
// The hook sits on the holder and not on Shape, so the decoder has to look at what the pointer
// holds to find it.
struct Square : Shape {
  std::string Side;
  base::Error UnmarshalText(std::string_view s) {
    Side = std::string(s);
    return {};
  }
};
QK_RECORD(Square, QK_FIELD(Side))
QK_DEFINE_RECORD(Square)
struct Circle : Shape {
  // Circle has a field R but no hook. A dictionary with the key "R" would fit it as a record, yet
  // through a Shape pointer it is refused.
  double R = 0;
};
QK_RECORD(Circle, QK_FIELD(R))
QK_DEFINE_RECORD(Circle)

// Decodes its value four times over, as lists of itself.
struct Fan {
  int unused = 0;
  // Each call decodes the same node four times into a list of Fan, whose items call this function
  // again. With arrays nested n deep, the innermost is decoded 4^n times, so only the decoder's
  // count of values can stop it.
  base::Error UnmarshalPlist(const common::plist::DecodeFunc& decode) {
    for (int i = 0; i < 4; ++i) {
      std::vector<Fan> kids;
      // Returning at the first error unwinds the whole recursion once the budget is spent;
      // carrying on would retry at every level.
      if (base::Error err = decode(base::reflect::Ref::Of(kids))) return err;
    }
    return {};
  }
};
QK_RECORD(Fan, QK_HIDDEN(unused))
QK_DEFINE_RECORD(Fan)

struct Sub {
  std::string Label;
  int64_t N = 0;
};
QK_RECORD(Sub, QK_FIELD(Label, "json:\"label\" plist:\"label\""), QK_FIELD(N, "json:\"n\" plist:\"n\""))
QK_DEFINE_RECORD(Sub)

struct Everything {
  // Each field has a json and a plist tag of the same name, so two records can be compared through
  // their JSON text, and the JSON and property-list readings of one record can be compared key by
  // key.
  std::string Text;
  int64_t Int = 0;
  int8_t Small = 0;
  uint16_t Word = 0;
  uint64_t Big = 0;
  double Real = 0;
  float Narrow = 0;
  bool Flag = false;
  base::Time When;
  std::vector<uint8_t> Blob;
  std::vector<std::string> Names;
  std::map<std::string, int64_t> Counts;
  Sub Child;
  std::vector<Sub> Children;
  // Sample() sets this to 0, the value where "present but zero" and "absent" are easiest to
  // confuse under omitempty.
  std::optional<int64_t> Maybe;
  std::shared_ptr<Sub> Ptr;
  std::array<int32_t, 3> Triple{};
  common::plist::UID Ref;
};
QK_RECORD(Everything, QK_FIELD(Text, "json:\"text\" plist:\"text\""), QK_FIELD(Int, "json:\"int\" plist:\"int\""),
          QK_FIELD(Small, "json:\"small\" plist:\"small\""), QK_FIELD(Word, "json:\"word\" plist:\"word\""),
          QK_FIELD(Big, "json:\"big\" plist:\"big\""), QK_FIELD(Real, "json:\"real\" plist:\"real\""),
          QK_FIELD(Narrow, "json:\"narrow\" plist:\"narrow\""), QK_FIELD(Flag, "json:\"flag\" plist:\"flag\""),
          QK_FIELD(When, "json:\"when\" plist:\"when\""), QK_FIELD(Blob, "json:\"blob\" plist:\"blob\""),
          QK_FIELD(Names, "json:\"names\" plist:\"names\""), QK_FIELD(Counts, "json:\"counts\" plist:\"counts\""),
          QK_FIELD(Child, "json:\"child\" plist:\"child\""),
          QK_FIELD(Children, "json:\"children\" plist:\"children\""),
          QK_FIELD(Maybe, "json:\"maybe,omitempty\" plist:\"maybe,omitempty\""),
          QK_FIELD(Ptr, "json:\"ptr,omitempty\" plist:\"ptr,omitempty\""),
          QK_FIELD(Triple, "json:\"triple\" plist:\"triple\""), QK_FIELD(Ref, "json:\"ref\" plist:\"ref\""))
QK_DEFINE_RECORD(Everything)

// A document of two parts, decoded whole and part by part.
struct Parts {
  // Uses the same keys as KeptParts below, so one document can be decoded into either: here at
  // once, there part by part.
  Everything Record;
  int64_t Count = 0;
};
QK_RECORD(Parts, QK_FIELD(Record, "plist:\"record\""), QK_FIELD(Count, "plist:\"count\""))
QK_DEFINE_RECORD(Parts)
struct KeptParts {
  common::plist::Deferred Record;
  common::plist::Deferred Count;
  // No document written from Parts has this key, so the field shows what a Deferred is when
  // nothing was kept in it.
  common::plist::Deferred Missing;
};
QK_RECORD(KeptParts, QK_FIELD(Record, "plist:\"record\""), QK_FIELD(Count, "plist:\"count\""),
          QK_FIELD(Missing, "plist:\"missing\""))
QK_DEFINE_RECORD(KeptParts)

// A record far larger than the text that fills it: "<dict/>" is 7 bytes
// of a document but 512 bytes of its list.
struct Wide {
  std::array<int64_t, 64> Cells{};
};
QK_RECORD(Wide, QK_FIELD(Cells, "plist:\"c\""))
QK_DEFINE_RECORD(Wide)

}  // namespace
}  // namespace plisttest

namespace common::plist {
namespace {

using base::reflect::Any;
using base::reflect::Ref;
using plisttest::Target;

std::string XML(std::string_view body) { return "<plist version=\"1.0\">" + std::string(body) + "</plist>"; }

// Captures the lines of the process's default logger.
class LogCapture {
 public:
  LogCapture() {
    // The output is one setting for the whole process, and the function holds this, so a capture
    // must outlive all logging done while it is set. The lock allows for lines written from other
    // threads.
    base::SetLogOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      return base::Error();
    });
  }
  // Sets the output to stderr, whatever it was before. The members are destroyed only after this
  // body has run, so the logger has let go of them by then.
  ~LogCapture() { base::SetLogOutput(base::StderrWriter()); }
  // Returns a copy taken under the lock, so a caller can keep the result while more lines arrive;
  // a later line shows only in a new call.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(UnmarshalTest, ReportsTheForm) {
  struct Case {
    std::string doc;
    Format format;
  };
  // Binary is the one form here that is not written out as a literal; the writer produces it.
  auto binary = Marshal(std::map<std::string, std::string>{{"a", "b"}}, Format::kBinary);
  ASSERT_TRUE(binary);
  const Case cases[] = {
      {*binary, Format::kBinary},
      {XML("<dict><key>a</key><string>b</string></dict>"), Format::kXML},
      {"{ a = b; }", Format::kOpenStep},
      {"{ a = b; n = <*I5>; }", Format::kGNUStep},
      {"", Format::kOpenStep},
  };
  // The typed value <*I5> is what makes the fourth document GNUstep: the same dictionary without
  // it is OpenStep. The empty document also counts as OpenStep and decodes without an error.
  for (const Case& c : cases) {
    std::map<std::string, Any> m;
    auto [format, err] = Unmarshal(c.doc, m);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(format, c.format) << c.doc;
    // The empty document yields an empty dictionary, so there is no "a" to look at. For the
    // others, operator[] would insert an empty Any for a missing key, and the null check then
    // fails.
    if (!c.doc.empty()) {
      ASSERT_NE(m["a"].As<std::string>(), nullptr) << c.doc;
      EXPECT_EQ(*m["a"].As<std::string>(), "b") << c.doc;
    }
  }
}

// Every reader refuses a date that the XML and text writers cannot write
// (an offset that carries it out of the years 0 to 9999, a binary date of
// the year 696,974,299), so that what was read can be written back in any
// form; the first and last second of those years read and write back.
TEST(UnmarshalTest, DatesOutsideTheWritableYearsAreRefused) {
  // The writers refuse such a date: one an earlier writer left.
  Target far;
  // An ordinary date that the writer accepts. WithUnreadableDate is then given the same date, to
  // put the unreadable one in its place.
  far.When = base::Date(2031, base::Month::kJune, 1, 9, 0, 0, 0, base::UTC());
  auto farBinary = Marshal(far, Format::kBinary);
  ASSERT_TRUE(farBinary) << farBinary.error().Message();
  *farBinary = testing::WithUnreadableDate(*farBinary, far.When);
  // The local dates are within the years, but their instants are not. Midnight of 0000-01-01 at
  // +00:01 is 23:59 UTC of the day before, in the year -1; 9999-12-31T23:59:59 at -00:01 is
  // 00:00:59 UTC in the year 10000.
  struct Refused {
    std::string doc;
    std::string why;
  } refused[] = {
      {XML("<dict><key>when</key><date>0000-01-01T00:00:00+00:01</date></dict>"), "the year -1"},
      {XML("<dict><key>when</key><date>9999-12-31T23:59:59-00:01</date></dict>"), "the year 10000"},
      {"{ when = <*D0000-01-01 0:00:00 +0008>; }", "the year -1"},
      {"{ when = <*D9999-12-31 23:59:59 -0001>; }", "the year 10000"},
      {"{ when = \"0000-01-01 00:00:00 +0008\"; }", "the year -1"},
      {*farBinary, "only years 0 to 9999 have a text form"},
  };
  for (const Refused& c : refused) {
    Target t;
    auto [format, err] = Unmarshal(c.doc, t);
    ASSERT_TRUE(err) << c.doc;
    EXPECT_NE(err.Message().find(c.why), std::string::npos) << err.Message();
    // Every refusal carries this sentence, whichever reader made it. The check above adds the year
    // that was reached, except for the binary document, where both checks look for the same words.
    EXPECT_NE(err.Message().find("only years 0 to 9999 have a text form"), std::string::npos) << err.Message();
  }
  // The limits themselves are accepted. An offset does no harm when it leads inwards:
  // 0000-01-01T00:00:00-00:01 is 00:01 UTC, still in the year 0.
  for (const std::string& doc : {XML("<dict><key>when</key><date>0000-01-01T00:00:00Z</date></dict>"),
                                XML("<dict><key>when</key><date>0000-01-01T00:00:00-00:01</date></dict>"),
                                XML("<dict><key>when</key><date>9999-12-31T23:59:59Z</date></dict>"),
                                std::string("{ when = <*D9999-12-31 23:59:59 +0000>; }"),
                                std::string("{ when = <*D0000-01-01 00:00:00 +0000>; }")}) {
    Target t;
    auto [format, err] = Unmarshal(doc, t);
    ASSERT_FALSE(err) << doc << ": " << err.Message();
    // What one reader accepts, every writer must be able to write, so each date goes out in all
    // four forms and back. Unix() compares the instants to the second.
    for (Format out : {Format::kXML, Format::kBinary, Format::kOpenStep, Format::kGNUStep}) {
      auto written = Marshal(t, out);
      ASSERT_TRUE(written) << doc << " as " << out << ": " << written.error().Message();
      Target back;
      auto again = Unmarshal(*written, back);
      ASSERT_FALSE(again.err) << doc << " as " << out << ": " << again.err.Message();
      EXPECT_EQ(back.When.Unix(), t.When.Unix()) << doc << " as " << out;
    }
  }
}

// A binary document's unreadable date fails the part that holds it, not the
// document: its other parts, read one by one, still read (a restore keeps
// the other events); the part fails to read, as a plain value too, and no
// writer writes it.
TEST(UnmarshalTest, AnUnreadableBinaryDateFailsItsPartAlone) {
  std::map<std::string, Target> parts;
  // Differs from the date of "near", so the call that swaps in the unreadable date names the date
  // of "far" alone.
  const base::Time placeholder = base::Date(2040, base::Month::kJanuary, 1, 0, 0, 0, 0, base::UTC());
  parts["far"].When = placeholder;
  parts["near"].When = base::Date(2031, base::Month::kJune, 1, 9, 0, 0, 0, base::UTC());
  auto doc = Marshal(parts, Format::kBinary);
  ASSERT_TRUE(doc) << doc.error().Message();
  *doc = testing::WithUnreadableDate(*doc, placeholder);

  // A Deferred target keeps its part without decoding it, which is why this succeeds although one
  // part holds a date that cannot be read.
  std::map<std::string, Deferred> kept;
  auto [format, err] = Unmarshal(*doc, kept);
  ASSERT_FALSE(err) << err.Message();
  Target near;
  ASSERT_FALSE(kept["near"].Decode(near));
  EXPECT_EQ(near.When.Unix(), parts["near"].When.Unix());

  Target far;
  // The error left out of the first decode appears here, when the part itself is decoded.
  base::Error farErr = kept["far"].Decode(far);
  ASSERT_TRUE(farErr);
  EXPECT_NE(farErr.Message().find("only years 0 to 9999 have a text form"), std::string::npos) << farErr.Message();
  EXPECT_FALSE(kept["far"].Value());
  // Writing a kept part means writing its values, so a single unreadable one makes the whole map
  // fail to marshal, in binary as well.
  for (Format out : {Format::kXML, Format::kBinary, Format::kOpenStep}) EXPECT_FALSE(Marshal(kept, out)) << out;

  // Read whole, the document still fails.
  std::map<std::string, Target> whole;
  // With Target as the value type every part is decoded at once, and the error of "far" is the
  // error of the document.
  EXPECT_TRUE(Unmarshal(*doc, whole).err);
}

TEST(UnmarshalTest, ReaderFailuresReportNoForm) {
  Target t;
  // A marker: none of the failures below may touch the target, and the empty document must not
  // reset it either.
  t.Count = 9;
  // The header alone commits the data to the binary reader. What follows it would read as OpenStep
  // text, but there is no second try with another reader.
  auto [format, err] = Unmarshal("bplist00{ a = b; }", t);
  ASSERT_TRUE(err);
  EXPECT_EQ(format, Format::kInvalid);
  EXPECT_TRUE(err.Message().starts_with("plist: error parsing binary property list")) << err.Message();

  // XML() appends the closing plist tag while the dict is still open, so the document breaks
  // inside its structure and not at its end.
  auto broken = Unmarshal(XML("<dict><key>a</key>"), t);
  ASSERT_TRUE(broken.err);
  EXPECT_EQ(broken.format, Format::kInvalid);
  EXPECT_TRUE(broken.err.Message().starts_with("plist: error parsing XML property list")) << broken.err.Message();

  // A document that starts as XML gets the XML reader's error, even where
  // the XML reader finds it no property list at all.
  for (std::string doc : {"<?xml version=\"1.0\"?><!-- never closed <plist/>", "<!DOCTYPE plist [ <plist/>",
                          "<?xml version=\"1.0\"?><?pi never closed <plist/>",
                          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist/>"}) {
    auto r = Unmarshal(doc, t);
    ASSERT_TRUE(r.err) << doc;
    EXPECT_EQ(r.format, Format::kInvalid);
    EXPECT_TRUE(r.err.Message().starts_with("plist: invalid XML property list: XML syntax error on line 1: "))
        << doc << "\n got: " << r.err.Message();
  }

  // The closing brace is missing. Only the absence of a form is checked here, not the wording of
  // the error.
  auto text = Unmarshal("{ a = b", t);
  ASSERT_TRUE(text.err);
  EXPECT_EQ(text.format, Format::kInvalid);
  // Still 9 after all the failed reads: the target is filled only once a document has been read
  // whole.
  EXPECT_EQ(t.Count, 9);

  // An empty document is an empty dictionary: the record keeps its values.
  auto empty = Unmarshal("", t);
  EXPECT_FALSE(empty.err);
  EXPECT_EQ(t.Count, 9);

  // A default Ref refers to nothing. The document is valid, so the error is about the target
  // alone.
  EXPECT_EQ(Unmarshal("{}", base::reflect::Ref()).err.Message(), "plist: cannot decode into a nil value");
}

// Where an XML document's reading stopped, for a message that names no
// line: the element that broke it, counted from the document's first line.
TEST(UnmarshalTest, XMLFailuresGiveTheirLine) {
  const std::string head = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<array>\n<dict>\n";
  struct Case {
    std::string rest;
    int line;
  };
  for (const Case& c : std::vector<Case>{
           {"<key>name</key>\n</dict>\n", 6},                          // missing value in dictionary
           {"<key>name</key>\n<strng>x</strng>\n", 6},                 // unknown element
           {"<key>d</key>\n\n<date>2024-13-45</date>\n", 7},          // a date out of range
           {"<key>n</key><integer>x1</integer>\n</dict>\n", 5},        // an integer's text
           {"<key>s</key>\n<string>x</strin>\n", 6},                   // the tokenizer's own
       }) {
    base::reflect::Any v;
    // The closing tags complete the document around the case, so that its own text is the only
    // thing to break. Where a case already closes its dictionary the extra tag is never reached,
    // since reading has stopped before it.
    base::Error err = Unmarshal(head + c.rest + "</dict>\n</array>\n</plist>\n", v).err;
    ASSERT_TRUE(err) << c.rest;
    EXPECT_EQ(ErrorLine(err), c.line) << c.rest << ": " << err.Message();
  }
  // No line where none is known: a binary document, or a document that
  // reads but does not fit its target.
  base::reflect::Any v;
  EXPECT_EQ(ErrorLine(Unmarshal("bplist00{ a = b; }", v).err), 0);
  int64_t n = 0;
  // The document reads without trouble and only the target refuses it, so the error has no line to
  // give.
  base::Error mismatch = Unmarshal(XML("<string>x</string>"), n).err;
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(ErrorLine(mismatch), 0);
  EXPECT_EQ(ErrorLine(base::Error()), 0);
}

TEST(UnmarshalTest, OpenStepTextsConvertOnDemand) {
  Target t;
  // The document holds the text "12"; it becomes a number only because the field asks for one.
  auto [format, err] = Unmarshal("{ count = 12; }", t);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(format, Format::kOpenStep);
  EXPECT_EQ(t.Count, 12);

  Any any;
  ASSERT_FALSE(Unmarshal("{ count = 12; }", any).err);
  auto* m = any.As<std::map<std::string, Any>>();
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->at("count").As<std::string>(), nullptr);
  // An Any asks for no type, so nothing is converted and the text stays a text, even one that
  // looks like a number.
  EXPECT_EQ(*m->at("count").As<std::string>(), "12");

  // XML has typed values: no conversion.
  auto mismatch = Unmarshal(XML("<dict><key>count</key><string>12</string></dict>"), t);
  ASSERT_TRUE(mismatch.err);
  EXPECT_EQ(mismatch.format, Format::kXML);
  EXPECT_EQ(mismatch.err.Message(), "plist: type mismatch: tried to decode plist type `string' into value of type `int64'");
  // The error can also be found by its type, which lets a caller tell a misfit between document
  // and target from a document that cannot be read.
  EXPECT_NE(base::As<incompatibleDecodeTypeError>(mismatch.err), nullptr);
}

TEST(UnmarshalTest, LaxConversions) {
  struct Case {
    std::string doc;
    std::string want;  // the field's value, printed
    bool fails;
  };
  // Picks the field to print by looking for its key in the document; each document has one key.
  // Anything not named here is taken to be "when", so a case with a new key needs a line of its
  // own.
  auto field = [](const Target& t, std::string_view doc) -> std::string {
    if (doc.find("count") != std::string_view::npos) return std::to_string(t.Count);
    if (doc.find("big") != std::string_view::npos) return std::to_string(t.Big);
    if (doc.find("flag") != std::string_view::npos) return t.Flag ? "true" : "false";
    if (doc.find("real") != std::string_view::npos) return base::Sprintf("%v", t.Real);
    return t.When.Format(base::kRFC3339);
  };
  // Integers are decimal with an optional sign: 0x10 and 1_000 fail. 18446744073709551615 is the
  // largest uint64_t and just fits. Of the dates, 03:04:05 at +0100 becomes 02:04:05 UTC, while
  // the XML spelling with T and Z is not taken in a text.
  const Case cases[] = {
      {"{count = \"+5\";}", "5", false},
      {"{count = \"-7\";}", "-7", false},
      {"{count = 0x10;}", "", true},
      {"{count = 1_000;}", "", true},
      {"{count = 99999999999999999999;}", "", true},
      {"{big = \"-1\";}", "", true},
      {"{big = 18446744073709551615;}", "18446744073709551615", false},
      {"{flag = TRUE;}", "true", false},
      {"{flag = yes;}", "", true},
      {"{real = \"-1.5e3\";}", "-1500", false},
      {"{when = \"2024-01-02 03:04:05 +0100\";}", "2024-01-02T02:04:05Z", false},
      {"{when = \"2024-01-02T03:04:05Z\";}", "", true},
  };
  for (const Case& c : cases) {
    Target t;
    base::Error err = Unmarshal(c.doc, t).err;
    if (c.fails) {
      ASSERT_TRUE(err) << c.doc;
      // A text of the right kind with the wrong content is not a type mismatch; that error is kept
      // for targets which cannot take a text at all, like the list further down.
      EXPECT_EQ(base::As<incompatibleDecodeTypeError>(err), nullptr) << err.Message();
    } else {
      ASSERT_FALSE(err) << c.doc << ": " << err.Message();
      EXPECT_EQ(field(t, c.doc), c.want) << c.doc;
    }
  }
  // Error texts name the text and the cause.
  Target t;
  EXPECT_NE(Unmarshal("{count = 0x10;}", t).err.Message().find("\"0x10\": invalid syntax"), std::string::npos);
  EXPECT_NE(Unmarshal("{big = 99999999999999999999;}", t).err.Message().find("value out of range"),
            std::string::npos);

  // A text into a target that has no conversion is a type mismatch.
  EXPECT_EQ(Unmarshal("{ list = x; }", t).err.Message(),
            "plist: type mismatch: tried to decode plist type `string' into value of type `[]string'");
}

// A source whose content can be replaced between decodes.
class Swappable final : public base::io::ReadSeeker {
 public:
  explicit Swappable(std::string doc) : doc_(std::move(doc)), r_(doc_) {}
  void Swap(std::string doc) {
    // The text is replaced first, since the new reader is made from it; the new reader also starts
    // at the beginning.
    doc_ = std::move(doc);
    r_ = base::io::BytesReader(doc_);
  }
  base::io::IOResult Read(std::span<char> p) override { return r_.Read(p); }
  base::Result<int64_t> Seek(int64_t offset, base::io::Whence whence) override { return r_.Seek(offset, whence); }

 private:
  std::string doc_;
  // Declared after doc_, because members are initialised in the order of their declaration and the
  // constructor makes this reader from doc_.
  base::io::BytesReader r_;
};

TEST(UnmarshalTest, DecoderKeepsLaxModeAndRewinds) {
  const std::string xml = XML("<dict><key>count</key><string>2</string></dict>");
  Target t;
  Swappable source("{ count = 1; }");
  // The decoder keeps a pointer to the source and not a copy. The source must therefore outlive
  // it, and a Swap is seen by the next Decode.
  Decoder dec = NewDecoder(source);
  ASSERT_FALSE(dec.Decode(&t));
  EXPECT_EQ(dec.Format, Format::kOpenStep);
  EXPECT_EQ(t.Count, 1);

  // Every decode reads the source from its beginning, and once OpenStep
  // text has been seen, texts convert for this decoder from then on.
  (void)source.Seek(5, base::io::Whence::kStart);
  source.Swap(xml);
  // In XML the text "2" is normally refused for an integer field; it converts here only because
  // this decoder has read OpenStep text before.
  ASSERT_FALSE(dec.Decode(&t));
  EXPECT_EQ(dec.Format, Format::kXML);
  EXPECT_EQ(t.Count, 2);

  Swappable fresh(xml);
  EXPECT_TRUE(NewDecoder(fresh).Decode(&t)) << "a fresh decoder is strict";

  // A decode that finds no form leaves the form of the last one.
  source.Swap("bplist00junk");
  // The header asks for the binary reader, which fails, so no form is found and Format keeps the
  // value of the last document that had one.
  EXPECT_TRUE(dec.Decode(&t));
  EXPECT_EQ(dec.Format, Format::kXML);
}

TEST(UnmarshalTest, IntegersAndReals) {
  LogCapture log;
  Target t;
  // Integers that do not fit wrap instead of failing: 300 modulo 256 is 44, and -1 as an unsigned
  // 64-bit number is 2^64 - 1.
  ASSERT_FALSE(Unmarshal(XML("<dict><key>small</key><integer>300</integer>"
                             "<key>big</key><integer>-1</integer></dict>"),
                         t)
                   .err);
  EXPECT_EQ(t.Small, 44);
  EXPECT_EQ(t.Big, std::numeric_limits<uint64_t>::max());

  struct Case {
    std::string real;
    int64_t want;
    bool logged;
  };
  // Reals lose their fraction towards zero, so -2.5 becomes -2 and not -3. Only an actual loss is
  // logged: 3.0 is stored without a line.
  const Case cases[] = {{"2.5", 2, true}, {"-2.5", -2, true}, {"3.0", 3, false}};
  for (const Case& c : cases) {
    size_t before = log.Lines().size();
    ASSERT_FALSE(Unmarshal(XML("<dict><key>count</key><real>" + c.real + "</real></dict>"), t).err);
    EXPECT_EQ(t.Count, c.want);
    auto lines = log.Lines();
    EXPECT_EQ(lines.size(), before + (c.logged ? 1 : 0)) << c.real;
  }
  ASSERT_FALSE(log.Lines().empty());
  // The very first line belongs to the real 2.5, which also shows that the integers wrapped above
  // were not logged.
  EXPECT_NE(log.Lines()[0].find("INFO precision lost in downcast to int: 2.500000 != 2.000000"), std::string::npos)
      << log.Lines()[0];

  size_t before = log.Lines().size();
  base::Error err = Unmarshal(XML("<dict><key>name</key><real>2.5</real></dict>"), t).err;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "plist: type mismatch: tried to decode plist type `real' into value of type `string'");
  // A real that finds no numeric target is refused before any conversion, so no loss of precision
  // is logged.
  EXPECT_EQ(log.Lines().size(), before);

  // Reals with no integer to stand for them fail instead of wrapping.
  for (std::string real : {"nan", "1e19", "-1e19"}) {
    // 1e19 lies beyond the largest int64_t, about 9.22e18, and nan has no integer at all. Both are
    // errors, unlike an integer that is too wide, which wraps.
    err = Unmarshal(XML("<dict><key>count</key><real>" + real + "</real></dict>"), t).err;
    ASSERT_TRUE(err) << real;
    EXPECT_TRUE(err.Message().starts_with("plist: real ")) << err.Message();
  }
  ASSERT_FALSE(Unmarshal(XML("<dict><key>big</key><real>1e19</real><key>narrow</key><real>0.1</real></dict>"), t).err);
  // The same 1e19 fits an unsigned field, whose limit is about 1.8e19. Whether a real is accepted
  // depends on the target's range.
  EXPECT_EQ(t.Big, 10000000000000000000u);
  EXPECT_EQ(t.Narrow, 0.1f);
}

TEST(UnmarshalTest, DataListsAndArrays) {
  Target t;
  // Filled beforehand to tell bytes that were written from bytes that were left: three bytes
  // arrive, so the fourth must still be 9.
  t.Four = {9, 9, 9, 9};
  t.List = {"a", "b", "c"};
  ASSERT_FALSE(Unmarshal(XML("<dict><key>four</key><data>AQID</data><key>blob</key><data>AQID</data>"
                             "<key>list</key><array><string>d</string><string>e</string></array></dict>"),
                         t)
                   .err);
  EXPECT_EQ(t.Four, (std::array<uint8_t, 4>{1, 2, 3, 9}));
  EXPECT_EQ(t.Blob, (std::vector<uint8_t>{1, 2, 3}));
  // Lists are appended to, so the three earlier items stay in front. A caller who wants only the
  // document's items has to clear the list first.
  EXPECT_EQ(t.List, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  struct Case {
    std::string body;
    std::string err;
  };
  const Case cases[] = {
      {"<key>two</key><data>AQID</data>", "plist: attempted to unmarshal 3 bytes into a byte array of size 2"},
      {"<key>pair</key><array><integer>1</integer><integer>2</integer><integer>3</integer></array>",
       "plist: attempted to unmarshal 3 values into an array of size 2"},
      {"<key>list</key><data>AQID</data>",
       "plist: type mismatch: tried to decode plist type `data' into value of type `[]string'"},
      {"<key>name</key><array/>", "plist: type mismatch: tried to decode plist type `array' into value of type `string'"},
      {"<key>count</key><dict/>",
       "plist: type mismatch: tried to decode plist type `dictionary' into value of type `int64'"},
  };
  for (const Case& c : cases) {
    // The target is shared between the cases, which is harmless because only the error text is
    // compared. Too many values for a fixed array is an error, and none of the surplus is dropped
    // silently.
    EXPECT_EQ(Unmarshal(XML("<dict>" + c.body + "</dict>"), t).err.Message(), c.err);
  }
}

TEST(UnmarshalTest, DictionariesIntoRecordsAndMaps) {
  Target t;
  t.Name = "kept";
  // One entry shares its key with the document and one does not: "b" changes from 1 to 5 and "old"
  // stays.
  t.Counts = {{"old", 1}, {"b", 1}};
  ASSERT_FALSE(Unmarshal(XML("<dict><key>unknown</key><string>x</string><key>count</key><integer>1</integer>"
                             "<key>count</key><integer>2</integer><key>Name</key><string>wrong case</string>"
                             "<key>counts</key><dict><key>b</key><integer>5</integer></dict></dict>"),
                         t)
                   .err);
  // "count" appears twice and the later value counts. "Name" with a capital matches no tag, so the
  // field keeps its earlier text.
  EXPECT_EQ(t.Count, 2);
  EXPECT_EQ(t.Name, "kept");
  EXPECT_EQ(t.Counts, (std::map<std::string, int64_t>{{"b", 5}, {"old", 1}}));
  // A long dictionary reads the same: the last entry of a key counts.
  std::string many = "<dict><key>count</key><integer>3</integer>";
  // Puts twenty keys that no field has between the two "count" entries, which makes 23 entries in
  // all. The first says 3 and the last 4, so a lookup that stopped at the first match would give
  // 3.
  for (int i = 0; i < 20; ++i) many += "<key>k" + std::to_string(i) + "</key><integer>0</integer>";
  many += "<key>name</key><string>n</string><key>count</key><integer>4</integer></dict>";
  ASSERT_FALSE(Unmarshal(XML(many), t).err);
  EXPECT_EQ(t.Count, 4);
  EXPECT_EQ(t.Name, "n");

  plisttest::WithEmbedded w;
  ASSERT_FALSE(Unmarshal(XML("<dict><key>x</key><integer>1</integer></dict>"), w).err);
  // The document has no key for Leaf, yet the embedded record exists afterwards.
  ASSERT_NE(w.leaf, nullptr);
  EXPECT_EQ(w.X, 1);

  // A dictionary leaves a time alone.
  base::Time when = base::Date(2020, base::Month::kMay, 1, 0, 0, 0, 0, base::UTC());
  // Not a type mismatch, unlike a dictionary for an integer or a text: the decode reports success
  // and the time stays as it was.
  EXPECT_FALSE(Unmarshal(XML("<dict><key>a</key><string>b</string></dict>"), when).err);
  EXPECT_EQ(when, base::Date(2020, base::Month::kMay, 1, 0, 0, 0, 0, base::UTC()));
}

TEST(UnmarshalTest, DatesUIDsAndTextForms) {
  Target t;
  // In XML a UID is written as a dictionary with the single key CF$UID. It has to be taken as one
  // value, since neither the UID nor the int32_t field could be filled from a dictionary.
  ASSERT_FALSE(Unmarshal(XML("<dict><key>when</key><date>2024-01-02T03:04:05Z</date><key>w</key><string>x</string>"
                             "<key>uid</key><dict><key>CF$UID</key><integer>7</integer></dict>"
                             "<key>fromUid</key><dict><key>CF$UID</key><integer>8</integer></dict></dict>"),
                         t)
                   .err);
  EXPECT_EQ(t.When, base::Date(2024, base::Month::kJanuary, 2, 3, 4, 5, 0, base::UTC()));
  EXPECT_EQ(t.W.v, "<x>");
  EXPECT_EQ(t.Uid, UID{7});
  EXPECT_EQ(t.FromUid, 8);

  // A date is not turned into text, neither for a plain string nor for a type with a text hook,
  // although its XML spelling is text.
  for (std::string key : {"name", "w"}) {
    base::Error err = Unmarshal(XML("<dict><key>" + key + "</key><date>2024-01-02T03:04:05Z</date></dict>"), t).err;
    ASSERT_TRUE(err) << key;
    EXPECT_TRUE(err.Message().starts_with("plist: type mismatch: tried to decode plist type `date'")) << err.Message();
  }
  EXPECT_EQ(Unmarshal(XML("<dict><key>w</key><integer>1</integer></dict>"), t).err.Message(),
            "plist: type mismatch: tried to decode plist type `integer' into value of type `plisttest.Word'");
}

TEST(UnmarshalTest, OptionalsAndSelfDecodingValues) {
  Target t;
  ASSERT_FALSE(Unmarshal(XML("<dict><key>opt</key><integer>4</integer></dict>"), t).err);
  ASSERT_TRUE(t.Opt.has_value());
  EXPECT_EQ(*t.Opt, 4);

  Target wrong;
  EXPECT_TRUE(Unmarshal(XML("<dict><key>opt</key><string>4</string></dict>"), wrong).err);
  // The optional is created before its content is decoded. When that fails, it holds a zero value
  // instead of being empty, so has_value() does not prove that the decode succeeded.
  ASSERT_TRUE(wrong.Opt.has_value());
  EXPECT_EQ(*wrong.Opt, 0);

  plisttest::Either e;
  ASSERT_FALSE(Unmarshal(XML("<integer>12</integer>"), e).err);
  EXPECT_EQ(e.n, 12);
  EXPECT_EQ(e.errors,
            std::vector<std::string>{"plist: type mismatch: tried to decode plist type `integer' into value of type `bool'"});

  plisttest::Either bad;
  // Both attempts fail, and the error returned by the hook, the one for the integer, is what the
  // caller sees; the boolean's stays in errors.
  EXPECT_EQ(Unmarshal(XML("<string>x</string>"), bad).err.Message(),
            "plist: type mismatch: tried to decode plist type `string' into value of type `int64'");
  EXPECT_EQ(bad.n, -1);
}

TEST(UnmarshalTest, InterfacesDecodeOnlyThroughWhatTheyHold) {
  // The pointer must hold an object before the decode: a Shape alone does not say which type to
  // create.
  std::shared_ptr<plisttest::Shape> shape = std::make_shared<plisttest::Square>();
  ASSERT_FALSE(Unmarshal(XML("<string>4</string>"), shape).err);
  // The cast relies on the decoder filling the Square that was there, not putting another object
  // in its place.
  EXPECT_EQ(static_cast<plisttest::Square&>(*shape).Side, "4");

  // Neither an empty interface nor one whose value has no hook takes a node.
  std::shared_ptr<plisttest::Shape> empty;
  shape = std::make_shared<plisttest::Circle>();
  // Pointers to the variables and not copies, so that the check after the loop sees whether the
  // decoder put something into empty.
  for (auto* target : {&empty, &shape}) {
    EXPECT_EQ(Unmarshal(XML("<dict><key>R</key><real>1</real></dict>"), *target).err.Message(),
              "plist: type mismatch: tried to decode plist type `dictionary' into value of type `plisttest.Shape'");
  }
  EXPECT_EQ(empty, nullptr);
}

TEST(UnmarshalTest, AnyValuesArePlain) {
  // One entry for each kind of plain value. Binary is used because it keeps differences the text
  // forms lose, such as a float against a double or a signed against an unsigned integer.
  auto doc = Marshal(std::map<std::string, Any>{{"s", std::string("x")},
                                                {"i", int64_t{-1}},
                                                {"u", uint64_t{2}},
                                                {"f", 1.5f},
                                                {"d", 2.5},
                                                {"b", true},
                                                {"data", std::vector<uint8_t>{1}},
                                                {"uid", UID{3}},
                                                {"list", std::vector<Any>{std::string("y")}}},
                     Format::kBinary);
  ASSERT_TRUE(doc);
  Any any;
  ASSERT_FALSE(Unmarshal(*doc, any).err);
  auto* m = any.As<std::map<std::string, Any>>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(*m->at("s").As<std::string>(), "x");
  EXPECT_EQ(*m->at("i").As<int64_t>(), -1);
  EXPECT_EQ(*m->at("u").As<uint64_t>(), 2u);
  EXPECT_EQ(*m->at("f").As<float>(), 1.5f);
  EXPECT_EQ(*m->at("d").As<double>(), 2.5);
  EXPECT_EQ(*m->at("b").As<bool>(), true);
  EXPECT_EQ(*m->at("data").As<std::vector<uint8_t>>(), std::vector<uint8_t>{1});
  EXPECT_EQ(*m->at("uid").As<UID>(), UID{3});
  auto* list = m->at("list").As<std::vector<Any>>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*list->at(0).As<std::string>(), "y");
}

// A binary document of depth+1 objects: each array holds the next one twice,
// the last object is the integer 1. It describes 2^depth integers.
std::string Doubling(int depth) {
  std::string doc = "bplist00";
  std::vector<int> offsets;
  // Object i is an array of two references, both to object i + 1, so each level adds three bytes
  // and doubles the number of values described.
  for (int i = 0; i < depth; ++i) {
    offsets.push_back(static_cast<int>(doc.size()));
    doc += '\xA2';
    doc += static_cast<char>(i + 1);
    doc += static_cast<char>(i + 1);
  }
  offsets.push_back(static_cast<int>(doc.size()));
  doc += "\x10\x01";
  int table = static_cast<int>(doc.size());
  // Offsets take one byte each. The table starts at 10 + 3 * depth, which must stay below 256, so
  // the function works up to a depth of 81; at 60 the table starts at 190.
  for (int off : offsets) doc += static_cast<char>(off);
  // The trailer gives the widths of offsets and references, one byte each, and then three
  // eight-byte big-endian numbers: the count of objects, the index of the top object, which is 0,
  // and the position of the offset table.
  doc += std::string(6, '\0') + "\x01\x01";
  doc += std::string(7, '\0') + static_cast<char>(offsets.size());
  doc += std::string(8, '\0');
  doc += std::string(7, '\0') + static_cast<char>(table);
  return doc;
}

TEST(UnmarshalTest, SharedNodesCannotExpandWithoutBound) {
  // A small document of this shape decodes normally.
  std::vector<std::vector<int64_t>> small;
  ASSERT_FALSE(Unmarshal(Doubling(2), small).err);
  // Depth 2 describes 2^2 = 4 integers, although the document holds a single integer object.
  EXPECT_EQ(small, (std::vector<std::vector<int64_t>>{{1, 1}, {1, 1}}));

  // 283 bytes that describe 2^60 integers. Without a bound on the values produced, the decode
  // would not end in any useful time.
  std::string doc = Doubling(60);
  ASSERT_LT(doc.size(), 1024u);
  Any any;
  base::Error err = Unmarshal(doc, any).err;
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("expands to more than"), std::string::npos) << err.Message();
  // The same document again for a typed list, since any-values and typed targets are built by
  // different functions of the decoder and each has to count.
  std::vector<Any> list;
  err = Unmarshal(doc, list).err;
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("expands to more than"), std::string::npos) << err.Message();
}

TEST(UnmarshalTest, DecodesWithinWhatItMayBuild) {
  // 100,000 empty dictionaries (700 kB of XML, less in binary) build 51 MB
  // of records: more than the default lets either document build.
  std::string xml = "<array>";
  for (int i = 0; i < 100000; ++i) xml += "<dict/>";
  xml = XML(xml + "</array>");
  // The same 100,000 empty dictionaries as in the XML text, so both forms ask for the same records
  // from documents of different size.
  std::vector<std::map<std::string, int64_t>> empties(100000);
  std::string binary = *Marshal(empties, Format::kBinary);
  for (const std::string& doc : {xml, binary}) {
    std::vector<plisttest::Wide> wide;
    base::Error err = Unmarshal(doc, wide).err;
    ASSERT_TRUE(err) << doc.size();
    EXPECT_TRUE(base::Is(err, ErrTooLarge)) << err.Message();
    EXPECT_NE(err.Message().find("plist: document too large"), std::string::npos) << err.Message();
    // A caller opting out by name reads them all.
    wide.clear();
    // The list is emptied first because a decode appends to it and the failed one may have left
    // items. Without a byte budget the count of values is still bounded, but 100,001 values are
    // well below the minimum of 2^18 = 262,144.
    ASSERT_FALSE(Unmarshal(doc, wide, {.maxBytes = kNoBudget}).err);
    EXPECT_EQ(wide.size(), 100000u);
  }

  // Texts, keys and map entries count as well as list items, into records
  // and into any-values alike.
  std::string texts = "<dict>";
  // The texts alone come to 100 * 100 = 10,000 bytes and the keys to another 190, so a budget of
  // 10,000 is too small even before map entries are counted; 40,000 leaves room for those.
  for (int i = 0; i < 100; ++i) texts += base::Sprintf("<key>%d</key><string>%s</string>", i, std::string(100, 'x'));
  texts = XML(texts + "</dict>");
  std::map<std::string, std::string> m;
  Any any;
  EXPECT_TRUE(base::Is(Unmarshal(texts, m, {.maxBytes = 10000}).err, ErrTooLarge));
  EXPECT_TRUE(base::Is(Unmarshal(texts, any, {.maxBytes = 10000}).err, ErrTooLarge));
  EXPECT_FALSE(Unmarshal(texts, m, {.maxBytes = 40000}).err);
  EXPECT_FALSE(Unmarshal(texts, any, {.maxBytes = 40000}).err);
  // Exactly 100 although the map was used by a failed decode before: entries from that attempt
  // have the same keys and are overwritten.
  EXPECT_EQ(m.size(), 100u);

  // A count bounds the dictionaries filled, whatever their size; a part
  // kept for later decodes within the budget its document was read with.
  const std::string three = XML("<array><dict/><dict/><dict/></array>");
  std::vector<plisttest::Wide> wide;
  // The three dictionaries use up the limit exactly, so the limit is the number allowed and not
  // the first number refused.
  EXPECT_FALSE(Unmarshal(three, wide, {.maxRecords = 3}).err);
  EXPECT_TRUE(base::Is(Unmarshal(three, wide, {.maxRecords = 2}).err, ErrTooLarge));
  EXPECT_TRUE(base::Is(Unmarshal(three, any, {.maxRecords = 2}).err, ErrTooLarge));
  plisttest::KeptParts kept;
  // Filling the outer record spends the one dictionary allowed. The two inside "record" are only
  // kept, so they cost nothing yet.
  ASSERT_FALSE(Unmarshal(XML("<dict><key>record</key><array><dict/><dict/></array></dict>"), kept,
                         {.maxRecords = 1}).err);
  // The kept part holds two dictionaries and is decoded under the same limit of one, so it fails
  // now.
  EXPECT_TRUE(base::Is(kept.Record.Decode(wide), ErrTooLarge));
}

TEST(UnmarshalTest, DecodeCallbacksCannotMultiplyWithoutBound) {
  // Each level decodes the level below four times: 4^12 decodes of a
  // document of a hundred bytes.
  std::string doc;
  // Twelve arrays, each inside the one before, the last one empty. At four decodes a level the
  // innermost would be decoded 4^12 = 16,777,216 times.
  for (int i = 0; i < 12; ++i) doc += "<array>";
  for (int i = 0; i < 12; ++i) doc += "</array>";
  plisttest::Fan fan;
  // The document is about 200 bytes long, and at 16 values a byte that is far less than the
  // minimum, so the minimum of 2^18 = 262,144 is the number in the message.
  EXPECT_EQ(Unmarshal(XML(doc), fan).err.Message(), "plist: document expands to more than 262144 values");
}

plisttest::Everything Sample() {
  plisttest::Everything e;
  // Holds what the forms must quote, escape or encode: letters outside ASCII, quotation marks,
  // spaces and the semicolon that ends an entry in the text forms.
  e.Text = "héllo wörld € \"quoted\" a;b";
  e.Int = -42;
  e.Small = -8;
  e.Word = 65535;
  e.Big = std::numeric_limits<uint64_t>::max();
  // Has no finite decimal spelling, so a text form must write enough digits to get the same double
  // back.
  e.Real = 1.0 / 3;
  e.Narrow = 0.1f;
  e.Flag = true;
  // A leap day, in UTC and at a whole second: the forms carry neither a zone nor a fraction of a
  // second, and either would make the comparison fail.
  e.When = base::Date(2024, base::Month::kFebruary, 29, 23, 59, 58, 0, base::UTC());
  e.Blob = {0, 1, 2, 254, 255};
  e.Names = {"a", "b c", "-d"};
  e.Counts = {{"x", 1}, {"y", -2}};
  e.Child = {"child", 3};
  e.Children = {{"one", 1}, {"two", 2}};
  e.Maybe = 0;
  e.Ptr = std::make_shared<plisttest::Sub>(plisttest::Sub{"ptr", 9});
  e.Triple = {1, -2, 3};
  e.Ref = UID{12};
  return e;
}

TEST(UnmarshalTest, RecordsRoundTripInEveryForm) {
  plisttest::Everything original = Sample();
  // The JSON text stands for the record, so that one comparison covers every field, including
  // those behind pointers and in lists.
  auto want = base::json::Marshal(original);
  ASSERT_TRUE(want) << want.error().Message();
  for (auto form : {Format::kBinary, Format::kXML, Format::kOpenStep, Format::kGNUStep}) {
    auto doc = MarshalIndent(original, form, form == Format::kXML ? "\t" : "");
    ASSERT_TRUE(doc) << form << ": " << doc.error().Message();
    plisttest::Everything copy;
    auto [format, err] = Unmarshal(*doc, copy);
    ASSERT_FALSE(err) << FormatName(form) << ": " << err.Message() << "\n" << *doc;
    // Also shows that the two text forms are told apart by what they contain, since nothing else
    // marks them.
    EXPECT_EQ(format, form);
    auto got = base::json::Marshal(copy);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *want) << FormatName(form) << "\n" << *doc;
  }
}

TEST(UnmarshalTest, JSONAndPlistAgree) {
  plisttest::Everything original = Sample();
  auto json = base::json::Marshal(original);
  auto doc = Marshal(original, Format::kBinary);
  ASSERT_TRUE(json && doc);
  Any fromJSON, fromPlist;
  ASSERT_FALSE(base::json::Unmarshal(*json, fromJSON));
  ASSERT_FALSE(Unmarshal(*doc, fromPlist).err);
  auto* j = fromJSON.As<std::map<std::string, Any>>();
  auto* p = fromPlist.As<std::map<std::string, Any>>();
  ASSERT_TRUE(j && p);
  // Equal sizes, together with the check that each JSON key is present in the other map, mean that
  // the two sets of keys are the same.
  ASSERT_EQ(j->size(), p->size());
  for (const auto& [key, value] : *j) {
    ASSERT_TRUE(p->contains(key)) << key;
    // JSON's any-values hold every number as a double, which cannot carry
    // the largest unsigned integers.
    if (key == "big") continue;
    // The values are compared as JSON text because their types differ: an integer is a double in
    // one map and an int64_t or uint64_t in the other, and both are written alike.
    auto a = base::json::Marshal(value);
    auto b = base::json::Marshal(p->at(key));
    ASSERT_TRUE(a && b) << key;
    EXPECT_EQ(*a, *b) << key;
  }
}

TEST(UnmarshalTest, DeferredPartsDecodeAsTheWholeDocumentWould) {
  plisttest::Parts original{Sample(), 3};
  for (auto form : {Format::kBinary, Format::kXML, Format::kOpenStep, Format::kGNUStep}) {
    auto doc = Marshal(original, form);
    ASSERT_TRUE(doc) << FormatName(form);
    plisttest::Parts whole;
    ASSERT_FALSE(Unmarshal(*doc, whole).err) << FormatName(form);
    plisttest::KeptParts kept;
    auto [format, err] = Unmarshal(*doc, kept);
    ASSERT_FALSE(err) << FormatName(form) << ": " << err.Message();
    EXPECT_EQ(format, form);

    // Each part decodes as it did inside the whole (OpenStep's texts
    // converting as the target needs), as often as asked.
    for (int round = 0; round < 2; ++round) {
      // A new record in each round, since lists would otherwise grow. The second round shows that
      // decoding a kept part does not use it up.
      plisttest::Everything record;
      ASSERT_FALSE(kept.Record.Decode(record)) << FormatName(form);
      EXPECT_EQ(base::json::Marshal(record).value(), base::json::Marshal(whole.Record).value()) << FormatName(form);
    }
    int64_t count = 0;
    // In the OpenStep document this part is the text "3". It becomes a number only if the
    // permission to convert texts was kept along with the part.
    ASSERT_FALSE(kept.Count.Decode(count));
    EXPECT_EQ(count, 3);

    // The plain values are those a decode into an Any gives; written again,
    // a kept part is those values.
    Any plainWhole;
    ASSERT_FALSE(Unmarshal(*doc, plainWhole).err);
    auto plainRecord = kept.Record.Value();
    ASSERT_TRUE(plainRecord);
    EXPECT_TRUE(base::reflect::DeepEqual(*plainRecord, plainWhole.As<std::map<std::string, Any>>()->at("record")))
        << FormatName(form);
    // Writes the kept parts without their having been decoded into records. The result has the
    // keys of Parts, so it can be read back into one and compared.
    auto again = Marshal(kept, form);
    ASSERT_TRUE(again) << FormatName(form);
    plisttest::Parts reread;
    ASSERT_FALSE(Unmarshal(*again, reread).err) << FormatName(form);
    EXPECT_EQ(base::json::Marshal(reread.Record).value(), base::json::Marshal(whole.Record).value());

    // A key that is missing keeps nothing, and decoding nothing changes
    // nothing.
    EXPECT_FALSE(kept.Missing.HasValue());
    int64_t untouched = 5;
    // Decoding a part that holds nothing succeeds and leaves the target alone, just as a missing
    // key does in a whole decode. A caller who needs the key must ask HasValue().
    EXPECT_FALSE(kept.Missing.Decode(untouched));
    EXPECT_EQ(untouched, 5);
    // Value() succeeds as well and gives an empty Any, so an absent part is not an error here
    // either.
    EXPECT_FALSE(kept.Missing.Value()->HasValue());
  }
}

TEST(UnmarshalTest, DeferredPartsFailAsTheWholeDocumentWould) {
  auto doc = Marshal(plisttest::Parts{Sample(), 3}, Format::kBinary);
  ASSERT_TRUE(doc);
  plisttest::KeptParts kept;
  ASSERT_FALSE(Unmarshal(*doc, kept).err);
  std::string text;
  // Keeping the part accepted any kind of value, so a wrong target is noticed only now, with the
  // message a direct decode would give.
  EXPECT_EQ(kept.Count.Decode(text).Message(),
            "plist: type mismatch: tried to decode plist type `integer' into value of type `string'");
  EXPECT_EQ(kept.Count.Decode(Ref()).Message(), "plist: cannot decode into a nil value");

  // Keeping a part costs nothing; decoding it is bounded by the document's
  // budget as a whole decode is.
  std::string doc12;
  for (int i = 0; i < 12; ++i) doc12 += "<array>";
  for (int i = 0; i < 12; ++i) doc12 += "</array>";
  Deferred nested;
  // A Deferred can be the target for a whole document too. It succeeds here, where a Fan would
  // exceed the budget.
  ASSERT_FALSE(Unmarshal(XML(doc12), nested).err);
  ASSERT_TRUE(nested.HasValue());
  plisttest::Fan fan;
  EXPECT_EQ(nested.Decode(fan).Message(), "plist: document expands to more than 262144 values");
}

TEST(UnmarshalTest, NamedContainersAreTheirRepresentation) {
  plisttest::Containers c;
  // The first member of each value (1, 2 and 3) is not part of its representation and must not
  // appear in the document; only the lists, the bytes and the map do.
  c.C = {1, {5, -6}};
  c.D = {2, {0xAB, 0xCD}};
  c.L = {3, {{reflecttest::Label{"x"}, reflecttest::Codes{4, {7}}}}};
  auto doc = Marshal(c, Format::kXML);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_NE(doc->find("<dict><key>C</key><array><integer>5</integer><integer>-6</integer></array>"
                      "<key>D</key><data>q80=</data>"
                      "<key>L</key><dict><key>x</key><array><integer>7</integer></array></dict></dict>"),
            std::string::npos)
      << *doc;
  plisttest::Containers back;
  // Gives the list an item beforehand, to check that a named list is appended to like a plain one.
  back.C.list = {1};
  ASSERT_FALSE(Unmarshal(*doc, back).err);
  EXPECT_EQ(back.C.list, (std::vector<int64_t>{1, 5, -6}));  // lists are appended to
  EXPECT_EQ(back.D.bytes, (std::vector<uint8_t>{0xAB, 0xCD}));
  ASSERT_EQ(back.L.byLabel.size(), 1u);
  EXPECT_EQ(back.L.byLabel.at(reflecttest::Label{"x"}).list, std::vector<int64_t>{7});
}

TEST(UnmarshalTest, MapsNeedTextKeys) {
  // Writing fails for the map's type, also when the map is empty.
  EXPECT_EQ(Marshal(std::map<int, std::string>{}, Format::kXML).error().Message(),
            "plist: can't marshal value of type map[int]string");
  // The entry under 7 could be written with its key as text, but the writers refuse the map for
  // its type; the forms all give the same error.
  plisttest::Numbered n{"a", {{7, true}}};
  for (auto form : {Format::kBinary, Format::kXML, Format::kOpenStep}) {
    EXPECT_EQ(Marshal(n, form).error().Message(), "plist: can't marshal value of type map[int64]bool") << form;
  }
  // Reading a dictionary into one is a type mismatch; an empty dictionary
  // too, and fields decoded before it keep their values.
  std::map<int, std::string> ints;
  EXPECT_EQ(Unmarshal(XML("<dict><key>1</key><string>a</string></dict>"), ints).err.Message(),
            "plist: type mismatch: tried to decode plist type `dictionary' into value of type `map[int]string'");
  // The mismatch is found before any entry is stored, although the key "1" would read as a number.
  EXPECT_TRUE(ints.empty());
  plisttest::Numbered back;
  // ByID gets an empty dictionary, which needs no key converted, and still fails: the type of the
  // map decides, not its content.
  EXPECT_EQ(Unmarshal(XML("<dict><key>Name</key><string>b</string><key>ByID</key><dict/></dict>"), back).err.Message(),
            "plist: type mismatch: tried to decode plist type `dictionary' into value of type `map[int64]bool'");
  EXPECT_EQ(back.Name, "b");
}

TEST(UnmarshalTest, WhatTheFormsCannotCarry) {
  // Times keep their instant to the second and come back in UTC.
  base::Time when = base::Date(2024, base::Month::kMarch, 1, 12, 0, 0, 500000000, base::FixedZone("X", 3600));
  for (auto form : {Format::kBinary, Format::kXML, Format::kOpenStep, Format::kGNUStep}) {
    base::Time got;
    ASSERT_FALSE(Unmarshal(*Marshal(when, form), got).err) << form;
    // Half a second past 12:00:00 at one hour east comes back as 11:00:00 UTC: the instant without
    // its fraction.
    EXPECT_EQ(got, when.Truncate(base::Second)) << FormatName(form);
    EXPECT_EQ(got.Location().String(), "UTC") << FormatName(form);
  }

  // The text forms drop empty texts inside lists.
  for (auto form : {Format::kOpenStep, Format::kGNUStep}) {
    std::vector<std::string> got;
    ASSERT_FALSE(Unmarshal(*Marshal(std::vector<std::string>{"a", "", "b"}, form), got).err);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"})) << FormatName(form);
  }

  // Any-values: OpenStep text has texts only; GNUstep keeps no sign of a
  // positive integer and no single-precision real.
  std::vector<Any> values = {int64_t{5}, 1.5f, true};
  // One list for each form, since a decode appends and the sizes checked below would otherwise add
  // up.
  std::vector<Any> openstep, gnustep;
  ASSERT_FALSE(Unmarshal(*Marshal(values, Format::kOpenStep), openstep).err);
  ASSERT_EQ(openstep.size(), 3u);
  EXPECT_EQ(*openstep[0].As<std::string>(), "5");
  EXPECT_EQ(*openstep[1].As<std::string>(), "1.5");
  // A boolean is written as 1 in OpenStep and so comes back as that text, which a boolean field
  // could convert but an Any leaves as it is.
  EXPECT_EQ(*openstep[2].As<std::string>(), "1");
  ASSERT_FALSE(Unmarshal(*Marshal(values, Format::kGNUStep), gnustep).err);
  ASSERT_EQ(gnustep.size(), 3u);
  // It went in as an int64_t: without a sign to go by, the reader takes a number that is not
  // negative as unsigned. Code that looks into an Any must allow for both types.
  EXPECT_EQ(*gnustep[0].As<uint64_t>(), 5u);
  EXPECT_EQ(*gnustep[1].As<double>(), 1.5);
  EXPECT_EQ(*gnustep[2].As<bool>(), true);
}

}  // namespace
}  // namespace common::plist
