/*
 * Tests the logger from the call down to the finished line, catching the output in memory at one
 * of two points. Captured serves as the write function under a text handler or the standard log
 * output and keeps finished lines; Recorder serves as the handler itself and keeps records before
 * they become text. Where a whole line is compared, a fake clock in the context fixes or blanks
 * its time, and elsewhere the checks skip the time. The start-up logger test changes process-wide
 * state and puts it back at its end.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace base {
namespace {

// Keeps every record it is given.
class Recorder : public Handler {
 public:
  // Held by shared pointer so that handlers derived through WithAttrs or WithGroup append to the
  // same list the test reads.
  struct Shared {
    std::mutex mu;
    std::vector<Record> records;
  };
  explicit Recorder(std::shared_ptr<Shared> s = std::make_shared<Shared>()) : s_(std::move(s)) {}

  // Accepts every level, so a record missing from the list was dropped before it got here.
  bool Enabled(const Context&, Level) const override { return true; }
  Error Handle(const Context&, const Record& r) override {
    std::lock_guard lock(s_->mu);
    s_->records.push_back(r);
    return Error();
  }
  // The attributes are dropped, as is the group name below: a recorded record shows only what its
  // own log call passed.
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr>) const override { return std::make_shared<Recorder>(s_); }
  std::shared_ptr<Handler> WithGroup(std::string) const override { return std::make_shared<Recorder>(s_); }

  // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
  std::vector<Record> Records() {
    std::lock_guard lock(s_->mu);
    return s_->records;
  }

 private:
  std::shared_ptr<Shared> s_;
};

Time LogTime() { return Date(2025, Month::kMarch, 14, 9, 5, 3, 120000000, UTC()); }

struct Captured {
  std::vector<std::string> lines;
  // The function keeps a pointer to this object, so the object must stay in place and outlive
  // whatever writes through it.
  WriteFunc Writer() {
    return [this](std::string_view s) {
      lines.emplace_back(s);
      return Error();
    };
  }
};

TEST(Log, LevelNames) {
  // A level between two names counts up from the lower one: -2 is DEBUG+2, as -4 + 2 = -2. Below
  // DEBUG the offset turns negative.
  const std::map<int, std::string> cases = {
      {-4, "DEBUG"}, {-5, "DEBUG-1"}, {-2, "DEBUG+2"}, {0, "INFO"}, {2, "INFO+2"},
      {4, "WARN"},   {8, "ERROR"},    {12, "ERROR+4"},
  };
  for (const auto& [level, name] : cases) EXPECT_EQ(LevelString(Level(level)), name) << level;
}

TEST(Log, TextHandlerLine) {
  Captured out;
  Logger log(NewTextHandler(out.Writer()));
  Context ctx = WithClock(Background(), std::make_shared<FakeClock>(LogTime()));
  log.Info(ctx, "hello world", "plain", "abc", "spaced", "a b", "empty", "", "eq", "a=b", "quote", "say \"hi\"",
           "n", -3, "u", 7u, "f", 1.5, "b", true, "d", 1500 * Millisecond, "t", LogTime(), "err", New("boom"),
           "list", std::vector<int>{1, 2}, "nbsp", "a\u00a0b", "accent", "é", "bad", std::string("\xff"));
  ASSERT_EQ(out.lines.size(), 1u);
  // The list is quoted for the space in its %v text. The no-break space is valid UTF-8 yet is
  // quoted and escaped, while é stays plain; the lone byte ff is invalid and comes out as \xff.
  EXPECT_EQ(out.lines[0],
            "time=2025-03-14T09:05:03.120Z level=INFO msg=\"hello world\" plain=abc spaced=\"a b\" empty=\"\" "
            "eq=\"a=b\" quote=\"say \\\"hi\\\"\" n=-3 u=7 f=1.5 b=true d=1.5s t=2025-03-14T09:05:03.120Z err=boom "
            "list=\"[1 2]\" nbsp=\"a\\u00a0b\" accent=é bad=\"\\xff\"\n");
}

TEST(Log, CutKeepsShortValuesAndMarksLongOnesOnAWholeCharacter) {
  struct Case {
    std::string text;
    size_t bound;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd...(cut from 5 bytes)"},
      // "é" is two bytes: the bound falls inside it, and it goes whole.
      {"abcé", 4, "abc...(cut from 5 bytes)"},
      {"é", 1, "...(cut from 2 bytes)"},
      {std::string(10000, 'x'), kLogValueBound, std::string(kLogValueBound, 'x') + "...(cut from 10000 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cut(c.text, c.bound).str(), c.want) << c.text.size();
  // The message has 12 bytes and its first 6 are "a long". A cut error becomes text, while the
  // empty error below keeps its error kind.
  EXPECT_EQ(Cut(New("a long error"), 6).str(), "a long...(cut from 12 bytes)");
  EXPECT_EQ(Cut(Error()).kind(), LogValue::Kind::kError);
}

TEST(Log, TextHandlerGroupsAndWith) {
  Captured out;
  Logger log(NewTextHandler(out.Writer(), {.level = Level::kDebug}));
  Context ctx = WithClock(Background(), std::make_shared<FakeClock>(Time()));  // the zero time is left out
  // The order of calls sets the prefix: a comes before any group and stays bare, b gets g, and
  // what the record adds gets g.h.
  Logger scoped = log.With("a", 1).WithGroup("g").With("b", 2).WithGroup("h");
  // The group without members and the attribute with an empty key leave nothing in the line.
  scoped.Debug(ctx, "m", "c", 3, Group("sub", Attr("x", "y")), Group("none"), Attr("", 5));
  log.WithGroup("empty").Warn(ctx, "m2");
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[0], "level=DEBUG msg=m a=1 g.b=2 g.h.c=3 g.h.sub.x=y\n");
  EXPECT_EQ(out.lines[1], "level=WARN msg=m2\n");
}

TEST(Log, TextHandlerLevelFilter) {
  Captured out;
  Logger log(NewTextHandler(out.Writer(), {.level = Level::kWarn}));
  log.Info("dropped");
  log.Debug("dropped");
  log.Error("kept");
  EXPECT_FALSE(log.Enabled(Background(), Level::kInfo));
  ASSERT_EQ(out.lines.size(), 1u);
  // No context is passed, so the time is not fixed and only the part after it is looked for.
  EXPECT_NE(out.lines[0].find("level=ERROR msg=kept"), std::string::npos);
}

// Handlers sharing a level variable follow it as it changes, also handlers
// derived with attributes and groups.
TEST(Log, TextHandlerFollowsItsLevelVariable) {
  Captured out;
  auto level = std::make_shared<LevelVar>(Level::kWarn);
  Logger log(NewTextHandler(out.Writer(), {.level = level}));
  // Derived before the level changes, so it passes the Debug line only if it reads the variable at
  // each record.
  Logger derived = log.WithGroup("g").With("k", "v");
  log.Info("dropped");
  level->Set(Level::kDebug);
  derived.Debug("kept");
  level->Set(Level::kError);
  derived.Warn("dropped");
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0].substr(out.lines[0].find("level=")), "level=DEBUG msg=kept g.k=v\n");
}

// The start-up logger and the standard log output, before and after a
// handler is installed. One test: it changes process-wide state.
TEST(Log, StartupLoggerFeedsTheInstalledHandler) {
  Captured out;
  SetLogOutput(out.Writer());
  Logger startup = DefaultLogger();

  startup.Debug("not written");
  startup.Info("started", "port", 8080, "name", "a b");
  LogPrintf("profile[%s] response: %s", "x", Duration());
  ASSERT_EQ(out.lines.size(), 2u);
  // "2006/01/02 15:04:05 " then the line.
  ASSERT_GT(out.lines[0].size(), 20u);
  EXPECT_EQ(out.lines[0][4], '/');
  // The prefix is 20 characters: 10 for the date, 8 for the time and a space after each.
  EXPECT_EQ(out.lines[0].substr(20), "INFO started port=8080 name=\"a b\"\n");
  EXPECT_EQ(out.lines[1].substr(20), "profile[x] response: 0s\n");

  auto recorder = std::make_shared<Recorder>();
  SetDefaultLogger(Logger(recorder));
  startup.Error("did notify", "notification", "scheduler.didchange", "error", New("observer failed"));
  // The start-up logger applies its own Info threshold first, so the recorder's acceptance of
  // every level does not let this through.
  startup.Debug("still not written");
  LogPrint("plain line\n");
  // This logger holds the recorder itself, so the level and attributes arrive intact instead of as
  // text in an Info record.
  DefaultLogger().Warn("direct", "k", 1);

  auto records = recorder->Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, Level::kInfo);
  EXPECT_EQ(records[0].message, "ERROR did notify notification=scheduler.didchange error=\"observer failed\"");
  EXPECT_TRUE(records[0].attrs.empty());
  EXPECT_EQ(records[1].level, Level::kInfo);
  EXPECT_EQ(records[1].message, "plain line");
  EXPECT_EQ(records[2].level, Level::kWarn);
  EXPECT_EQ(records[2].message, "direct");
  ASSERT_EQ(records[2].attrs.size(), 1u);
  EXPECT_EQ(records[2].attrs[0].key, "k");
  EXPECT_EQ(records[2].attrs[0].value.int_value(), 1);
  EXPECT_EQ(out.lines.size(), 2u);  // nothing more went to the plain output

  // Putting the start-up logger back restores the plain output.
  SetDefaultLogger(startup);
  startup.Info("back");
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2].substr(20), "INFO back\n");
  // The log output still holds a writer pointing at the local out, so it must be replaced before
  // out is destroyed.
  SetLogOutput(StderrWriter());
}

TEST(Log, ValuesKeepTheirKinds) {
  EXPECT_EQ(MakeLogValue(int16_t{-2}).kind(), LogValue::Kind::kInt);
  EXPECT_EQ(MakeLogValue(uint8_t{2}).kind(), LogValue::Kind::kUint);
  EXPECT_EQ(MakeLogValue(2.5f).kind(), LogValue::Kind::kFloat);
  EXPECT_EQ(MakeLogValue(std::string_view("s")).kind(), LogValue::Kind::kString);
  EXPECT_EQ(MakeLogValue(Second).Text(), "1s");
  Error e = New("x");
  EXPECT_EQ(MakeLogValue(e).error(), e);
  // The map has no kind of its own and falls through to %v, which lists a before b although b was
  // given first.
  EXPECT_EQ(MakeLogValue(std::map<std::string, int>{{"b", 2}, {"a", 1}}).Text(), "map[a:1 b:2]");
}

// A value with its own log form is logged through it, whatever else it is.
struct Coded {
  int64_t code = 0;
  // The type needs its namespace here because the method's name hides it inside the struct.
  // MakeLogValue picks this form only if the method can be called on a const object and returns
  // exactly that type.
  base::LogValue LogValue() const { return base::LogValue::String("code " + std::to_string(code)); }
};

TEST(Log, ValueWithItsOwnLogForm) {
  LogValue v = MakeLogValue(Coded{7});
  EXPECT_EQ(v.kind(), LogValue::Kind::kString);
  EXPECT_EQ(v.str(), "code 7");
  auto rec = std::make_shared<Recorder>();
  Logger(rec).Info("m", "c", Coded{3});
  ASSERT_EQ(rec->Records().size(), 1u);
  EXPECT_EQ(rec->Records()[0].attrs[0].value.str(), "code 3");
}

}  // namespace
}  // namespace base
