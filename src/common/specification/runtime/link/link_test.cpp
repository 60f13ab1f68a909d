/*
 * Tests for linking, from joining names up to refocusing an element at the top level. Small
 * objects with settable answers stand in for records, and many expectations compare the text of a
 * whole parameter list, so order, role and the contributed flag are checked along with the values.
 * Pointer comparisons show where entries or lists are shared and where they are copied. Several
 * tests build on state from their earlier steps, so their statements cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include "common/specification/runtime/annotation/codex.h"
#include "common/specification/runtime/link/impression.h"
#include "common/specification/runtime/link/linker.h"

namespace common::specification::runtime::link {
namespace {

ParameterPtr P(std::string name, std::string value, bool contributed = false, Role role = Role::kRegular) {
  return std::make_shared<Parameter>(Parameter{std::move(name), std::move(value), contributed, role});
}

// A record view for the tests: answers what it is told to.
class Object : public Linker {
 public:
  AnnotationsResult Annotations() const override { return {annotator, annotationsErr}; }
  base::Result<LinkablePtr> DistilLink(const base::Context&, const ParameterFunc& reader) override {
    // The error comes before the reader is asked, and an object with no next value asks nothing.
    // The number of names a test's reader records is therefore the number of steps that led to
    // another value.
    if (distilErr) return std::unexpected(distilErr);
    if (next) (void)reader("asked");
    return next;
  }

  annotation::AnnotatorPtr annotator;
  base::Error annotationsErr;
  base::Error distilErr;
  LinkablePtr next;
};

// Offers both an identifier and a text form. Both are plain fields, so a test can change them
// after an impression was taken and see whether the impression follows.
class Keyed : public Object, public unique::UniqueIdentifier, public Stringer {
 public:
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"UniqueID", id}; }
  std::string String() const override { return text; }
  std::string id = "E1";
  std::string text = "Event <1>";
};

class Named : public Object, public Labelled {
 public:
  base::Result<annotation::HTML> LinkLabel() const override { return std::string("<b>own</b>"); }
};

const ParameterFunc kNoParameters = [](std::string_view) -> base::Result<std::string> { return std::string(); };

TEST(JoinTest, DropsEmptyPartsAndEscapesNothing) {
  EXPECT_EQ(Join("", "x"), "x");
  EXPECT_EQ(Join("a", ""), "a");
  EXPECT_EQ(Join({}), "");
  EXPECT_EQ(Join({"", ""}), "");
  // The double underscore is the separator followed by the underscore that "_range" starts with.
  EXPECT_EQ(Join("items", "_range"), "items__range");
  EXPECT_EQ(Join({"items", "_unique", "_field"}), "items__unique__field");
  EXPECT_EQ(String(Role::kCanonical), "Canonical");
  // A role outside the enumeration reads as the regular one.
  EXPECT_EQ(String(static_cast<Role>(7)), "Regular");
}

// Each case gives one list and the three views of it. The regular view ignores canonical entries;
// the canonical view prefers them wherever they stand and falls back to the last regular one. For
// r = 1, canonical "-", 3 that gives "3" and "-". An empty winning value removes the name from the
// view instead of leaving it with an empty value, and contributed entries show only in the
// contributed view.
TEST(ParametersTest, ValuesResolveByRoleOrderAndEmptiness) {
  struct Case {
    const char* name;
    std::vector<ParameterPtr> entries;
    Values regular, canonical, contributedRegular;
  };
  std::vector<Case> cases = {
      {"last regular wins", {P("a", "1"), P("a", "2")}, {{"a", "2"}}, {{"a", "2"}}, {{"a", "2"}}},
      {"canonical beats later regulars",
       {P("r", "1"), P("r", "-", false, Role::kCanonical), P("r", "3")},
       {{"r", "3"}},
       {{"r", "-"}},
       {{"r", "3"}}},
      {"canonical after regular",
       {P("r", "3"), P("r", "-", false, Role::kCanonical)},
       {{"r", "3"}},
       {{"r", "-"}},
       {{"r", "3"}}},
      {"canonical before regular",
       {P("r", "-", false, Role::kCanonical), P("r", "3")},
       {{"r", "3"}},
       {{"r", "-"}},
       {{"r", "3"}}},
      {"empty canonical removes", {P("r", "3"), P("r", "", false, Role::kCanonical)}, {{"r", "3"}}, {}, {{"r", "3"}}},
      {"empty regular removes", {P("r", "3"), P("r", "")}, {}, {}, {}},
      {"contributed only with contributions", {P("c", "9", true), P("a", "1")}, {{"a", "1"}}, {{"a", "1"}},
       {{"a", "1"}, {"c", "9"}}},
  };
  for (const Case& c : cases) {
    Parameters p(c.entries);
    EXPECT_EQ(p.LinkValues(Role::kRegular), c.regular) << c.name;
    EXPECT_EQ(p.LinkValues(Role::kCanonical), c.canonical) << c.name;
    EXPECT_EQ(p.ContributedValues(Role::kRegular), c.contributedRegular) << c.name;
  }
}

TEST(ParametersTest, CopiesSharingAndEquality) {
  Parameters a({P("x", "1", true), nullptr, P("y", "2")});
  Parameters copy;
  copy.Append(P("old", "1"));
  copy.Copy(&a);
  ASSERT_EQ(copy.size(), 2u);  // old entries gone, null skipped
  EXPECT_TRUE(copy.Entries()[0]->Contributed);
  EXPECT_NE(copy.Entries()[0], a.Entries()[0]);
  copy.Copy(nullptr);
  EXPECT_EQ(copy.size(), 0u);

  Parameters shared;
  shared.AppendParameters(a);
  EXPECT_EQ(shared.Entries()[0], a.Entries()[0]);

  Parameters twice({P("x", "1", true), P("y", "2")});
  // The source is also the destination, so the call must stop at the two entries present when it
  // began.
  twice.AppendContributed(&twice);  // what it held before, once more, uncontributed
  // Each entry reads as name, role (0 regular, 1 canonical), contributed flag and value. The
  // copied "x" comes back with false, which is why it could not share the record that still says
  // true.
  ASSERT_EQ(twice.String(), "\"x\":0:true=\"1\"&\"y\":0:false=\"2\"&\"x\":0:false=\"1\"&\"y\":0:false=\"2\"");
  EXPECT_NE(twice.Entries()[2], twice.Entries()[0]);  // a contribution is copied, the rest shared
  EXPECT_EQ(twice.Entries()[3], twice.Entries()[1]);

  Parameters one({P("a", "1"), P("b", "2", false, Role::kCanonical)});
  Parameters reordered({P("b", "2", false, Role::kCanonical), P("a", "1")});
  Parameters other({P("a", "1"), P("b", "2")});
  // Equality ignores the order of entries but not their role: "b" is canonical in one and regular
  // in other, so those two lists differ although names and values match.
  EXPECT_TRUE(one.Equal(&reordered));
  EXPECT_FALSE(one.Equal(&other));
  EXPECT_FALSE(one.Equal(nullptr));
  EXPECT_FALSE(one.Equal(&a));
  EXPECT_EQ(Parameters({P("it\"s", "a\\b\n", true, Role::kCanonical), P("x", "")}).String(),
            "\"it\\\"s\":1:true=\"a\\\\b\\n\"&\"x\":0:false=\"\"");
  EXPECT_TRUE(one.Contains("b"));
  EXPECT_FALSE(one.Contains("B"));
}

TEST(LinkerTest, SetLinkAppendsUncontributedCopies) {
  Object o;
  Parameters a({P("a", "1", true)}), b({P("b", "2", true)});
  o.SetLink("x", "p", &a);
  // A second SetLink replaces origin and prefix but adds to the list, so "a" from the first call
  // is still there.
  o.SetLink("y", "q", &b);
  EXPECT_EQ(o.LinkOrigin(), "y");
  EXPECT_EQ(o.LinkPrefix(), "q");
  EXPECT_EQ(o.LinkParameters()->String(), "\"a\":0:false=\"1\"&\"b\":0:false=\"2\"");
  EXPECT_TRUE(a.Entries()[0]->Contributed);  // the given records are untouched

  o.LinkSetParameter("_range", "2", Role::kRegular);
  o.LinkSetContributes("_range", "-", Role::kCanonical);
  // The contributed canonical "-" does not count in LinkValues, so even the canonical view falls
  // back to the regular "2". ContributedValues lets it in, and there it wins. Both names start
  // with "q", the prefix in force when they were set.
  EXPECT_EQ(o.LinkParameters()->LinkValues(Role::kCanonical), (Values{{"a", "1"}, {"b", "2"}, {"q__range", "2"}}));
  EXPECT_EQ(o.LinkParameters()->ContributedValues(Role::kCanonical)["q__range"], "-");
}

// A shared start links as SetLink with its entries and the identifier
// would, whether the list is made before, after or without anything else
// being linked first.
TEST(LinkerTest, SharedStartLinksAsItsEntriesAndIdentifier) {
  // Only the list's first entry is the collection's; its range is added.
  auto list = std::make_shared<Parameters>(std::vector<ParameterPtr>{P("a", "1", true), P("later", "x")});
  // The size of 1 keeps "later" out although the list holds it. The last member is left out, so
  // the range counts as not given and gets a regular "-" besides the canonical one.
  auto start = std::make_shared<SharedLink>(SharedLink{"eventstore.events", "items__unique", list, 1, "items__range"});
  const std::string entries = "\"a\":0:false=\"1\"&\"items__range\":0:false=\"-\"&\"items__range\":1:false=\"-\"";
  const std::string both = entries + "&\"items__unique\":0:false=\"E1\"";

  Object fresh;
  fresh.SetLink(start, "E1");
  EXPECT_EQ(fresh.LinkOrigin(), "eventstore.events");
  EXPECT_EQ(fresh.LinkPrefix(), "items__unique");
  ParametersPtr made = fresh.LinkParameters();
  EXPECT_EQ(made->String(), both);
  EXPECT_TRUE(list->Entries()[0]->Contributed);  // the collection's own stays as it is
  EXPECT_EQ(fresh.LinkParameters(), made);  // the live list, made once
  // Set after the list was handed out and still visible through made, because setters append to
  // that same list.
  fresh.LinkSetParameter("_range", "2", Role::kRegular);
  EXPECT_EQ(made->String(), both + "&\"items__unique__range\":0:false=\"2\"");

  Object unkeyed;
  unkeyed.SetLink(start, std::nullopt);
  // The first setter call forces the pending start into the list, so its entries come before the
  // new one. With no identifier there is no "items__unique" entry.
  unkeyed.LinkSetContributes("_unique", "x", Role::kRegular);
  EXPECT_EQ(unkeyed.LinkParameters()->String(), entries + "&\"items__unique__unique\":0:true=\"x\"");
  // A range of the collection's own is kept, and only the canonical one added.
  Object ranged;
  ranged.SetLink(std::make_shared<SharedLink>(SharedLink{"o", "", list, 1, "a", true}), std::nullopt);
  EXPECT_EQ(ranged.LinkParameters()->String(), "\"a\":0:false=\"1\"&\"a\":1:false=\"-\"");

  // Linked again, or linked after a list was handed out: appended to it.
  Object twice;
  // Asking for the list creates it, so the start linked next cannot stay pending and is appended
  // to the list that early already points to.
  ParametersPtr early = twice.LinkParameters();
  twice.SetLink(start, "E1");
  twice.SetLink(start, "E2");
  EXPECT_EQ(twice.LinkParameters(), early);
  EXPECT_EQ(early->String(), both + "&" + entries + "&\"items__unique\":0:false=\"E2\"");
  Object relinked;
  relinked.SetLink(start, "E1");
  Parameters more({P("b", "2", true)});
  // The first start is still pending here. Its entries and identifier must be written out before
  // the new link replaces it, which is why they precede "b".
  relinked.SetLink("other", "p", &more);
  EXPECT_EQ(relinked.LinkOrigin(), "other");
  EXPECT_EQ(relinked.LinkPrefix(), "p");
  EXPECT_EQ(relinked.LinkParameters()->String(), both + "&\"b\":0:false=\"2\"");

  // A copy of the link is a copy wherever it came from.
  Object copy;
  copy.CopyLink(fresh);
  EXPECT_EQ(copy.LinkOrigin(), "eventstore.events");
  EXPECT_EQ(copy.LinkParameters()->String(), made->String());
  EXPECT_NE(copy.LinkParameters()->Entries()[0], made->Entries()[0]);
}

TEST(LinkerTest, SetLinkFromNamesTheFieldUnderTheParentsPrefix) {
  Object parent, child, other;
  parent.SetLink("eventstore.history", "_unique", nullptr);
  parent.LinkSetParameter("_range", "2", Role::kRegular);
  parent.LinkSetContributes("_field", "event", Role::kRegular);
  // The child's prefix is "_unique" joined with "event", while the selection is stored one level
  // up as "_unique__field". The parent's contributed "_field" has that same name and value, so the
  // regular view shows one entry for both.
  SetLinkFrom(child, parent, "event", "event");
  EXPECT_EQ(child.LinkOrigin(), "eventstore.history");
  EXPECT_EQ(child.LinkPrefix(), "_unique_event");
  EXPECT_EQ(child.LinkParameters()->LinkValues(Role::kRegular),
            (Values{{"_unique__field", "event"}, {"_unique__range", "2"}}));

  // An empty field adds no selection: the child gets the parent's two entries and nothing else.
  SetLinkFrom(other, parent, "event", "");
  EXPECT_EQ(other.LinkParameters()->size(), parent.LinkParameters()->size());

  // A parent that selected a field passes the selection on.
  Object grandchild;
  SetLinkFrom(grandchild, child, "actions", "actions");
  EXPECT_EQ(grandchild.LinkPrefix(), "_unique_event_actions");
  // The new selection is named under the child's prefix, so it does not collide with
  // "_unique__field", which travels along from the first step.
  EXPECT_EQ(grandchild.LinkParameters()->LinkValues(Role::kRegular).at("_unique_event__field"), "actions");
}

TEST(LinkerTest, RepresentedValueLendsOriginAndParameters) {
  auto kind = std::make_shared<Object>();
  Object o;
  o.SetLink("own", "", nullptr);
  o.LinkSetParameter("a", "1", Role::kRegular);
  o.SetLinkRepresents(kind);
  EXPECT_EQ(o.LinkOrigin(), "own");  // the represented origin is empty
  // The represented value is linked only after o was told about it, and o still answers "kind":
  // the origin is looked up on each call and not stored when the value is set.
  kind->SetLink("kind", "", nullptr);
  kind->LinkSetContributes("b", "2", Role::kRegular);
  EXPECT_EQ(o.LinkOrigin(), "kind");
  ParametersPtr merged = o.LinkParameters();
  EXPECT_EQ(merged->String(), "\"a\":0:false=\"1\"&\"b\":0:false=\"2\"");
  EXPECT_NE(merged, o.LinkParameters());  // a new list each time

  struct Alone : Object, LinkableBehaviour {
    // Behaviour 1 makes the represented list stand in for the linker's own, so no merged copy is
    // made and both calls return the same pointer.
    ParametersBehaviour LinkBehaviour() const override { return 1; }
  };
  auto alone = std::make_shared<Alone>();
  o.SetLinkRepresents(alone);
  EXPECT_EQ(o.LinkParameters(), alone->LinkParameters());

  o.SetLinkRepresents(std::shared_ptr<Object>());
  EXPECT_EQ(o.LinkOrigin(), "own");
  // Back to the single entry "a": the merges above went into new lists and never into the linker's
  // own.
  EXPECT_EQ(o.LinkParameters()->size(), 1u);
}

TEST(ParameterForTest, NamesAreJoinedToThePrefix) {
  Object o;
  o.SetLink("", "event", nullptr);
  std::vector<std::string> asked;
  base::Error boom = base::New("boom");
  ParameterFunc reader = [&](std::string_view n) -> base::Result<std::string> {
    asked.emplace_back(n);
    if (n == "event_bad") return std::unexpected(boom);
    return n == "event_triggers__range" ? std::string("2") : std::string();
  };
  EXPECT_EQ(ParameterFor(o, reader, "_field").value(), "");
  // The second name has a value, so the answer is known and "bad" is not asked for. In the last
  // call "bad" comes first, and its error ends the search before "triggers__range" is read again.
  // Together with the first call that makes the five names in asked.
  EXPECT_TRUE(ContainsParameter(o, reader, {"accessrights__range", "triggers__range", "bad"}).value());
  EXPECT_FALSE(ContainsParameter(o, reader, {"criteria_conditions__field"}).value());
  EXPECT_EQ(ContainsParameter(o, reader, {"bad", "triggers__range"}).error(), boom);
  EXPECT_EQ(asked, (std::vector<std::string>{"event__field", "event_accessrights__range", "event_triggers__range",
                                             "event_criteria_conditions__field", "event_bad"}));
}

TEST(DistilLinkTest, WalksUntilNoneSelfOrError) {
  auto ctx = base::Background();
  auto empty = DistilLink(ctx, nullptr, kNoParameters);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto self = std::make_shared<Object>();
  // Returning itself ends the walk after one entry; without that check the loop would go round on
  // the same object.
  self->next = self;
  auto one = DistilLink(ctx, self, kNoParameters);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);

  auto top = std::make_shared<Object>(), mid = std::make_shared<Object>(), leaf = std::make_shared<Object>();
  // The three objects need different prefixes because the result is keyed by prefix; with equal
  // ones a later object would replace an earlier one.
  mid->SetLink("", "items", nullptr);
  leaf->SetLink("", "items__unique", nullptr);
  top->next = mid;
  mid->next = leaf;
  std::vector<std::string> asked;
  auto chain = DistilLink(ctx, top, [&](std::string_view n) -> base::Result<std::string> {
    asked.emplace_back(n);
    return std::string();
  });
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->size(), 3u);
  EXPECT_EQ(chain->at("items__unique"), leaf);
  EXPECT_EQ(asked.size(), 2u);

  base::Error notFound = base::New("unknown identifier: x");
  mid->distilErr = notFound;
  // Top and mid have been recorded by the time mid fails, but the caller gets the error alone and
  // no partial map.
  auto failed = DistilLink(ctx, top, kNoParameters);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), notFound);

  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  // The error on mid is still set. Getting Canceled shows that the context is checked before the
  // walk reaches it.
  auto ended = DistilLink(cancelled, top, kNoParameters);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(base::Is(ended.error(), base::Canceled));

  // An impression ends the walk and is kept.
  auto imp = NewImpression(*leaf);
  ASSERT_TRUE(imp);
  auto atImpression = DistilLink(ctx, *imp, kNoParameters);
  ASSERT_TRUE(atImpression);
  EXPECT_EQ(atImpression->size(), 1u);
}

TEST(ArgumentsTest, GivenArgumentsThenIdentifiersThenLinkValues) {
  Keyed first;
  first.LinkSetParameter("x", "2", Role::kRegular);
  first.LinkSetParameter("uniqueid", "from link", Role::kRegular);
  Object second;
  second.LinkSetParameter("y", "3", Role::kRegular);
  second.LinkSetParameter("x", "4", Role::kRegular);
  // The given x = 1 beats 2 and 4 from the links. The field "UniqueID" is lowercased to
  // "uniqueid", and E1 is entered before the first object's link values, so "from link" comes too
  // late. Only y = 3 is new in the second object.
  Values got = AppendArguments({{"x", "1"}}, Role::kRegular, {&first, &second});
  EXPECT_EQ(got, (Values{{"uniqueid", "E1"}, {"x", "1"}, {"y", "3"}}));
  EXPECT_EQ(Arguments({&second}), (Values{{"x", "4"}, {"y", "3"}}));
}

TEST(LabelTest, OwnLabelThenTextThenAnnotation) {
  Named named;
  EXPECT_EQ(Label(named).value(), "<b>own</b>");
  Keyed keyed;
  // The zero byte is added separately, and the length 6 covers the characters before it. The
  // expected text ends in the three UTF-8 bytes of the replacement character.
  keyed.text = std::string("a&b<'\"", 6) + std::string(1, '\0');
  EXPECT_EQ(Label(keyed).value(), "a&amp;b&lt;&#39;&#34;\xEF\xBF\xBD");

  Object plain;
  EXPECT_EQ(Label(plain).value(), "");
  plain.annotator = annotation::MissingAnnotator();
  EXPECT_EQ(Label(plain).value(), "MISSING");
  // The annotator from the step before is still set, so this also shows that the error takes
  // precedence over it.
  plain.annotationsErr = base::New("scope missing annotations");
  EXPECT_EQ(Label(plain).error(), plain.annotationsErr);
}

TEST(ImpressionTest, KindFollowsWhatTheObjectAnswers) {
  Keyed keyed;
  keyed.SetLink("eventstore.history", "_unique", nullptr);
  keyed.LinkSetContributes("_field", "event", Role::kRegular);
  auto imp = NewImpression(keyed);
  ASSERT_TRUE(imp);
  // Changed after the impression was taken: the expectations below still find E1 and "Event <1>",
  // so both were copied and not referred to.
  keyed.id = "changed";
  keyed.text = "changed";
  auto* nu = dynamic_cast<namedUniqueImpression*>(imp->get());
  ASSERT_TRUE(nu);
  EXPECT_EQ(nu->UniqueIdentifierValue(), (std::pair<std::string, std::string>{"UniqueID", "E1"}));
  EXPECT_EQ(nu->Identifier().value(), "E1");
  EXPECT_EQ(nu->String(), "Event <1>");
  // Equal compares the contributed flag too. CopyLink keeps it, where SetLink would have cleared
  // it.
  EXPECT_TRUE((*imp)->LinkParameters()->Equal(keyed.LinkParameters().get()));  // contributed kept

  (*imp)->LinkSetParameter("_range", "2", Role::kRegular);
  EXPECT_EQ(keyed.LinkParameters()->size(), 1u);
  EXPECT_EQ((*imp)->LinkParameters()->LinkValues(Role::kRegular).at("_unique__range"), "2");
  EXPECT_EQ(Label(**imp).value(), "Event &lt;1&gt;");

  Object plain;
  auto p = NewImpression(plain);
  ASSERT_TRUE(p);
  EXPECT_EQ(dynamic_cast<unique::UniqueIdentifier*>(p->get()), nullptr);
  EXPECT_EQ(dynamic_cast<Stringer*>(p->get()), nullptr);

  plain.annotationsErr = base::New("scope missing annotations");
  auto failed = NewImpression(plain);
  ASSERT_FALSE(failed);
  // The prefix is added to the message while the original error stays reachable through Is, so
  // callers can still test for it.
  EXPECT_EQ(failed.error().Message(), "impression: scope missing annotations");
  EXPECT_TRUE(base::Is(failed.error(), plain.annotationsErr));
}

TEST(ImpressionTest, MinimalImpressions) {
  auto codex = annotation::NewCodex();
  EXPECT_FALSE(codex->Annotate("", {"classic.editor"}, "label", "Editor", ""));
  auto annotator = codex->WithContext(base::Background());

  auto none = NewMinimalImpression("", nullptr, annotator);
  // The Result holds a value and that value is null, so the two checks are separate.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);

  Values values{{"items__range", "-"}, {"items__unique", "A"}, {"items__unique__field", "adjust"}};
  auto editor = NewMinimalImpression("classic.editor", &values, annotator);
  ASSERT_TRUE(editor && *editor);
  EXPECT_EQ((*editor)->LinkPrefix(), "");
  // The values come back under the names they were given. The impression has no prefix, so a name
  // such as "items__unique__field" must be passed in full.
  EXPECT_EQ((*editor)->LinkParameters()->LinkValues(Role::kRegular), values);
  EXPECT_EQ(Label(**editor).value(), "Editor");

  auto elsewhere = NewMinimalImpression("classic.menu", nullptr, annotator);
  ASSERT_TRUE(elsewhere && *elsewhere);
  // Nothing was annotated at "classic.menu", so the impression falls back to the very annotator
  // that was passed in.
  EXPECT_EQ((*elsewhere)->Annotations().annotator, annotator);
  EXPECT_EQ((*elsewhere)->LinkParameters()->size(), 0u);

  // An origin that Get refuses is reported as an error and does not fall back to the given
  // annotator.
  auto bad = NewMinimalImpression("%zz", nullptr, annotator);
  EXPECT_FALSE(bad);
}

TEST(RefocusTest, TopLevelKeepsEverythingAndAddsRangeAndUnique) {
  Keyed top;
  top.SetLink("eventstore.history", "", nullptr);
  top.LinkSetParameter("filter", "x", Role::kRegular);
  // With an empty prefix "filter" is kept as it stands. Neither "_range" nor "_unique" is in the
  // list, so "-" and the identifier E1 are filled in.
  auto r = Refocus(top);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->LinkOrigin(), "eventstore.history");
  EXPECT_EQ((*r)->LinkPrefix(), "");
  EXPECT_EQ((*r)->LinkParameters()->LinkValues(Role::kRegular),
            (Values{{"_range", "-"}, {"_unique", "E1"}, {"filter", "x"}}));

  Object plain;
  plain.SetLink("o", "", nullptr);
  auto p = Refocus(plain);
  ASSERT_TRUE(p);
  // An object without an identifier gets the range default only.
  EXPECT_EQ((*p)->LinkParameters()->LinkValues(Role::kRegular), (Values{{"_range", "-"}}));
}

TEST(RefocusTest, ElementKeepsItsOwnSelectionUnderPlainNames) {
  // An element of the collection "items" inside the selected event.
  Keyed element;
  // "_unique" = E0 and "_unique__field" belong to the event above and are dropped. "items__range"
  // and "items__unique" become "_range" and "_unique", and "items__unique__field", set below,
  // becomes "_field". As range and identifier were both kept, no defaults are added and the range
  // stays "2".
  Parameters fromCollection({P("_unique", "E0"), P("_unique__field", "items"), P("items__range", "2"),
                             P("items__range", "-", false, Role::kCanonical), P("items__unique", "E1")});
  element.SetLink("eventstore.history", "items__unique", &fromCollection);
  element.LinkSetContributes("_field", "adjust", Role::kRegular);
  auto r = Refocus(element);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->LinkPrefix(), "");
  EXPECT_EQ((*r)->LinkParameters()->LinkValues(Role::kRegular), (Values{{"_range", "2"}, {"_unique", "E1"}}));
  EXPECT_EQ((*r)->LinkParameters()->LinkValues(Role::kCanonical), (Values{{"_range", "-"}, {"_unique", "E1"}}));
  EXPECT_EQ((*r)->LinkParameters()->ContributedValues(Role::kRegular).at("_field"), "adjust");
  // The element's own list is untouched.
  EXPECT_EQ(element.LinkParameters()->Entries()[2]->Name, "items__range");
}

}  // namespace
}  // namespace common::specification::runtime::link
