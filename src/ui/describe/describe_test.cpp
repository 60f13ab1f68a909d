/*
 * Pins the exact wording of descriptions and the placeholders that go with them. Most tests are
 * tables: a record is built from JSON, described, and compared with the expected text, and event
 * sentences are checked through both overloads of Event. Others use records whose getters fail, or
 * lists that note when they are closed, to check how errors travel and that lists stay open until
 * their scope ends. The rest call the formatting helpers directly at their edges, such as negative
 * seconds, other time zones and invalid bytes.
 */
#include "ui/describe/describe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"
#include "ui/describe/describe_testing.h"
#include "ui/specification/enumerations.h"
#include "ui/specification/inmemory/records.h"

namespace ui::describe {
namespace {

namespace rt = common::specification::runtime;
namespace spec = ::specification;
using ui::specification::LocaleType;

using testing::Records;

// One expected placeholder. An optional left empty is itself an expectation: the placeholder must
// not carry that field.
struct Want {
  LocaleType type;
  std::string find;
  std::optional<int64_t> seconds;
  std::optional<std::string> date;  // RFC 3339, UTC
};

void expectLocales(const Locales& got, const std::vector<Want>& want) {
  // A wrong count ends this helper before the loop could index past the shorter list. It does not
  // end the calling test, which goes on to its next case.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i]->PrivateType, want[i].type);
    EXPECT_EQ(got[i]->PrivateFind, want[i].find);
    EXPECT_EQ(got[i]->PrivateSeconds, want[i].seconds);
    // Presence is compared first, so a date on one side only is reported here and never
    // dereferenced below.
    EXPECT_EQ(got[i]->PrivateDate.has_value(), want[i].date.has_value());
    if (got[i]->PrivateDate && want[i].date) {
      EXPECT_EQ(got[i]->PrivateDate->Format("2006-01-02T15:04:05Z07:00"), *want[i].date);
      // The zone is checked apart from the formatted instant, since a placeholder must hold its
      // date in UTC whatever zone the text was written in.
      EXPECT_EQ(got[i]->PrivateDate->Location(), base::UTC());
    }
  }
}

// A bare member without braces, to be spliced into a daily trigger. These five days are the set
// that reads "weekday".
constexpr char kWeekdays[] = R"("days":["Monday","Tuesday","Wednesday","Thursday","Friday"])";

TEST(DescribeEventTest, ActionsConditionsAndTriggersMakeOneSentence) {
  const std::string sleepThenShutDown = R"("actions":[{"type":"sleep"},{"type":"shut down"}])";
  const std::string nightly = std::string(R"("triggers":[{"type":"daily","secondsFromMidnight":81000,)") + kWeekdays + "}]";
  const std::string oneCondition = R"("criteria":{"conditions":[{"type":"days"}]})";
  // Left without its closing brace, so that a case can add a scatter or an availability before
  // closing the object.
  const std::string once = R"({"type":"once","date":"2025-03-01T06:45:00Z")";
  // 81000 is 22 * 3600 + 30 * 60, hence 22:30:00.
  const Want at2230{LocaleType::kTime, "22:30:00", 81000, {}};
  const Want at0645{LocaleType::kDateTime, "2025-03-01 06:45", {}, "2025-03-01T06:45:00Z"};
  struct Case {
    std::string event;
    std::string text;
    std::vector<Want> locales;
  };
  // The rows cover how the parts affect one another. A warning counts as no action, session type
  // "all" reads like none given, and "on demand" shows only when there is no trigger. An
  // availability takes the place of missing actions ("Wake up, on ...") but is dropped once there
  // is a real one ("Post a notification, on ..."). Three items also show the joining words: "then"
  // between actions, "or" between triggers.
  const Case cases[] = {
      {"{" + sleepThenShutDown + "," + nightly + "}",
       "Put the computer to sleep then shut down the computer, every weekday at 22:30:00", {at2230}},
      {"{" + sleepThenShutDown + "," + nightly + "," + oneCondition + "}",
       "Put the computer to sleep then shut down the computer, conditionally, every weekday at 22:30:00", {at2230}},
      {R"({"actions":[{"type":"sleep"}],)" + oneCondition + "}", "Put the computer to sleep, conditionally,", {}},
      {"{}", "Do nothing", {}},
      {"{" + oneCondition + "}", "Do nothing", {}},
      {R"({"actions":[{"type":"warn"}],"triggers":[{"type":"log in"}]})", "When a user logs in, do nothing", {}},
      {R"({"triggers":[{"type":"log in","sessionType":"all"}]})", "When a user logs in, do nothing", {}},
      {R"({"triggers":[{"type":"log in","sessionType":"graphical"}]})", "When a graphical user logs in, do nothing", {}},
      {R"({"actions":[{"type":"sleep"}],"behaviours":["can perform in parallel","can perform on demand"]})",
       "Put the computer to sleep, on demand", {}},
      {R"({"actions":[{"type":"sleep"}],"behaviours":["can perform on demand"],"triggers":[{"type":"start up"}]})",
       "Put the computer to sleep, when the computer starts up", {}},
      {R"({"actions":[{"type":"sleep"}],"triggers":[)" + once + R"(,"scatter":600}]})",
       "Put the computer to sleep, around 2025-03-01 06:45", {at0645}},
      {R"({"triggers":[)" + once + R"(,"availability":"wake up"}]})", "Wake up, on 2025-03-01 06:45", {at0645}},
      {R"({"actions":[{"type":"notification"}],"triggers":[)" + once + R"(,"availability":"wake up"}]})",
       "Post a notification, on 2025-03-01 06:45", {at0645}},
      {R"({"triggers":[)" + once + R"(,"availability":"wake up"},{"type":"sun","at":"sunrise","availability":"power on"}]})",
       "Wake up or power on, on 2025-03-01 06:45 or at sunrise", {at0645}},
      {R"({"actions":[{"type":"launch application","applicationDescription":{"open":)"
       R"(["/Users/a/report.pdf","/Users/a/b.txt","/c"]}}]})",
       "Open 3 documents - including\u00a0report.pdf", {}},
      // The actions' placeholders come before the triggers'.
      {R"({"triggers":[{"type":"duration","seconds":1800}],"actions":[{"type":"sleep","seconds":600}]})",
       "Sleep for 10 minutes, every 30 minutes",
       {{LocaleType::kDuration, "10 minutes", 600, {}}, {LocaleType::kDuration, "30 minutes", 1800, {}}}},
      {R"({"actions":[{"type":"restart"}],"triggers":[{"type":"start up"},{"type":"power on"},{"type":"log out"}]})",
       "Restart the computer, when the computer starts up, when the computer powers on, or when a user logs out", {}},
      {R"({"actions":[{"type":"fast user switch"},{"type":"log out"},{"type":"restart"}],"triggers":[{"type":"sleep"},{"type":"cron"}]})",
       "Fast User Switch to the Login Window, log out users, then restart the computer, "
       "before the computer sleeps or when a cron expression matches", {}},
  };
  Records records;
  for (const Case& c : cases) {
    // Names the JSON of the case in each failure, since all the rows share the same checks.
    SCOPED_TRACE(c.event);
    auto view = records.Event(c.event);
    auto got = Event(base::Background(), view);
    // Stops before got is dereferenced, which needs a value.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->text, c.text);
    expectLocales(got->locales, c.locales);
    // The same from the lists as a caller read them.
    Records::Lists lists = Records::Read(view);
    // This overload takes the actions and triggers from the caller but still reads conditions and
    // behaviours from the event, so every row has to give the same sentence and placeholders
    // again.
    got = Event(base::Background(), view, lists.actions, lists.triggers);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->text, c.text);
    expectLocales(got->locales, c.locales);
  }
  // No event gives "-", which differs from "Do nothing" for an event that exists but is empty.
  auto none = Event(base::Background(), nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->text, "-");
  EXPECT_TRUE(none->locales.empty());
}

