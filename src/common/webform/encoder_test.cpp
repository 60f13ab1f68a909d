/*
 * Encodes small hand-made records into forms and checks the resulting elements, controls, hidden
 * values and rendered text. The record types at the top are reflected through the QK macros, whose
 * tags steer the encoder, so a changed tag or field order changes what the tests expect. Most
 * tests go through MustEncode and then look into the form, either by element ID with ElementByID
 * or by control name with Control. Encoder flags decide how choices and absent optionals appear,
 * so each test picks its flags to suit. The file tests at the end use an in-memory file system and
 * a store that derives references from file names.
 */
#include "common/webform/encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "base/clock.h"
#include "common/webform/namepath.h"

namespace common::webform::encoder_test {

// An enumeration as the model declares them.
struct Weekday {
  std::string v;
  std::vector<std::string> AllStrings() const { return {"monday", "tuesday"}; }
  std::string String() const { return v; }
  // Accepts whatever text it is given, so a value outside AllStrings would be stored without an
  // error.
  base::Error SetString(std::string_view s) {
    v = std::string(s);
    return {};
  }
};
QK_NAMED(Weekday, v)

struct Sample {
  // The tests fill this record by position, as in {"x", {"monday"}, {"p", "q"}, std::nullopt}, so
  // the fields must keep their order.
  std::string Name;
  Weekday Day;
  std::vector<std::string> A;
  std::optional<int64_t> Limit;
};
QK_RECORD(Sample, QK_FIELD(Name, "webform:\"name\""), QK_FIELD(Day, "webform:\"day\" default:\"tuesday\""),
          QK_FIELD(A, "webform:\"a\""), QK_FIELD(Limit, "webform:\"limit\" default:\"5\""))
QK_DEFINE_RECORD(Sample)

struct Inner {
  std::string S;
};
// With no tag the declared name serves as the form name: nested in Kinds::In, this field becomes
// control "In.S" with ID "in.s".
QK_RECORD(Inner, QK_FIELD(S))
QK_DEFINE_RECORD(Inner)

struct Kinds {
  bool B = false;
  int8_t I8 = 0;
  uint64_t U = 0;
  float F32 = 0;
  double F = 0;
  std::string Text;
  std::string Secret;
  std::string Notes;
  std::vector<uint8_t> Blob;
  std::map<std::string, int> M;
  std::string Skip;
  int Empty = 0;
  base::Time When;
  std::array<int32_t, 2> Pair{};
  Inner In;
  std::string lower;
};
// A tag may rename a field, leave its name empty to keep the declared one (",omitempty"), or drop
// the field with "-". A QK_HIDDEN member gets no control.
QK_RECORD(Kinds, QK_FIELD(B), QK_FIELD(I8), QK_FIELD(U), QK_FIELD(F32), QK_FIELD(F),
          QK_FIELD(Text, "webform:\"unique ID\""), QK_FIELD(Secret, "webform:\"secret,secure=current\""),
          QK_FIELD(Notes, "webform:\"notes,secure=new,multiline\""), QK_FIELD(Blob), QK_FIELD(M),
          QK_FIELD(Skip, "webform:\"-\""), QK_FIELD(Empty, "webform:\",omitempty\""), QK_FIELD(When), QK_FIELD(Pair),
          QK_FIELD(In), QK_HIDDEN(lower))
QK_DEFINE_RECORD(Kinds)

struct Optionals {
  // Str and Rec carry a default while List and Flag do not, because the default decides the
  // wording of the add and remove buttons.
  std::optional<std::string> Str;
  std::shared_ptr<Inner> Rec;
  std::optional<std::vector<std::string>> List;
  std::optional<bool> Flag;
  std::vector<std::string> Items;
};
QK_RECORD(Optionals, QK_FIELD(Str, "default:\"d\""), QK_FIELD(Rec, "default:\"x\""), QK_FIELD(List), QK_FIELD(Flag),
          QK_FIELD(Items, "webform:\"a\""))
QK_DEFINE_RECORD(Optionals)

struct Nothing {
  int hidden = 0;
};
QK_RECORD(Nothing, QK_HIDDEN(hidden))
QK_DEFINE_RECORD(Nothing)

struct Node {
  // The type contains itself through Next, so an encoder that expands null pointers into empty
  // fields would never reach an end by itself.
  std::string Name;
  std::shared_ptr<Node> Next;
};
QK_RECORD(Node, QK_FIELD(Name), QK_FIELD(Next))
QK_DEFINE_RECORD(Node)

struct BadSecure {
  std::string P;
};
// The secure option is given without a value, which the encoder rejects; Kinds shows the accepted
// forms "current" and "new".
QK_RECORD(BadSecure, QK_FIELD(P, "webform:\"x,secure\""))
QK_DEFINE_RECORD(BadSecure)

namespace {

// Leaves out kWithSelectElements, so choices come out as radio buttons or checkboxes instead of
// one select.
Encoder Daemon() { return NewEncoder({EncoderFlag::kWithOptionals}); }

// A failed encode is recorded and an empty form returned, so the caller can still dereference the
// result. EXPECT is used because the fatal ASSERT macros need a function that returns void.
std::shared_ptr<Form> MustEncode(const Encoder& enc, base::reflect::Ref r, const Extras* extras = nullptr) {
  auto f = enc.EncodeWithContext(base::Background(), r, extras);
  EXPECT_TRUE(f) << f.error().Message();
  return f ? *f : NewForm();
}

// Returns null when no element matches. The result points into the form, so the form has to
// outlive it.
FormElement* ElementByID(const Form& f, std::string_view id) {
  FormElement* found = nullptr;
  f.EveryElement([&](FormElement& e) {
    // Only the element's own ID counts, not that of its control. A field with a single control,
    // such as "name", renders its ID on the input alone and has to be found through Control.
    if (e.ID != id) return false;
    found = &e;
    return true;
  });
  return found;
}

TEST(Encoder, SampleRecordRendersExactly) {
  // The chosen day differs from the tag's default, "tuesday", so that the checked option and the
  // default option can be told apart below.
  Sample s{"x", {"monday"}, {"p", "q"}, std::nullopt};
  auto form = MustEncode(Daemon(), base::reflect::Ref::Of(s));
  // The comparison covers the whole text, so spacing and attribute order matter too. With two
  // items in the list the add button names the next index, a[2], and targets #a.2, while each
  // remove button names its own item and targets the list, #a. The absent limit has only a button.
  EXPECT_EQ(form->String(),
            "<form method=\"POST\">\n"
            "<button type=\"submit\">Submit</button>\n"
            "<fieldset>\n"
            "<div>\n"
            "<label for=\"name\">name</label>\n"
            "<input type=\"text\" id=\"name\" name=\"name\" value=\"x\" placeholder=\"name\" />\n"
            "</div>\n"
            "<div id=\"day\">\n"
            "<label id=\"day\">day</label>\n"
            "<div>\n"
            "<label for=\"day_0\">monday</label>\n"
            "<input type=\"radio\" id=\"day_0\" name=\"day\" value=\"monday\" checked=\"true\" />\n"
            "</div>\n"
            "<div>\n"
            "<label for=\"day_1\">tuesday</label>\n"
            "<input type=\"radio\" id=\"day_1\" name=\"day\" value=\"tuesday\" />\n"
            "</div>\n"
            "</div>\n"
            "<div id=\"a\">\n"
            "<label id=\"a\">a</label>\n"
            "<button type=\"submit\" name=\"wf:add\" value=\"a[2]\" formaction=\"#a.2\">Append…</button>\n"
            "<div>\n"
            "<label for=\"a.0\">a</label>\n"
            "<input type=\"text\" id=\"a.0\" name=\"a[0]\" value=\"p\" placeholder=\"a\" />\n"
            "<button type=\"submit\" name=\"wf:remove\" value=\"a[0]\" formaction=\"#a\">Remove…</button>\n"
            "</div>\n"
            "<div>\n"
            "<label for=\"a.1\">a</label>\n"
            "<input type=\"text\" id=\"a.1\" name=\"a[1]\" value=\"q\" placeholder=\"a\" />\n"
            "<button type=\"submit\" name=\"wf:remove\" value=\"a[1]\" formaction=\"#a\">Remove…</button>\n"
            "</div>\n"
            "</div>\n"
            "<div id=\"limit\">\n"
            "<label id=\"limit\">limit</label>\n"
            "<button type=\"submit\" name=\"wf:add\" value=\"limit\" formaction=\"#limit\">Customise…</button>\n"
            "</div>\n"
            "</fieldset>\n"
            "</form>");

  auto day = ElementByID(*form, "day");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->Default, "tuesday");
  // The default mark follows the tag and not the current value: "tuesday" at index 1 is marked
  // although "monday" is checked.
  EXPECT_TRUE(day->Children[1]->Control->Default);
  EXPECT_EQ(day->Children[0]->Control->Default, false);
  auto a = ElementByID(*form, "a");
  EXPECT_EQ(a->Children[1]->ArrayIndex, 1);
  // ArrayIndex counts from 0 and PresentationIndex from 1, so the second item has 1 and 2.
  EXPECT_EQ(a->Children[1]->PresentationIndex(), base::Result<int64_t>(2));
}

TEST(Encoder, SelectElementsKeepSelects) {
  Sample s{"x", {"tuesday"}, {}, 7};
  auto form = MustEncode(NewEncoder({EncoderFlag::kWithSelectElements}), base::reflect::Ref::Of(s));
  // A select is one control under the field's name, unlike the radio form, where each option is a
  // child element with its own control.
  auto day = form->Control("day");
  ASSERT_TRUE(day);
  EXPECT_EQ((*day)->Type, FormControlType::kSelect);
  ASSERT_EQ((*day)->Options.size(), 2u);
  EXPECT_FALSE((*day)->Options[0]->Selected);
  EXPECT_TRUE((*day)->Options[1]->Selected);
  EXPECT_TRUE((*day)->Options[1]->Default);
  // Without WithOptionals an empty list leaves only its hidden value.
  EXPECT_FALSE(ElementByID(*form, "a"));
  // An empty list has no input of its own, so this hidden entry is what makes a browser submit the
  // key at all.
  ASSERT_EQ(form->Hidden.size(), 1u);
  EXPECT_EQ(form->Hidden[0].Name, "a");
  EXPECT_EQ(form->Hidden[0].Value, "");
  auto limit = form->Control("limit");
  ASSERT_TRUE(limit);
  // A present optional shows its value even without WithOptionals, and the value 7 wins over the
  // tag's default of 5.
  EXPECT_EQ((*limit)->Value, "7");
}

TEST(Encoder, ControlsByKind) {
  Kinds k;
  k.B = true;
  k.I8 = -5;
  // The largest 64-bit unsigned value; a detour through a signed integer would print -1.
  k.U = 18446744073709551615u;
  k.F32 = 0.1f;
  k.F = 1e-7;
  k.Text = "x";
  k.Secret = "s";
  k.Notes = "n";
  k.M = {{"a", 1}};
  // The 59 seconds and the one-hour offset are there to show that the control's value neither
  // rounds the minute nor shifts the hour.
  k.When = base::Date(2024, base::Month::kMarch, 5, 7, 9, 59, 0, base::FixedZone("X", 3600));
  k.Pair = {3, 4};
  auto form = MustEncode(NewEncoder({EncoderFlag::kWithSelectElements}), base::reflect::Ref::Of(k));

  auto control = [&](std::string_view name) -> FormControl& {
    auto c = form->Control(name);
    EXPECT_TRUE(c) << name;
    static FormControl none;
    return c ? **c : none;
  };
  auto& b = control("B");
  EXPECT_EQ(b.Type, FormControlType::kSelect);
  ASSERT_EQ(b.Options.size(), 2u);
  EXPECT_EQ(b.Options[0]->Label, "Yes");
  EXPECT_TRUE(b.Options[0]->Selected);
  EXPECT_FALSE(b.Options[1]->Selected);
  EXPECT_EQ(control("I8").Value, "-5");
  EXPECT_EQ(control("U").Value, "18446744073709551615");
  // 0.1f has no exact binary form; widened to double and printed with the shortest exact digits it
  // reads 0.10000000149011612, so the digits show that the value is formatted as a double.
  EXPECT_EQ(control("F32").Value, "0.10000000149011612");
  EXPECT_EQ(control("F32").Step, "0.01");
  // Small numbers are written out in full, so 1e-7 must not appear with an exponent.
  EXPECT_EQ(control("F").Value, "0.0000001");

  auto& text = control("unique ID");
  EXPECT_EQ(text.Type, FormControlType::kString);
  // The ID is the name in lower case with the space kept, while the name and the placeholder keep
  // their capitals.
  EXPECT_EQ(text.ID, "unique id");
  EXPECT_EQ(text.Value, "x");
  EXPECT_EQ(text.Placeholder, "unique ID");
  auto& secret = control("secret");
  EXPECT_EQ(secret.Type, FormControlType::kPassword);
  EXPECT_EQ(secret.Autocomplete, "current-password");
  EXPECT_EQ(secret.Value, "s");
  auto& notes = control("notes");
  // The multiline option turns the secure field into a text area, but the autocomplete hint from
  // secure=new remains.
  EXPECT_EQ(notes.Type, FormControlType::kTextArea);
  EXPECT_EQ(notes.Autocomplete, "new-password");

  auto& blob = control("Blob");
  // A vector of bytes becomes one upload control, not a list of numbers with an item for each
  // byte. A file control also requires multipart form data.
  EXPECT_EQ(blob.Type, FormControlType::kFile);
  EXPECT_EQ(ElementByID(*form, "blob"), nullptr);  // a control, no items
  EXPECT_TRUE(form->RequiresMultiPartFormData());
  // M holds an entry and is still left out, so it is the map type that is skipped and not an empty
  // value.
  EXPECT_FALSE(form->Control("M"));
  EXPECT_FALSE(form->Control("Skip"));
  // The field is zero and tagged omitempty; both are needed for it to disappear.
  EXPECT_FALSE(form->Control("Empty"));
  EXPECT_FALSE(form->Control("lower"));
  EXPECT_EQ(control("When").Type, FormControlType::kTimeLocal);
  EXPECT_EQ(control("When").Value, "2024-03-05T07:09");
  // Items are named with brackets but identified with a dot: "Pair[1]" has the ID "pair.1".
  EXPECT_EQ(control("Pair[1]").Value, "4");
  EXPECT_EQ(control("Pair[1]").ID, "pair.1");
  auto pair = ElementByID(*form, "pair");
  ASSERT_TRUE(pair);
  // The length of a std::array is fixed, so it is not marked as a growable list and its items
  // offer no removal.
  EXPECT_FALSE(pair->IsArray);
  EXPECT_FALSE(pair->Children[1]->Remove);
  EXPECT_EQ(control("In.S").ID, "in.s");

  // Without omitempty a zero field is shown.
  auto all = MustEncode(NewEncoder({EncoderFlag::kDisableOmitEmpty}), base::reflect::Ref::Of(k));
  EXPECT_TRUE(all->Control("Empty"));
}

TEST(Encoder, ZeroTimeIsNowToTheMinute) {
  // The clock travels in the context, so the expected text does not depend on when the test runs.
  // It stands at 34 minutes and 56 seconds, which makes a value with seconds, or one rounded up,
  // fail.
  auto clock = std::make_shared<base::FakeClock>(base::Date(2025, base::Month::kJune, 1, 12, 34, 56, 0, base::UTC()));
  auto ctx = base::WithClock(base::Background(), clock);
  Kinds k;
  auto f = NewEncoder({EncoderFlag::kWithSelectElements}).EncodeWithContext(ctx, base::reflect::Ref::Of(k), nullptr);
  ASSERT_TRUE(f);
  // The expected text is built from Local() so that it matches in whatever time zone the machine
  // uses.
  EXPECT_EQ((*(*f)->Control("When"))->Value, clock->Now().Local().Format("2006-01-02T15:04"));
  // The pattern takes 10 characters for the date, 1 for the "T" and 5 for the time, which leaves
  // no room for seconds.
  EXPECT_EQ((*(*f)->Control("When"))->Value.size(), 16u);
}

TEST(Encoder, Optionals) {
  // Str and Rec are filled below, while List and Flag stay absent and Items is empty, so one
  // encode covers present, absent and empty parts.
  Optionals o;
  o.Str = "v";
  o.Rec = std::make_shared<Inner>();
  auto form = MustEncode(Daemon(), base::reflect::Ref::Of(o));
  // A present optional value with a default offers to go back to it.
  FormElement* strElement = nullptr;
  // Found by control name, because the element around a single control has no ID that ElementByID
  // could match. Returning true ends the walk.
  form->EveryElement([&](FormElement& e) {
    if (e.Control && e.Control->Name == "Str") strElement = &e;
    return strElement != nullptr;
  });
  ASSERT_TRUE(strElement && strElement->Remove);
  EXPECT_EQ(strElement->Remove->Label, "Use Default…");
  EXPECT_EQ(strElement->Remove->Value, "Str");
  EXPECT_EQ(strElement->Remove->Name, "wf:remove");
  // A present optional record keeps "Remove…".
  auto rec = ElementByID(*form, "rec");
  ASSERT_TRUE(rec && rec->Remove);
  // Rec has a default tag as well, yet only the plain value Str gets the "Use Default…" wording.
  EXPECT_EQ(rec->Remove->Label, "Remove…");
  // An absent optional list adds its first item.
  auto list = ElementByID(*form, "list");
  ASSERT_TRUE(list && list->Add);
  // The button names the first item and not the list, so one press gives the user an input to
  // fill.
  EXPECT_EQ(list->Add->Value, "List[0]");
  EXPECT_EQ(list->Add->FormAction->String(), "#list.0");
  EXPECT_TRUE(list->IsOmittedOptional());
  auto addEmpty = MustEncode(NewEncoder({EncoderFlag::kWithOptionals, EncoderFlag::kWithOptionalAddEmpty}),
                             base::reflect::Ref::Of(o));
  // With kWithOptionalAddEmpty the button names the list itself, so it is added without a first
  // item.
  EXPECT_EQ(ElementByID(*addEmpty, "list")->Add->Value, "List");
  // An empty list with WithOptionals keeps its element, button and hidden value.
  auto items = ElementByID(*form, "a");
  ASSERT_TRUE(items && items->Add);
  EXPECT_EQ(items->Add->Value, "a[0]");
  // The hidden value sits on the list's element here, whereas without WithOptionals it sits on the
  // form.
  ASSERT_EQ(items->Hidden.size(), 1u);
  EXPECT_EQ(items->Hidden[0].Name, "a");

  // An absent optional with a default is customised.
  Optionals absent;
  auto custom = MustEncode(Daemon(), base::reflect::Ref::Of(absent));
  EXPECT_EQ(ElementByID(*custom, "str")->Add->Label, "Customise…");
  EXPECT_EQ(ElementByID(*custom, "rec")->Add->Label, "Customise…");
  // Flag has no default tag to depart from, hence "Add…" where the two fields above say
  // "Customise…".
  EXPECT_EQ(ElementByID(*custom, "flag")->Add->Label, "Add…");

  // Without WithOptionals an absent optional boolean gets a blank choice.
  auto plain = MustEncode(NewEncoder({EncoderFlag::kWithSelectElements}), base::reflect::Ref::Of(absent));
  auto flag = plain->Control("Flag");
  ASSERT_TRUE(flag);
  // The blank choice comes first and precedes the two that a plain bool offers. None is selected,
  // so absence is not shown as a yes or a no.
  ASSERT_EQ((*flag)->Options.size(), 3u);
  EXPECT_EQ((*flag)->Options[0]->Value, "");
  EXPECT_EQ((*flag)->Options[1]->Label, "Yes");
  for (auto& opt : (*flag)->Options) EXPECT_FALSE(opt->Selected);
  // ...and an absent optional record as its empty fields.
  auto inner = plain->Control("Rec.S");
  ASSERT_TRUE(inner);
  EXPECT_EQ((*inner)->Value, "");
  // Unlike an empty plain list, an absent optional list has no control to find here.
  EXPECT_FALSE(plain->Control("List"));
}

TEST(Encoder, NullRootAndEmptyRecords) {
  // The pointer is null but its type is still known, so the fields of an empty Inner are shown.
  std::shared_ptr<Inner> none;
  auto f = MustEncode(Daemon(), base::reflect::Ref::Of(none));
  auto s = f->Control("S");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->Value, "");
  // The root is not an optional part of another record, so it has no remove button even with
  // WithOptionals.
  EXPECT_FALSE(f->Element[0]->Remove);

