#include "local/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/x509/x509_testing.h"
#include "local/encoding.h"
#include "local/session.h"

namespace local {
namespace {

// Each test runs its own application on this thread, the main thread.
class Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qk-platform.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    platform::Opener.Set("xdg-open");
    std::filesystem::remove_all(dir_);
  }
  // Runs the event loop until quit is called.
  void Run() { app_.exec(); }
  // An opener script: it records its argument, then runs body.
  std::string Opener(const std::string& body) {
    std::string path = dir_ + "/opener";
    std::ofstream(path) << "#!/bin/sh\necho \"$1\" >> " << dir_ << "/opened\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  int argc_ = 1;
  char name_[8] = "local";
  char* argv_[2] = {name_, nullptr};
  platform::Application app_{argc_, argv_};
  std::string dir_;
};

TEST_F(Platform, TheMainQueueRunsPostsInOrderOnTheApplicationThread) {
  EXPECT_TRUE(platform::isMainThread());
  std::vector<int> ran;
  std::thread poster([&] {
    EXPECT_FALSE(platform::isMainThread());
    for (int i = 0; i < 100; ++i) {
      platform::mainQueueAsync([&ran, i] {
        EXPECT_TRUE(platform::isMainThread());
        ran.push_back(i);
      });
    }
    platform::mainQueueAsync([] { platform::Application::quit(); });
  });
  Run();
  poster.join();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
}

// Without an application (before one, or as the program ends), the last
// hold let go of on a worker thread ends off that thread: its end may
// join the thread it was let go on.
TEST(Release, WithoutAnApplicationTheLastHoldEndsOffTheCallingThread) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  struct Noted {
    explicit Noted(std::promise<std::thread::id>* ended) : ended(ended) {}
    ~Noted() { ended->set_value(std::this_thread::get_id()); }
    std::promise<std::thread::id>* ended;
  };
  std::promise<std::thread::id> ended;
  std::thread::id caller;
  std::thread worker([&] {
    caller = std::this_thread::get_id();
    platform::releaseOnMainQueue(std::make_shared<Noted>(&ended));
  });
  worker.join();
  auto end = ended.get_future();
  ASSERT_EQ(end.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(end.get(), caller);
}

TEST_F(Platform, AURLOpensWhenTheOpenerSucceedsOrKeepsRunning) {
  struct Case {
    std::string name, body;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"exits 0", "exit 0", true},
      {"exits 1", "exit 1", false},
      {"still running after 5 s", "sleep 6", true},
  };
  for (const Case& c : cases) {
    platform::Opener.Set(Opener(c.body));
    std::optional<bool> opened;
    platform::openURL("https://example.invalid/" + c.name, [&](bool answer) {
      EXPECT_TRUE(platform::isMainThread());
      opened = answer;
      platform::Application::quit();
    });
    Run();
    EXPECT_EQ(opened, c.opened) << c.name;
  }
  platform::Opener.Set(dir_ + "/missing");
  std::optional<bool> opened;
  platform::openURL("https://example.invalid/", [&](bool answer) {
    opened = answer;
    platform::Application::quit();
  });
  Run();
  EXPECT_EQ(opened, false) << "a missing opener";
}

// An "https://" action opens in the browser and never reaches the session,
// which is not even established here.
TEST_F(Platform, HTTPSActionsOpenInTheBrowser) {
  BundleIdentifier.Set("kivo.tarnwick.test");
  base::x509::testing::ReusedRSAKeys keys;
  auto session = KIVOQKLSession::sessionWithNotary(KIVOQKLNotary::notaryWithPath(dir_ + "/no-notary"), {});
  const Dictionary form = {{"action", std::string("https://example.invalid/help")}};

  platform::Opener.Set(Opener("exit 1"));
  base::Error failed;
  KIVOQKLEncoding::submitForm(&form, nullptr, std::nullopt, *session, [&](auto data, auto response, base::Error err) {
    EXPECT_FALSE(data || response);
    failed = err;
    platform::Application::quit();
  });
  Run();
  ASSERT_TRUE(IsError(failed, KIVOQKLEncodingErrorDomain, 400)) << failed.Message();
  EXPECT_EQ(Describe(AsError(failed)->userInfo()), R"({"error opening URL":"https://example.invalid/help"})");

  // Opened: the completion is not called.
  platform::Opener.Set(Opener("exit 0"));
  bool called = false;
  KIVOQKLEncoding::submitForm(&form, nullptr, std::nullopt, *session, [&](auto, auto, base::Error) { called = true; });
  // Posted after the opener's answer would be: the opener ends first.
  while (!std::filesystem::exists(dir_ + "/opened") ||
         std::ifstream(dir_ + "/opened").rdbuf()->in_avail() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  platform::Application::processEvents();
  EXPECT_FALSE(called);
  std::ifstream opened(dir_ + "/opened");
  std::string first, second;
  std::getline(opened, first);
  std::getline(opened, second);
  EXPECT_EQ(first, "https://example.invalid/help");
  EXPECT_EQ(second, "https://example.invalid/help");
}

}  // namespace
}  // namespace local
