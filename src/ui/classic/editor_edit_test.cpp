// The editor's form operations, applied to an editor record directly, and
// the upload reader the replacing actions share.
#include <gtest/gtest.h>

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "common/specification/runtime/core/errors.h"
#include "common/webform/mapfs.h"
#include "specification/inmemory/records.h"
#include "ui/classic/editor_operations.h"
#include "ui/classic/editor_testing.h"

namespace ui::classic::testing {
namespace {

namespace rt = ::common::specification::runtime;
using Event = ::specification::inmemory::Event;

// Each case works on its own editor, so edits don't carry over, and the event is compared through
// its JSON.
class EditorEdit : public EditorFixture {
 protected:
  // A fresh editor over the event's JSON.
  static std::shared_ptr<userstate::Editor> Editor(std::string_view json) {
    // Bad start JSON is recorded as a test failure, but the editor is still built, so the case
    // runs on.
    auto event = std::make_shared<Event>();
    EXPECT_FALSE(base::json::Unmarshal(json, *event)) << json;
    return userstate::newEditor("editor-t", event);
  }
  static std::string JSON(const std::shared_ptr<userstate::Editor>& e) {
    // If marshalling fails the text is "?", which contains none of the expected JSON parts, so the
    // comparison fails visibly.
    return base::json::Marshal(e->Event()).value_or("?");
  }
};

// Runs a table of single edits, each from its own starting JSON, then checks the identifier
// operation apart because its result differs at every call.
TEST_F(EditorEdit, ValuesByOperation) {
  // The clock the empty date and time fields start from: an hour later is
  // 10:30:15 local time.
  const base::Time now = base::Date(2026, base::Month::kDecember, 21, 9, 30, 15, 0, base::Local());
  // The fake clock travels in the context, which is where the edit reads the current time. With
  // the plain context the empty date and time cases would depend on when the test runs.
  const base::Context ctx = base::WithClock(Ctx(), std::make_shared<base::FakeClock>(now));
  // The expected dates go through the same marshaller as the event, so the comparison holds in
  // whatever zone the test runs.
  const std::string later = base::json::Marshal(now.Add(base::Hour)).value_or("?");
  const std::string typed =
      base::json::Marshal(base::Date(2026, base::Month::kMarch, 5, 7, 8, 9, 0, base::Local())).value_or("?");

  struct Case {
    std::string start, name, value;
    // Searched for as a substring. Empty text matches anything, so a failing case with an empty
    // one checks only that there was an error.
    std::string want;  // a part of the event's JSON after, or the error's text
    bool fails = false;
  };
  // The time cases count seconds from midnight: 07:08:09.5 gives 7 * 3600 + 8 * 60 + 9 = 25689,
  // and the empty value gives 10:30:15, which is 36000 + 1800 + 15 = 37815. The list cases show
  // positions: moving index 2 to 0 puts the last action first, while a relative move of 1 from
  // index 0 swaps the first two.
  const std::vector<Case> cases = {
      {"{}", "event.name", "Nightly", R"({"name":"Nightly",)"},
      {R"({"name":"x"})", "event.name:null", "", R"({"accessRights":null})"},
      {R"({"triggers":[{"type":"once"}]})", "event.triggers[0].date:datetime", "2026-03-05 07:08:09",
       R"("date":)" + typed},
      {R"({"triggers":[{"type":"once"}]})", "event.triggers[0].date:datetime", "", R"("date":)" + later},
      {R"({"triggers":[{"type":"once"}]})", "event.triggers[0].date:datetime", "5 March", "cannot parse", true},
      {R"({"triggers":[{"type":"daily"}]})", "event.triggers[0].secondsFromMidnight:time", "07:08:09.5",
       R"("secondsFromMidnight":25689)"},
      {R"({"triggers":[{"type":"daily"}]})", "event.triggers[0].secondsFromMidnight:time", "",
       R"("secondsFromMidnight":37815)"},
      {R"({"triggers":[{"type":"daily"}]})", "event.triggers[0].secondsFromMidnight:time", "25:00:00", "out of range",
       true},
      {R"({"actions":[{"type":"await inactivity"}]})", "event.actions[0].secondsOfInactivity:int", "-12",
       R"("secondsOfInactivity":-12)"},
      {R"({"actions":[{"type":"sleep"}]})", "event.actions[0].geolocation.latitude:float", "5.15e1",
       R"("latitude":51.5)"},
      {R"({"actions":[{"type":"sleep"}]})", "event.actions[0].geolocation.latitude:float", "north", "invalid syntax",
       true},
      {R"({"criteria":{"conditions":[{"type":"days"}]}})", "event.criteria.conditions[0].invert:bool", "True",
       R"("invert":true)"},
      {R"({"criteria":{"conditions":[{"type":"days","invert":true}]}})", "event.criteria.conditions[0].invert:bool",
       "", R"("invert":false)"},
      {R"({"criteria":{"conditions":[{"type":"days"}]}})", "event.criteria.conditions[0].invert:bool", "yes",
       "invalid syntax", true},
      {R"({"triggers":[{"type":"daily"}]})", "event.triggers[0].days:choice", " Monday ,Friday ",
       R"("days":["Monday","Friday"])"},
      {R"({"triggers":[{"type":"daily","days":["Monday"]}]})", "event.triggers[0].days:choice", "", R"("days":[])"},
      {R"({"triggers":[{"type":"daily","days":["Monday"]}]})", "event.triggers[0].days:choice+", "Monday",
       R"("days":["Monday"])"},
      {R"({"triggers":[{"type":"daily","days":["Monday"]}]})", "event.triggers[0].days:choice-", "Monday",
       R"("days":[])"},
      {R"({"actions":[{"type":"sleep"},{"type":"restart"},{"type":"shut down"}]})", "event.actions[2]:move", "0",
       R"("actions":[{"type":"shut down"},{"type":"sleep"},{"type":"restart"}])"},
      {R"({"actions":[{"type":"sleep"},{"type":"restart"},{"type":"shut down"}]})", "event.actions[0]:moverelative",
       "1", R"("actions":[{"type":"restart"},{"type":"sleep"},{"type":"shut down"}])"},
      {R"({"actions":[{"type":"sleep"},{"type":"restart"}]})", "event.actions[0]:remove", "",
       R"("actions":[{"type":"restart"}])"},
      {R"({"actions":[{"type":"sleep"}]})", "event.actions[n]:remove", "", "pattern variables required", true},
      {R"({"actions":[{"type":"sleep"}]})", "event.actions[0]:move", "first", "invalid syntax", true},
      {R"({"actions":[{"type":"audio volume","level":50}]})", "event.actions[0]:empty", "",
       R"("actions":[{"type":"sleep"}])"},
      {"{}", "event.actions[", "", "", true},
  };
  for (const Case& c : cases) {
    auto editor = Editor(c.start);
    base::Error err = View().editorEditState(ctx, *editor, c.name, c.value);
    const std::string label = c.name + "=" + c.value;
    if (c.fails) {
      EXPECT_TRUE(err) << label << ": " << JSON(editor);
      EXPECT_NE(err.Message().find(c.want), std::string::npos) << label << ": " << err.Message();
      // A failing case ends here; what its event looks like afterwards is only printed, not
      // checked.
      continue;
    }
    ASSERT_FALSE(err) << label << ": " << err.Message();
    EXPECT_NE(JSON(editor).find(c.want), std::string::npos) << label << ": " << JSON(editor);
  }

  // A fresh version-7 identifier at every press.
  auto editor = Editor("{}");
  // The value sent has no influence: text and an empty value both produce a new identifier.
  ASSERT_FALSE(View().editorEditState(ctx, *editor, "event.uniqueID:uuid", "ignored"));
  const std::string first = editor->Event()->PrivateUniqueID->value;
  ASSERT_FALSE(View().editorEditState(ctx, *editor, "event.uniqueID:uuid", ""));
  EXPECT_NE(editor->Event()->PrivateUniqueID->value, first);
  // In the 36-character form the version digit follows two groups of 8 and 4 digits and their
  // hyphens, so it stands at index 14.
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '7');
}

// These operations work on the editor's exclusions and variables and leave its event without
// content.
TEST_F(EditorEdit, ExclusionsAndVariables) {
  auto editor = Editor("{}");
  // A new window's empty continuity record is all there is to take back.
  ASSERT_FALSE(View().editorEditState(Ctx(), *editor, "event:include", ""));
  // The first include used up the one record there was, so the same request now reports an empty
  // stack.
  EXPECT_EQ(View().editorEditState(Ctx(), *editor, "event:include", ""),
            common::specification::editor::ErrIncludeStackEmpty);
  ASSERT_FALSE(View().editorEditState(Ctx(), *editor, "event:exclude", "schedule_assistant"));
  EXPECT_TRUE(editor->Exclusions()->IsExcluded("event", "schedule_assistant"));
  // Excluding the same identifier on the same path twice is an error, not a silent repeat.
  EXPECT_EQ(View().editorEditState(Ctx(), *editor, "event:exclude", "schedule_assistant"),
            common::specification::editor::ErrExcludeDuplicated);

  // The error value here marks success: the next check finds the variable stored under the path's
  // text.
  EXPECT_EQ(View().editorEditState(Ctx(), *editor, "filter:var", "wake"), ErrEventUnchanged);
  EXPECT_EQ(editor->Vars(), (std::map<std::string, std::string>{{"filter", "wake"}}));
  EXPECT_EQ(JSON(editor), R"({"accessRights":null})");

  // The path is parsed for operations that only use its text, too.
  EXPECT_TRUE(View().editorEditState(Ctx(), *editor, "filter[:var", "x"));
  // The malformed path was refused before the variable was stored, so only "filter" remains.
  EXPECT_EQ(editor->Vars().size(), 1u);
}

// A tree listed in the order given, entries with any mode: folders by the
// directory flag, the others files (a link, when mode says so).
class listedFS final : public common::webform::FS {
 public:
  struct Entry {
    std::string name;
    common::webform::FileMode mode;
  };
  // Keyed by directory name, with "." as the root. The transparent comparison allows a look-up by
  // string view.
  std::map<std::string, std::vector<Entry>, std::less<>> dirs;
  std::map<std::string, std::string, std::less<>> files;