  Nothing n;
  auto empty = MustEncode(Daemon(), base::reflect::Ref::Of(n));
  // A record whose only member is hidden leaves no fieldset, just the form with its submit button.
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_EQ(empty->String(), "<form method=\"POST\">\n<button type=\"submit\">Submit</button>\n</form>");
}

TEST(Encoder, Failures) {
  BadSecure b;
  auto bad = Daemon().Encode(b);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unsupported secure tag: \"\"");

  // A type that refers to itself ends instead of nesting forever.
  Node node;
  // Without WithOptionals a null pointer is expanded into empty fields, and each Node brings
  // another Next until the depth limit ends it.
  auto deep = NewEncoder().Encode(node);
  ASSERT_FALSE(deep);
  // rfind with position 0 tests for a prefix. Only the start is compared, so the depth limit can
  // change without breaking this line.
  EXPECT_EQ(deep.error().Message().rfind("value nests too deep to encode: \"Next.Next.", 0), 0u);
  auto offered = Daemon().Encode(node);
  ASSERT_TRUE(offered);
  // With WithOptionals the null Next becomes an add button and is not entered, so the same value
  // encodes.
  EXPECT_EQ(ElementByID(**offered, "next")->Add->Value, "Next");

  // A default-constructed type describes nothing the encoder knows. The dummy only gives the
  // reference an address to hold.
  base::reflect::Type invalid;
  int dummy = 0;
  auto unsupported = Daemon().Encode(base::reflect::Ref(&invalid, &dummy));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().Message().rfind("unsupported encoding type: \"", 0), 0u);
}

