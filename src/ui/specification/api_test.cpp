// The interface model's API over a recording classic interface: the request
// scopes and what they release, the views and read-only actions, and the
// actions with their argument defaults, expansion and validators.
#include "ui/specification/api.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "base/http/recorder.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/annotator_testing.h"
#include "ui/specification/classic_testing.h"
#include "ui/specification/inmemory/hooks_testing.h"
#include "ui/specification/inmemory/records.h"
#include "ui/specification/views.h"

namespace ui::specification {
namespace api_test {

namespace rt = ::common::specification::runtime;
namespace frame = ::common::specification::runtime::frame;
using fakes::RecordingClassic;

// Nothing that changes state is reachable from a read-only application.
template <class V>
concept cuts = requires(V v) { v.Classic.ItemsCut(nullptr); };
// True when the call would compile for V. The expression in a requires clause is never run, so
// these checks need no API object and settle at compile time what a façade offers.
template <class V>
concept showsCollection = requires(V v) { v.Classic.ItemsShowCollection(std::nullopt); };
// Fetching a trigger to adjust returns a view, yet it counts among the actions and is withheld
// from the read-only application.
template <class V>
concept adjusts = requires(V v) { v.Classic.AdjustableTrigger(""); };
// The counterpart to the others: exporting items takes a list and returns a stream without
// changing state, so both façades must have it.
template <class V>
concept exports = requires(V v) { v.Classic.ItemsExport(nullptr); };
// The positive half matters as much as the negative one below. A misspelt method or a changed
// signature would make a concept false for every type, and the negative checks would then pass
// without proving anything.
static_assert(cuts<ScopedAPI> && showsCollection<ScopedAPI> && adjusts<ScopedAPI> && exports<ScopedAPI>);
static_assert(!cuts<ScopedImpotentAPI> && !showsCollection<ScopedImpotentAPI> && !adjusts<ScopedImpotentAPI>);
static_assert(exports<ScopedImpotentAPI>);
static_assert(std::is_same_v<decltype(ScopedAPI::Classic), ScopedClassicUI>);
// The full façade extends the read-only one, so views and read-only actions are inherited and not
// written twice. BothFacadesViewAlike checks the same at run time.
static_assert(std::is_base_of_v<ScopedImpotentClassicUI, ScopedClassicUI>);

// A stream that notes its close in the shared order of events.
class notedStream final : public base::io::ReadCloser {
 public:
  // The list of events is held by reference, so it must outlive the stream. In these tests it is
  // the fixture's member, which also receives release and log entries and so shows their order
  // relative to the close.
  notedStream(std::string text, std::vector<std::string>& events, base::Error closeErr = {})
      : reader_(std::move(text)), events_(events), closeErr_(std::move(closeErr)) {}
  base::io::IOResult Read(std::span<char> p) override { return reader_.Read(p); }
  // Notes every call, even a repeated one, so closing twice would show as two entries. The error
  // given at construction is returned each time, which lets a test follow a failing close into the
  // log.
  base::Error Close() override {
    events_.push_back("close stream");
    return closeErr_;
  }

 private:
  base::io::StringReader reader_;
  std::vector<std::string>& events_;
  base::Error closeErr_;
};

// A collection of the given elements whose close is noted.
template <class T>
std::shared_ptr<rt::Iterator> notedList(std::vector<T> items, std::vector<std::string>& events, std::string name) {
  // The name is copied into the close function because it runs long after this call has returned;
  // the events are captured by reference and have to live until then. The close itself reports no
  // error.
  return rt::NewSliceIterator(std::move(items), [&events, name] {
           events.push_back("close " + name);
           return base::Error();
         })
      .value();
}

// A collection that walks but cannot restore its position.
class forwardOnly final : public rt::Iterator {
 public:
  // Implements Next and nothing else, which is enough to be an Iterator but not to go back to an
  // earlier position. Actions that read their list for validation must refuse it.
  explicit forwardOnly(std::vector<std::string> items) : items_(std::move(items)) {}
  base::Result<rt::Element> Next(const base::Context&) override {
    // The end is a default element and not an error. A list built with no items therefore ends at
    // its first turn, which the tests use to show that even an empty one is refused.
    if (at_ >= items_.size()) return rt::Element();
    return rt::Element(items_[at_++]);
  }

