// A record shown as a form, submitted as a browser submits it and decoded
// again gives the record back.
#include <gumbo.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>

#include "base/format.h"
#include "base/json/json.h"
#include "common/webform/decoder.h"
#include "common/webform/encoder.h"
#include "common/webform/file/inline.h"
#include "common/webform/files.h"
#include "common/webform/form_testing.h"

namespace common::webform::roundtrip_test {

using base::reflect::Ref;

// A value with a fixed set of texts. The default is one of them, so a zero Record already holds a
// valid colour.
struct Colour {
  std::string v = "red";
  std::vector<std::string> AllStrings() const { return {"red", "green", "blue"}; }
  std::string String() const { return v; }
  base::Error SetString(std::string_view s) {
    for (const auto& c : AllStrings()) {
      // The match is exact, case included. On failure v keeps its previous value.
      if (c == s) {
        v = c;
        return {};
      }
    }
    return base::Errorf("unknown colour %q", s);
  }
};
QK_NAMED(Colour, v)

struct Part {
  std::string Label;
  int64_t Weight = 0;
};
QK_RECORD(Part, QK_FIELD(Label, "webform:\"label\""), QK_FIELD(Weight, "webform:\"weight\""))
QK_DEFINE_RECORD(Part)

struct Record {
  std::string Name;
  int64_t Count = 0;
  int8_t Small = 0;
  uint32_t U = 0;
  // A browser sends nothing for an unchecked box, so the pair covers both outcomes: Sample sets On
  // and leaves Off false.
  bool On = false;
  bool Off = false;
  double Ratio = 0;
  Colour Paint;
  std::vector<int64_t> Items;
  std::vector<std::string> Letters;
  std::array<int32_t, 2> Pair{};
  // Sample fills Main and leaves Spare null, so a present and an absent part travel in the same
  // form.
  std::shared_ptr<Part> Main;
  std::shared_ptr<Part> Spare;
  std::optional<int64_t> Limit;
  std::optional<bool> Flag;
  std::vector<Part> Parts;
  std::string Notes;
  std::string Password;
  // Tagged "-" and left empty by Sample, so the comparison of whole records does not depend on it.
  std::string Hidden;
};
QK_RECORD(Record, QK_FIELD(Name, "json:\"name\" webform:\"name\""), QK_FIELD(Count, "webform:\"count\""),
          QK_FIELD(Small), QK_FIELD(U), QK_FIELD(On), QK_FIELD(Off), QK_FIELD(Ratio), QK_FIELD(Paint),
          QK_FIELD(Items, "webform:\"items\""), QK_FIELD(Letters), QK_FIELD(Pair), QK_FIELD(Main),
          QK_FIELD(Spare), QK_FIELD(Limit), QK_FIELD(Flag), QK_FIELD(Parts), QK_FIELD(Notes, "webform:\"notes,multiline\""),
          QK_FIELD(Password, "webform:\"password,secure=current\""), QK_FIELD(Hidden, "webform:\"-\""))
QK_DEFINE_RECORD(Record)

// The controls of a parsed document as a browser submits them: texts and
// hidden values always, check boxes and radio buttons only when checked,
// the selected options of a selection (its first option when none is), the
// text of a text area; no buttons, since none was pressed, and no file
// inputs (multipart-only).
class Submission {
 public:
  // pressed: the name and value of the one button pressed, if any.
  explicit Submission(const std::string& html, std::pair<std::string, std::string> pressed = {})
      : pressed_(std::move(pressed)) {
    // The parsed tree points into the html buffer and is freed at the end, so walk copies what it
    // needs into values before that.
    GumboOutput* out = gumbo_parse(html.c_str());
    walk(out->root);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  base::url::Values values;
  int buttons = 0;

 private:
  std::pair<std::string, std::string> pressed_;

  // The fallback stands in for a missing attribute only; one that is present but empty gives the
  // empty string. A check box without a value thus submits "on", while one with value="" submits
  // nothing after the equals sign.
  static std::string attr(const GumboElement& e, const char* name, const char* fallback = "") {
    const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
    return a ? a->value : fallback;
  }
  static bool has(const GumboElement& e, const char* name) { return gumbo_get_attribute(&e.attributes, name); }
  static std::string text(const GumboNode* n) {
    // Gumbo has already decoded character references in these nodes, so "&lt;" arrives as "<".
    // Whitespace nodes are included because a text area may hold nothing but spaces.
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) return n->v.text.text;
    if (n->type != GUMBO_NODE_ELEMENT) return "";
    std::string s;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) s += text(static_cast<const GumboNode*>(kids.data[i]));
    return s;
  }
  // Collects options at any depth, so those inside an option group are found too. An option
  // without a value attribute submits its text.
  void option(const GumboNode* n, std::vector<std::pair<std::string, bool>>& options) {
    if (n->type != GUMBO_NODE_ELEMENT) return;
    const GumboElement& e = n->v.element;
    if (e.tag == GUMBO_TAG_OPTION) {
      options.emplace_back(has(e, "value") ? attr(e, "value") : text(n), has(e, "selected"));
      return;
    }
    for (unsigned i = 0; i < e.children.length; ++i) option(static_cast<const GumboNode*>(e.children.data[i]), options);
  }
  // Visits the tree in document order, so repeated names such as the items of a list are added in
  // the order in which the form shows them. Controls without a name and disabled inputs,
  // selections and text areas send nothing.
  void walk(const GumboNode* n) {
    if (n->type != GUMBO_NODE_ELEMENT) return;
    const GumboElement& e = n->v.element;
    std::string name = attr(e, "name");
    bool disabled = has(e, "disabled");
    if (e.tag == GUMBO_TAG_INPUT && !name.empty() && !disabled) {
      std::string type = attr(e, "type", "text");
      if (type == "submit" || type == "button" || type == "reset" || type == "image") {
        ++buttons;
      } else if (type == "checkbox" || type == "radio") {
        if (has(e, "checked")) values.Add(name, attr(e, "value", "on"));
      } else if (type != "file") {
        // Hidden inputs and the text-like types end up here and are sent even when empty, which
        // keeps an empty text apart from a field that was not in the form.
        values.Add(name, attr(e, "value"));
      }
    } else if (e.tag == GUMBO_TAG_SELECT && !name.empty() && !disabled) {
      std::vector<std::pair<std::string, bool>> options;
      for (unsigned i = 0; i < e.children.length; ++i) option(static_cast<const GumboNode*>(e.children.data[i]), options);
      bool any = false;
      for (const auto& [v, selected] : options) {
        if (selected) values.Add(name, v);
        any = any || selected;
      }
      // A drop-down with nothing marked shows its first option, so a browser sends that one. A
      // selection with "multiple" sends nothing in that case.
      if (!any && !has(e, "multiple") && !options.empty()) values.Add(name, options.front().first);
      return;
    } else if (e.tag == GUMBO_TAG_TEXTAREA && !name.empty() && !disabled) {
      values.Add(name, text(n));
      return;
    } else if (e.tag == GUMBO_TAG_BUTTON) {
      ++buttons;
      // Many buttons can share a name such as "wf:remove" and differ only in their value, so both
      // must match. The default pair has an empty name and matches no button.
      if (!name.empty() && name == pressed_.first && attr(e, "value") == pressed_.second) values.Add(name, pressed_.second);
      return;
    }
    // Other elements submit nothing themselves, but controls may lie below them.
    for (unsigned i = 0; i < e.children.length; ++i) walk(static_cast<const GumboNode*>(e.children.data[i]));
  }
};