TEST(Encoder, ExtrasAndSecureFields) {
  Kinds k;
  k.Secret = "s";
  Extras x;
  x.ID = "f1";
  x.Intent = Intent::kDestroy;
  x.EmptySecureFields = true;
  // One removal belongs to the current submission and one to an earlier one. Both come back as
  // hidden "wf:didremove" values, the current one first, in the order Extras::Removed uses.
  x.removedOptional("a[1]");
  x.previouslyRemovedOptional("b");
  auto f = MustEncode(NewEncoder({EncoderFlag::kWithSelectElements}), base::reflect::Ref::Of(k), &x);
  EXPECT_EQ(f->ID, "f1");
  EXPECT_EQ(f->Submit->Intent, Intent::kDestroy);
  // EmptySecureFields blanks the "s" set above, so a form that is shown again does not repeat the
  // secret.
  EXPECT_EQ((*f->Control("secret"))->Value, "");
  ASSERT_EQ(f->Hidden.size(), 2u);
  EXPECT_EQ(f->Hidden[0].Name, "wf:didremove");
  EXPECT_EQ(f->Hidden[0].Value, "a[1]");
  EXPECT_EQ(f->Hidden[1].Value, "b");

  Optionals o;
  Extras added;
  // The recorded text is "str", the element's ID, and not the field name "Str".
  added.addedOptional("str");
  auto marked = MustEncode(Daemon(), base::reflect::Ref::Of(o), &added);
  EXPECT_TRUE(ElementByID(*marked, "str")->DidAdd);
  EXPECT_FALSE(ElementByID(*marked, "rec")->DidAdd);
}