 private:
  std::vector<std::string> items_;
  size_t at_ = 0;
};

// Holds an API over a recording implementation. A test sets the results that the implementation is
// to return, runs operations inside a scope, and then reads the calls from its journal and the
// clean-up from events.
class APITest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the hooks are in place when NewAPI checks them. Should it
  // fail, value() ends the test here rather than leaving a null api.
  void SetUp() override { api = NewAPI(classic).value(); }

  // Log lines go into the same list as closes and releases, marked with "log ", so a test can
  // check that a failing close is logged after the close itself.
  rt::LineLoggerPtr logger() {
    return rt::NewLineLogger([this](std::string_view l) { events.push_back("log " + std::string(l)); });
  }
  // Leaves out the callback's context for tests that don't need it, and runs on the fixture's own.
  // The returned error is the one Apply gives back, so a test that wants an action's error must
  // keep it in a variable of its own.
  base::Error apply(const std::function<base::Error(ScopedAPI&)>& fn, rt::annotation::AnnotatorPtr annotator = nullptr) {
    return api->Apply(ctx, std::move(annotator), logger(),
                      [&](const base::Context&, ScopedAPI& s) { return fn(s); });
  }
  // The read-only twin of apply. Its callback gets a ScopedImpotentAPI, so an action that changes
  // state would not compile inside it.
  base::Error view(const std::function<base::Error(ScopedImpotentAPI&)>& fn,
                   rt::annotation::AnnotatorPtr annotator = nullptr) {
    return api->ApplyImpotently(ctx, std::move(annotator), logger(),
                                [&](const base::Context&, ScopedImpotentAPI& s) { return fn(s); });
  }
  // Captures the name by value, since the function is stored in a result and called only when the
  // scope ends.
  std::function<void()> release(std::string name) {
    return [this, name] { events.push_back("release " + name); };
  }

