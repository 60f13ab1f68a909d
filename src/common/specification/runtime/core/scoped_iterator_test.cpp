/*
 * Checks scoped collections through their public interface, with an in-memory source of numbered
 * elements in place of a stored collection. A test builds a source, wraps it through Over or
 * NewScopedIterator, gives it an origin and prefix where links matter, and then reads or positions
 * it. Requests are played by a parameter lookup over a fixed map. Collections are read forward
 * only, so the order of calls within a test is part of what it checks, and a fresh collection is
 * made for each independent case. The global page size is shared by the tests, so those that
 * change it put it back.
 */
#include "common/specification/runtime/core/scoped_iterator.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/specification/runtime/core/errors.h"

namespace common::specification::runtime {
namespace {

// A keyed element view: linkable, with an identifier.
class Item : public link::Linker, public unique::UniqueIdentifier {
 public:
  explicit Item(std::string id) : id(std::move(id)) {}
  // No annotations and no error, so an impression of the item can be made. Unannotated below
  // overrides this to make that step fail.
  AnnotationsResult Annotations() const override { return {}; }
  base::Result<link::LinkablePtr> DistilLink(const base::Context&, const link::ParameterFunc&) override {
    return nullptr;
  }
  // The second value is the identifier that shows up as "_unique" in links and that a lookup
  // compares with; the first only names it.
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"UniqueID", id}; }
  std::string id;
};

// A linkable element without identifier.
class Plain : public link::Linker {
 public:
  AnnotationsResult Annotations() const override { return {}; }
  base::Result<link::LinkablePtr> DistilLink(const base::Context&, const link::ParameterFunc&) override {
    return nullptr;
  }
};

// Hands out its elements, then fails with failAt's error when set.
class Source : public IteratorCloser {
 public:
  explicit Source(std::vector<Element> elements, base::Error fail = {}) : elements_(std::move(elements)), fail_(fail) {}
  // Elements come in order, then the end or the failure. The position stays at the end, so a
  // source with an error fails again on each later call, and one without keeps answering the empty
  // element.
  base::Result<Element> Next(const base::Context&) override {
    ++reads;
    if (idx_ < elements_.size()) return elements_[idx_++];
    if (fail_) return std::unexpected(fail_);
    return Element();
  }
  base::Error Close() override {
    ++closed;
    return {};
  }
  int reads = 0;
  int closed = 0;

 private:
  std::vector<Element> elements_;
  size_t idx_ = 0;
  base::Error fail_;
};

// Identifiers count from 1, so with pages of 30 the element E31 opens page 2. Each call makes new
// objects, because reading a collection sets links on its elements. Zero gives an empty list.
std::vector<Element> Items(int n) {
  std::vector<Element> out;
  for (int i = 1; i <= n; ++i) out.emplace_back(std::make_shared<Item>("E" + std::to_string(i)));
  return out;
}

// The empty default prefix makes the collection answer to the bare names "_range" and "_unique";
// with "items" they become "items__range" and "items__unique".
ScopedIteratorPtr Over(std::vector<Element> elements, std::string prefix = "") {
  auto si = NewScopedIterator(base::Background(), nullptr, nullptr, std::make_shared<Source>(std::move(elements)));
  si->SetLink("eventstore.history", std::move(prefix), nullptr);
  return si;
}

// Stands for a request's parameters. A name that is not in the map gives an empty text and no
// error, which a collection takes as "not asked for".
link::ParameterFunc Reader(link::Values values) {
  return [values = std::move(values)](std::string_view name) -> base::Result<std::string> {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };
}

// Reads the collection to its end or cap, so nothing is left for a second call. It needs Item
// elements, as the cast result is used unchecked.
std::vector<std::string> Ids(ScopedIterator& si) {
  std::vector<std::string> ids;
  EXPECT_FALSE(si.Walk([&](const Element& e) -> base::Error {
    ids.push_back(e.Cast<Item>()->id);
    return {};
  }));
  return ids;
}

// The link parameters as the request's own address shows them; the canonical ones, which can name
// another page, are compared separately where they matter.
link::Values Regular(const link::LinkablePtr& l) { return l->LinkParameters()->LinkValues(link::Role::kRegular); }