// Types whose values change or disappear on the way through a form, along with Kept, an ordinary
// field to compare them with.
struct Lossy {
  base::Time When;
  std::vector<uint8_t> Blob;
  std::map<std::string, int64_t> M;
  std::map<int64_t, std::string> ByID;
  std::string Secret;
  std::string Kept;
};
QK_RECORD(Lossy, QK_FIELD(When), QK_FIELD(Blob), QK_FIELD(M), QK_FIELD(ByID),
          QK_FIELD(Secret, "webform:\"secret,secure=new\""), QK_FIELD(Kept))
QK_DEFINE_RECORD(Lossy)

struct WithFiles {
  std::shared_ptr<FS> Files;
};
QK_RECORD(WithFiles, QK_FIELD(Files, "webform:\"files\""))
QK_DEFINE_RECORD(WithFiles)

struct Edited {
  // One list and one pointer, for the two kinds of removal: an item by its position and a whole
  // part.
  std::vector<std::string> Letters;
  std::shared_ptr<Part> Main;
};
QK_RECORD(Edited, QK_FIELD(Letters, "webform:\"letters\""), QK_FIELD(Main))
QK_DEFINE_RECORD(Edited)

Record Sample() {
  Record r;
  // These characters have a meaning in HTML, and "&" also in a URL-encoded body, so the name tests
  // both escapings.
  r.Name = "Ann & <Bo> \"quoted\"";
  r.Count = -12;
  r.Small = -3;
  // Above the largest int32_t, 2147483647, but within uint32_t, so a detour through a signed
  // 32-bit number would show.
  r.U = 4000000000u;
  r.On = true;
  r.Ratio = 0.25;
  r.Paint.v = "blue";
  r.Items = {3, 1, 2};
  // The empty item in the middle must keep its place; dropping it would leave two letters instead
  // of three.
  r.Letters = {"x", "", "z"};
  r.Pair = {7, -8};
  r.Main = std::make_shared<Part>(Part{"main", 5});
  r.Limit = 9;
  // Set to false, which must not come back as unset.
  r.Flag = false;
  r.Parts = {Part{"p0", 1}, Part{"p1", 2}};
  r.Notes = "line one\nline two";
  r.Password = "s3cret";
  return r;
}