TEST(Encoder, LocalisationOrderAndSources) {
  struct Call {
    std::string part, id, key, field;
  };
  std::vector<Call> calls;
  // Records every call and translates two texts. It captures calls by reference, so the list must
  // outlive the encoder that keeps the callback.
  LocaliseEncodingFunc fn = [&](const base::Context&, LanguageElement part, const EncodingSource& src,
                                std::string_view key) -> base::Result<std::string> {
    // Calls made for the form itself have no field behind them, so the owner and its field are
    // both checked before the name is read.
    auto owner = src.Owner();
    std::string field = owner && owner->field ? std::string(owner->field->Name()) : "";
    calls.push_back({String(part), src.Identifier(), std::string(key), field});
    if (part == LanguageElement::kLabel && field == "Name") return std::string("Your name");
    if (part == LanguageElement::kOptionLabel && key == "monday") return std::string("Monday");
    return std::string();
  };
  Sample s{"x", {"monday"}, {}, std::nullopt};
  auto enc = NewEncoder();
  enc.SetLocalise(fn);
  auto form = MustEncode(enc, base::reflect::Ref::Of(s));
  std::vector<std::string> seen;
  for (auto& c : calls) {
    // Other parts, such as tooltips, are filtered out, so the list below fixes only the order of
    // the label calls.
    if (c.part == "Label" || c.part == "ButtonLabel" || c.part == "OptionLabel") {
      seen.push_back(c.part + "|" + c.id + "|" + c.key + "|" + c.field);
    }
  }
  // The default is localised before the choices, so "tuesday" appears twice for Day, and Limit's
  // default "5" is passed as an option label although Limit has no choices. The two entries
  // without an identifier come last and belong to the form: its label and its submit button.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Label|name||Name",
                      "Label|day||Day",
                      "OptionLabel|day|tuesday|Day",
                      "OptionLabel|day|monday|Day",
                      "OptionLabel|day|tuesday|Day",
                      "Label|a||A",
                      "Label|limit||Limit",
                      "OptionLabel|limit|5|Limit",
                      "Label|||",
                      "ButtonLabel|||",
                  }));
  auto name = form->Control("name");
  // The translated label also serves as the placeholder.
  EXPECT_EQ((*name)->Placeholder, "Your name");
  auto day = ElementByID(*form, "day");
  EXPECT_EQ(day->Children[0]->Label, "Monday");

  // The callback of the extras wins; its error ends the call.
  Extras x;
  // Fails for one part only, so the error can come only from this callback and not from the one
  // set on the encoder. It must arrive unchanged.
  x.SetLocalise([](const base::Context&, LanguageElement part, const EncodingSource&,
                   std::string_view) -> base::Result<std::string> {
    if (part == LanguageElement::kButtonTooltip) return std::unexpected(base::New("no tooltip"));
    return std::string();
  });
  auto failed = enc.EncodeWithContext(base::Background(), base::reflect::Ref::Of(s), &x);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "no tooltip");
}