TEST(ScopedIteratorTest, WithoutSourceEveryReadFails) {
  auto si = NewScopedIterator(base::Background(), nullptr, nullptr, nullptr);
  EXPECT_EQ(si->Next().error().Message(), "source iterator is nil");
  // Peek puts its own name before the message, while the other reads pass it on unchanged.
  EXPECT_EQ(si->Peek().error().Message(), "peek: source iterator is nil");
  EXPECT_EQ(si->Count().error().Message(), "source iterator is nil");
  EXPECT_EQ(si->Channel().error().Message(), "source iterator is nil");
}

TEST(ScopedIteratorTest, PagesOfThirty) {
  struct Case {
    int elements;
    std::string range;
    std::vector<std::string> ids;  // first and last of the page, or empty
    size_t count;
    std::string previousRange;  // "" for the first page's link, "none" for no link
    std::string nextRange;      // "none" for no link
  };
  // With 65 elements page 3 holds the last five, 61 to 65. With 60, page 3 starts exactly at the
  // end: it is an empty page that still links back to page 2, not an error. Page 4 of the same
  // list is refused, see PaginationErrors.
  for (const Case& c : std::vector<Case>{
           {65, "", {"E1", "E30"}, 30, "none", "2"},
           {65, "-", {"E1", "E30"}, 30, "none", "2"},
           {65, "2", {"E31", "E60"}, 30, "", "3"},
           {65, "3", {"E61", "E65"}, 5, "2", "none"},
           {60, "2", {"E31", "E60"}, 30, "", "none"},
           {60, "3", {}, 0, "2", "none"},
           {0, "", {}, 0, "none", "none"},
       }) {
    SCOPED_TRACE(std::to_string(c.elements) + " elements, _range " + c.range);
    auto si = Over(Items(c.elements));
    auto got = si->DistilLink(base::Background(), Reader({{"_range", c.range}}));
    ASSERT_TRUE(got) << got.error().Message();
    // Without a "_unique" parameter the link resolves to the collection itself, now positioned on
    // its page.
    EXPECT_EQ(got->get(), si.get());

    // The links are asked for before any element is read. Finding out whether a next page exists
    // needs a look past this one, and the counts checked below show that this look takes no
    // element from the page.
    auto prev = si->PreviousPageLink().value();
    auto next = si->NextPageLink().value();
    if (c.previousRange == "none") {
      EXPECT_EQ(prev, nullptr);
    } else {
      ASSERT_NE(prev, nullptr);
      link::Values want;
      // Page 1 is the default, so a link back to it carries no "_range" at all and the expected
      // map stays empty.
      if (!c.previousRange.empty()) want["_range"] = c.previousRange;
      EXPECT_EQ(Regular(prev), want);
    }
    if (c.nextRange == "none") {
      EXPECT_EQ(next, nullptr);
    } else {
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(Regular(next), (link::Values{{"_range", c.nextRange}}));
    }
    std::vector<std::string> ids = Ids(*si);
    EXPECT_EQ(ids.size(), c.count);
    if (!c.ids.empty() && !ids.empty()) {
      EXPECT_EQ(ids.front(), c.ids[0]);
      EXPECT_EQ(ids.back(), c.ids[1]);
    }
  }
}

