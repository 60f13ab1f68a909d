// The validators through small fakes of the record interfaces: records
// that only exist as interfaces here (domains, rights, histories), getters
// that fail, and collections that count how often they are closed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/specification/runtime/core/dynamic_default.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/validators.h"
#include "specification/validators_testing.h"
#include "specification/wire.h"
#include "specification/wire_testing.h"

namespace specification {
namespace {

namespace runtime = common::specification::runtime;
namespace validation = common::specification::runtime::validation;
using runtime::ErrDynamicDefaultAccessor;

// A collection over a list that records when it is closed, in a log shared
// by the collections of one test.
class CountingCollection final : public runtime::IteratorCloser, public runtime::IteratorRestore {
 public:
  // Only the constructor knows the item type. Lists of strings, codes and variables thus share one
  // class, with the type hidden behind inner_.
  template <class T>
  CountingCollection(std::string name, std::vector<T> items, std::vector<std::string>* closed)
      : name_(std::move(name)), closed_(closed) {
    auto it = runtime::NewSliceIterator(std::move(items));
    EXPECT_TRUE(it.has_value());
    inner_ = std::move(it).value();
  }

  base::Result<runtime::Element> Next(const base::Context& ctx) override { return inner_->Next(ctx); }
  // inner_ is held as an IteratorCloser, so its restoring side is reached by a cast. The reference
  // form throws std::bad_cast if the inner iterator cannot restore.
  base::Error RestoreAfter(const base::Context& ctx, const std::function<base::Error(runtime::Iterator&)>& fn) override {
    return dynamic_cast<runtime::IteratorRestore&>(*inner_).RestoreAfter(ctx, fn);
  }
  base::Error Close() override {
    // Logged before the error is returned, so a failing close still counts. A second close would
    // add the name again and upset the comparison with the expected list.
    closed_->push_back(name_);
    return base::Errorf("closing %s fails, and nobody minds", name_);
  }

 private:
  std::string name_;
  // Borrowed from the test and written to on Close, so the log must outlive the collection.
  std::vector<std::string>* closed_;
  std::shared_ptr<runtime::IteratorCloser> inner_;
};

// An application description whose lists count their closing; a getter
// may be made to fail.
class FakeDescription final : public ApplicationDescription {
 public:
  // Must be set before a list getter is called, since each collection keeps this pointer and
  // writes through it when closed.
  std::vector<std::string>* closed = nullptr;
  std::string failing;  // the getter that fails, if any
  base::Error failure;
  std::vector<std::string> open;
  std::vector<int64_t> behaviour_codes;

  bool IsNil_() const override { return false; }
  Got<Collection> Open(const base::Context&) const override { return list("open", open); }
  Got<Collection> Arguments(const base::Context&) const override { return list("arguments", std::vector<std::string>{}); }
  Got<Collection> AdditionalEnvironment(const base::Context&) const override {
    return list("additionalEnvironment", std::vector<std::shared_ptr<EnvironmentVariable>>{});
  }
  Got<Collection> Behaviours(const base::Context&) const override {
    std::vector<ApplicationBehaviour> b;
    for (int64_t c : behaviour_codes) b.push_back(ApplicationBehaviour(c));
    return list("behaviours", b);
  }
  Got<std::string> Path() const override { return value<std::string>("path", std::string("/Applications/A")); }
  // The empty user and the visibility code 0 each break a rule, so a run that gets to its end has
  // a known report to compare: a user length of 0 against a minimum of 1, and a zero code.
  Got<std::string> User() const override { return value<std::string>("user", std::string("")); }
  Got<ApplicationVisibility> Visibility() const override { return value("visibility", ApplicationVisibility(0)); }

