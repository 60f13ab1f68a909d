#include "common/specification/runtime/core/scoped_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/reflect/reflect.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/scope.h"

namespace common::specification::runtime {

// A record interface, a record and the view of a call that writes it, as
// the generated views are: annotations from the call's scope, the record's
// JSON in its place, an identifier.
class Thing {
 public:
  virtual ~Thing() = default;
  virtual std::string ID() const = 0;
};

struct ThingRecord final : Thing {
  std::string id;
  std::vector<base::reflect::Any> more;
  base::reflect::Any one;
  std::string ID() const override { return id; }
};
QK_RECORD(ThingRecord, QK_FIELD(id, "json:\"id\""), QK_FIELD(more, "json:\"more,omitempty\""),
          QK_FIELD(one, "json:\"one,omitempty\""))
QK_DEFINE_RECORD(ThingRecord)

struct ThingScope {
  std::shared_ptr<Scope> scope;
};

class ThingView final : public link::Linker, public unique::UniqueIdentifier {
 public:
  ThingView() = default;
  ThingView(std::shared_ptr<Thing> original, std::shared_ptr<ThingScope> scope)
      : original(std::move(original)), scope(std::move(scope)) {}
  AnnotationsResult Annotations() const override {
    auto [annotator, err] = ScopeAnnotations(scope->scope.get(), "thing");
    return {std::move(annotator), std::move(err)};
  }
  base::Result<link::LinkablePtr> DistilLink(const base::Context&, const link::ParameterFunc&) override {
    return nullptr;
  }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"ID", original->ID()}; }
  base::reflect::Ref MarshalJSONValue() const { return base::reflect::Ref::Of(original); }

  std::shared_ptr<Thing> original;
  std::shared_ptr<ThingScope> scope;
};
QK_RECORD(ThingView)
QK_DEFINE_RECORD(ThingView)

namespace {

// Hands out its elements, then fails with fail when set.
class ThingSource : public Iterator {
 public:
  ThingSource(std::vector<Element> elements, base::Error fail) : elements_(std::move(elements)), fail_(fail) {}
  base::Result<Element> Next(const base::Context&) override {
    if (i_ < elements_.size()) return elements_[i_++];
    if (fail_) return std::unexpected(fail_);
    return Element();
  }