// A trigger described alone keeps its small first letter, because only a whole event sentence is
// capitalised.
TEST(DescribeEventTest, TriggerKinds) {
  struct Case {
    std::string trigger;
    std::string text;
    std::string availability;
  };
  // Days are given out of order to show that the phrase sorts them: Wednesday and Monday become
  // "Monday and Wednesday", and a run over the weekend starts at Saturday. All seven collapse to
  // "day". A session age of 0 is still written as "0 seconds", while a missing capacity changes
  // the whole phrase. The last second of a day, 86399, gives 23:59:59.
  const Case cases[] = {
      {R"({"type":"duration","seconds":1800,"availability":"power on or wake up"})", "every 30 minutes",
       "power on or wake up"},
      {R"({"type":"inactive","secondsOfInactivity":600})", "after 10 minutes of user inactivity", ""},
      {R"({"type":"user session time","sessionAge":0})", "0 seconds after a user logs in", ""},
      {R"({"type":"power remaining","capacity":20})", "when power remaining reaches 20%", ""},
      {R"({"type":"power remaining"})", "depending on power remaining", ""},
      {R"({"type":"sun","at":"sunset","offset":600})", "at sunset", ""},
      {R"({"type":"daily","days":["Saturday","Sunday","Monday","Tuesday","Friday","Wednesday","Thursday"],)"
       R"("secondsFromMidnight":25200,"scatter":300})",
       "every day around 07:00:00", ""},
      {R"({"type":"daily","days":["Wednesday","Monday"],"secondsFromMidnight":0})", "every Monday and Wednesday at 00:00:00",
       ""},
      {R"({"type":"daily","days":["Wednesday","Tuesday","Monday","Sunday","Saturday"],"secondsFromMidnight":86399})",
       "every Saturday, Sunday, Monday, Tuesday, and Wednesday at 23:59:59", ""},
      {R"({"type":"application","change":"launched"})", "when an application is launched", ""},
      {R"({"type":"application","change":"terminated","process":{"type":"bundle identifier","bundleIdentifier":"kivo.mail"}})",
       "when kivo.mail is terminated", ""},
      {R"({"type":"application","change":"launched","process":{"type":"name","name":"Mail"}})",
       "when Mail is launched", ""},
      {R"({"type":"audio volume"})", "when audio volume changes", ""},
  };
  Records records;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    auto trigger = records.Trigger(c.trigger);
    auto got = Trigger(base::Background(), trigger);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->text, c.text);
    // Expected to be empty both for kinds that have no availability and for those that have one
    // left unset, such as the sun trigger above.
    auto availability = TriggerAvailability(base::Background(), trigger);
    ASSERT_TRUE(availability.has_value());
    EXPECT_EQ(*availability, c.availability);
  }
}

