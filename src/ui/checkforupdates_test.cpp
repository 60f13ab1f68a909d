// The check-for-updates record from a source of the update service's state,
// and its view and actions as a browser meets them.
#include "ui/classic/checkforupdates.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "broadcast/looped_testing.h"
#include "softwareupdate/softwareupdate.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui_testing.h"

namespace ui {
namespace {

namespace uimodel = ::ui::specification::inmemory;
using ::specification::UpdateBehaviour;
using ::specification::UpdateState;
using testing::Call;
using testing::Reply;

// A source whose values a test sets; fail makes every operation fail.
struct fakeUpdater final : classic::SoftwareUpdater {
  Outcome<UpdateBehaviour> Automatic() override { return {automatic, fail}; }
  Outcome<std::string> Available() override { return {available, fail}; }
  Outcome<base::Time> LastCheck() override { return {last, fail}; }
  Outcome<base::Time> NextCheck() override { return {next, fail}; }
  Outcome<UpdateState> State() override { return {state, fail}; }
  Outcome<std::string> StateMessage() override { return {message, fail}; }
  Outcome<int64_t> StateProgress() override { return {progress, fail}; }

  UpdateBehaviour automatic = UpdateBehaviour::kOff;
  std::optional<std::string> available;
  std::optional<base::Time> last;
  std::optional<base::Time> next;
  UpdateState state = UpdateState::kIdle;
  std::optional<std::string> message;
  std::optional<int64_t> progress;
  base::Error fail;
};

const std::string kIntroduction =
    "Tarnwick can automatically check for software updates. It is important to keep your software up to date to "
    "maintain security.";
const std::string kCheckAction =
    R"("action":{"id":"check for update","type":"item","icon":"","text":"Check","subtext":"","tooltip":"Check for )"
    R"(available updates.","shortcut":"\r","form":{"id":"check for update","method":"post"}})";

std::string encoded(fakeUpdater& source) {
  auto record = classic::CheckForUpdatesWithAPI(base::Background(), source);
  if (!record) return "error: " + record.error().Message();
  return base::json::Marshal(**record).value();
}

TEST(CheckForUpdatesRecord, LastCheckedDateInItsOwnZoneWithItsInstantInUTC) {
  fakeUpdater source;
  // Late evening west of Greenwich: already the next day in UTC.
  source.last = base::Date(2026, base::Month(3), 1, 23, 30, 0, 0, base::FixedZone("EST", -5 * 3600));
  EXPECT_EQ(encoded(source),
            R"({"title":"Check for Updates","message":")" + kIntroduction +
                R"(\n\nLast checked on 2026-03-01 and no update was available.","locale":[{"type":"date",)"
                R"("find":"2026-03-01","date":"2026-03-02T04:30:00Z"}],)" +
                kCheckAction + "}");
}

