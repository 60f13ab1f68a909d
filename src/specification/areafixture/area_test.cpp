// The generator's test area, generated and served: what the schedule API
// adds to the frame (several sub-APIs, one of queries only, a query of
// records handed out as views, several arguments, absent ones completed, a
// default hook) answers through the recorder.
#include <gtest/gtest.h>

#include <type_traits>

#include "base/http/recorder.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/areafixture/api.h"
#include "specification/areafixture/hooks.h"
#include "specification/areafixture/views.h"
#include "specification/areafixture/web.h"
#include "specification/areafixture/wire.h"

namespace specification::areafixture {
namespace {

namespace rt = ::common::specification::runtime;
namespace http = ::base::http;

// Lets each call through, so a refusal in these tests comes from decoding, validation or a default
// hook.
class AllowAll final : public rt::Sentry {
 public:
  base::Error Enforce(const base::Context&, const std::vector<std::string>&) const override { return {}; }
};

// Stores the arguments it receives in public fields for the tests to read, and answers queries
// from such fields. Repaint writes the colour that Colour returns, which lets a value be followed
// in and out again.
class FakeBoard final : public BoardAPI {
 public:
  rt::frame::Collected Notes(const base::Context&) override { return {notes, {}}; }
  rt::frame::Outcome<bool> PinNotes(const base::Context& ctx, const std::string& board,
                                    const std::optional<Level>& level,
                                    std::shared_ptr<rt::Iterator> items) override {
    // The parameters carry the fields' names, so this-> is needed to reach the fields.
    this->board = board;
    this->level = level;
    // Reads the iterator to its end and appends, without clearing, so texts grows over several
    // calls: a test has to compare it before the next request.
    for (auto& n : rt::Slice<std::shared_ptr<Note>>(ctx, items.get()).list) texts.push_back(*n->Text().value);
    return {true, {}};
  }
  // The type is written with its namespace because inside this class Colour names the method.
  // Before the first Repaint the optional is empty, and the answer then shows an empty text.
  rt::frame::Outcome<areafixture::Colour> Colour(const base::Context&) override { return {colour, {}}; }
  base::Error Repaint(const base::Context&, const areafixture::Colour& colour,
                      const std::optional<base::Time>& at) override {
    this->colour = colour;
    this->at = at;
    return {};
  }
  base::Error Tidy(const base::Context&, const Level& level, const areafixture::Colour& colour,
                   const std::optional<std::string>& label) override {
    // Each call adds three entries: the level, the colour and the label. A level other than high
    // is written as "low", and an absent label as "(none)".
    tidied.push_back(level.code == Level::kHigh.code ? "high" : "low");
    tidied.push_back(colour.value);
    tidied.push_back(label.value_or("(none)"));
    return {};
  }
  std::string String() const override { return "Board"; }

  std::vector<std::string> tidied;
  std::optional<areafixture::Colour> colour;
  std::optional<base::Time> at;
  std::shared_ptr<rt::Iterator> notes;
  std::string board;
  std::optional<Level> level;
  std::vector<std::string> texts;
};

class FakeShelf final : public ShelfAPI {
 public:
  rt::frame::Outcome<int64_t> Count(const base::Context&) override { return {3, {}}; }
  std::string String() const override { return "Shelf"; }
};

class FakeKeepAlive final : public KeepAliveAPI {
 public:
  base::Error Ping(const base::Context&) override { return {}; }
  std::string String() const override { return "KeepAlive"; }
};

std::shared_ptr<privateNote> note(std::string text) {
  auto n = std::make_shared<privateNote>();
  n->PrivateText = std::move(text);
  return n;
}

// Sets the default hooks, builds the API over the fakes and serves its routes. The board is kept
// as a field because the tests set its answers and read what it was given.
class AreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks are globals and have to be set before NewAPIWithSentry, which returns an error
    // while one is missing.
    XDefault = [](const base::Context&) { return Got<std::string>{"x", {}}; };
    ColourDefault = [](const base::Context&) { return Got<areafixture::Colour>{areafixture::Colour("grey"), {}}; };
    api = NewAPIWithSentry(std::make_shared<AllowAll>(), board, std::make_shared<FakeShelf>(),
                           std::make_shared<FakeKeepAlive>())
              .value();
    table = NewWebInterface(rt::annotation::MissingAnnotator(), api);
  }
  void TearDown() override {
    // Cleared so that no test inherits them. AreaDefaultsTest expects both hooks to be missing but
    // clears XDefault alone, so it depends on this when it runs after a test of this fixture.
    XDefault = nullptr;
    ColourDefault = nullptr;
  }

