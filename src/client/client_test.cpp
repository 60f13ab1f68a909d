#include "client/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "internal/log_testing.h"
#include "persistence/controller.h"
#include "platform/platform_testing.h"

namespace client {
namespace {

// A hub over an engine on a loop of its own (never run) and a stand-in
// machine.
class Hub : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qk-hub.XXXXXX";
    dir = ::mkdtemp(tmpl);
    state = persistence::New("hub", dir, lines.Logger());
    engine = engine::New(ctx, *loop, bc, state.get(), dir + "/assist", lines.Logger()).value();
    logService = logging::New(ctx, bc, lines.Logger(), nullptr, {});
  }
  void TearDown() override {
    hub.reset();
    EXPECT_FALSE(engine->Close());
    engine.reset();
    ::unsetenv("kivo_stress");
    std::filesystem::remove_all(dir);
  }
  base::Result<std::unique_ptr<Client>> Make(const std::string& testFolder) {
    return New(ctx, *loop, bc, *engine, dir + "/notary", *logService, "1.2.3", testFolder, lines.Logger());
  }

  platform::testing::StandInMachine machine;
  base::Context ctx = base::Background();
  internal::testing::Lines lines;
  std::unique_ptr<runloop::RunLoop> loop = runloop::New();
  broadcast::BroadcastController bc{"test", loop.get(), base::Logger()};
  std::string dir;
  std::unique_ptr<persistence::PersistenceController> state;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<logging::Logger> logService;
  std::unique_ptr<Client> hub;
};

TEST_F(Hub, StoresFollowTheEnginesAndShutdownRunsOnce) {
  // The stress setting counts only in the regression-test mode.
  ::setenv("kivo_stress", "1", 1);
  auto made = Make("");
  ASSERT_TRUE(made) << made.error().Message();
  hub = std::move(*made);
  EXPECT_EQ(hub->localDomain, "Local");
  EXPECT_EQ(authentication::notary::ClientCertificateLifetime(), 24 * base::Hour);
  EXPECT_EQ(certificate::ValidityPeriod(), 730 * 24 * base::Hour);

  std::vector<std::string> keys = engine->Continuation->Keys();
  ASSERT_GE(keys.size(), 7u);
  std::vector<std::string> hubKeys(keys.end() - 7, keys.end());
  EXPECT_EQ(hubKeys, (std::vector<std::string>{"qkc.log", "qkc.authorisation", "qkc.certificates",
                                               "qkc.certificateauthentication", "qkc.sources", "qkc.servers",
                                               "qkc.fileconfiguration"}));
  EXPECT_EQ(keys.size(), engine::Stores(*engine).size() + 7);

  EXPECT_TRUE(std::filesystem::exists(dir + "/notary"));
  EXPECT_FALSE(hub->Shutdown(ctx));
  EXPECT_FALSE(std::filesystem::exists(dir + "/notary"));
  EXPECT_FALSE(hub->Shutdown(ctx));
  EXPECT_EQ(lines.With("client shut down already called").size(), 1u);
}

TEST_F(Hub, StressShortensTheLifetimesInTheTestMode) {
  ::setenv("kivo_stress", "1", 1);
  auto made = Make(dir + "/run1/");
  ASSERT_TRUE(made) << made.error().Message();
  hub = std::move(*made);
  EXPECT_EQ(hub->localDomain, "test-run1");
  EXPECT_EQ(authentication::notary::ClientCertificateLifetime(), 10 * base::Second);
  EXPECT_EQ(certificate::ValidityPeriod(), 60 * base::Second);
  EXPECT_FALSE(hub->Shutdown(ctx));
  authentication::notary::SetClientCertificateLifetime(authentication::notary::kDefaultClientCertificateLifetime);
  certificate::SetValidityPeriod(certificate::kDefaultValidityPeriod);
}

}  // namespace
}  // namespace client