TEST(CheckForUpdatesRecord, MessageStatusAndAction) {
  const base::Time last = base::Date(2026, base::Month(3), 1, 9, 0, 0, 0, base::UTC());
  const base::Time next = base::Date(2026, base::Month(3), 8, 9, 0, 0, 0, base::UTC());
  struct Case {
    std::string name;
    std::function<void(fakeUpdater&)> set;
    std::string messageEnd;
    size_t locales;
    std::optional<std::string> status;
    std::optional<int64_t> progress;
    std::string id;      // the action's
    std::string formID;  // its form's
    std::string text;
  };
  const std::vector<Case> cases = {
      {"nothing known", [](fakeUpdater&) {}, "\n\nNo check has been performed recently.", 0, std::nullopt,
       std::nullopt, "check for update", "check for update", "Check"},
      {"both checks known",
       [&](fakeUpdater& s) {
         s.last = last;
         s.next = next;
       },
       "\n\nLast checked on 2026-03-01 and no update was available. Next automatic check is scheduled for "
       "2026-03-08.",
       2, std::nullopt, std::nullopt, "check for update", "check for update", "Check"},
      {"update available: the checks are not mentioned",
       [&](fakeUpdater& s) {
         s.available = "2.0";
         s.last = last;
         s.next = next;
       },
       "\n\nAn update \"2.0\" is available to download and install.", 0, std::nullopt, std::nullopt,
       "install update", "install update", "Install"},
      {"an empty version is no update",
       [](fakeUpdater& s) { s.available = ""; }, "\n\nNo check has been performed recently.", 0, std::nullopt,
       std::nullopt, "check for update", "check for update", "Check"},
      {"managed", [](fakeUpdater& s) { s.automatic = UpdateBehaviour::kManaged; },
       " Checking has been set to manual and automatic checks are disabled.\n\nNo check has been performed "
       "recently.",
       0, std::nullopt, std::nullopt, "check for update", "check for update", "Check"},
      {"checking: busy, the action has no id",
       [](fakeUpdater& s) {
         s.state = UpdateState::kChecking;
         s.progress = -1;
         s.message = "";
       },
       "\n\nNo check has been performed recently.", 0, "Checking", -1, "", "check for update", "Check"},
      {"downloading the update with a message",
       [](fakeUpdater& s) {
         s.available = "2.0";
         s.state = UpdateState::kDownloading;
         s.message = "fetching";
         s.progress = 42;
       },
       "\n\nAn update \"2.0\" is available to download and install.", 0, "Downloading: fetching", 42, "",
       "install update", "Install"},
      {"network error without a message", [](fakeUpdater& s) { s.state = UpdateState::kNetworkError; },
       "\n\nNo check has been performed recently.", 0, "A network error occurred", std::nullopt,
       "check for update", "check for update", "Check"},
      {"file error: the state's own text",
       [](fakeUpdater& s) {
         s.state = UpdateState::kFileError;
         s.message = "download failed";
       },
       "\n\nNo check has been performed recently.", 0, "file error: download failed", std::nullopt,
       "check for update", "check for update", "Check"},
      {"install error", [](fakeUpdater& s) { s.state = UpdateState::kInstallError; },
       "\n\nNo check has been performed recently.", 0, "An installation error occurred", std::nullopt,
       "check for update", "check for update", "Check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeUpdater source;
    c.set(source);
    auto got = classic::CheckForUpdatesWithAPI(base::Background(), source);
    ASSERT_TRUE(got) << got.error().Message();
    const auto& r = **got;
    EXPECT_EQ(r.PrivateTitle, "Check for Updates");
    EXPECT_EQ(r.PrivateMessage, kIntroduction + c.messageEnd);
    EXPECT_EQ(r.PrivateLocale ? r.PrivateLocale->size() : 0, c.locales);
    EXPECT_EQ(r.PrivateStatus, c.status);
    EXPECT_EQ(r.PrivateProgress, c.progress);
    ASSERT_TRUE(r.PrivateAction && r.PrivateAction->PrivateForm);
    EXPECT_EQ(r.PrivateAction->PrivateId, c.id);
    EXPECT_EQ(r.PrivateAction->PrivateText, c.text);
    EXPECT_EQ(r.PrivateAction->PrivateShortcut, std::optional<std::string>("\r"));
    EXPECT_EQ(r.PrivateAction->PrivateForm->PrivateId->String(), c.formID);
    EXPECT_FALSE(r.PrivateAction->PrivateForm->PrivateInputs);
  }
}

TEST(CheckForUpdatesRecord, AFailingSourceEndsIt) {
  fakeUpdater source;
  source.fail = base::New("state unavailable");
  auto got = classic::CheckForUpdatesWithAPI(base::Background(), source);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "state unavailable");
}

// ---- As a browser meets them --------------------------------------------------

class CheckForUpdatesView : public testing::Browser {
 protected:
  void SetUp() override {
    // A check reaches a loopback port where nothing listens: it ends at
    // once in a network error.
    ::setenv("kivo_update", "https://127.0.0.1:9/feed", 1);
    Browser::SetUp();
  }
  void TearDown() override {
    Browser::TearDown();
    ::unsetenv("kivo_update");
  }