TEST(ScopedIteratorTest, PaginationErrors) {
  struct Case {
    int elements;
    std::string range;
    int status;
    std::string text;
  };
  // A negative number parses and fails only as a page, while "2x" fails as text because the whole
  // value must be a number. The largest int64 also parses, yet the elements before that page,
  // (page - 1) * 30, exceed an int64; it must still end as a page that does not exist. One with
  // twenty digits fails already in parsing.
  for (const Case& c : std::vector<Case>{
           {65, "4", 404, "invalid page 4"},
           {60, "4", 404, "invalid page 4"},
           {65, "0", 400, "paginate passed invalid page 0"},
           {65, "-3", 400, "paginate passed invalid page -3"},
           {65, "x", 400, "strconv.Atoi: parsing \"x\": invalid syntax"},
           {65, "2x", 400, "strconv.Atoi: parsing \"2x\": invalid syntax"},
           {65, "99999999999999999999", 400, "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
           {65, "9223372036854775807", 404, "invalid page 9223372036854775807"},
       }) {
    auto si = Over(Items(c.elements));
    auto got = si->DistilLink(base::Background(), Reader({{"_range", c.range}}));
    ASSERT_FALSE(got) << c.range;
    EXPECT_EQ(HTTPStatusCode(got.error()), c.status) << c.range;
    EXPECT_EQ(got.error().Message(), c.text);
  }

  // A request without "_range" positions the collection on page 1, and that counts as paginating,
  // so the second call is refused even though it asks for the same page.
  auto si = Over(Items(3));
  ASSERT_TRUE(si->DistilLink(base::Background(), Reader({})));
  auto again = si->DistilLink(base::Background(), Reader({}));
  ASSERT_FALSE(again);
  EXPECT_EQ(HTTPStatusCode(again.error()), 500);
  EXPECT_EQ(again.error().Message(), "already paginated");
}

TEST(ScopedIteratorTest, DefaultPageSizeIsReadWhenMade) {
  // The page size is restored right after the collection is made, which proves that the size is
  // fixed at that moment. It also means a failed assertion further down can not leave the small
  // size to other tests.
  int64_t saved = DefaultPageSize.load();
  DefaultPageSize = 2;
  auto si = Over(Items(5));
  DefaultPageSize = saved;
  // Two elements a page: page 3 skips four of the five and holds E5 alone.
  ASSERT_TRUE(si->Range("3"));
  EXPECT_EQ(Ids(*si), (std::vector<std::string>{"E5"}));
  EXPECT_EQ(si->PageNumber().value(), 3);
}

TEST(ScopedIteratorTest, SelectionByIdentifier) {
  auto source = std::make_shared<Source>(Items(5));
  auto si = NewScopedIterator(base::Background(), nullptr, nullptr, source);
  si->SetLink("eventstore.history", "items", nullptr);
  // Both parameters are given, and the identifier decides: page 2 would start at element 31,
  // beyond these five, but E3 is found because no page is applied.
  auto got = si->DistilLink(base::Background(), Reader({{"items__unique", "E3"}, {"items__range", "2"}}));
  ASSERT_TRUE(got);
  auto item = std::dynamic_pointer_cast<Item>(*got);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "E3");  // looked up from the start, not from page 2
  EXPECT_EQ(item->LinkPrefix(), "items__unique");
  // The regular link keeps the page the request named, while the canonical one has "-", so the
  // same element has one canonical address whatever page it was asked from.
  EXPECT_EQ(item->LinkParameters()->LinkValues(link::Role::kRegular),
            (link::Values{{"items__range", "2"}, {"items__unique", "E3"}}));
  EXPECT_EQ(item->LinkParameters()->LinkValues(link::Role::kCanonical),
            (link::Values{{"items__range", "-"}, {"items__unique", "E3"}}));
  // The collection's own link shows the page; its canonical link names none.
  EXPECT_EQ(si->LinkParameters()->LinkValues(link::Role::kRegular), (link::Values{{"items__range", "2"}}));
  EXPECT_EQ(si->LinkParameters()->LinkValues(link::Role::kCanonical), link::Values{});
  // Selecting an element is not pagination, so the page number stays 0. The search read up to and
  // including E3, which leaves E4 and E5.
  EXPECT_EQ(si->PageNumber().value(), 0);
  EXPECT_EQ(Ids(*si), (std::vector<std::string>{"E4", "E5"}));

  auto missing = Over(Items(4));
  auto notFound = missing->DistilLink(base::Background(), Reader({{"_unique", "nope"}}));
  ASSERT_FALSE(notFound);
  EXPECT_EQ(HTTPStatusCode(notFound.error()), 404);
  EXPECT_EQ(notFound.error().Message(), "unknown identifier: nope");
  // A failed search has read every element, so the collection is used up afterwards.
  EXPECT_TRUE(missing->IsEmpty().value());
}

