#include "local/extensions.h"

#include <gtest/gtest.h>

#include "network/http/client.h"

namespace local {
namespace {

TEST(RFC3339, WritesWholeSecondsInUTCAndReadsWhatTheDaemonWrites) {
  base::Time t = base::Date(2026, base::Month::kDecember, 16, 3, 24, 41, 0, base::UTC());
  EXPECT_EQ(rfc3339().stringFromDate(t), "2026-12-16T03:24:41Z");
  EXPECT_EQ(rfc3339().stringFromDate(t.Add(base::Duration(500'000'000))), "2026-12-16T03:24:41Z");
  EXPECT_EQ(rfc3339nano().stringFromDate(t.Add(base::Duration(5))), "2026-12-16T03:24:41.000000005Z");
  EXPECT_EQ(dateFromRFC3339(rfc3339().stringFromDate(t)), t);

  struct Case {
    std::string_view text;
    std::optional<base::Time> want;
  };
  const Case cases[] = {
      {"2026-12-16T03:24:41.123456789Z", t.Add(base::Duration(123456789))},
      {"2026-12-16T03:24:41.123Z", t.Add(base::Duration(123000000))},
      {"2026-12-16T04:24:41+01:00", t},
      {"2026-12-15T22:24:41.5-05:00", t.Add(base::Duration(500000000))},
      {"2026-12-16", std::nullopt},
      {"2026-12-16T03:24:41", std::nullopt},
      {"2026-12-16T03:24:41.Z", std::nullopt},
      {"2026-12-16T03:24:41.1234567891Z", std::nullopt},
      {"2026-12-16 03:24:41Z", std::nullopt},
      {"2026-13-16T03:24:41Z", std::nullopt},
      {"tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = dateFromRFC3339(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_TRUE(got->Equal(*c.want)) << c.text << " read " << got->Format(base::kRFC3339Nano);
    }
  }
}

TEST(ResponseStatus, OnlyUnauthorisedAndForbiddenRequireAuthentication) {
  for (auto [status, authenticate] :
       std::vector<std::pair<int, bool>>{{401, true}, {403, true}, {400, false}, {402, false}, {407, false}, {200, false}}) {
    network::http::Response response;
    response.status_code = status;
    EXPECT_EQ(statusCode(&response), status);
    EXPECT_EQ(requiresAuthentication(&response), authenticate) << status;
  }
  EXPECT_EQ(statusCode(nullptr), -1);
  EXPECT_FALSE(requiresAuthentication(nullptr));
}

}  // namespace
}  // namespace local