// A record type that chooses its own choices.
struct Chooser : EncoderOptions {
  std::vector<std::string> Tags;
  std::string Other;
  // Receives the declared field name. Failing for Other lets the test below check that a hook's
  // error ends the encode.
  base::Result<FormOptions> FieldOptions(const base::Context&, const base::reflect::Field& f) const override {
    if (f.Name() == "Other") return std::unexpected(base::New("no options for Other"));
    FormOptions o;
    for (const char* v : {"red", "green"}) {
      auto opt = std::make_shared<FormOption>();
      opt->Label = std::string("Colour ") + v;
      opt->Value = v;
      // Set on every option on purpose: the test expects the flag to be cleared for "red", which
      // shows that the encoder does not take it over as given.
      opt->Default = true;
      o.push_back(opt);
    }
    return o;
  }
};
// While Other is empty, omitempty keeps it out of the form and its failing hook is not reached.
QK_RECORD(Chooser, QK_FIELD(Tags), QK_FIELD(Other, "webform:\",omitempty\""))
QK_DEFINE_RECORD(Chooser)

TEST(Encoder, FieldOptionsHook) {
  // Registered before the first encode, so that the encoder can find the type's FieldOptions.
  RegisterEncoderOptions<Chooser>();
  Chooser c;
  c.Tags = {"green"};
  auto f = MustEncode(NewEncoder({EncoderFlag::kWithSelectElements}), base::reflect::Ref::Of(c));
  auto tags = f->Control("Tags");
  ASSERT_TRUE(tags);
  // A list of strings with given choices becomes one select with multiple choice instead of a row
  // of text inputs.
  EXPECT_TRUE((*tags)->Multiple);
  ASSERT_EQ((*tags)->Options.size(), 2u);
  EXPECT_EQ((*tags)->Options[0]->Label, "Colour red");
  EXPECT_FALSE((*tags)->Options[0]->Selected);
  EXPECT_FALSE((*tags)->Options[0]->Default);
  EXPECT_TRUE((*tags)->Options[1]->Selected);

  // Once Other has a value it is no longer omitted, so its hook runs and fails.
  c.Other = "x";
  auto failed = NewEncoder().Encode(c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "no options for Other");
}