TEST(ScopedIteratorTest, ElementLinksFollowTheCollection) {
  auto plain = std::make_shared<Plain>();
  auto item = std::make_shared<Item>("X");
  auto si = NewScopedIterator(base::Background(), nullptr, nullptr,
                              std::make_shared<Source>(std::vector<Element>{plain, item}));
  // The prefix itself begins with "_unique", which must not be confused with the parameter of that
  // name: it is kept whole and "__unique" is added behind it.
  si->SetLink("classic.mainwindow", "_unique_event_actions", nullptr);
  ASSERT_TRUE(si->Next());
  ASSERT_TRUE(si->Next());
  // Reading sets the link on the object the source holds, so it is visible through the test's own
  // pointers. An element without identifier takes the collection's prefix as it is.
  EXPECT_EQ(plain->LinkPrefix(), "_unique_event_actions");
  EXPECT_EQ(item->LinkPrefix(), "_unique_event_actions__unique");
  EXPECT_EQ(item->LinkOrigin(), "classic.mainwindow");
  EXPECT_EQ(plain->LinkParameters()->LinkValues(link::Role::kRegular),
            (link::Values{{"_unique_event_actions__range", "-"}}));
}

TEST(ScopedIteratorTest, MappingReplacesElements) {
  // The function may change an element's type, here from a text to a linkable item. Its error
  // becomes the error of Next for that element.
  auto si = NewScopedIterator(base::Background(), nullptr, nullptr,
                              std::make_shared<Source>(std::vector<Element>{std::string("a"), std::string("b")}),
                              [](const Element& e) -> base::Result<Element> {
                                if (*e.Get<std::string>() == "b") return std::unexpected(base::New("bad b"));
                                return Element(std::make_shared<Item>(*e.Get<std::string>()));
                              });
  EXPECT_EQ(si->Next().value().Cast<Item>()->id, "a");
  EXPECT_EQ(si->Next().error().Message(), "bad b");

  // Without a function the text comes out unchanged, although it can not carry a link.
  auto same = NewScopedIterator(base::Background(), nullptr, nullptr,
                                std::make_shared<Source>(std::vector<Element>{std::string("s")}));
  EXPECT_EQ(*same->Next().value().Get<std::string>(), "s");
}

TEST(ScopedIteratorTest, PreloadPeekCapAndSkip) {
  auto si = Over(Items(5));
  // Three elements are read ahead. Asking for two is then answered from those three, but asking
  // for five would need a second read-ahead, which is refused with a count of 0.
  EXPECT_EQ(si->Preload(3).n, 3);
  EXPECT_EQ(si->Preload(2).n, 2);
  CountResult extend = si->Preload(5);
  EXPECT_EQ(extend.n, 0);
  EXPECT_EQ(extend.err.Message(), "extending preloads are unsupported; already preloaded 3, asked for 5 items.");

  // The cap counts elements handed out, not those read ahead: Count takes E1 and E2 and stops.
  // Next then reports the end, while Peek ignores the cap and still shows the preloaded E3.
  EXPECT_FALSE(si->CapNext(2));
  EXPECT_EQ(si->Count().value(), 2);
  EXPECT_EQ(si->Next().value().IsNil(), true);
  EXPECT_EQ(si->Peek().value().Cast<Item>()->id, "E3");

  auto skip = Over(Items(5));
  EXPECT_EQ(skip->SkipNext(2).n, 2);
  // Fewer elements than asked for is no error: three of the five were left.
  EXPECT_EQ(skip->SkipNext(10).n, 3);

  auto failing = NewScopedIterator(base::Background(), nullptr, nullptr,
                                   std::make_shared<Source>(Items(1), base::New("disk")));
  // A failing read-ahead reports both how many elements arrived before the failure and the error.
  CountResult partial = failing->Preload(3);
  EXPECT_EQ(partial.n, 1);
  EXPECT_EQ(partial.err.Message(), "disk");
}