 private:
  std::vector<Element> elements_;
  size_t i_ = 0;
  base::Error fail_;
};

// A record whose value nests depth lists deep, in a list or alone (one
// level less).
std::shared_ptr<ThingRecord> Made(int i, size_t depth = 0, bool alone = false) {
  auto r = std::make_shared<ThingRecord>();
  r->id = "T" + std::to_string(i);
  if (depth > 0) {
    base::reflect::Any v(std::vector<base::reflect::Any>{});
    for (size_t d = 1; d < depth; ++d) v = base::reflect::Any(std::vector<base::reflect::Any>{v});
    if (alone) {
      r->one = v;
    } else {
      r->more.push_back(v);
    }
  }
  return r;
}

// What a collection gives once written as JSON: the text or the error,
// then its previous link's regular values and what Next gives after.
struct Written {
  std::string text;
  link::Values previous;
  std::string after;
  bool operator==(const Written&) const = default;
};

void PrintTo(const Written& w, std::ostream* os) {
  *os << w.text << " | previous:";
  for (auto& [k, v] : w.previous) *os << " " << k << "=" << v;
  *os << " | after: " << w.after;
}

struct Listing {
  std::vector<Element> elements{};
  base::Error fail{};
  bool annotated = true;
  int peek = 0;     // elements read ahead before writing
  int cap = -1;     // CapNext before writing, unless negative
};

// The collection over the setup's elements with item as its item function,
// written.
Written Write(const Listing& s, IndirectValue item) {
  auto list = NewScopedIterator(base::Background(), nullptr, nullptr,
                                std::make_shared<ThingSource>(s.elements, s.fail), std::move(item));
  list->SetLink("things", "", nullptr);
  if (s.peek > 0) {
    EXPECT_FALSE(list->Preload(s.peek).err);
  }
  if (s.cap >= 0) {
    EXPECT_FALSE(list->CapNext(s.cap));
  }
  Written w;
  base::Result<std::string> text = list->MarshalJSON();
  w.text = text ? *text : "error: " + text.error().Message();
  base::Result<link::LinkablePtr> previous = list->PreviousLink();
  if (previous && *previous) w.previous = (*previous)->LinkParameters()->LinkValues(link::Role::kRegular);
  base::Result<Element> next = list->Next();
  std::shared_ptr<ThingView> view = next ? next->Cast<ThingView>() : nullptr;
  w.after = !next ? "error: " + next.error().Message() : next->IsNil() ? "end" : view ? view->original->ID() : "?";
  return w;
}

// A list whose items ItemView makes into views is written as the records
// those views write, each view made only if the list keeps it: the text,
// the errors, the previous link and the position after are those of the
// views made one by one (the same item function behind another function).
TEST(ScopedListTest, WritingItemViewsGivesWhatTheViewsGive) {
  auto things = [](int n) {
    std::vector<Element> out;
    for (int i = 1; i <= n; ++i) out.emplace_back(Made(i));
    return out;
  };
  auto withForeign = [&](int n, int at) {
    std::vector<Element> out = things(n);
    out[at] = std::string("not a thing");
    return out;
  };
  const base::Error broken = base::New("source broke");
  std::vector<std::pair<std::string, Listing>> setups = {
      {"none", {}},
      {"one", {.elements = things(1)}},
      {"two batches and some", {.elements = things(19)}},
      {"a foreign item", {.elements = withForeign(12, 9)}},
      {"a foreign first item", {.elements = withForeign(3, 0)}},
      {"source fails", {.elements = things(10), .fail = broken}},
      {"no annotations", {.elements = things(4), .annotated = false}},
      {"read ahead", {.elements = things(12), .peek = 3}},
      {"read ahead, capped", {.elements = things(12), .peek = 5, .cap = 2}},
      {"capped", {.elements = things(12), .cap = 7}},
  };
  // The nesting limit counts the views the records stand in for.
  for (size_t depth = base::json::kMaxDepth / 2 - 3; depth <= base::json::kMaxDepth / 2; ++depth) {
    for (bool alone : {false, true}) {
      setups.push_back({"nested " + std::to_string(depth) + (alone ? " alone" : ""),
                        {.elements = {Element(Made(1)), Element(Made(2, depth, alone))}}});
    }
  }
  int failed = 0;
  for (const auto& [name, s] : setups) {
    SCOPED_TRACE(name);
    auto scope = std::make_shared<ThingScope>();
    scope->scope = std::make_shared<Scope>(base::Background(), s.annotated ? annotation::MissingAnnotator() : nullptr,
                                           nullptr);
    IndirectValue views = ItemView<ThingView, Thing>(scope, "Thing");
    Written written = Write(s, views);
    Written oneByOne = Write(s, [views](const Element& e) { return views(e); });
    EXPECT_EQ(written, oneByOne);
    if (written.text.starts_with("error: ")) ++failed;
  }
  // The cases reach each error: a foreign item, the source, annotations,
  // the nesting limit.
  EXPECT_GE(failed, 5);
  Listing nineteen{.elements = things(19)};
  auto scope = std::make_shared<ThingScope>();
  scope->scope = std::make_shared<Scope>(base::Background(), annotation::MissingAnnotator(), nullptr);
  Written w = Write(nineteen, ItemView<ThingView, Thing>(scope, "Thing"));
  EXPECT_EQ(w.previous, (link::Values{{"_range", "-"}, {"_unique", "T18"}}));
  EXPECT_EQ(w.after, "end");
  EXPECT_TRUE(w.text.starts_with(R"([{"id":"T1"},{"id":"T2"},)")) << w.text;
}

}  // namespace
}  // namespace common::specification::runtime