  // Sends a JSON POST without a logger. The route has to be in the table and have an API handler,
  // as neither is checked here.
  http::ResponseRecorder serve(std::string_view route, std::string body) {
    http::Request r = http::NewTestRequest("POST", "/api/x", std::move(body)).value();
    r.header.Set("Content-Type", "application/json");
    http::ResponseRecorder w;
    table->Route(route)->APIHandler(w, r, nullptr);
    return w;
  }

  std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
  std::shared_ptr<API> api;
  std::shared_ptr<WebInterface> table;
};

TEST(AreaDefaultsTest, AnAreaIsNotBuiltUntilItsDefaultHooksAre) {
  XDefault = nullptr;
  auto got = NewAPIWithSentry(std::make_shared<AllowAll>(), std::make_shared<FakeBoard>(),
                              std::make_shared<FakeShelf>(), std::make_shared<FakeKeepAlive>());
  // Fatal, since error() may be read only when there is no value. The message lists all the
  // missing hooks at once, not just the first.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "missing defaults: [\"XDefault\" \"ColourDefault\"]");
}

TEST_F(AreaTest, BothSubAPIsHaveTheirRoutes) {
  std::vector<std::string> names;
  ASSERT_FALSE(table->Routes([&](rt::web::Route r) -> base::Error {
    names.push_back(r.Name);
    return {};
  }));
  // Sub-APIs follow one another, and within board the queries notes and colour come before the
  // actions.
  EXPECT_EQ(names, (std::vector<std::string>{"board.notes", "board.colour", "board.repaint", "board.pinnotes",
                                             "board.tidy", "shelf.count", "keepalive.ping"}));
  EXPECT_EQ(serve("shelf.count", "").body, "{\"count\":3}\n");
  // The empty body is accepted in spite of its JSON content type, because ping has no arguments to
  // decode.
  EXPECT_EQ(serve("keepalive.ping", "").body, "{}\n");
}

TEST_F(AreaTest, AQueryHandsOutRecordViewsAndFailsAtAForeignItem) {
  board->notes = rt::NewSliceIterator(std::vector<std::shared_ptr<privateNote>>{note("milk"), note("eggs")}).value();
  EXPECT_EQ(serve("board.notes", "").body, "{\"notes\":[{\"text\":\"milk\"},{\"text\":\"eggs\"}]}\n");

  // A list of mixed elements, the second of which is a text and not a note. The note is turned
  // into a shared_ptr<Note> first, so that the element holds the type the query expects.
  board->notes = rt::NewSliceIterator(std::vector<rt::Element>{rt::Element(std::shared_ptr<Note>(note("milk"))),
                                                                 rt::Element(std::string("foreign"))})
                     .value();
  // Views are linked as they are read, which asks the scope's annotator.
  ASSERT_FALSE(api->ApplyImpotently(base::Background(), rt::annotation::MissingAnnotator(), nullptr,
                                    [&](const base::Context&, ScopedImpotentAPI& s) {
                                      // Notes itself succeeds. The foreign item is noticed when
                                      // Next reaches it, after the first note has been handed out
                                      // as a view.
                                      rt::frame::ListResult got = s.Board.Notes();
                                      auto first = got.list->Next().value().Cast<ScopedNote>();
                                      EXPECT_TRUE(first && first->Text().value == "milk");
                                      auto second = got.list->Next();
                                      EXPECT_FALSE(second.has_value());
                                      // Leaves before error() is read on a result that holds a
                                      // value; the failed expectation above has already been
                                      // recorded.
                                      if (second) return base::Error();
                                      EXPECT_EQ(rt::HTTPStatusCode(second.error()), 501);
                                      return base::Error();
                                    }));
}