// Records whose getters fail, as a store's may.
struct failingEvent : spec::inmemory::Event {
  // Each record owns its error, so the test can ask for this very one and not just for one with
  // the same message.
  base::Error err = base::New("store gone");
  // Only the trigger list fails. Actions are read before it without trouble, so the error comes
  // from the second list Event opens.
  spec::Got<spec::Collection> Triggers(const base::Context&) const override { return {std::nullopt, err}; }
};
struct failingAction : spec::inmemory::Action {
  base::Error err = base::New("action gone");
  // The action can be taken from its list, but the first thing its description asks for is the
  // type, and that fails.
  spec::Got<spec::ActionType> Type() const override { return {std::nullopt, err}; }
};

TEST(DescribeEventTest, AFailingGetterEndsTheDescription) {
  Records records;
  auto event = std::make_shared<failingEvent>();
  auto got = Event(base::Background(), records.View(event));
  ASSERT_FALSE(got.has_value());
  // base::Is looks for the original error inside the one returned, so the description may add to
  // the message without breaking the check.
  EXPECT_TRUE(base::Is(got.error(), event->err)) << got.error().Message();

  auto withAction = std::make_shared<spec::inmemory::Event>();
  auto action = std::make_shared<failingAction>();
  withAction->PrivateActions = std::vector<std::shared_ptr<spec::inmemory::Action>>{action};
  auto view = records.View(withAction);
  got = Event(base::Background(), view);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), action->err)) << got.error().Message();
  // With the lists already read, the error can only come from describing the action itself, which
  // shows that the second overload passes it on too.
  Records::Lists lists = Records::Read(view);
  got = Event(base::Background(), view, lists.actions, lists.triggers);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), action->err)) << got.error().Message();
}

// A list that notes when it is closed.
class noted final : public rt::IteratorCloser {
 public:
  // Keeps a reference to the log of closed lists, so that vector has to outlive every list made
  // with it.
  noted(std::vector<rt::Element> elements, std::string name, std::vector<std::string>& closed)
      : elements_(std::move(elements)), name_(std::move(name)), closed_(closed) {}
  base::Result<rt::Element> Next(const base::Context&) override {
    // An empty element marks the end. The index stops at the size, so asking again after the end
    // gives the end again.
    return next_ < elements_.size() ? elements_[next_++] : rt::Element();
  }
  base::Error Close() override {
    // Every call adds an entry, so a list closed twice would show up twice in the log.
    closed_.push_back(name_);
    return {};
  }