 private:
  template <class T>
  Got<T> value(const std::string& name, T v) const {
    // A failing plain getter gives the error without a value, unlike a failing list getter, which
    // has a collection to be closed.
    if (failing == name) return {std::nullopt, failure};
    return {std::move(v), {}};
  }
  template <class T>
  Got<Collection> list(const std::string& name, std::vector<T> items) const {
    // Each call makes a new collection under the same name, so a list that the validator opened
    // twice would also show up twice in the log.
    Collection c = std::make_shared<CountingCollection>(name, std::move(items), closed);
    // A failing list getter still hands out what it opened.
    if (failing == name) return {c, failure};
    return {c, {}};
  }
};

TEST(ValidatorFrame, EveryCollectionOpenedIsClosedOnceOnEveryWayOut) {
  // The getters are read in the order open, arguments, additionalEnvironment, behaviours; closing
  // runs backwards through them.
  const std::vector<std::string> all = {"behaviours", "additionalEnvironment", "arguments", "open"};
  struct Case {
    std::string failing;
    base::Error failure;
    bool ignoring;
    std::vector<std::string> closed;  // last opened first
    bool error;
  };
  // The expected logs also fix where each getter is read. A failing user ends the call with two
  // lists open, a failing visibility with three, and behaviours is opened last.
  // ErrDynamicDefaultAccessor is used both ways: the ignoring context lets the run go on to a
  // report, the plain one ends it with the error.
  const std::vector<Case> cases = {
      {"", {}, false, all, false},
      {"user", base::Errorf("user unreadable"), false, {"arguments", "open"}, true},
      {"behaviours", base::Errorf("behaviours unreadable"), false, all, true},
      {"behaviours", ErrDynamicDefaultAccessor, true, all, false},
      {"visibility", ErrDynamicDefaultAccessor, false, {"additionalEnvironment", "arguments", "open"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> closed;
    auto d = std::make_shared<FakeDescription>();
    d->closed = &closed;
    d->failing = c.failing;
    d->failure = c.failure;
    d->open = {"a", "a"};
    d->behaviour_codes = {0, 0};
    auto ctx = c.ignoring ? validation::WithIgnoreDynamicDefaultErrors(Ctx()) : Ctx();
    auto r = ValidateApplicationDescription(ctx, d.get());
    // The validator's frame is gone once the call has returned, so the log is complete here, even
    // while r is still held.
    EXPECT_EQ(closed, c.closed) << c.failing;
    // A broken rule is not an error: the run still has a value, which is the report. In these
    // cases an error comes from the failing getter alone.
    EXPECT_EQ(!r.has_value(), c.error) << c.failing;
    if (!c.error) {
      // Repeated files pass; repeated behaviour codes (0 included) fail once.
      std::vector<Broken> want = {{"user", 4, 2, 0, 1}, {"visibility", 1, 2, 0, 0}};
      // The two 0 codes give one duplicate failure. When the behaviours getter fails and is
      // ignored, its list is closed but not checked, so this failure is absent.
      if (c.failing != "behaviours") want.push_back({"behaviours", 3, 3, 0, 0});
      EXPECT_EQ(Constraints(r), want) << c.failing;
    }
  }
}

// A domain of any kind: the server's getter is only there when server is
// set; the union's type may be read from a list of answers.
class FakeDomain : public virtual Domain {
 public:
  std::string id = "d1", name = "Domain";
  std::vector<Got<DomainType>> types;  // one answer per reading; the last repeats
  // Mutable because the const getter Type counts its own calls.
  mutable size_t reads = 0;
  bool has_view = true;  // Type_ gives the domain itself

  bool IsNil_() const override { return false; }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"UniqueID", id}; }
  Got<Collection> ContentRights(const base::Context&) const override { return {}; }
  Got<std::string> Name() const override { return {name, {}}; }
  Got<DomainType> Type() const override {
    // With two answers the indexes run 0, 1, 1 and so on. types needs at least one answer before
    // the first reading, because size() - 1 wraps around on an empty list.
    size_t i = std::min(reads++, types.size() - 1);
    return types[i];
  }
  std::shared_ptr<Domain> Type_() const override {
    if (!has_view) return nullptr;
    // The aliasing constructor with an empty owner gives a non-null pointer that owns nothing. The
    // view therefore never deletes the domain, and the domain must outlive it.
    return std::shared_ptr<Domain>(std::shared_ptr<Domain>(), const_cast<FakeDomain*>(this));
  }
  Got<specification::UniqueID> UniqueID() const override { return {specification::UniqueID(id), {}}; }
};

class FakeServer final : public FakeDomain, public DomainServer {
 public:
  std::string source;
  Got<specification::UniqueID> SourceId() const override { return {specification::UniqueID(source), {}}; }
};

// Adds no getters; its dynamic type is what counts, since the dispatch accepts a view only if it
// is of the kind that the code names.
class FakeEngine final : public FakeDomain, public DomainEngine {};

TEST(ValidatorFrame, Domains) {
  auto server = std::make_shared<FakeServer>();
  server->types = {{DomainType::kServer, {}}};
  server->source = "";
  EXPECT_EQ(Constraints(ValidateDomain(Ctx(), server.get())), (std::vector<Broken>{{"sourceId", 4, 2, 0, 1}}));
  // One byte past the upper bound of 255, as the empty source before was one short of the lower
  // bound of 1.
  server->source = std::string(256, 's');
  EXPECT_EQ(Constraints(ValidateDomain(Ctx(), server.get())), (std::vector<Broken>{{"sourceId", 5, 2, 256, 255}}));

  // The server keeps its own list: its hook runs although the domain's own
  // identifier failed.
  std::vector<std::string> seen;
  // The hook accepts what it is given and logs it, so seen shows which identifiers got as far as a
  // hook.
  WithValidator<UniqueID> ids(UniqueIDDynamicValidator, [&](const base::Context&, const UniqueID& id) -> base::Error {
    seen.push_back(id.value);
    return {};
  });
  server->id = "";
  server->source = "src";
  EXPECT_EQ(Constraints(ValidateDomain(Ctx(), server.get())), (std::vector<Broken>{{"uniqueID", 4, 2, 0, 1}}));
  // The empty id failed its length check, which suppressed the hook in that frame. The source was
  // checked in another frame that held no report, so its hook ran.
  EXPECT_EQ(seen, std::vector<std::string>{"src"});

  auto engine = std::make_shared<FakeEngine>();
  // Code 0 gives the zero failure alone, with no mismatch beside it. Code 1 fits the engine view,
  // while 4 and -1 show that a code without a kind is a mismatch, not an error.
  const std::vector<std::pair<int64_t, std::vector<Failure>>> codes = {
      {0, {{"type", "zero constraint"}}},
      {1, {}},
      {3, {{"type", "conditional mismatch"}}},  // an engine view for a server
      {4, {{"type", "conditional mismatch"}}},
      {-1, {{"type", "conditional mismatch"}}},
  };
  for (const auto& [code, want] : codes) {
    // reads goes on counting from one pass to the next, which does no harm: a list of one answer
    // gives index 0 for every reading.
    engine->types = {{DomainType(code), {}}};
    EXPECT_EQ(Failures(ValidateDomain(Ctx(), engine.get())), want) << code;
  }
  // The code is right this time, but casting a null view gives null, so it is reported just like a
  // view of the wrong kind.
  engine->has_view = false;
  engine->types = {{DomainType::kEngine, {}}};
  EXPECT_EQ(Failures(ValidateDomain(Ctx(), engine.get())), (std::vector<Failure>{{"type", "conditional mismatch"}}));

  // The type read again for the dispatch: its error ends the validation,
  // also where the first reading's was ignored.
  engine->types = {{std::nullopt, ErrDynamicDefaultAccessor}};
  // Starts the count afresh, so that the 2 expected below belongs to this call only: one reading
  // for the check and one for the dispatch.
  engine->reads = 0;
  auto kept = ValidateDomain(validation::WithIgnoreDynamicDefaultErrors(Ctx()), engine.get());
  ASSERT_FALSE(kept.has_value());
  EXPECT_TRUE(base::Is(kept.error(), ErrDynamicDefaultAccessor));
  EXPECT_EQ(engine->reads, 2u);
  engine->reads = 0;
  // The first reading gives code 0, which is a failure to report, and the second gives an error.
  // The error wins: a validation that ends this way returns no report, whatever it had gathered.
  engine->types = {{DomainType(0), {}}, {std::nullopt, base::Errorf("gone")}};
  auto second = ValidateDomain(Ctx(), engine.get());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Message(), "gone");
}

// An action whose type getter fails on every reading.
class UnreadableAction final : public Action {
 public:
  bool IsNil_() const override { return false; }
  Got<ActionType> Type() const override { return {std::nullopt, ErrDynamicDefaultAccessor}; }
  // With no view either, a mismatch could have been reported; the test expects the type's error
  // instead.
  std::shared_ptr<Action> Type_() const override { return nullptr; }
};

TEST(ValidatorFrame, AnUnreadableUnionTypeEndsTheValidationEvenWhenIgnored) {
  UnreadableAction a;
  // The second context lets an ordinary field with this same error be skipped, as the behaviours
  // case above shows. For a union's type the error must come out under both.
  for (const base::Context& ctx : {Ctx(), validation::WithIgnoreDynamicDefaultErrors(Ctx())}) {
    auto r = ValidateAction(ctx, &a);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(base::Is(r.error(), ErrDynamicDefaultAccessor));
  }
  // A null action is neither an error nor a failure: the call succeeds and its report is null.
  EXPECT_FALSE(*ValidateAction(Ctx(), nullptr));
}

class FakeRight final : public AuthorisationRight {
 public:
  Got<UniqueID> signature{UniqueID("events.store"), {}};
  // default_rule starts with neither a value nor an error, which stands for a field that is not
  // set.
  Got<AuthorisationRule> rule{AuthorisationRule::kUniversal, {}}, default_rule{};
  bool IsNil_() const override { return false; }
  Got<UniqueID> Signature() const override { return signature; }
  Got<AuthorisationRule> Rule() const override { return rule; }
  Got<AuthorisationRule> DefaultRule() const override { return default_rule; }
};

class FakeHistory final : public EventHistory {
 public:
  Got<int64_t> trigger_count{}, perform_count{};
  bool IsNil_() const override { return false; }
  Got<UniqueID> EventID() const override { return {UniqueID("e1"), {}}; }
  // This error is not the one that the ignore rule passes over. A validator that read one of the
  // three times would end with it, so the checks below also show that the times are left alone.
  Got<base::Time> LastTriggered() const override { return {std::nullopt, base::Errorf("never read")}; }
  Got<base::Time> LastStarted() const override { return {std::nullopt, base::Errorf("never read")}; }
  Got<base::Time> LastFinished() const override { return {std::nullopt, base::Errorf("never read")}; }
  Got<int64_t> TriggerCount() const override { return trigger_count; }
  Got<int64_t> PerformCount() const override { return perform_count; }
};

class FakeActive final : public ActiveEvent {
 public:
  Got<EventActivity> activity{EventActivity(0), {}};
  // Qualified because the member function Event hides the type of the same name inside this class.
  std::shared_ptr<::specification::Event> event;
  bool IsNil_() const override { return false; }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"ActiveID", "a1"}; }
  Got<UniqueID> ActiveID() const override { return {UniqueID("a1"), {}}; }
  Got<EventActivity> Activity() const override { return activity; }
  Got<std::shared_ptr<::specification::Event>> Event(const base::Context&) const override {
    // A missing event is given as an unset field, not as a value that holds a null pointer.
    if (!event) return {};
    return {event, {}};
  }
};

