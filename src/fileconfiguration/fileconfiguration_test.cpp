#include "fileconfiguration/fileconfiguration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <any>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "authentication/privileged.h"
#include "base/clock.h"
#include "base/filetime_testing.h"
#include "base/io/io.h"
#include "broadcast/looped_testing.h"
#include "internal/log_testing.h"
#include "network/connection/connection.h"
#include "persistence/persistence_testing.h"

namespace fileconfiguration {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What the API handler was asked, one request at a time.
struct Seen {
  std::string method;
  std::string path;
  std::string contentType;
  std::string noSniff;
  bool hasBody = false;
  std::string body;
  std::string user;  // the internal connection's authenticated user
};

class RecordingAPI {
 public:
  // Answers each request with status (by path), 200 when not listed; a path
  // mapped to -1 throws.
  base::http::Handler Handler() {
    return [this](base::http::ResponseWriter& w, base::http::Request& r) {
      Seen s;
      s.method = r.method;
      s.path = r.url.path;
      s.contentType = r.header.Get("Content-Type");
      s.noSniff = r.header.Get("X-Content-Type-Options");
      if (r.body) {
        s.hasBody = true;
        s.body = *base::io::ReadAll(*r.body);
      }
      if (auto m = network::connection::Metadata(r.Context()); m.has_value()) {
        auto authenticated = (*m)->Value(authentication::kMetadataAuthenticated);
        auto user = (*m)->Value(authentication::kMetadataAuthenticatedUserID);
        auto identified = (*m)->Value(authentication::kMetadataIdentifyUserID);
        auto method = (*m)->Value(authentication::kMetadataIdentifyMethod);
        if (authenticated && std::any_cast<bool>(*authenticated) && user && identified && method &&
            std::any_cast<std::string>(*method) == "authentication" &&
            std::any_cast<std::string>(*identified) == std::any_cast<std::string>(*user)) {
          s.user = std::any_cast<std::string>(*user);
        }
      }
      // The internal connection has no network connection beneath it.
      if (auto c = network::connection::Conn(r.Context()); !c.has_value() || *c != nullptr) s.user += "?";
      int status = 200;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(s);
        if (auto it = status_.find(s.path); it != status_.end()) status = it->second;
      }
      if (status < 0) throw std::runtime_error("handler fault");
      w.WriteHeader(status);
    };
  }
  void Answer(const std::string& path, int status) {
    std::lock_guard lock(mu_);
    status_[path] = status;
  }
  std::vector<Seen> Got() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (const Seen& s : Got()) out.push_back(s.path);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::map<std::string, int> status_;
};

constexpr std::string_view kHead = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";

class FileConfigurationTest : public ::testing::Test {
 protected:
  FileConfigurationTest() {
    char tmpl[] = "/tmp/fileconfiguration-test-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::chmod(dir.c_str(), 0700);
    ctx = base::WithClock(base::Background(), clock);
    applier = New(looped.controller(), lines.Logger(), "/api/", api.Handler(), dir);
    looped.OnLoop([&] { looped.Observe(applier.get()); });
  }
  ~FileConfigurationTest() override {
    applier.reset();
    std::filesystem::remove_all(dir);
  }

  std::string Write(std::string_view body, mode_t mode = 0600, std::string name = "qkd.plist") {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::trunc) << kHead << body << "</plist>";
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Sets the file's modification time (as stat reports it, on any clock).
  static void Touch(const std::string& path, base::Time t) { ASSERT_TRUE(base::filetime::SetModified(path, t)); }
  // Applies on the loop, as the daemon does after start-up.
  base::Error Apply() {
    base::Error err;
    looped.OnLoop([&] { err = applier->ApplyConfiguration(ctx, "qkd.plist"); });
    return err;
  }
  // Waits for the replay's notification.
  void AwaitApplied(size_t count = 1) { ASSERT_TRUE(looped.Await(count)); }

  std::string dir;
  base::Time start = base::Unix(1800000000, 0);
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(start);
  base::Context ctx;
  internal::testing::Lines lines;
  RecordingAPI api;
  broadcast::testing::Looped looped;
  std::unique_ptr<FileConfiguration> applier;
};

