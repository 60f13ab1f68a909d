#include "useragent/useragent.h"

#include <gtest/gtest.h>

#include "platform/platform_testing.h"

namespace useragent {
namespace {

using platform::testing::LogCapture;
using platform::testing::StandInMachine;

std::string target() {
#if defined(__aarch64__)
  return "linux/arm64";
#else
  return "linux/amd64";
#endif
}

TEST(HeaderTest, ThePlatformInParentheses) {
  StandInMachine machine;
  auto log = std::make_shared<LogCapture>();
  base::Logger logger(log);
  base::Context ctx = base::Background();

  // The stand-in's default machine answers as the system it imitates.
  EXPECT_EQ(Header(ctx, "kivo.tarnwick", "1.2.3", logger),
            "kivo.tarnwick/1.2.3 (macOS 14.4.1 23E224; " + target() + ")");

  // An empty build version leaves no trailing blank.
  ASSERT_FALSE(machine.Tool({"reply", "sw_vers", "0", "ProductName: macOS\nProductVersion: 15.0\nBuildVersion:\n"}));
  EXPECT_EQ(Header(ctx, "kivo.tarnwick", "1.2.3", logger), "kivo.tarnwick/1.2.3 (macOS 15.0; " + target() + ")");

  // The version tool failing leaves the system and processor pair alone.
  ASSERT_FALSE(machine.Tool({"reply", "sw_vers", "1", ""}));
  EXPECT_EQ(Header(ctx, "kivo.tarnwick", "1.2.3", logger), "kivo.tarnwick/1.2.3 (" + target() + ")");
}

}  // namespace
}  // namespace useragent