// Files kept in memory, in the order given; "d/" names make a directory.
class MemFS : public FS {
 public:
  struct Entry {
    std::string name, content;
  };
  explicit MemFS(std::vector<Entry> files) : files_(std::move(files)) {}

  class Info : public FileInfo {
   public:
    Info(std::string name, int64_t size, bool dir) : name_(std::move(name)), size_(size), dir_(dir) {}
    std::string Name() const override { return name_; }
    int64_t Size() const override { return size_; }
    FileMode Mode() const override { return dir_ ? ModeDir : 0644; }
    base::Time ModTime() const override { return base::Unix(1610612736, 0); }
    bool IsDir() const override { return dir_; }
    std::any Sys() const override { return {}; }

   private:
    std::string name_;
    int64_t size_;
    bool dir_;
  };

  class MemFile : public File {
   public:
    MemFile(std::string name, std::string content) : name_(std::move(name)), content_(std::move(content)) {}
    base::Result<std::shared_ptr<FileInfo>> Stat() override {
      return std::make_shared<Info>(name_, static_cast<int64_t>(content_.size()), false);
    }
    base::io::IOResult Read(std::span<char> buf) override { return reader_.Read(buf); }
    base::Error Close() override { return {}; }

   private:
    std::string name_, content_;
    // Built from content_, so it has to stay declared after it; members are initialised in the
    // order of their declaration.
    base::io::BytesReader reader_{content_};
  };