 private:
  std::vector<rt::Element> elements_;
  size_t next_ = 0;
  std::string name_;
  std::vector<std::string>& closed_;
};

// An event whose lists are given element by element.
struct listedEvent : spec::inmemory::Event {
  // Has to be set before any list is asked for, because list() dereferences it.
  std::vector<std::string>* closed = nullptr;
  // Plain elements of any type, so that a test can put a wrong one where an action, trigger,
  // behaviour or condition belongs.
  std::vector<rt::Element> actions, triggers, behaviours, conditions;
  spec::Got<spec::Collection> Actions(const base::Context&) const override { return list(actions, "actions"); }
  spec::Got<spec::Collection> Triggers(const base::Context&) const override { return list(triggers, "triggers"); }
  spec::Got<spec::Collection> Behaviours(const base::Context&) const override {
    return list(behaviours, "behaviours");
  }
  spec::Got<std::shared_ptr<spec::Criteria>> Criteria(const base::Context&) const override {
    struct criteria : spec::inmemory::Criteria {
      // A bare pointer back to the event, which must therefore live as long as the criteria handed
      // out.
      const listedEvent* event;
      spec::Got<spec::Collection> Conditions(const base::Context&) const override {
        return event->list(event->conditions, "conditions");
      }
    };
    // Criteria exist on every call, even with no conditions set, so each description that gets as
    // far as Finish opens the conditions list.
    auto c = std::make_shared<criteria>();
    c->event = this;
    return {std::shared_ptr<spec::Criteria>(c), {}};
  }
  spec::Got<spec::Collection> list(const std::vector<rt::Element>& elements, std::string name) const {
    // Each call makes a new list over a copy of the elements, so one event can be described again
    // and again, starting from the first element each time.
    return {std::make_shared<noted>(elements, std::move(name), *closed), {}};
  }
};

