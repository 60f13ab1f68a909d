#include "platform/sessions.h"

#include <gtest/gtest.h>

#include "platform/platform_testing.h"

namespace platform {
namespace {

class SessionsTest : public ::testing::Test {
 protected:
  base::Result<std::vector<UserSession>> Sessions(const std::string& utx) {
    EXPECT_FALSE(machine_.Tool({"reply", "utx", "0", utx}));
    return UserSessions(base::Background(), base::Logger(std::make_shared<testing::LogCapture>()));
  }
  testing::StandInMachine machine_;
};

TEST_F(SessionsTest, RecordsOfSevenLines) {
  auto none = Sessions("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto one = Sessions("501\n0\n250000\nalice\nconsole\nco\n\n");
  ASSERT_TRUE(one) << one.error().Message();
  ASSERT_EQ(one->size(), 1u);
  const UserSession& s = (*one)[0];
  EXPECT_EQ(s.ID, 501);
  EXPECT_EQ(s.User, "alice");
  EXPECT_EQ(s.Device, "console");
  EXPECT_EQ(s.DeviceID, "co");
  EXPECT_EQ(s.Host, "");
  EXPECT_EQ(s.Time.UnixNano(), 250000000);  // 00:00:00.25 UTC, 1 January 1970
  EXPECT_EQ(s.Time.Location().String(), "Local");

  // Three lines more than a record are dropped; a negative microsecond
  // line moves back; carriage returns go.
  auto ten = Sessions("7\r\n100\r\n-1\r\nbob\r\nttys001\r\ns001\r\nhost.example\r\n8\n200\n0\n");
  ASSERT_TRUE(ten) << ten.error().Message();
  ASSERT_EQ(ten->size(), 1u);
  EXPECT_EQ((*ten)[0].Time.UnixNano(), int64_t{100} * 1000000000 - 1000);
  EXPECT_EQ((*ten)[0].Host, "host.example");
  EXPECT_EQ((*ten)[0].Device, "ttys001");
}

TEST_F(SessionsTest, BadNumbersAndLongLinesFailTheCall) {
  EXPECT_FALSE(Sessions("1\n0\n0\na\nconsole\nco\n\n2\nnoon\n"));
  EXPECT_FALSE(Sessions("x\n"));
  // Microseconds past a duration's range: an error, not a time wrapped around.
  auto far = Sessions("2\n1700000170\n99999000100000170\nbob\nconsole\nco\n\n");
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().Message(), "session 2: 99999000100000170 microseconds out of range");
  auto edge = Sessions("2\n0\n9223372036854775\nbob\nconsole\nco\n\n");
  ASSERT_TRUE(edge) << edge.error().Message();
  EXPECT_EQ(edge->at(0).Time.Sub(base::Unix(0, 0)), base::Microsecond * int64_t{9223372036854775});
  auto longLine = Sessions("1\n0\n0\n" + std::string(70000, 'u') + "\nconsole\nco\n\n");
  ASSERT_FALSE(longLine);
  EXPECT_EQ(longLine.error().Message(), "bufio.Scanner: token too long");
}

}  // namespace
}  // namespace platform
