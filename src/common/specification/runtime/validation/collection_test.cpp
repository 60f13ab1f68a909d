/*
 * Runs ValidateComparableIterator and ValidateInterfaceIterator over slice iterators and two
 * hand-written ones, and checks counts, repetitions, element reports, errors and the reading
 * position. A call ends in one of three ways: a null report when nothing failed, a report, or an
 * error in place of a report. StoredAction supplies records with a JSON encoding, LevelUpTo10 is
 * the element check, and EmbedReports puts a result under a field name as a caller would. The
 * expected texts are made by ConstraintError and Report, so a change of wording there has to be
 * followed here.
 */
#include "common/specification/runtime/validation/collection.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/specification/runtime/core/slice_iterator.h"

namespace listtest {

// The record interface the validator sees, and the record behind it.
class Action {
 public:
  virtual ~Action() = default;
  virtual int64_t GetLevel() const = 0;
};

class StoredAction : public Action {
 public:
  std::string Type;
  int64_t Level = 0;
  int64_t GetLevel() const override { return Level; }
};
// Both fields have a JSON name, so both count in the encoding by which records are compared.
QK_RECORD(StoredAction, QK_FIELD(Type, "json:\"type\""), QK_FIELD(Level, "json:\"level\""))
QK_DEFINE_RECORD(StoredAction)

enum class Day : int64_t { kMonday = 1, kTuesday, kWednesday, kThursday, kFriday, kSaturday, kSunday };

// Two calls with the same level and the default type give separate objects with equal content; the
// repetition tests rely on that. Passing another type makes records of one level differ.
std::shared_ptr<StoredAction> NewAction(int64_t level, std::string type = "beep") {
  auto a = std::make_shared<StoredAction>();
  a->Type = std::move(type);
  a->Level = level;
  return a;
}

}  // namespace listtest

namespace common::specification::runtime::validation {
namespace {

using listtest::Action;
using listtest::Day;
using listtest::NewAction;
using ActionPtr = std::shared_ptr<Action>;
using Texts = std::map<std::string, std::vector<std::string>>;

// Levels above 10 fail under "level"; level 99 breaks the validator itself.
ElementValidator<ActionPtr> LevelUpTo10(base::Error boom = {}) {
  // The error is captured by value because the validator outlives this call. Tests without a level
  // 99 leave it at the default, an empty error.
  return [boom](const ActionPtr& a) -> base::Result<ReportPtr> {
    // This has to come before the limit: 99 is also above 10 and would otherwise end as a report
    // instead of an error.
    if (a->GetLevel() == 99) return std::unexpected(boom);
    if (a->GetLevel() > 10) return NewReport("level", NewMaximumConstraintError(kValueKind, a->GetLevel(), 10));
    // A null report means the element passed. Level 10 itself gets here, since the limit is
    // inclusive.
    return ReportPtr();
  };
}

// A collection that can not be put back.
class oneWay : public Iterator {
 public:
  // The class derives from Iterator, not IteratorRestore, and implements nothing but Next.
  base::Result<Element> Next(const base::Context&) override { return Element(); }
};

// A restorable collection whose reading fails at the second element.
class failingRead : public IteratorRestore {
 public:
  explicit failingRead(base::Error err) : err_(std::move(err)) {}
  base::Result<Element> Next(const base::Context&) override {
    // The counter moves on every call, so the first gives "a" and each later one gives the error.
    if (at_++ == 0) return Element(std::string("a"));
    return std::unexpected(err_);
  }
  // Lets fn read from this same object, then puts the position back whether fn succeeded or not,
  // and passes fn's error on. With at_ at 0 and two reads inside fn, at_ reaches 2 and returns to
  // 0.
  base::Error RestoreAfter(const base::Context&, const std::function<base::Error(Iterator&)>& fn) override {
    int at = at_;
    base::Error err = fn(*this);
    at_ = at;
    return err;
  }

 private:
  base::Error err_;
  int at_ = 0;
};

TEST(ValidateListTest, CountsAgainstInclusiveLimits) {
  base::Context ctx;
  std::vector<Day> none;
  // No elements against a minimum of 1 is a failure of the list itself, so its path stays empty
  // until a caller embeds it.
  auto empty = ValidateComparableIterator<Day>(ctx, NewSliceIterator(none)->get(), 1, 7, true, AcceptAll<Day>);
  ASSERT_TRUE(empty.has_value());
  ASSERT_NE(*empty, nullptr);
  EXPECT_EQ((*empty)->Path(), "");
  EXPECT_EQ((*empty)->PresentationErrors(), (Texts{{"", {"At least one item is required."}}}));
  auto* c = base::As<ConstraintError>((*empty)->Errors().at("").at(0));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->C, kMinimumConstraint);
  EXPECT_EQ(c->K, kItemsKind);

  // A null iterator counts as a list of zero elements and breaks the minimum in the same way as
  // the empty slice.
  auto missing = ValidateComparableIterator<Day>(ctx, nullptr, 1, 7, true, AcceptAll<Day>);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ((*missing)->String(), ": minimum constraint (0>1)");