// Descriptions and pictures read an event's lists as its view's own lists
// would be read: in the view's scope, closed with it, and failing as they
// fail.
TEST(DescribeEventTest, ListsAreReadAsTheViewsReadThem) {
  // The element holds a pointer to the interface type, as a list of actions would give it, not to
  // the in-memory record type.
  auto sleep = rt::Element(std::shared_ptr<spec::Action>(
      testing::EventRecord(R"({"actions":[{"type":"sleep"}]})")->PrivateActions->front()));
  auto logIn = rt::Element(std::shared_ptr<spec::Trigger>(
      testing::EventRecord(R"({"triggers":[{"type":"log in"}]})")->PrivateTriggers->front()));
  // Cancelled before any use, so that reading under this context fails from the start.
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  // Builds the scope a view reads in. The context and the annotator are the two parts the cases
  // below vary; a null annotator stands for a scope without annotations.
  auto scopeOf = [](base::Context ctx, rt::annotation::AnnotatorPtr annotations) {
    return std::make_shared<spec::apiScope>(
        spec::apiScope{std::make_shared<rt::Scope>(std::move(ctx), std::move(annotations), nullptr), nullptr});
  };
  const rt::annotation::AnnotatorPtr annotated = testing::AnyAnnotator::Instance();

  std::vector<std::string> closed;
  auto event = std::make_shared<listedEvent>();
  event->closed = &closed;
  event->actions = {sleep};
  event->triggers = {logIn};
  // Conditions are read last, after actions and triggers have gone well, so all three lists are
  // open when this string makes the description fail.
  event->conditions = {rt::Element(std::string("not a condition"))};
  auto scope = scopeOf(base::Background(), annotated);
  auto got = Event(base::Background(), spec::newScopedEvent(event, scope));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "peek: must implement Condition: string");
  // A failed description leaves its lists open: closing them belongs to the scope, not to Event.
  EXPECT_TRUE(closed.empty()) << "closed before the scope ends";
  scope->scope->UnlockAll();
  // The lists close in the order they were opened. Behaviours are missing because they are opened
  // only for an event without triggers.
  EXPECT_EQ(closed, (std::vector<std::string>{"actions", "triggers", "conditions"}));

  event->conditions.clear();
  closed.clear();
  // The earlier scope has been ended, so the next description gets a new one.
  scope = scopeOf(base::Background(), annotated);
  got = Event(base::Background(), spec::newScopedEvent(event, scope));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->text, "Put the computer to sleep, when a user logs in");
  scope->scope->UnlockAll();
  // Success closes the same lists in the same order as the failure did.
  EXPECT_EQ(closed, (std::vector<std::string>{"actions", "triggers", "conditions"}));

  struct Case {
    const char* name;
    std::vector<rt::Element> actions, triggers, behaviours;
    bool annotations = true;
    bool cancel = false;
    std::string error;  // the message's first line; every one joins "unexpected type"
    base::Error is;
  };
  // Each row breaks one thing. The second puts an action among the triggers, so a proper record of
  // the wrong type is refused as well as a string. The third leaves the triggers empty, because
  // otherwise the behaviours would not be opened at all.
  const Case cases[] = {
      {"an action that is none", {rt::Element(std::string("x"))}, {}, {}, true, false, "must implement Action: string", {}},
      {"a trigger that is none", {sleep}, {sleep}, {}, true, false, "must implement Trigger: ", {}},
      {"a behaviour that is none", {sleep}, {}, {rt::Element(int64_t(2))}, true, false, "", {}},
      {"a scope without annotations", {sleep}, {}, {}, false, false, "impression: scope missing annotations",
       rt::ErrScopeMissingAnnotations},
      {"a cancelled request", {sleep}, {}, {}, true, true, "context canceled", base::Canceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    event->actions = c.actions;
    event->triggers = c.triggers;
    event->behaviours = c.behaviours;
    auto view = spec::newScopedEvent(
        event, scopeOf(c.cancel ? cancelled : base::Background(), c.annotations ? annotated : nullptr));
    // The context passed here is never the cancelled one. The cancelled case fails all the same,
    // which shows that reading follows the scope's context.
    got = Event(base::Background(), view);
    ASSERT_FALSE(got.has_value());
    std::string message = got.error().Message();
    EXPECT_TRUE(message.starts_with(c.error)) << message;
    // A failed read is joined with "unexpected type" as well, so this holds for the annotation and
    // cancellation cases too, beside the cause checked next.
    EXPECT_TRUE(base::Is(got.error(), rt::ErrUnexpectedType)) << message;
    if (c.is) {
      EXPECT_TRUE(base::Is(got.error(), c.is)) << message;
    }
  }
  // An empty list has no item to ask for annotations.
  event->actions.clear();
  event->triggers.clear();
  event->behaviours.clear();
  // The same kind of scope that failed above with one action in the list. Triggers and behaviours
  // have to be empty as well, since Finish turns to the behaviours once there are no triggers.
  got = Event(base::Background(), spec::newScopedEvent(event, scopeOf(base::Background(), nullptr)));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->text, "Do nothing");
}

TEST(DescribeEventTest, CapitalisesTheFirstLetterOnly) {
  // "élan" begins with a two-byte character, so a cut after one byte would spoil the text. In the
  // last row the invalid byte comes back as it was and is not replaced by U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  sleep", "  sleep"},
      {"do nothing", "Do nothing"},
      {"Fast User Switch", "Fast User Switch"},
      {"élan vital", "Élan vital"},
      {"ǆungla", "ǅungla"},  // title case, not upper case
      {"123 go", "123 go"},
      {"\xff abc", "\xff abc"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(capitaliseSentence(in), want) << in;
}

TEST(DescribeActionTest, ActionKinds) {
  struct Case {
    std::string action;
    std::string text;
    std::vector<Want> locales;
  };
  // A sleep without seconds is a plain phrase, while one with seconds gets a duration and its
  // placeholder. Programs are named by the last element of their path, so "/usr/local/bin/" reads
  // "run bin". For launches the application's path wins over the documents to open, and a single
  // empty document name counts as nothing to open.
  const Case cases[] = {
      {R"({"type":"sleep"})", "put the computer to sleep", {}},
      {R"({"type":"sleep","seconds":600})", "sleep for 10 minutes", {{LocaleType::kDuration, "10 minutes", 600, {}}}},
      {R"({"type":"await duration","seconds":90})", "wait for 1 minute 30 seconds",
       {{LocaleType::kDuration, "1 minute 30 seconds", 90, {}}}},
      {R"({"type":"await relative date","seconds":3600})", "wait for 1 hour", {{LocaleType::kDuration, "1 hour", 3600, {}}}},
      {R"({"type":"execute external","external":{"type":"external","executable":"/usr/local/bin/backup.sh"}})",
       "run backup.sh", {}},
      {R"({"type":"execute external","external":{"type":"external","executable":"/usr/local/bin/"}})", "run bin", {}},
      {R"({"type":"execute external","external":{"type":"external"}})", "run a program", {}},
      {R"({"type":"execute external","external":{"type":"inline","script":"echo"}})", "run a script", {}},
      {R"({"type":"launch application","applicationDescription":{"path":"/Applications/Mail.app","open":["/a"]}})",
       "launch Mail.app", {}},
      {R"({"type":"launch application","applicationDescription":{}})", "run a program", {}},
      {R"({"type":"launch application","applicationDescription":{"open":["/tmp/x.txt"]}})", "open document x.txt", {}},
      {R"({"type":"launch application","applicationDescription":{"open":[""]}})", "run a program", {}},
      {R"({"type":"fast user switch"})", "Fast User Switch to the Login Window", {}},
      {R"({"type":"await once"})", "wait for a specific date and time", {}},
      {R"({"type":"audio mute"})", "set the audio mute", {}},
  };
  Records records;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    auto got = Action(base::Background(), records.Action(c.action));
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->text, c.text);
    expectLocales(got->locales, c.locales);
  }
  auto none = Action(base::Background(), nullptr);
  ASSERT_TRUE(none.has_value());
  // No action gives the empty text, not the "-" that stands for no event.
  EXPECT_EQ(none->text, "");
}

