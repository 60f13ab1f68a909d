// The log view: the daemon's recent messages as rows, newest first.
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui_testing.h"

namespace ui::logtests {
namespace {

namespace uimodel = ::ui::specification::inmemory;
namespace uispec = ::ui::specification;
using ::ui::classic::EncodeEventID;

uimodel::Items decodeItems(const testing::Reply& r) {
  uimodel::Items out;
  base::Error err = base::json::Unmarshal(r.body, out);
  EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
  return out;
}

class LogView : public testing::Browser {
 protected:
  // Waits until the log service keeps n messages.
  void Kept(size_t n) {
    ASSERT_TRUE(broadcast::testing::Eventually([&] { return logService->Recent().size() >= n; }));
  }
};

TEST_F(LogView, ListsTheRecentMessagesNewestFirstUnderTheHeading) {
  // A connection that may not read the log gets an empty list.
  testing::Reply r = Curl("/log");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(decodeItems(r).PrivateItems_.items.empty()) << r.body;

  testing::Call admin;
  admin.certificate = true;
  r = Curl("/log", admin);
  ASSERT_EQ(r.status, 200) << r.body;
  uimodel::Items list = decodeItems(r);
  ASSERT_EQ(list.PrivateItems_.items.size(), 1u);
  EXPECT_EQ(base::json::Marshal(*list.PrivateItems_.items[0]).value(),
            R"({"id":"kivo.tarnwick.ui.log.recent","type":"item","selectable":false,"selected":false,)"
            R"("icon":"/uii/builtin/log","name":"Recent",)"
            R"("description":"Recent Scheduler log entries. For more log entries, see the log file.","tooltip":"",)"
            R"("form":{"id":"open log","action":"https://tarnwick.example/tarnwick/guide/logging/","method":"GET"},)"
            R"("prompt":{"id":"open log","type":"item","icon":"","text":"Logging…","subtext":"","tooltip":"",)"
            R"("form":{"id":"open log","action":"https://tarnwick.example/tarnwick/guide/logging/","method":"GET"}}})");

  Put(".host", {Event("a", "Alpha")});
  Put(".engine", {Event("c", "Continuation")});
  const base::Logger& log = logService->Base();
  log.Info(h.Context(), "first");
  log.WithGroup("scheduler").Error(h.Context(), "second", "event id", "a");
  log.Info(h.Context(), "third", "event id", "gone");
  log.Info(h.Context(), "fourth", "event id", "c");
  Kept(4);
  const std::string at = h.Clock().Now().Format("2006-01-02T15:04:05Z07:00") + " ";

  list = decodeItems(Curl("/log", admin));
  std::vector<std::string> names;
  for (const auto& row : list.PrivateItems_.items) names.push_back(row->PrivateName);
  EXPECT_EQ(names, (std::vector<std::string>{"Recent", at + "information fourth", at + "information third",
                                             at + "error [scheduler] second – Alpha", at + "information first"}));
  ASSERT_EQ(list.PrivateItems_.items.size(), 5u);
  // A message about a stored event reveals it; one about a deleted or a
  // discreet event stays a plain log row.
  const auto& second = *list.PrivateItems_.items[3];
  EXPECT_EQ(second.PrivateType, uispec::ItemType::kItem);
  EXPECT_EQ(second.PrivateDescription, R"(event id="a")");
  EXPECT_EQ(second.PrivateIcon, decodeItems(Curl("/event-store")).PrivateItems_.items.at(0)->PrivateIcon);
  ASSERT_TRUE(second.PrivateForm);
  EXPECT_EQ(base::json::Marshal(*second.PrivateForm).value(),
            R"({"id":"item reveal","action":"/items-reveal","inputs":[{"name":"id","value":")" + EncodeEventID("a") +
                R"("}]})");
  for (size_t i : {1u, 2u, 4u}) {
    const auto& row = *list.PrivateItems_.items[i];
    SCOPED_TRACE(row.PrivateName);
    EXPECT_EQ(row.PrivateType, uispec::ItemType::kLog);
    EXPECT_FALSE(row.PrivateForm);
    EXPECT_TRUE(row.PrivateIcon.empty());
    EXPECT_FALSE(row.PrivateSelectable);
    EXPECT_EQ(row.PrivateId, logService->Recent()[4 - i]->PrivateUniqueID->value);
  }
}

TEST_F(LogView, AMessageBecomesARow) {
  using ::specification::MessageLevel;
  struct Case {
    std::string name;
    std::optional<base::Time> time;
    MessageLevel level;
    std::string group;
    std::optional<std::string> detail;
    std::string wantName;
  };
  const base::Time nine = base::Date(2026, base::Month::kMarch, 5, 9, 15, 3, 0, base::UTC());
  const std::vector<Case> cases = {
      {"no time, no group", std::nullopt, MessageLevel::kWarning, "", std::nullopt, "warning disk full"},
      {"the zero time", base::Time(), MessageLevel::kNotice, "", "", "notice disk full"},
      {"UTC", nine, MessageLevel::kError, "scheduler", "n=1", "2026-03-05T09:15:03Z error [scheduler] disk full"},
      {"an offset", nine.In(base::FixedZone("", -(3 * 3600 + 1800))), MessageLevel::kDebug, "a.b", std::nullopt,
       "2026-03-05T05:45:03-03:30 debug [a.b] disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = std::make_shared<::specification::inmemory::LogMessage>();
    m->PrivateUniqueID = ::specification::UniqueID("m1");
    m->PrivateTime = c.time;
    m->PrivateLevel = c.level;
    m->PrivateGroup = c.group;
    m->PrivateMessage = "disk full";
    m->PrivateDetail = c.detail;
    std::shared_ptr<uimodel::Item> row;
    base::Error err;
    h.OnLoop([&] {
      err = hub->API->ApplyImpotently(
          Admin(), common::specification::runtime::annotation::MissingAnnotator(), nullptr,
          [&](const base::Context& ctx, ::specification::ScopedImpotentAPI& s) -> base::Error {
            ui::classic::presentationAssistant presentation(s, "/uii");
            auto view = ::specification::newScopedLogMessage(m, s.Log.scope);
            auto made = classic->logMessageToItem(ctx, presentation, *view);
            if (!made) return made.error();
            row = *made;
            return {};
          });
    });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(row->PrivateId, "m1");
    EXPECT_EQ(row->PrivateType, uispec::ItemType::kLog);
    EXPECT_EQ(row->PrivateName, c.wantName);
    EXPECT_EQ(row->PrivateDescription, c.detail.value_or(""));
  }
}

}  // namespace
}  // namespace ui::logtests