  base::Result<std::shared_ptr<common::webform::File>> Open(std::string_view name) override {
    return common::webform::MapFS(files).Open(name);
  }
  base::Result<std::vector<common::webform::DirEntry>> ReadDir(std::string_view name) override {
    std::vector<common::webform::DirEntry> out;
    auto listed = dirs.find(name);
    // A directory without a listing reads as empty, not as an error, so a folder entry needs no
    // listing of its own.
    if (listed == dirs.end()) return out;
    for (const Entry& e : listed->second) out.push_back({std::make_shared<info>(e.name, e.mode)});
    return out;
  }
  base::Result<std::shared_ptr<common::webform::FileInfo>> Stat(std::string_view) override {
    // Stat fails for every name, so a reader tested on this tree has to get by with listings and
    // opened files.
    return std::unexpected(common::webform::ErrNotExist);
  }

 private:
  // Only the name and mode carry information; size and time are fixed. Whether an entry is a
  // folder follows from its mode, so the two can't disagree.
  struct info final : common::webform::FileInfo {
    info(std::string n, common::webform::FileMode m) : name(std::move(n)), mode(m) {}
    std::string Name() const override { return name; }
    int64_t Size() const override { return 0; }
    common::webform::FileMode Mode() const override { return mode; }
    base::Time ModTime() const override { return {}; }
    bool IsDir() const override { return (mode & common::webform::ModeDir) != 0; }
    std::any Sys() const override { return {}; }
    std::string name;
    common::webform::FileMode mode;
  };
};

// The choice goes by name and not by content: with "a/x" and "b" the file inside folder "a" wins,
// and an empty "a" is an error although "b" has data.
TEST(ReadFile, FirstRegularFileByName) {
  struct Case {
    std::map<std::string, std::string, std::less<>> files;
    std::string want;  // the bytes, or the error's text
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {{{"b", "B"}, {"a/x", "AX"}}, "AX"},
      {{{"b", "B"}, {"c", "C"}}, "B"},
      {{{"a", ""}, {"b", "B"}}, "data required", true},
      {{}, "data required", true},
  };
  for (const Case& c : cases) {
    auto got = readFile(std::make_shared<common::webform::MapFS>(c.files));
    if (c.fails) {
      ASSERT_FALSE(got) << c.want;
      EXPECT_EQ(got.error().Message(), c.want);
      EXPECT_EQ(rt::HTTPStatusCode(got.error()), 400);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // Listed out of order, a link first and a lone folder: the file "b" is
  // the first regular one by name.
  constexpr common::webform::FileMode kLink = 1u << 27;
  auto tree = std::make_shared<listedFS>();
  // By name the order is "0", "a", "b", "c". The folder "0" has no listing and so holds nothing,
  // "a" is not a regular file, and "b" is left as the first choice. Taking the first listed file
  // would give "C".
  tree->dirs["."] = {{"c", 0644}, {"b", 0644}, {"a", kLink | 0777}, {"0", common::webform::ModeDir | 0755}};
  // The link has contents of its own, so following it by mistake would return "link" and fail the
  // comparison.
  tree->files = {{"a", "link"}, {"b", "B"}, {"c", "C"}};
  auto listed = readFile(tree);
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(*listed, "B");
  // A tree with a folder but no file ends in the same error as an empty tree.
  auto lone = std::make_shared<listedFS>();
  lone->dirs["."] = {{"a", common::webform::ModeDir | 0755}};
  auto empty = readFile(lone);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "data required");

  // A missing tree has its own message, distinct from a tree without data, but the same status.
  auto none = readFile(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "file required");
  EXPECT_EQ(rt::HTTPStatusCode(none.error()), 400);
}

}  // namespace
}  // namespace ui::classic::testing