TEST(DescribeFormatTest, Durations) {
  // Units that are zero at the end are left out (3600 is "1 hour"), but one in the middle is kept:
  // 3605 is "1 hour 0 minutes 5 seconds". Hours run on past a day, so 90000 is "25 hours".
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 seconds"},       {1, "1 second"},        {45, "45 seconds"},
      {60, "1 minute"},       {150, "2 minutes 30 seconds"}, {3600, "1 hour"},
      {5400, "1 hour 30 minutes"}, {3605, "1 hour 0 minutes 5 seconds"}, {7322, "2 hours 2 minutes 2 seconds"},
      {90000, "25 hours"},
  };
  for (const auto& [seconds, text] : cases) {
    // Adds one nanosecond less than a full second, so rounding up anywhere would show: 0 must
    // still read "0 seconds" and 45 must not become 46.
    Described d = Duration(base::Duration(seconds * 1'000'000'000 + 999'999'999));  // the fraction is dropped
    EXPECT_EQ(d.text, text);
    // The placeholder keeps whole seconds as well, without the fraction.
    expectLocales(d.locales, {{LocaleType::kDuration, text, seconds, {}}});
  }
}

TEST(DescribeFormatTest, TimesOfDayWrapTheTextNotTheSeconds) {
  // 90000 is 3600 past a full day and reads 01:00:00. -1 counts back from midnight to 23:59:59,
  // and -86401 lands on the same second one day further back.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "00:00:00"}, {86399, "23:59:59"}, {90000, "01:00:00"}, {-1, "23:59:59"}, {-86401, "23:59:59"}, {86400, "00:00:00"},
  };
  for (const auto& [seconds, text] : cases) {
    Described d = TimeFromSeconds(seconds);
    EXPECT_EQ(d.text, text) << seconds;
    // The placeholder is expected to hold the number given, such as 90000 or -1, although the text
    // shows the wrapped time.
    expectLocales(d.locales, {{LocaleType::kTime, text, seconds, {}}});
  }
}

TEST(DescribeFormatTest, DatesInTheirOwnZone) {
  base::Location zone = base::FixedZone("UTC+9", 9 * 3600);
  // Chosen so that the local day and month differ from those in UTC: a text written from the UTC
  // instant would say 2025-02-28.
  base::Time t = base::Date(2025, base::Month::kMarch, 1, 6, 45, 30, 0, zone);  // 2025-02-28 21:45:30 UTC
  Described dt = DateTime(t);
  EXPECT_EQ(dt.text, "2025-03-01 06:45");
  // The text drops the 30 seconds, but the placeholder's instant keeps them.
  expectLocales(dt.locales, {{LocaleType::kDateTime, "2025-03-01 06:45", {}, "2025-02-28T21:45:30Z"}});
  Described d = Date(t);
  expectLocales(d.locales, {{LocaleType::kDate, "2025-03-01", {}, "2025-02-28T21:45:30Z"}});
  Described time = Time(t);
  // A time of day carries seconds after local midnight and no date: 6 * 3600 + 45 * 60 + 30 is
  // 24330.
  expectLocales(time.locales, {{LocaleType::kTime, "06:45:30", 24330, {}}});
}