  // Zero elements can not fall below a minimum of -1 or 0, and the maximum of 0 is inclusive, so
  // the result is null both times.
  for (int64_t min : {-1, 0}) {
    auto nothing = ValidateComparableIterator<Day>(ctx, nullptr, min, 0, false, AcceptAll<Day>);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(*nothing, nullptr) << min;
  }

  // The eighth value has no enumerator, but Day has a fixed underlying type, so the cast is well
  // defined. It keeps all eight elements different, which leaves the count as the one failure
  // although unique is on.
  std::vector<Day> eight{Day::kMonday,   Day::kTuesday,  Day::kWednesday, Day::kThursday,
                         Day::kFriday,   Day::kSaturday, Day::kSunday,    static_cast<Day>(8)};
  auto over = ValidateComparableIterator<Day>(ctx, NewSliceIterator(eight)->get(), 1, 7, true, AcceptAll<Day>);
  ASSERT_TRUE(over.has_value());
  // The report has the empty path, so embedding gives it the prefix itself, "days".
  ReportPtr days = EmbedReports("days", {*over});
  EXPECT_EQ(days->String(), "days: maximum constraint (8<7)");
  EXPECT_EQ(days->PresentationErrors(), (Texts{{"days", {"7 or fewer items are required."}}}));

  // Dropping the last element leaves exactly seven, which the inclusive maximum of 7 accepts.
  std::vector<Day> seven(eight.begin(), eight.end() - 1);
  auto fits = ValidateComparableIterator<Day>(ctx, NewSliceIterator(seven)->get(), 1, 7, true, AcceptAll<Day>);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(*fits, nullptr);
}

TEST(ValidateListTest, RepetitionsGiveOneReport) {
  base::Context ctx;
  std::vector<Day> thrice{Day::kFriday, Day::kMonday, Day::kFriday, Day::kFriday, Day::kMonday};
  // With -1 for both limits, five elements give no count error. Friday occurs three times and
  // Monday twice, yet one error stands for all the repetitions.
  auto repeated = ValidateComparableIterator<Day>(ctx, NewSliceIterator(thrice)->get(), -1, -1, true, AcceptAll<Day>);
  ASSERT_TRUE(repeated.has_value());
  ASSERT_NE(*repeated, nullptr);
  // Errors with equal content made separately do not compare equal, so this expects the shared
  // ErrUniqueConstraint itself.
  EXPECT_EQ((*repeated)->Errors(), (std::map<std::string, std::vector<base::Error>>{{"", {ErrUniqueConstraint}}}));
  EXPECT_EQ((*repeated)->PresentationErrors(), (Texts{{"", {"The items must be different."}}}));

  auto allowed = ValidateComparableIterator<Day>(ctx, NewSliceIterator(thrice)->get(), -1, -1, false, AcceptAll<Day>);
  EXPECT_EQ(allowed.value(), nullptr);

  // Texts are compared with their case, so the three spellings are three different items.
  std::vector<std::string> cased{"Home", "home", "HOME"};
  auto texts =
      ValidateComparableIterator<std::string>(ctx, NewSliceIterator(cased)->get(), -1, -1, true, AcceptAll<std::string>);
  EXPECT_EQ(texts.value(), nullptr);

  // Different objects with one JSON encoding are the same record.
  std::vector<ActionPtr> twins{NewAction(1), NewAction(2), NewAction(1)};
  // The first and third objects are separate but both hold "beep" and 1. All levels are within 10,
  // so the repetition is the only failure.
  auto records = ValidateInterfaceIterator<Action>(ctx, NewSliceIterator(twins)->get(), -1, -1, true, LevelUpTo10());
  ASSERT_TRUE(records.has_value());
  ASSERT_NE(*records, nullptr);
  EXPECT_EQ((*records)->String(), ": unique constraint");

  // GetLevel answers 1 for both, but the types differ and so do the encodings: records are not
  // compared through the interface.
  std::vector<ActionPtr> distinct{NewAction(1), NewAction(1, "speak")};
  EXPECT_EQ(ValidateInterfaceIterator<Action>(ctx, NewSliceIterator(distinct)->get(), -1, -1, true, LevelUpTo10())
                .value(),
            nullptr);
}

TEST(ValidateListTest, ElementReportsUnderTheirIndexThenCountThenRepetition) {
  base::Context ctx;
  // Chosen to fail in three ways at once: elements 0 and 3 are equal, elements 2 and 4 are above
  // 10, and five elements exceed the maximum of 3.
  std::vector<ActionPtr> actions{NewAction(1), NewAction(2), NewAction(12), NewAction(1), NewAction(30)};
  auto got = ValidateInterfaceIterator<Action>(ctx, NewSliceIterator(actions)->get(), -1, 3, true, LevelUpTo10());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ReportPtr r = EmbedReports("actions", {*got});
  // The walk's container comes first and gives way to its leaves, so the
  // repetition, beside it, reads first.
  EXPECT_EQ(r->String(),
            "actions: unique constraint\n"
            "actions[2].level: maximum constraint (12<10)\n"
            "actions[4].level: maximum constraint (30<10)\n"
            "actions: maximum constraint (5<3)");
  // The map gathers errors by path, so the two for "actions", which stand apart in the text above,
  // share one entry in reading order.
  EXPECT_EQ(r->PresentationErrors(),
            (Texts{{"actions",
                    {"The items must be different.", "3 or fewer items are required."}},
                   {"actions[2].level", {"This value 12 is too high. It must be 10 or lower."}},
                   {"actions[4].level", {"This value 30 is too high. It must be 10 or lower."}}}));

  // One failing element alone is a leaf at its index.
  std::vector<ActionPtr> one{NewAction(1), NewAction(1, "x"), NewAction(11)};
  auto single = ValidateInterfaceIterator<Action>(ctx, NewSliceIterator(one)->get(), -1, -1, false, LevelUpTo10());
  // Indexes start at 0 and count passing elements too: level 11 is the third element, hence [2].
  EXPECT_EQ(single.value()->Path(), "[2].level");
}

TEST(ValidateListTest, ErrorsEndItWithNoReport) {
  base::Context ctx;
  base::Error boom = base::New("boom");
  // Level 20 would give a report and four elements break the maximum of 1, but the error raised
  // for level 99 replaces everything found.
  std::vector<ActionPtr> actions{NewAction(20), NewAction(1), NewAction(99), NewAction(30)};
  auto failed = ValidateInterfaceIterator<Action>(ctx, NewSliceIterator(actions)->get(), -1, 1, false, LevelUpTo10(boom));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), boom);

  oneWay notRestorable;
  auto refused = ValidateComparableIterator<Day>(ctx, &notRestorable, 1, -1, false, AcceptAll<Day>);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ErrIteratorNotRestorable);
  EXPECT_EQ(refused.error().Message(), "iterator must be restorable");

  // One text between two days is enough to end the validation with an error.
  std::vector<Element> mixed{Day::kMonday, std::string("Tuesday"), Day::kFriday};
  auto wrongType = ValidateComparableIterator<Day>(ctx, NewSliceIterator(mixed)->get(), -1, -1, true, AcceptAll<Day>);
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_EQ(wrongType.error(), ErrUnexpectedType);
  // The two errors share a name and a text but are distinct, so a comparison has to use the one of
  // the right namespace.
  EXPECT_NE(ErrUnexpectedType, runtime::ErrUnexpectedType);
  EXPECT_EQ(ErrUnexpectedType.Message(), runtime::ErrUnexpectedType.Message());

  // A record that is not the interface, and a null record, are of another type.
  std::vector<Element> notActions{NewAction(1), std::make_shared<std::string>("x")};
  EXPECT_EQ(ValidateInterfaceIterator<Action>(ctx, NewSliceIterator(notActions)->get(), -1, -1, false, LevelUpTo10())
                .error(),
            ErrUnexpectedType);
  // LevelUpTo10 dereferences its argument without a check, so a null record has to be turned away
  // before the element validator sees it.
  std::vector<std::shared_ptr<listtest::StoredAction>> nulls{NewAction(1), nullptr};
  EXPECT_EQ(
      ValidateInterfaceIterator<Action>(ctx, NewSliceIterator(nulls)->get(), -1, -1, true, LevelUpTo10()).error(),
      ErrUnexpectedType);

  base::Error readFailure = base::New("read failure");
  failingRead reading(readFailure);
  // Only one element can be read, which is also below the minimum of 5; the read error is expected
  // rather than a count report.
  auto unread = ValidateComparableIterator<std::string>(ctx, &reading, 5, -1, false, AcceptAll<std::string>);
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error(), readFailure);
}