TEST_F(AreaTest, AnOperationTakesSeveralArgumentsFromTheBody) {
  http::ResponseRecorder w =
      serve("board.pinnotes", R"({"board":"kitchen","level":"high","items":[{"text":"milk"},{"text":"eggs"}]})");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.body, "{\"requireReview\":true}\n");
  EXPECT_EQ(board->board, "kitchen");
  EXPECT_EQ(board->level, Level::kHigh);
  EXPECT_EQ(board->texts, (std::vector<std::string>{"milk", "eggs"}));

  serve("board.pinnotes", R"({"board":"hall","items":[{"text":"keys"}]})");
  // The request before left high in this field, so an empty value shows that the absent level was
  // passed on as absent and not completed by a default.
  EXPECT_EQ(board->level, std::nullopt);
  EXPECT_EQ(serve("board.pinnotes", R"({"level":"medium","items":[]})").code, 400);
}

TEST_F(AreaTest, ValuesOfScalarsAndTimesGoBothWays) {
  EXPECT_EQ(serve("board.colour", "").body, "{\"colour\":\"\"}\n");  // a plain result is always written
  EXPECT_EQ(serve("board.repaint", R"({"colour":"teal","at":"2026-12-17T10:00:00Z"})").body, "{}\n");
  // Fatal, because both optionals are dereferenced below.
  ASSERT_TRUE(board->colour && board->at);
  EXPECT_EQ(board->colour->value, "teal");
  // Midnight of that day is 1797465600, and ten hours add 36000 seconds.
  EXPECT_EQ(board->at->Unix(), 1797501600);
  EXPECT_EQ(serve("board.colour", "").body, "{\"colour\":\"teal\"}\n");
  serve("board.repaint", R"({"colour":"red"})");
  // The request before had set a time, so this shows that leaving it out arrives as no value.
  EXPECT_FALSE(board->at);

  // Its validator, written by hand, sees every argument.
  for (std::string body : {R"({"colour":""})", R"({"colour":"red","at":"1969-12-31T23:59:59Z"})"}) {
    http::ResponseRecorder w = serve("board.repaint", body);
    EXPECT_EQ(w.code, 400) << body;
    EXPECT_NE(w.body.find("repaint"), std::string::npos) << w.body;
  }
  // The last accepted colour. Had the body with the empty colour reached Repaint, it would have
  // been overwritten.
  EXPECT_EQ(board->colour->value, "red");
}

TEST_F(AreaTest, TheArgumentsAreValidatedBeforeTheImplementationRuns) {
  struct Case {
    std::string body, want;
  };
  // The path starts with the operation's words and goes on to the place of the failure: "[0].text"
  // is the text of the first item.
  const std::vector<Case> cases = {
      {R"({"board":"b","items":[]})", "pin notes"},  // at least one item; the path is the words of the name
      {R"({"board":"b","items":[{"text":""}]})", "pin notes[0].text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    http::ResponseRecorder w = serve("board.pinnotes", c.body);
    EXPECT_EQ(w.code, 400);
    EXPECT_NE(w.body.find(c.want), std::string::npos) << w.body;
    // PinNotes would have stored "b" here, so the empty text shows it was not called.
    EXPECT_EQ(board->board, "");
  }
}

// A sub-API of queries only has no mutating view: both records hold its
// read-only one.
static_assert(std::is_same_v<decltype(ScopedAPI::Shelf), ScopedImpotentShelfAPI>);
// Board has actions as well as queries, so it has two views: the mutating one in ScopedAPI and the
// read-only one in ScopedImpotentAPI.
static_assert(std::is_same_v<decltype(ScopedAPI::Board), ScopedBoardAPI>);
static_assert(std::is_same_v<decltype(ScopedImpotentAPI::Board), ScopedImpotentBoardAPI>);

TEST_F(AreaTest, AbsentArgumentsAreCompletedByTheirDefaults) {
  // Nothing is given, so the level is completed to high and the colour comes from the hook as
  // "grey". The label has no default and stays absent.
  serve("board.tidy", "{}");
  serve("board.tidy", R"({"level":"low","colour":"red","label":"done"})");
  EXPECT_EQ(board->tidied, (std::vector<std::string>{"high", "grey", "(none)", "low", "red", "done"}));

  // A failing hook ends the operation with its error, the implementation not reached.
  ColourDefault = [](const base::Context&) { return Got<areafixture::Colour>{std::nullopt, base::New("no paint")}; };
  http::ResponseRecorder w = serve("board.tidy", "{}");
  EXPECT_EQ(w.code, 400);
  EXPECT_EQ(w.body, "no paint\n");
  // Six entries are those of the two calls that succeeded, at three each.
  EXPECT_EQ(board->tidied.size(), 6u);
}

}  // namespace
}  // namespace specification::areafixture