TEST(DescribeFormatTest, RelativeDatesAgainstTheContextsClock) {
  base::Location zone = base::FixedZone("UTC-5", -5 * 3600);
  // 23:30 local time: "tomorrow" begins in half an hour.
  auto clock = std::make_shared<base::FakeClock>(base::Date(2025, base::Month::kMarch, 1, 23, 30, 0, 0, zone));
  // The clock travels in the context, so "now" is fixed and the test does not depend on the day it
  // runs.
  base::Context ctx = base::WithClock(base::Background(), clock);
  auto at = [&](int day, int hour) { return base::Date(2025, base::Month::kMarch, day, hour, 0, 0, 0, zone); };
  // Calendar days count, not hours: this time is 23.5 hours before now and still "today", and the
  // next, 23.5 hours after now, is "tomorrow".
  EXPECT_EQ(RelativeDate(ctx, at(1, 0)), "today");
  EXPECT_EQ(RelativeDate(ctx, at(2, 23)), "tomorrow");
  EXPECT_EQ(RelativeDate(ctx, at(3, 1)), "2025-03-03");
  // The instant's date in its own zone: 04:00 on the 3rd in UTC.
  EXPECT_EQ(RelativeDate(ctx, at(2, 23).In(base::UTC())), "2025-03-03");
}

TEST(DescribeFormatTest, ListsJoinByKind) {
  using L = std::vector<std::string>;
  EXPECT_EQ(joinWithLocalisation(L{}, "actions"), "");
  // A single text comes back unchanged, even for a kind that has no joining words.
  EXPECT_EQ(joinWithLocalisation(L{"a"}, "no such kind"), "a");
  EXPECT_EQ(joinWithLocalisation(L{"a", "b"}, "days"), "a and b");
  EXPECT_EQ(joinWithLocalisation(L{"sleep for 10 minutes", "restart the computer", "log out users"}, "actions"),
            "sleep for 10 minutes, restart the computer, then log out users");
  // From three texts on, a comma also stands before the last joining word, unlike the plain "a and
  // b" of two.
  EXPECT_EQ(joinWithLocalisation(L{"a", "b", "c"}, "triggers"), "a, b, or c");
}

TEST(DescribeFormatTest, TheTextTable) {
  // Adding or removing a phrase means changing this number too.
  EXPECT_EQ(TextCount(), 94u);
  // The phrase takes the count first and then one document's name, with a no-break space before
  // the name.
  EXPECT_EQ(Text("actions.launch application.open.n"), "open %d documents - including\u00a0%s");
  EXPECT_EQ(Text("no such key"), "no such key");
}

TEST(DescribeFormatTest, SortLocalesIsStable) {
  Locales l;
  // The seconds serve as tags for the starting positions, so that equal find texts can still be
  // told apart after sorting.
  for (auto [find, seconds] : std::vector<std::pair<std::string, int64_t>>{{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}}) {
    auto p = std::make_shared<Locale>();
    p->PrivateFind = find;
    p->PrivateSeconds = seconds;
    l.push_back(p);
  }
  SortLocales(l);
  std::vector<int64_t> order;
  for (const auto& p : l) order.push_back(*p->PrivateSeconds);
  // Both "a" entries come first as 2, 4 and then the "b" entries as 1, 3, each pair in its
  // starting order.
  EXPECT_EQ(order, (std::vector<int64_t>{2, 4, 1, 3}));
}

TEST(DescribeFormatTest, LastPathElements) {
  // Trailing slashes are dropped before the last element is taken, so "/a/b//" gives "b". A "." is
  // kept as an ordinary element and not resolved: "a/." gives "." rather than "a".
  const std::pair<std::string, std::string> cases[] = {
      {"", "."}, {"/", "/"}, {"///", "/"}, {"a", "a"}, {"/a/b", "b"}, {"/a/b//", "b"}, {".", "."}, {"a/.", "."},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(lastPathElement(path), want) << path;
}

}  // namespace
}  // namespace ui::describe