  // Comes first so that it is built before the other members and destroyed after them. NewAPI
  // depends on the default hooks, and one of the tests clears such a hook.
  inmemory::testhooks::Hooks hooks;
  // Shared with the API under test, so results set here after SetUp are the ones the next call
  // returns, even in the middle of a scope.
  std::shared_ptr<RecordingClassic> classic = std::make_shared<RecordingClassic>();
  std::shared_ptr<API> api;
  base::Context ctx = base::Background();
  std::vector<std::string> events;
};

TEST_F(APITest, NewAPIChecksTheDefaultHooksAndWrapsNothing) {
  // The API holds the very object it was given, which is what makes changes to classic visible
  // through it.
  EXPECT_EQ(api->classic, classic);
  // The hook is a global, not a part of the API, so clearing it leaves the fixture's api untouched
  // and affects only the construction that follows.
  EditorWindowDefault = nullptr;
  auto missing = NewAPI(classic);
  ASSERT_FALSE(missing.has_value());
  // The missing hooks are named as a list in JSON form, so that one failed start can report
  // several of them.
  EXPECT_EQ(missing.error().Message(), R"(missing defaults: ["EditorWindowDefault"])");
}

TEST_F(APITest, ApplyReleasesInOrderThenCancelsItsOwnContextOnly) {
  const base::Error failed = base::New("callback failed");
  // The three parts are the record, the function that releases it and an error. A collection has
  // only two, as it is released through its own close.
  classic->mainWindow = {std::make_shared<inmemory::Window>(), release("window"), {}};
  classic->statusItems = {notedList<std::string>({}, events, "status items"), {}};
  base::Context seen;
  base::Error got = api->Apply(ctx, nullptr, logger(), [&](const base::Context& c, ScopedAPI& s) {
    // A copy of the scope's context is taken out so that its state can be examined after Apply has
    // returned.
    seen = c;
    EXPECT_TRUE(s.Classic.MainWindow().view);
    EXPECT_TRUE(s.Classic.StatusItems().list);
    // Nothing may be released while the callback still runs, because the views it was handed are
    // in use until it returns.
    EXPECT_TRUE(events.empty());
    return failed;
  });
  EXPECT_EQ(got, failed);
  // Releases follow the order of the calls, first in, first out: the window was fetched before the
  // status items. The callback's error neither stops them nor is replaced by them.
  EXPECT_EQ(events, (std::vector<std::string>{"release window", "close status items"}));
  // The scope's context is cancelled once it is over, while the caller's stays live, so one
  // request can open several scopes in turn.
  EXPECT_TRUE(seen.Err());
  EXPECT_FALSE(ctx.Err());
  // The operations ran on the scope's context.
  ASSERT_EQ(classic->contexts.size(), 2u);
  // The context passed to the implementation is cancelled along with the scope, which shows that
  // work started by a call can't take the scope to be open for longer.
  EXPECT_TRUE(classic->contexts[0].Err());
}

TEST_F(APITest, AThrowingCallbackStillEndsItsScopeFirst) {
  classic->about = {std::make_shared<inmemory::About>(), release("about"), {}};
  base::Context seen;
  try {
    (void)api->Apply(ctx, nullptr, logger(), [&](const base::Context& c, ScopedAPI& s) -> base::Error {
      seen = c;
      (void)s.Classic.About();
      // Leaves the callback after a record has been fetched, so there is a release pending that no
      // ordinary return would reach.
      throw std::runtime_error("thrown");
    });
    FAIL() << "the exception was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "thrown");
    // The release has been noted by the time the handler runs, so it took place while the
    // exception passed through Apply and not at some later moment.
    EXPECT_EQ(events, (std::vector<std::string>{"release about"}));
    EXPECT_TRUE(seen.Err());
  }
}

TEST_F(APITest, ANestedReadOnlyScopeEndsBeforeTheOuterOne) {
  classic->status = {std::make_shared<inmemory::Status>(), release("status"), {}};
  classic->warning = {std::make_shared<inmemory::Warning>(), release("warning"), {}};
  ASSERT_FALSE(apply([&](ScopedAPI& outer) {
    (void)outer.Classic.Status();
    // The inner scope is opened from the outer one but given the fixture's context, and it keeps a
    // list of releases of its own.
    base::Error inner = outer.ApplyImpotently(ctx, nullptr, logger(), [&](const base::Context&, ScopedImpotentAPI& s) {
      (void)s.Classic.Warning();
      return base::Error();
    });
    // Ending the inner scope releases the warning at once and leaves the status alone, as the
    // outer callback may still be using it.
    EXPECT_EQ(events, (std::vector<std::string>{"release warning"}));
    // The outer scope still holds its own, and only that.
    EXPECT_EQ(outer.Classic.scope->scope->Pending(), 1u);
    return inner;
  }));
  // The warning is not released a second time when the outer scope ends; each record belongs to
  // the one scope that fetched it.
  EXPECT_EQ(events, (std::vector<std::string>{"release warning", "release status"}));
}

TEST_F(APITest, NewOpensOnTheGivenContextAndItsCloseCancelsNothing) {
  classic->log = {std::make_shared<inmemory::Items>(), release("log"), {}};
  auto [cancellable, cancel] = base::WithCancel(ctx);
  // Without a callback there is nothing to mark the end of the scope, so New returns a close
  // function and whoever calls it must run that function.
  auto [scoped, close] = api->New(cancellable, nullptr, logger());
  (void)scoped.Classic.Log();
  ASSERT_EQ(classic->contexts.size(), 1u);
  close();
  // A second close is harmless: the expectation that follows finds one release, not two.
  close();
  EXPECT_EQ(events, (std::vector<std::string>{"release log"}));
  EXPECT_FALSE(cancellable.Err());
  // The scope's context is the one given: cancelling it reaches the calls.
  cancel();
  // The context handed to the implementation follows the caller's. This differs from Apply, whose
  // scope has a context of its own that ends with it.
  EXPECT_TRUE(classic->contexts[0].Err());

  auto [readOnly, closeReadOnly] = api->NewImpotent(ctx, nullptr, logger());
  (void)readOnly.Classic.Log();
  closeReadOnly();
  EXPECT_EQ(events, (std::vector<std::string>{"release log", "release log"}));
  // Index 1 is the second call, made on the fixture's context. It is still live after the close,
  // so the read-only form cancels nothing either.
  EXPECT_FALSE(classic->contexts[1].Err());
}

TEST_F(APITest, ScopedRequestsHandsTheAPIOnUnderItsKey) {
  std::shared_ptr<API> seen;
  // Stands in for a page's handler and reads the API back from the request's context, by its type.
  base::http::Handler next = [&](base::http::ResponseWriter&, base::http::Request& r) {
    seen = rt::APIFromContext<API>(r.Context());
  };
  base::http::Request r;  // no context of its own: a background one
  base::http::ResponseRecorder w;
  // ScopedRequests returns a function that wraps a handler, hence the two calls in a row: the
  // first binds next, the second serves the request.
  api->ScopedRequests()(next)(w, r);
  EXPECT_EQ(seen, api);
}

// The views and read-only actions: what each hands out, what it registers
// with the scope, what it logs and asks of the annotator.
TEST_F(APITest, ViewsHandOutWhatCameBackAndRegisterItsRelease) {
  const base::Error lost = base::New("main window unavailable");
  // Not a null pointer, but a record that declares itself nil. The view has to treat both alike
  // and hand out none.
  struct nilWarning final : inmemory::Warning {
    bool IsNil_() const override { return true; }
  };
  auto window = std::make_shared<inmemory::Window>();
  window->PrivateTitle = "Main";
  // arrange sets what the implementation returns and act runs inside the scope and describes what
  // it got as a text. What was logged, closed or asked is compared after the scope has ended.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<std::string(ScopedImpotentAPI&)> act;
    std::string want;
    std::vector<std::string> events = {};  // after the scope ended
    std::vector<std::string> asked = {};   // of the annotator
    bool annotator = true;            // whether the scope has one
  };
  // Shows the record and the error in one text, so that a case can prove the one doesn't displace
  // the other. The record is rendered through its JSON form.
  auto viewed = [](const auto& got) {
    return (got.view ? "view " + base::json::Marshal(*got.view).value() : std::string("none")) +
           (got.err ? " err " + got.err.Message() : "");
  };
  auto listed = [](const frame::ListResult& got) {
    return std::string(got.list ? "list" : "none") + (got.err ? " err " + got.err.Message() : "");
  };
  const std::vector<Case> cases = {
      {"a record, a release function and an error together",
       [&] { classic->mainWindow = {window, release("window"), lost}; },
       [&](ScopedImpotentAPI& s) {
         // The origin is expected to be the route's name, so links made from the view lead back to
         // where it was fetched.
         auto got = s.Classic.MainWindow();
         EXPECT_EQ(got.view->LinkOrigin(), "classic.mainwindow");
         return viewed(got);
       },
       R"(view {"id":"","title":"Main","subtitle":"","unsavedChanges":false} err main window unavailable)",
       {"release window"}},
      {"none with a release function",
       [&] { classic->status = {nullptr, release("status"), {}}; },
       [&](ScopedImpotentAPI& s) { return viewed(s.Classic.Status()); }, "none", {"release status"}},
      {"a record that says it is nil", [&] { classic->warning = {std::make_shared<nilWarning>(), nullptr, {}}; },
       [&](ScopedImpotentAPI& s) { return viewed(s.Classic.Warning()); }, "none", {}},
      {"no collection and an error: the annotator is still asked",
       [&] { classic->notifying = {nullptr, lost}; },
       [&](ScopedImpotentAPI& s) { return listed(s.Classic.Notifying()); }, "none err main window unavailable",
       {}, {"classicnotifying"}},
      {"an element of another kind fails at its turn",
       [&] {
         // A list of Locale records stands where menu items are expected. The call itself
         // succeeds, because elements are checked one at a time as they are reached.
         classic->statusItems = {notedList<std::shared_ptr<::ui::specification::Locale>>(
                                     {std::make_shared<inmemory::Locale>()}, events, "status items"),
                                 {}};
       },
       [&](ScopedImpotentAPI& s) {
         auto got = s.Classic.StatusItems();
         EXPECT_EQ(got.list->LinkOrigin(), "classic.statusitems");
         auto element = got.list->Next();
         EXPECT_FALSE(element.has_value());
         // Returns before error() is read, as that is only valid on a result without a value.
         if (element.has_value()) return std::string("an element");
         EXPECT_EQ(rt::HTTPStatusCode(element.error()), 501);
         // Only the start of the message is compared, up to the name of the expected kind, so the
         // rest may be worded freely.
         return element.error().Message().substr(0, std::string("must implement MenuItem: ").size());
       },
       "must implement MenuItem: ", {"close status items"}, {"classicstatusitems"}},
      {"a missed annotator is logged once and the scope's is used",
       [&] { classic->notifyPeriod = {notedList<std::string>({}, events, "periods"), {}}; },
       [&](ScopedImpotentAPI& s) { return listed(s.Classic.NotifyPeriod()); }, "list",
       {"log *specification.ScopedImpotentClassicUI: no annotations for classicnotifyperiod", "close periods"},
       {"classicnotifyperiod"}},
      {"no annotator: no look-up",
       [&] { classic->editor = {notedList<std::string>({}, events, "editors"), {}}; },
       [&](ScopedImpotentAPI& s) { return listed(s.Classic.Editor()); }, "list", {"close editors"}, {}, false},
      {"the extensions pass as they are",
       [&] { classic->importScheduleExtensions = {notedList<std::string>({"plist"}, events, "extensions"), {}}; },
       [&](ScopedImpotentAPI& s) {
         auto got = s.Classic.ImportScheduleExtensions();
         auto first = got.list->Next();
         return first.has_value() ? first->To<std::string>().value_or("?") : first.error().Message();
       },
       "plist", {"close extensions"}, {"classicimportscheduleextensions"}},
      {"a stream is read inside the scope and closed with it, a failing close logged",
       [&] { classic->exportSchedule = {std::make_shared<notedStream>("<plist/>", events, base::New("disk gone")), {}}; },
       [&](ScopedImpotentAPI& s) {
         auto got = s.Classic.ExportSchedule();
         // Read to the end here, inside the callback, because the stream is closed when the scope
         // ends.
         return base::io::ReadAll(*got.stream).value();
       },
       "<plist/>", {"close stream", "log close error: disk gone"}},
      {"annotations of a scope without an annotator", [] {},
       [](ScopedImpotentAPI& s) { return s.Classic.Annotations().err.Message(); }, "scope missing annotations", {}, {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is shared by all cases and would otherwise carry over the entries of the previous
    // one.
    events.clear();
    // A new annotator for each case, so that asked starts empty. "classicnotifyperiod" is left out
    // of the names it is given, and that is the name the miss is logged for.
    auto annotator = std::make_shared<::specification::tableAnnotator>(
        std::vector<std::string>{"classicnotifying", "classicstatusitems", "classicimportscheduleextensions"});
    c.arrange();
    std::string got;
    // The callback has to return an error of its own, so the description leaves through got, and
    // the scope is expected to end without one.
    ASSERT_FALSE(view([&](ScopedImpotentAPI& s) {
                   got = c.act(s);
                   return base::Error();
                 },
                 c.annotator ? annotator : nullptr));
    EXPECT_EQ(got, c.want);
    // Compared after the scope is over, since releases, closes and the log line of a failing close
    // come at its end.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(annotator->asked, c.asked);
  }
}

TEST_F(APITest, BothFacadesViewAlike) {
  auto items = std::make_shared<inmemory::Items>();
  classic->items = {items, nullptr, {}};
  std::string readOnly, full;
  ASSERT_FALSE(view([&](ScopedImpotentAPI& s) {
    // Rendered inside the callback, while the view is still within its scope; only the text is
    // taken out.
    readOnly = base::json::Marshal(*s.Classic.Items().view).value();
    return base::Error();
  }));
  ASSERT_FALSE(apply([&](ScopedAPI& s) {
    full = base::json::Marshal(*s.Classic.Items().view).value();
    return base::Error();
  }));
  EXPECT_EQ(readOnly, full);
  // Lists that were never set are written as null and not as [], and they are not left out.
  EXPECT_EQ(readOnly, R"({"items":null,"menu":null})");
  // One call for each façade, so neither answers from something kept from the other.
  EXPECT_EQ(classic->journal, (std::vector<std::string>{"Items", "Items"}));
}

// The actions: defaults, expansion and validation before the call.
TEST_F(APITest, ActionsCompleteAndValidateTheirArgumentsBeforeTheCall) {
  // Builds a list that can return to its start, as validation requires. The cases that must be
  // refused use forwardOnly instead.
  auto ids = [](std::vector<std::string> v) -> std::shared_ptr<rt::Iterator> {
    return rt::NewSliceIterator(std::move(v)).value();
  };
  // A case passes when both texts match: an action that fails validation must show its error and
  // an empty journal, which proves that the implementation was not reached.
  struct Case {
    std::string name;
    std::function<base::Error(ScopedAPI&)> act;
    std::string want;     // the error, or "" for none
    std::string journal;  // the one call made, or "" for none
  };
  // Absent and zero are different inputs. An absent collection or style is replaced by 1 before
  // the call, whereas an explicit 0 is reported. Only zero is refused: collection 9 lies beyond
  // the last choice and still goes through.
  const std::vector<Case> cases = {
      {"collection absent: the event store",
       [](ScopedAPI& s) { return s.Classic.ItemsShowCollection(std::nullopt); }, "", "ItemsShowCollection 1"},
      {"collection 0: reported, not called",
       [](ScopedAPI& s) { return s.Classic.ItemsShowCollection(ItemCollection{0}); },
       "items show collection: zero constraint", ""},
      {"a collection past the last passes",
       [](ScopedAPI& s) { return s.Classic.ItemsShowCollection(ItemCollection{9}); }, "", "ItemsShowCollection 9"},
      {"style absent: icon and label",
       [&](ScopedAPI& s) { return s.Classic.MainWindowSetToolbarState(ids({"a"}), std::nullopt); }, "",
       "MainWindowSetToolbarState [a] 1"},
      {"style 0: reported under the action",
       [&](ScopedAPI& s) { return s.Classic.MainWindowSetToolbarState(nullptr, ToolbarStyle{0}); },
       "main window set toolbar state: zero constraint", ""},
      {"a collection that cannot restore, even empty",
       [](ScopedAPI& s) { return s.Classic.ItemsDelete(std::make_shared<forwardOnly>(std::vector<std::string>{})); },
       "iterator must be restorable", ""},
      {"not restorable with style 0: the error alone",
       [](ScopedAPI& s) {
         // Both arguments are at fault here. The list is examined first and its error is returned
         // by itself, without the report that the zero style alone would produce.
         return s.Classic.MainWindowSetToolbarState(std::make_shared<forwardOnly>(std::vector<std::string>{}),
                                                    ToolbarStyle{0});
       },
       "iterator must be restorable", ""},
      {"an element that is no text",
       [](ScopedAPI& s) { return s.Classic.SetWindowOrder(rt::NewSliceIterator(std::vector<int64_t>{1}).value()); },
       "unexpected type", ""},
      {"repeated identifiers pass", [&](ScopedAPI& s) { return s.Classic.EventStoreDelete(ids({"a", "a"})); }, "",
       "EventStoreDelete [a a]"},
      {"an absent list reaches the implementation absent",
       [](ScopedAPI& s) { return s.Classic.Authenticate(nullptr); }, "", "Authenticate -"},
      {"a read-only action validates too",
       [&](ScopedAPI& s) { return s.Classic.ItemsSelect(ids({"x", "y"})); }, "", "ItemsSelect [x y]"},
      {"optional texts and flags pass absent",
       [](ScopedAPI& s) { return s.Classic.EditorRedo("e", std::nullopt); }, "", "EditorRedo e -"},
      {"and present", [](ScopedAPI& s) { return s.Classic.ToggleScheduler(true); }, "", "ToggleScheduler true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    classic->journal.clear();
    base::Error got;
    // The action's error is kept apart from that of the scope, which must be none: an action that
    // was refused doesn't spoil the scope it ran in.
    ASSERT_FALSE(apply([&](ScopedAPI& s) {
      got = c.act(s);
      return base::Error();
    }));
    EXPECT_EQ(got ? got.Message() : "", c.want);
    EXPECT_EQ(classic->journal, c.journal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.journal});
    // Picks the refused zero values by their message, so new cases of that kind get the closer
    // check without being listed here.
    if (c.want.find("zero constraint") != std::string::npos) {
      // One report, one shared zero-constraint error, no children.
      const auto* reported = base::As<rt::validation::ReportError>(got);
      ASSERT_TRUE(reported);
      // Held in a variable because begin() is called on it several times, and the iterators must
      // belong to the same map.
      const auto errors = reported->Errors();
      ASSERT_EQ(errors.size(), 1u);
      ASSERT_EQ(errors.begin()->second.size(), 1u);
      EXPECT_TRUE(base::Is(errors.begin()->second[0], rt::validation::ErrZeroConstraint));
      // The text meant for the user differs from the one in Message(), which names the action and
      // the constraint.
      EXPECT_EQ(reported->PresentationErrors().begin()->second[0], "The value is not a valid choice.");
    }
  }
}

TEST_F(APITest, AValidatedListReachesTheImplementationWhole) {
  auto list = rt::NewSliceIterator(std::vector<std::string>{"a", "b", "c"}).value();
  ASSERT_FALSE(apply([&](ScopedAPI& s) { return s.Classic.ItemsDuplicate(list); }));
  // Validation has read the list once by now, so finding all three elements proves that it was put
  // back at its start before the call.
  EXPECT_EQ(classic->journal, (std::vector<std::string>{"ItemsDuplicate [a b c]"}));
  // The fake read it inside RestoreAfter: back at its start.
  EXPECT_EQ(RecordingClassic::Texts(ctx, list), "[a b c]");
  // Taking one element confirms the position directly: it is the first one, not the end of the
  // list.
  auto next = list->Next(ctx);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->To<std::string>(), "a");
}

TEST_F(APITest, CutHandsOutItsStreamAndErrorAndTheScopeClosesIt) {
  const base::Error partly = base::New("two items were locked");
  // The stream and the error are returned together, for a cut that succeeded in part. The stream's
  // own close fails too, which is a separate error.
  classic->itemsCut = {std::make_shared<notedStream>("doc", events, base::New("disk gone")), partly};
  std::string read;
  ASSERT_FALSE(apply([&](ScopedAPI& s) {
    frame::Reading got = s.Classic.ItemsCut(nullptr);
    // The partial failure reaches the caller as it is and doesn't withhold the stream, so both
    // have to be looked at.
    EXPECT_EQ(got.err, partly);
    read = base::io::ReadAll(*got.stream).value();
    EXPECT_TRUE(events.empty());
    return base::Error();
  }));
  EXPECT_EQ(read, "doc");
  // The failed close is only logged. It can't be returned from the action, which finished long
  // before, and Apply still reports no error.
  EXPECT_EQ(events, (std::vector<std::string>{"close stream", "log close error: disk gone"}));
}

TEST_F(APITest, AnAdjustableTriggerIsARootViewWithoutRelease) {
  struct nilTrigger final : inmemory::AdjustableTrigger {
    bool IsNil_() const override { return true; }
  };
  // This result has a record and an error but no release function, unlike those of the other
  // views.
  classic->adjustableTrigger = {std::make_shared<nilTrigger>(), {}};
  ASSERT_FALSE(apply([&](ScopedAPI& s) {
    auto got = s.Classic.AdjustableTrigger("t1");
    // A trigger that says it is nil is handed out as neither a view nor an error, so callers must
    // allow for both being absent.
    EXPECT_FALSE(got.view || got.err);
    classic->adjustableTrigger = {std::make_shared<inmemory::AdjustableTrigger>(), {}};
    got = s.Classic.AdjustableTrigger("t2");
    EXPECT_TRUE(got.view);
    if (got.view) {
      EXPECT_EQ(got.view->LinkOrigin(), "classic.adjustabletrigger");
    }
    // Nothing has been registered for either call, so the scope has nothing to release when it
    // ends.
    EXPECT_EQ(s.Classic.scope->scope->Pending(), 0u);
    return base::Error();
  }));
  // The nil result did not come from skipping the call: both identifiers reached the
  // implementation, in order.
  EXPECT_EQ(classic->journal, (std::vector<std::string>{"AdjustableTrigger t1", "AdjustableTrigger t2"}));
}

}  // namespace api_test
}  // namespace ui::specification