TEST(ScopedIteratorTest, NeighbourLinksAcrossThePageEnd) {
  int64_t saved = DefaultPageSize.load();
  DefaultPageSize = 2;
  auto si = Over(Items(3));
  DefaultPageSize = saved;
  // With two elements a page, page 1 holds E1 and E2 and leaves E3 behind the cap. Neither before
  // the first read nor on E1 is there an element to link back to.
  ASSERT_FALSE(si->FirstPage());
  EXPECT_EQ(si->PreviousLink().value(), nullptr);
  ASSERT_TRUE(si->Next());
  EXPECT_EQ(si->PreviousLink().value(), nullptr);
  ASSERT_TRUE(si->Next());  // the page's last element
  auto prev = si->PreviousLink().value();
  ASSERT_NE(prev, nullptr);
  EXPECT_EQ(Regular(prev).at("_unique"), "E1");
  // The neighbour is looked up in the source, not on the page, so E2, the last of its page, still
  // links to E3.
  auto next = si->NextLink().value();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Regular(next).at("_unique"), "E3");
  // Not empty and yet at the end: IsEmpty looks past the cap, Next obeys it.
  EXPECT_FALSE(si->IsEmpty().value());
  EXPECT_TRUE(si->Next().value().IsNil());  // capped

  auto strings = NewScopedIterator(base::Background(), nullptr, nullptr,
                                   std::make_shared<Source>(std::vector<Element>{std::string("s")}));
  EXPECT_EQ(strings->NextLink().error().Message(), "must be linkable");
}