// Record has no comparison of its own. The JSON text compares the contents behind the pointers
// instead of their addresses, and it also shows the difference when a test fails.
std::string JSON(const Record& r) { return base::json::Marshal(r).value(); }

// Encodes with enc, submits as a browser, decodes with dec.
Record RoundTrip(const Encoder& enc, const Decoder& dec, const Record& in, std::shared_ptr<Extras>* extras = nullptr,
                 std::string* htmlOut = nullptr) {
  auto form = enc.Encode(in);
  // The function returns a value, so the fatal ASSERT macros can not be used in it. The check is
  // recorded here and the next line leaves by hand.
  EXPECT_TRUE(form.has_value());
  if (!form) return Record();
  std::string html = (*form)->String();
  if (htmlOut) *htmlOut = html;
  Submission s(html);
  auto req = testing::Post("/p", "application/x-www-form-urlencoded", s.values.Encode());
  Record out;
  auto [x, err] = dec.DecodeRequest(req, Ref::Of(out));
  EXPECT_FALSE(err) << err.Message();
  EXPECT_NE(x, nullptr);
  // An empty UnknownKey shows that the decoder accounted for the submitted keys, and the other two
  // that it took their names and values without complaint.
  if (x) {
    EXPECT_TRUE(x->InvalidKey.empty()) << x->String();
    EXPECT_TRUE(x->InvalidValue.empty()) << x->String();
    EXPECT_TRUE(x->UnknownKey.empty()) << x->String();
  }
  if (extras) *extras = x;
  return out;
}

TEST(RoundTrip, EncodeSubmitDecode) {
  for (bool optionals : {true}) {
    Encoder enc = optionals ? NewEncoder({EncoderFlag::kWithOptionals}) : NewEncoder();
    Decoder dec = optionals ? NewDecoder({EncoderFlag::kWithOptionals}) : NewDecoder();
    Record in = Sample();
    std::shared_ptr<Extras> x;
    std::string html;
    Record out = RoundTrip(enc, dec, in, &x, &html);
    EXPECT_EQ(JSON(out), JSON(in)) << html;
    // No button was pressed, so the decoder must not report an edit of optional parts.
    EXPECT_FALSE(x->ContainedOptionals());
  }
  // The zero record comes back as itself too.
  Record zero;
  EXPECT_EQ(JSON(RoundTrip(NewEncoder({EncoderFlag::kWithOptionals}), NewDecoder({EncoderFlag::kWithOptionals}), zero)),
            JSON(zero));
}

// Editing through the buttons: a removal, then plain submissions of the
// forms shown after it, each into the fresh record a handler starts from.
TEST(RoundTrip, RemovalsSurviveLaterSubmissions) {
  const Encoder enc = NewEncoder({EncoderFlag::kWithOptionals});
  const Decoder dec = NewDecoder({EncoderFlag::kWithOptionals});
  // Main starts out filled, as in a handler with defaults. Unless its removal is applied again on
  // each submission, the default part would come back in the next round.
  auto fresh = [] {
    Edited e;
    e.Main = std::make_shared<Part>(Part{"default", 1});
    return e;
  };
  // The first press removes the item "b" from the list, the second the part Main. Each runs
  // through its own three rounds.
  for (const auto& press : {std::pair<std::string, std::string>{"wf:remove", "letters[1]"},
                            std::pair<std::string, std::string>{"wf:remove", "Main"}}) {
    Edited shown = fresh();
    shown.Letters = {"a", "b", "c", "d"};
    Extras extras;
    bool listEdit = press.second == "letters[1]";
    for (int round = 0; round < 3; ++round) {
      // The extras of the round before go into the form, which is how an earlier removal can reach
      // the next submission.
      auto form = enc.EncodeWithContext(base::Background(), shown, &extras);
      ASSERT_TRUE(form.has_value());
      // The button is pressed in round 0 only; the later rounds submit the form as shown.
      Submission s((*form)->String(), round == 0 ? press : std::pair<std::string, std::string>{});
      auto req = testing::Post("/p", "application/x-www-form-urlencoded", s.values.Encode());
      Edited next = fresh();
      auto [x, err] = dec.DecodeRequest(req, Ref::Of(next));
      ASSERT_FALSE(err) << err.Message();
      // Position 1 must be taken out just once. Repeating it would turn a, c, d into a, d in round
      // 1 and into a in round 2.
      EXPECT_EQ(next.Letters, listEdit ? (std::vector<std::string>{"a", "c", "d"})
                                       : (std::vector<std::string>{"a", "b", "c", "d"}))
          << press.second << " round " << round;
      // Main must be null exactly when it was the part removed, and must survive the list edit.
      EXPECT_EQ(next.Main == nullptr, !listEdit) << press.second << " round " << round;
      if (round == 0) {
        EXPECT_EQ(x->RemovedOptional, std::vector<std::string>{press.second});
      } else {
        // A plain optional stays removed and is carried on; a list item's
        // removal is not repeated.
        EXPECT_EQ(x->PreviouslyRemovedOptional,
                  listEdit ? std::vector<std::string>{} : std::vector<std::string>{"Main"});
        EXPECT_TRUE(x->InvalidOptional.empty());
      }
      // The decoded record and its extras are what the next form shows, as when a handler displays
      // the page again.
      shown = next;
      extras = *x;
    }
  }
}