TEST_F(FileConfigurationTest, SecurityTestListsEveryProblem) {
  std::string file = Write("<array/>");
  EXPECT_FALSE(SecurityTest(file));
  ::chmod(dir.c_str(), 0755);
  ::chmod(file.c_str(), 0644);
  EXPECT_FALSE(SecurityTest(file));

  struct {
    mode_t file;
    uid_t fileOwner;
    mode_t folder;
    std::string want;
  } cases[] = {
      {0666, 0, 0700, "require restricted file permissions"},
      {0755, 0, 0700, "require restricted file permissions"},
      {0600, 1, 0700, "invalid ownership"},
      {0600, 0, 0770, "require restricted directory permissions"},
      {0777, 1, 0757, "require restricted file permissions\ninvalid ownership\nrequire restricted directory permissions"},
  };
  for (const auto& c : cases) {
    if (c.fileOwner != 0 && ::geteuid() != 0) continue;  // only root gives a file away
    ASSERT_EQ(::chmod(file.c_str(), c.file), 0);
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner == 0 ? ::geteuid() : c.fileOwner, -1), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folder), 0);
    base::Error err = SecurityTest(file);
    EXPECT_EQ(err.Message(), c.want) << std::oct << c.file << " " << c.folder;
  }
  ::chmod(dir.c_str(), 0700);
  ::chmod(file.c_str(), 0600);
  ::chown(file.c_str(), ::geteuid(), -1);

  std::filesystem::create_directory(dir + "/folder");
  ::chmod((dir + "/folder").c_str(), 0700);
  EXPECT_EQ(SecurityTest(dir + "/folder").Message(), "require regular file\nrequire restricted file permissions");
  EXPECT_EQ(SecurityTest(file + "/x").Message(),
            "stat " + file + "/x: not a directory\nrequire parent directory");
}

TEST_F(FileConfigurationTest, InsecureFileIsRefusedAndNotRead) {
  Write("<array><dict><key>request</key><string>a.b</string></dict></array>", 0666);
  base::Error err = Apply();
  EXPECT_EQ(err.Message(), "require restricted file permissions");
  EXPECT_THAT(lines.With("file configuration path is not secure"), testing::SizeIs(1));
  EXPECT_THAT(api.Got(), IsEmpty());
  EXPECT_THAT(applier->LastApplied(), IsEmpty());
}

TEST_F(FileConfigurationTest, ReplaysEveryRequestInOrder) {
  api.Answer("/api/scheduler/failing", 422);
  api.Answer("/api/scheduler/faulty", -1);
  Write(R"(<array>
    <dict><key>request</key><string>scheduler.setenabled</string>
          <key>parameters</key><dict><key>enabled</key><true/></dict></dict>
    <dict><key>request</key><string></string></dict>
    <dict><key>request</key><string>scheduler.failing</string><key>parameters</key><dict/></dict>
    <dict><key>request</key><string>scheduler.faulty</string><key>other</key><integer>1</integer></dict>
    <dict><key>request</key><string>scheduler.restart</string></dict>
  </array>)");
  ASSERT_FALSE(Apply());
  AwaitApplied();

  auto got = api.Got();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_THAT(api.Paths(), ElementsAre("/api/scheduler/setenabled", "/api/scheduler/failing",
                                       "/api/scheduler/faulty", "/api/scheduler/restart"));
  for (const Seen& s : got) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.user, "fileconfiguration") << s.path;
  }
  EXPECT_TRUE(got[0].hasBody);
  EXPECT_EQ(got[0].body.rfind("bplist00", 0), 0u);
  EXPECT_EQ(got[0].contentType, "application/x-plist");
  EXPECT_EQ(got[0].noSniff, "nosniff");
  for (size_t i : {1, 2, 3}) {
    EXPECT_FALSE(got[i].hasBody) << got[i].path;
    EXPECT_EQ(got[i].contentType, "") << got[i].path;
    EXPECT_EQ(got[i].noSniff, "") << got[i].path;
  }

  EXPECT_THAT(lines.With("msg=\"request error\""), ElementsAre(HasSubstr("error=\"malformed request\"")));
  EXPECT_THAT(lines.With("recovery from panic"), testing::SizeIs(1));
  std::vector<std::string> outcomes;
  for (const std::string& l : lines.With("file configuration request")) {
    outcomes.push_back(l.substr(l.find("index=")));
  }
  EXPECT_THAT(outcomes, ElementsAre("index=0 total=5 request=scheduler.setenabled status=ok\n",
                                    "index=2 total=5 request=scheduler.failing status=failed\n",
                                    "index=3 total=5 request=scheduler.faulty status=failed\n",
                                    "index=4 total=5 request=scheduler.restart status=ok\n"));

  // The file counts as applied, failures and all.
  auto posted = looped.Got();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, "fileconfiguration.didchangelastapplied");
  ASSERT_NE(posted[0].info.Get<std::string>("filename"), nullptr);
  EXPECT_EQ(*posted[0].info.Get<std::string>("filename"), "qkd.plist");
  ASSERT_NE(posted[0].info.Get<base::Time>("time"), nullptr);
  EXPECT_TRUE(posted[0].info.Get<base::Time>("time")->Equal(start));
  ASSERT_EQ(applier->LastApplied().count("qkd.plist"), 1u);
  EXPECT_THAT(lines.With("privileged"), ElementsAre(HasSubstr("username=fileconfiguration")));
}