TEST(ValidatorFrame, RightsHistoriesAndActiveEvents) {
  FakeRight right;
  EXPECT_EQ(Constraints(ValidateAuthorisationRight(Ctx(), &right)), std::vector<Broken>{});
  right.rule = {AuthorisationRule(0), {}};
  // Unset passed above, but a rule that is set to 0 fails: only a present value is checked.
  right.default_rule = {AuthorisationRule(0), {}};
  right.signature = {UniqueID(""), {}};
  EXPECT_EQ(Constraints(ValidateAuthorisationRight(Ctx(), &right)),
            (std::vector<Broken>{{"signature", 4, 2, 0, 1}, {"rule", 1, 2, 0, 0}, {"defaultRule", 1, 2, 0, 0}}));

  FakeHistory history;
  EXPECT_EQ(Constraints(ValidateEventHistory(Ctx(), &history)), std::vector<Broken>{});
  history.trigger_count = {-1, {}};
  // The braces make the shift 64 bits wide; a plain int could not hold 1 << 40. The count passes,
  // so no 32-bit limit applies, while -1 falls below the minimum of 0.
  history.perform_count = {int64_t{1} << 40, {}};
  EXPECT_EQ(Constraints(ValidateEventHistory(Ctx(), &history)), (std::vector<Broken>{{"triggerCount", 4, 1, -1, 0}}));

  // As built, it has activity code 0 and no event. Both are reported, so a missing event is a
  // failure here, unlike the missing default rule above.
  FakeActive active;
  EXPECT_EQ(Constraints(ValidateActiveEvent(Ctx(), &active)),
            (std::vector<Broken>{{"activity", 1, 2, 0, 0}, {"event", 0, 2, 0, 0}}));
  active.activity = {EventActivity::kEvaluatingCriteria, {}};
  // Only the empty name breaks a rule; the empty triggers, actions and conditions pass. The nested
  // report lands under the event's path, which makes it event.name.
  active.event = DecodeWire<privateEvent>(R"({"uniqueID":"e1","name":"","triggers":[],"actions":[],
      "criteria":{"conditions":[]}})");
  EXPECT_EQ(Constraints(ValidateActiveEvent(Ctx(), &active)), (std::vector<Broken>{{"event.name", 4, 2, 0, 1}}));

  // An assistant is not checked at all.
  class Fake final : public Assistant {
   public:
    bool IsNil_() const override { return false; }
    // Reading the user would end the validation with this error, so an empty list of failures
    // shows that it was not read.
    Got<std::string> User() const override { return {std::nullopt, base::Errorf("never read")}; }
  } assistant;
  EXPECT_EQ(Failures(ValidateAssistant(Ctx(), &assistant)), std::vector<Failure>{});
}

}  // namespace
}  // namespace specification
