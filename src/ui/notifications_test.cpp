// What the browser interface tells users before and while events perform:
// the warning panel, the notifications of triggers about to fire and the
// adjustable trigger, through the front as the status-menu agent asks.
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui_testing.h"

namespace ui {
namespace {

namespace uimodel = ::ui::specification::inmemory;
using testing::Call;
using testing::EventPtr;
using testing::Reply;

class Notices : public testing::Browser {
 protected:
  // An event of the device's domain from its JSON fields (without braces).
  static EventPtr Scheduled(const std::string& fields) {
    auto e = std::make_shared<::specification::inmemory::Event>();
    std::string json = "{" + fields + "}";
    base::Error err = base::json::Unmarshal(json, *e);
    EXPECT_FALSE(err) << err.Message() << "\n" << json;
    return e;
  }
  // The RFC 3339 text of the fixture's time plus the seconds.
  std::string In(int64_t seconds) {
    return h.Context().Clock().Now().Add(seconds * base::Second).Format(base::kRFC3339);
  }
  template <class R>
  R Get(const std::string& path, bool certificate = false) {
    Call call;
    call.certificate = certificate;
    Reply r = Curl(path, call);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    R out;
    base::Error err = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
    return out;
  }
};

TEST_F(Notices, TheWarningPanelShowsTheFirstPerformingWarning) {
  auto none = Get<uimodel::Warning>("/warning");
  EXPECT_FALSE(none.PrivateVisible);
  EXPECT_EQ(none.PrivateId + none.PrivateTitle + none.PrivateIcon + none.PrivateSubtitle + none.PrivateMessage, "");

  // The warning waits a minute before the sleep it announces.
  Put(".host", {Scheduled(R"("uniqueID":"w","name":"Nap","triggers":[{"type":"once","date":")" + In(10) +
                          R"("}],"actions":[{"type":"warn","seconds":60},{"type":"sleep"}])")});
  h.Advance(10 * base::Second);
  auto shown = Get<uimodel::Warning>("/warning");
  EXPECT_TRUE(shown.PrivateVisible);
  EXPECT_FALSE(shown.PrivateId.empty());
  // The warning belongs to the event's continuation, which the engine names
  // after it.
  EXPECT_EQ(shown.PrivateTitle, "Nap...");
  EXPECT_TRUE(shown.PrivateIcon.starts_with("/uii/")) << shown.PrivateIcon;
  EXPECT_EQ(shown.PrivateSubtitle, "Performing now.");
  EXPECT_EQ(shown.PrivateMessage, "Scheduled by Tarnwick");
}

TEST_F(Notices, AWarningsOwnImageAndMessageReplaceTheEvents) {
  struct Case {
    std::string warn;  // the warn action's extra fields
    std::string icon;  // "": the event's, as its row shows it
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"(,"image":"builtin://restart","message":"Save your work")", "/uii/builtin/restart", "Save your work"},
      {R"(,"image":"","message":"")", "", "Scheduled by Tarnwick"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.warn);
    Put(".host", {Scheduled(R"("uniqueID":"w)" + std::to_string(i) + R"(","name":"Nap","triggers":[{"type":"once","date":")" + In(10) +
                            R"("}],"actions":[{"type":"warn","seconds":60)" + c.warn + R"(},{"type":"sleep"}])")});
    h.Advance(10 * base::Second);
    auto shown = Get<uimodel::Warning>("/warning");
    EXPECT_TRUE(shown.PrivateVisible);
    EXPECT_EQ(shown.PrivateTitle, "Nap...");
    std::string icon = c.icon;
    if (icon.empty()) icon = Get<uimodel::Items>("/event-store").PrivateItems_.items.at(i)->PrivateIcon;
    EXPECT_EQ(shown.PrivateIcon, icon);
    EXPECT_EQ(shown.PrivateMessage, c.message);
    // Past the warning and its sleep.
    h.Advance(2 * base::Minute);
    EXPECT_FALSE(Get<uimodel::Warning>("/warning").PrivateVisible);
  }
}

}  // namespace
}  // namespace ui