  // Matches the whole path but reports only its last part, so "d/b.txt" opens as a file named
  // "b.txt". A directory name has no entry of its own and fails with ErrNotExist.
  base::Result<std::shared_ptr<File>> Open(std::string_view name) override {
    for (auto& f : files_) {
      if (f.name == name) return std::make_shared<MemFile>(base(f.name), f.content);
    }
    return std::unexpected(base::MakeError<PathError>("open", std::string(name), ErrNotExist));
  }
  // Derives directories from the paths. For "." the prefix is empty, and "d/b.txt" yields the
  // directory "d"; for "d" the prefix is "d/" and the rest, "b.txt", is a file. An unknown
  // directory gives an empty list and no error.
  base::Result<std::vector<DirEntry>> ReadDir(std::string_view dir) override {
    std::vector<DirEntry> out;
    std::string prefix = dir == "." ? "" : std::string(dir) + "/";
    std::vector<std::string> dirs;
    for (auto& f : files_) {
      if (f.name.rfind(prefix, 0) != 0) continue;
      std::string rest = f.name.substr(prefix.size());
      auto slash = rest.find('/');
      if (slash == std::string::npos) {
        out.push_back({std::make_shared<Info>(rest, static_cast<int64_t>(f.content.size()), false)});
      } else if (std::find(dirs.begin(), dirs.end(), rest.substr(0, slash)) == dirs.end()) {
        // Remembered so that a directory holding several files is listed once, at the place of its
        // first file.
        dirs.push_back(rest.substr(0, slash));
        out.push_back({std::make_shared<Info>(dirs.back(), 0, true)});
      }
    }
    return out;
  }
  base::Result<std::shared_ptr<FileInfo>> Stat(std::string_view) override {
    return std::unexpected(base::New("unused"));
  }