TEST(ValidateListTest, TheReadingPositionIsKept) {
  base::Context ctx;
  std::vector<ActionPtr> actions{NewAction(1), NewAction(20), NewAction(99)};
  SliceIteratorPtr it = NewSliceIterator(actions).value();
  // Reads level 1 first, so that the position to be kept is not simply the start of the slice.
  ASSERT_TRUE(it->Next(ctx).has_value());

  // From the current position: the two remaining elements, the second fails.
  auto failed = ValidateInterfaceIterator<Action>(ctx, it.get(), -1, -1, true, LevelUpTo10(base::New("boom")));
  EXPECT_FALSE(failed.has_value());
  // The walk ended in an error at level 99. Two remaining elements beginning with level 20 show
  // that the iterator was neither left where the walk stopped nor rewound to the start.
  auto rest = Slice<ActionPtr>(ctx, it.get());
  ASSERT_EQ(rest.list.size(), 2u);
  EXPECT_EQ(rest.list[0]->GetLevel(), 20);

  SliceIteratorPtr fresh = NewSliceIterator(actions).value();
  auto counted = ValidateInterfaceIterator<Action>(ctx, fresh.get(), 5, -1, false, LevelUpTo10(base::New("boom")));
  EXPECT_FALSE(counted.has_value());
  // The same from the start: after the failed walk all three elements can still be read.
  EXPECT_EQ(Slice<ActionPtr>(ctx, fresh.get()).list.size(), 3u);
}

}  // namespace
}  // namespace common::specification::runtime::validation