TEST(ScopedIteratorTest, WalkStopsOnStopWalk) {
  auto si = Over(Items(3));
  int calls = 0;
  // The element on which the walk stops has been taken, so the next read gives E3 and not E2
  // again.
  EXPECT_FALSE(si->Walk([&](const Element&) -> base::Error { return ++calls == 2 ? ErrStopWalk : base::Error(); }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(si->Next().value().Cast<Item>()->id, "E3");

  base::Error boom = base::New("boom");
  auto other = Over(Items(3));
  // Any other error comes back from Walk as it is.
  EXPECT_EQ(other->Walk([&](const Element&) { return boom; }), boom);
}

TEST(ScopedIteratorTest, EndedContextStopsReading) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto si = NewScopedIterator(ctx, nullptr, nullptr, std::make_shared<Source>(Items(3)));
  ASSERT_TRUE(si->Next());
  // The context is the one given when the collection was made, and it is checked on reading: E2
  // and E3 are still there, but neither a single read nor an encoding gets them.
  cancel();
  EXPECT_TRUE(base::Is(si->Next().error(), base::Canceled));
  EXPECT_TRUE(base::Is(si->MarshalJSON().error(), base::Canceled));
}

TEST(ScopedIteratorTest, ChannelDeliversAndLeavesNothingBehind) {
  std::vector<std::string> lines;
  auto logger = NewLineLogger([&](std::string_view l) { lines.emplace_back(l); });
  auto si = NewScopedIterator(base::Background(), logger, nullptr,
                              std::make_shared<Source>(Items(3), base::New("disk")));
  // The source's failure after three elements is not returned here. The reader gets the three and
  // then a normal end, and only the log line tells that the list is cut short.
  auto ch = si->Channel();
  ASSERT_TRUE(ch);
  std::vector<std::string> got;
  while (auto e = ch->Receive()) got.push_back(e->Cast<Item>()->id);
  EXPECT_EQ(got, (std::vector<std::string>{"E1", "E2", "E3"}));
  EXPECT_EQ(lines, std::vector<std::string>{"[channel] disk"});

  // A reader that stops after one element: the channel is already complete
  // and closed, so nothing waits for the reader.
  auto early = Over(Items(3));
  auto ch2 = early->Channel();
  ASSERT_TRUE(ch2);
  ASSERT_TRUE(ch2->Receive());
  EXPECT_TRUE(ch2->Closed());
}

// Elements are linked under the collection's link as it stands when they
// are read: a parameter or prefix set on it meanwhile reaches the later ones.
TEST(ScopedIteratorTest, ElementsFollowTheCollectionsLink) {
  auto si = Over(Items(3), "items");
  link::LinkablePtr first = si->Next().value().Cast<Item>();
  si->LinkSetParameter("_field", "menu", link::Role::kRegular);
  link::LinkablePtr second = si->Next().value().Cast<Item>();
  // A null parameter set starts the link afresh under the new prefix; elements read earlier keep
  // the link they got.
  si->SetLink("eventstore.history", "other", nullptr);
  link::LinkablePtr third = si->Next().value().Cast<Item>();
  // Compared after both changes on purpose: E1 has neither the later "_field" nor the later
  // prefix.
  EXPECT_EQ(Regular(first), (link::Values{{"items__range", "-"}, {"items__unique", "E1"}}));
  EXPECT_EQ(Regular(second),
            (link::Values{{"items__field", "menu"}, {"items__range", "-"}, {"items__unique", "E2"}}));
  EXPECT_EQ(Regular(third).at("other__unique"), "E3");
  EXPECT_EQ(third->LinkPrefix(), "other__unique");
}

// An element whose annotations fail: no impression can be made of it.
class Unannotated : public Item {
 public:
  using Item::Item;
  // The error sits in the second value, and making an impression passes it on as "impression: no
  // texts".
  AnnotationsResult Annotations() const override { return {nullptr, base::New("no texts")}; }
};

// Read to the end in one go (as when encoded), the list still links to the
// element before its last; an element that cannot be impressed stops the
// reading there, as it stops Next.
TEST(ScopedIteratorTest, ReadingToTheEndKeepsThePreviousLink) {
  auto si = Over(Items(3));
  EXPECT_FALSE(si->MarshalJSON().has_value());  // these items have no encoding, but are all read
  auto prev = si->PreviousLink().value();
  ASSERT_NE(prev, nullptr);
  EXPECT_EQ(Regular(prev).at("_unique"), "E2");

  // The list is E1, E2, the failing E3 and E4; Items(4) is made only for its last element.
  std::vector<Element> elements = Items(2);
  elements.emplace_back(std::make_shared<Unannotated>("E3"));
  elements.push_back(Items(4).back());
  auto failing = Over(std::move(elements));
  EXPECT_EQ(failing->MarshalJSON().error().Message(), "impression: no texts");
  // E3 never became the current element, so E2 still is and the link goes back to E1. E3 is used
  // up all the same, which is why Next goes on with E4.
  EXPECT_EQ(Regular(failing->PreviousLink().value()).at("_unique"), "E1");
  EXPECT_EQ(failing->Next().value().Cast<Item>()->id, "E4");

  // A walk reads in one go too; asked during it, PreviousLink still
  // answers the element before the current one.
  auto walked = Over(Items(3));
  std::vector<std::string> before;
  EXPECT_FALSE(walked->Walk([&](const Element&) -> base::Error {
    // A failed link would end the walk with its error, and the expectation around it would then
    // fail.
    link::LinkablePtr p = QK_TRY(walked->PreviousLink());
    before.push_back(p ? Regular(p).at("_unique") : "-");
    return {};
  }));
  EXPECT_EQ(before, (std::vector<std::string>{"-", "E1", "E2"}));
  // After a full walk the current element is E3, so the link names E2; after a walk stopped on E2
  // it names E1.
  EXPECT_EQ(Regular(walked->PreviousLink().value()).at("_unique"), "E2");
  auto stopped = Over(Items(3));
  EXPECT_FALSE(stopped->Walk([](const Element& e) { return e.Cast<Item>()->id == "E2" ? ErrStopWalk : base::Error(); }));
  EXPECT_EQ(Regular(stopped->PreviousLink().value()).at("_unique"), "E1");
}

TEST(ScopedIteratorTest, EncodesWhatIsLeft) {
  auto empty = Over({});
  EXPECT_EQ(empty->MarshalJSON().value(), "[]");

  auto texts = NewScopedIterator(base::Background(), nullptr, nullptr,
                                 std::make_shared<Source>(std::vector<Element>{std::string("a"), std::string("<b>"),
                                                                               std::string("c")}));
  texts->SetLink("o", "", nullptr);
  ASSERT_FALSE(texts->CapNext(2));
  EXPECT_EQ(texts->MarshalJSON().value(), "[\"a\",\"\\u003cb\\u003e\"]");

  auto plist = NewScopedIterator(base::Background(), nullptr, nullptr,
                                 std::make_shared<Source>(std::vector<Element>{std::string("x")}));
  auto any = plist->MarshalPlist();
  ASSERT_TRUE(any);
  auto* list = any->As<std::vector<base::reflect::Any>>();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(*(*list)[0].As<std::string>(), "x");
}

// Elements are written as they are read; the error is still the one of
// reading them all first: a failed read, then an element without encoding
// (even after one that failed to encode), then the encoding's error.
TEST(ScopedIteratorTest, EncodingErrorsInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Opaque {  // no reflection: no encoding
    int x = 0;
  };
  const Element opaque = Opaque{};
  // The message contains the element's type name, which for a local type depends on the compiler,
  // so it is taken from the element.
  const std::string unencodable = "scoped iterator: an element of type " + opaque.TypeName() + " can not be encoded";
  struct Case {
    std::vector<Element> elements;
    base::Error fail;  // the source's, after its elements
    std::string want;  // the text, or the error's message
  };
  const base::Error broken = base::New("source broke");
  // Longer lists, read and written a few elements at a time: n numbers
  // 0..n-1, some replaced.
  auto numbers = [](int n, std::vector<std::pair<int, Element>> replaced = {}) {
    std::vector<Element> list;
    for (int i = 0; i < n; ++i) list.push_back(int64_t{i});
    for (auto& [at, e] : replaced) list[at] = e;
    return list;
  };
  std::string written = "[";
  for (int i = 0; i < 19; ++i) written += (i ? "," : "") + std::to_string(i);
  written += "]";
  // In the third case NaN comes first, but the element without encoding decides. In the fourth the
  // broken source wins over both, although it fails last. The longer lists put the two faults far
  // apart (2 and 12), on the last element (16 of 0 to 16), or behind an element that already
  // failed (3, then the source after 17), so the order must hold across separately written
  // portions.
  const Case cases[] = {
      {{std::string("a"), int64_t{2}}, {}, R"(["a",2])"},
      {{nan, std::string("x")}, {}, "json: unsupported value: NaN"},
      {{nan, opaque}, {}, unencodable},
      {{opaque, nan}, broken, "source broke"},
      {numbers(19), {}, written},
      {numbers(19, {{2, nan}, {12, opaque}}), {}, unencodable},
      {numbers(17, {{16, nan}}), {}, "json: unsupported value: NaN"},
      {numbers(17, {{3, opaque}}), broken, "source broke"},
  };
  for (const Case& c : cases) {
    auto si = NewScopedIterator(base::Background(), nullptr, nullptr, std::make_shared<Source>(c.elements, c.fail));
    si->SetLink("o", "", nullptr);
    base::Result<std::string> got = si->MarshalJSON();
    // Text and message share one column: an unexpected success or failure shows up as a different
    // text.
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
  }
}

TEST(ScopedIteratorTest, RangeMatchesOnlyTheBareName) {
  auto top = Over(Items(40));
  ASSERT_TRUE(top->Range("2"));
  EXPECT_EQ(top->PageNumber().value(), 2);
  auto nested = Over(Items(40), "items");
  // The page is offered as "_range", but this collection looks for "items__range". It finds
  // nothing and goes to page 1 without an error.
  ASSERT_TRUE(nested->Range("2"));
  EXPECT_EQ(nested->PageNumber().value(), 1);
}

TEST(ScopedIteratorTest, PlainViewsAndClose) {
  auto source = std::make_shared<Source>(Items(3));
  auto si = NewScopedIterator(base::Background(), nullptr, nullptr, source);
  ASSERT_FALSE(si->CapNext(2));
  auto plain = IteratorWithScoped(si);
  // The plain view reads through the scoped collection, so its cap of two applies and the third
  // element is not delivered.
  auto [list, err] = Slice<std::shared_ptr<Item>>(base::Background(), plain.get());
  EXPECT_FALSE(err);
  EXPECT_EQ(list.size(), 2u);

  auto again = Over(Items(2));
  std::vector<std::string> ids;
  // The sequence only refers to the collection and does not keep it alive, so the collection must
  // outlive it. Returning true asks for the next pair.
  AllScoped<std::shared_ptr<Item>>(*again)([&](std::shared_ptr<Item> item, base::Error e) {
    EXPECT_FALSE(e);
    ids.push_back(item->id);
    return true;
  });
  EXPECT_EQ(ids, (std::vector<std::string>{"E1", "E2"}));

  // Source can be closed, so the call reaches it, even though an element is still unread.
  EXPECT_FALSE(si->Close());
  EXPECT_EQ(source->closed, 1);
}

}  // namespace
}  // namespace common::specification::runtime