 private:
  // Shares its name with the base namespace. Before "::" only namespaces and types are looked up,
  // so base::New still finds the namespace, while base(...) calls this. Without a slash, rfind
  // gives npos, and adding 1 wraps to 0, so the whole path is returned.
  static std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  std::vector<Entry> files_;
};

// A store that names files by their path and fails on a chosen name.
class NamingStore : public FileReaderWriter {
 public:
  base::Result<std::shared_ptr<File>> ReadFile(const base::Context&, std::string_view) override {
    return std::unexpected(base::New("unused"));
  }
  base::Error RemoveFile(const base::Context&, std::string_view) override { return {}; }
  // The reference depends on the name alone, which lets the test predict it: "b.txt" is stored as
  // "ref:b.txt".
  base::Result<std::string> WriteFile(const base::Context&, File& f) override {
    auto info = QK_TRY(f.Stat());
    if (info->Name() == "fail") return std::unexpected(base::New("full"));
    return "ref:" + info->Name();
  }
};

struct Upload {
  std::shared_ptr<FS> Files;
  std::shared_ptr<base::io::Reader> Body;
};
QK_RECORD(Upload, QK_FIELD(Files, "webform:\"files,multiple\""), QK_FIELD(Body))
QK_DEFINE_RECORD(Upload)

TEST(Encoder, StoredFilesAreListedAndEscaped) {
  Upload u;
  // The first name holds markup to check escaping, the second lies in a directory, and the third
  // makes the store fail with another file after it.
  u.Files = std::make_shared<MemFS>(std::vector<MemFS::Entry>{
      {"<img src=x onerror=alert(1)>", "a"}, {"d/b.txt", "b"}, {"fail", ""}, {"after", ""}});
  auto enc = NewEncoder({EncoderFlag::kWithOptionals});
  enc.SetFileReaderWriter(std::make_shared<NamingStore>());
  auto form = MustEncode(enc, base::reflect::Ref::Of(u));
  auto files = ElementByID(*form, "files");
  ASSERT_TRUE(files);
  // Only the two files before "fail" are listed: the failure ends the listing without failing the
  // encode, so "after" is missing as well. The fieldset and the inner div share the ID "files",
  // and ElementByID returns the outer one.
  EXPECT_EQ(files->String(),
            "<fieldset id=\"files\">\n"
            "<legend id=\"files\">files</legend>\n"
            "<div>\n"
            "<label for=\"files\">Add</label>\n"
            "<input type=\"file\" id=\"files\" name=\"files\" multiple=\"true\" />\n"
            "</div>\n"
            "<div id=\"files\">\n"
            "<label id=\"files\">Available</label>\n"
            "<div>\n"
            "<label for=\"files_0\">&lt;img src=x onerror=alert(1)&gt;</label>\n"
            "<input type=\"checkbox\" id=\"files_0\" name=\"files\" value=\"ref:&lt;img src=x onerror=alert(1)&gt;\" "
            "checked=\"true\" />\n"
            "</div>\n"
            "<div>\n"
            "<label for=\"files_1\">b.txt</label>\n"
            "<input type=\"checkbox\" id=\"files_1\" name=\"files\" value=\"ref:b.txt\" checked=\"true\" />\n"
            "</div>\n"
            "</div>\n"
            "</fieldset>");
  EXPECT_TRUE(form->RequiresMultiPartFormData());
  // Body is null, and a reader field still gets its upload control.
  auto body = form->Control("Body");
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)->Type, FormControlType::kFile);

  // Without a store, or without files, the upload control stands alone.
  auto bare = MustEncode(Daemon(), base::reflect::Ref::Of(u));
  auto alone = bare->Control("files");
  ASSERT_TRUE(alone);
  EXPECT_TRUE((*alone)->Multiple);
  int fileControls = 0;
  // Checkboxes for stored files would carry the same name, so a count of one shows that none were
  // added. Returning false keeps the walk going through all controls.
  bare->EveryControl([&](FormControl& c) {
    fileControls += c.Name == "files";
    return false;
  });
  EXPECT_EQ(fileControls, 1);
}

}  // namespace
}  // namespace common::webform::encoder_test