  uimodel::CheckForUpdates View(bool certificate) {
    Call call;
    call.certificate = certificate;
    Reply r = Curl("/check-for-updates", call);
    EXPECT_EQ(r.status, 200) << r.body;
    uimodel::CheckForUpdates out;
    base::Error err = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
    return out;
  }
  // The action's form as "id method +request".
  static std::string Form(const uimodel::CheckForUpdates& record) {
    if (!record.PrivateAction || !record.PrivateAction->PrivateForm) return "no form";
    const auto& f = *record.PrivateAction->PrivateForm;
    std::string out = (f.PrivateId ? f.PrivateId->String() : "") + " " + f.PrivateMethod.value_or("");
    for (const auto& in : f.PrivateInputs.value_or(std::vector<std::shared_ptr<uimodel::Input>>{})) {
      out += " " + in->PrivateName + "=" + in->PrivateValue;
    }
    return out;
  }
  softwareupdate::SoftwareUpdate& Service() { return *hub->softwareUpdate; }
};

TEST_F(CheckForUpdatesView, TheFormPostsTheActionOnlyWhereTheRightHolds) {
  // The loopback set's connections are "universal"; checking and installing
  // need an administrator.
  EXPECT_EQ(Form(View(false)), "check for update post");
  EXPECT_EQ(Form(View(true)), "check for update POST +request=classic.checkforupdatescheck");

  // Checking opened to everyone; installing not.
  h.OnLoop([&] {
    ASSERT_FALSE(hub->Authorisation->ApplyRight(h.Context(), ::specification::UniqueID("softwareupdate.check"),
                                                ::specification::AuthorisationRule::kUniversal));
  });
  EXPECT_EQ(Form(View(false)), "check for update POST +request=classic.checkforupdatescheck");

  // An update found: the install form, for the administrator alone.
  h.OnLoop([&] {
    base::Error err = Service().RestoreFromPropertyList(
        h.Context(), base::reflect::Any(softwareupdate::softwareupdatePropertyList{
                         UpdateBehaviour::kOff, "20261016.134205", "2.0", std::nullopt, std::nullopt}));
    ASSERT_FALSE(err) << err.Message();
  });
  EXPECT_EQ(View(false).PrivateAction->PrivateText, "Install");
  EXPECT_EQ(Form(View(false)), "install update post");
  EXPECT_EQ(Form(View(true)), "install update POST +request=classic.checkforupdatesinstall");
}

TEST_F(CheckForUpdatesView, PostingTheCheckRunsItAndTheViewShowsTheOutcome) {
  // Without the right the action is refused and nothing runs.
  Call anonymous;
  anonymous.method = "POST";
  anonymous.form = {"+request=classic.checkforupdatescheck"};
  EXPECT_GE(Curl("/check-for-updates", anonymous).status, 400);
  EXPECT_FALSE(Service().LastCheck());

  Reply posted = Post("/check-for-updates", {"+request=classic.checkforupdatescheck"});
  EXPECT_LT(posted.status, 400) << posted.body;
  ASSERT_TRUE(broadcast::testing::Eventually([&] { return Service().LastCheck() && !Service().InProgress(); }));
  EXPECT_EQ(Service().State(), UpdateState::kNetworkError);
  uimodel::CheckForUpdates shown = View(true);
  EXPECT_TRUE(shown.PrivateStatus && shown.PrivateStatus->starts_with("A network error occurred"))
      << shown.PrivateStatus.value_or("no status");
  EXPECT_EQ(shown.PrivateAction->PrivateId, "check for update");
  EXPECT_NE(shown.PrivateMessage.find("\n\nLast checked on "), std::string::npos) << shown.PrivateMessage;
}

}  // namespace
}  // namespace ui