// Files shown in a form travel as inline texts and come back as files.
TEST(RoundTrip, FilesThroughTheInlineStore) {
  // Encoder and decoder share one store, so the texts written into the form are read back by the
  // same code.
  auto store = std::make_shared<file::Inline>(10 << 20);
  Encoder enc = NewEncoder({EncoderFlag::kWithOptionals});
  enc.SetFileReaderWriter(store);
  Decoder dec = NewDecoder({EncoderFlag::kWithOptionals});
  dec.SetFileReaderWriter(store);

  auto shown = std::make_shared<orderedFS>();
  shown->addFileHeader(base::http::FileHeader::InMemory("a.txt", {}, "alpha"));
  // The name has a space and a two-byte UTF-8 letter. The content is NUL and 0xFF, which is not
  // valid UTF-8, so it has to travel encoded. The explicit length 2 is needed because a C string
  // would end at the NUL.
  shown->addFileHeader(base::http::FileHeader::InMemory("b \xc3\xa9.bin", {}, std::string("\0\xff", 2)));
  WithFiles in;
  in.Files = shown;
  auto form = enc.Encode(in);
  ASSERT_TRUE(form.has_value());
  Submission s((*form)->String());
  auto req = testing::Post("/p", "application/x-www-form-urlencoded", s.values.Encode());
  WithFiles out;
  auto [x, err] = dec.DecodeRequest(req, Ref::Of(out));
  ASSERT_FALSE(err) << err.Message();
  ASSERT_NE(out.Files, nullptr);
  auto entries = out.Files->ReadDir(".");
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.Name());
  // The names are compared in order, so both files must come back in the order in which they were
  // added.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b \xc3\xa9.bin"}));
  auto b = out.Files->Open("b \xc3\xa9.bin");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(base::io::ReadAll(**b).value(), std::string("\0\xff", 2));
}

// The fields that a form does not carry back whole.
TEST(RoundTrip, LossyFields) {
  Lossy in;
  // The 30 seconds and the offset are there to be lost. The clock time 13:45 is kept but read as
  // UTC, so the instant moves from 11:45:30Z to 13:45:00Z.
  in.When = base::Parse(base::kRFC3339, "2024-05-01T13:45:30+02:00").value();
  in.Blob = {1, 2, 3};
  in.M = {{"k", 1}};
  in.ByID = {{7, "seven"}};
  in.Secret = "s3cret";
  in.Kept = "kept";
  Extras shown;
  // Asks for secure fields to be shown empty, which is why Secret comes back empty below. The
  // Password of the full round trip is encoded without this setting and does come back.
  shown.EmptySecureFields = true;
  auto form = NewEncoder({EncoderFlag::kWithOptionals}).EncodeWithContext(base::Background(), in, &shown);
  ASSERT_TRUE(form.has_value());
  Submission s((*form)->String());
  auto req = testing::Post("/p", "application/x-www-form-urlencoded", s.values.Encode());
  Lossy out;
  auto [x, err] = NewDecoder({EncoderFlag::kWithOptionals}).DecodeRequest(req, Ref::Of(out));
  ASSERT_FALSE(err);
  // Shows that the submission was decoded at all; without it, the empty fields below could just as
  // well come from an empty request.
  EXPECT_EQ(out.Kept, "kept");
  // A time is shown to the minute in its own zone and read back as UTC.
  EXPECT_EQ(out.When.Format(base::kRFC3339), "2024-05-01T13:45:00Z");
  // A byte string is offered as a file input, which only a multipart
  // submission fills; a map, whatever its keys, is not shown at all; a
  // secure field shown emptied comes back empty.
  EXPECT_TRUE(out.Blob.empty());
  EXPECT_TRUE(out.M.empty());
  EXPECT_TRUE(out.ByID.empty());
  EXPECT_EQ(out.Secret, "");
}

}  // namespace common::webform::roundtrip_test