TEST_F(FileConfigurationTest, AppliedOnceUntilModifiedAcrossARestart) {
  // Written, then applied within the same second (the applying's instant
  // has a fraction the state file does not keep).
  std::string path = Write("<array><dict><key>request</key><string>scheduler.restart</string></dict></array>");
  Touch(path, start.Add(200 * base::Millisecond));
  clock->Advance(700 * base::Millisecond);
  ASSERT_FALSE(Apply());
  AwaitApplied();
  ASSERT_EQ(api.Got().size(), 1u);

  // A restart: a new applier restored from the state file.
  auto saved = applier->CreatePropertyList(ctx);
  ASSERT_TRUE(saved.has_value());
  looped.OnLoop([&] { looped.controller().RemoveObservationsBy(&looped); });
  applier = New(looped.controller(), lines.Logger(), "/api/", api.Handler(), dir);
  looped.OnLoop([&] { looped.Observe(applier.get()); });
  ASSERT_FALSE(applier->RestoreFromPropertyList(
      ctx, persistence::testing::PlistValue(persistence::testing::CanonicalXML(*saved))));
  clock->Advance(base::Hour);
  // The restored time is the applying's second; the file, modified within
  // that second, counts as applied: its request does not run again.
  ASSERT_FALSE(Apply());
  EXPECT_THAT(lines.With("file configuration has already been applied"), testing::SizeIs(1));
  Touch(path, start.Add(999 * base::Millisecond));
  ASSERT_FALSE(Apply());
  EXPECT_THAT(lines.With("file configuration has already been applied"), testing::SizeIs(2));
  EXPECT_EQ(api.Got().size(), 1u);

  // Modified in a later second: applied again, and the new time (from this
  // run) compares exactly.
  Touch(path, start.Add(base::Second));
  ASSERT_FALSE(Apply());
  AwaitApplied(2);
  EXPECT_EQ(api.Got().size(), 2u);
  base::Time applied = start.Add(base::Hour + 700 * base::Millisecond);
  EXPECT_TRUE(applier->LastApplied().at("qkd.plist").Equal(applied));
  Touch(path, applied.Add(base::Millisecond));
  ASSERT_FALSE(Apply());
  AwaitApplied(3);
  EXPECT_EQ(api.Got().size(), 3u);
}

TEST_F(FileConfigurationTest, EmptyArrayIsReadEveryTimeAndRecordsNothing) {
  Write("<array/>");
  ASSERT_FALSE(Apply());
  ASSERT_FALSE(Apply());
  EXPECT_THAT(lines.With("file configuration is new or has been modified"), testing::SizeIs(2));
  EXPECT_THAT(applier->LastApplied(), IsEmpty());
  auto saved = applier->CreatePropertyList(ctx);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(persistence::testing::CanonicalXML(*saved), persistence::testing::CanonicalXML(
                                                            persistence::testing::PlistValue(std::string(kHead) + "<dict/></plist>")));
}

TEST_F(FileConfigurationTest, FailuresBeforeTheReplay) {
  // No file: nothing to do.
  EXPECT_FALSE(Apply());
  EXPECT_THAT(lines.With("no file configuration to read"), testing::SizeIs(1));

  // Not an array of dictionaries, or a request that is not a text.
  for (std::string_view body : {"<dict/>", "<array><string>x</string></array>",
                                "<array><dict><key>request</key><integer>1</integer></dict></array>"}) {
    Write(body);
    EXPECT_TRUE(Apply()) << body;
  }
  EXPECT_THAT(applier->LastApplied(), IsEmpty());

  auto relative = New(looped.controller(), lines.Logger(), "/api/", api.Handler(), "relative/folder");
  EXPECT_EQ(relative->ApplyConfiguration(ctx, "qkd.plist").Message(),
            "path must be absolute: \"relative/folder/qkd.plist\"");
  EXPECT_THAT(api.Got(), IsEmpty());
}

}  // namespace
}  // namespace fileconfiguration
