#include "platform/sessions.h"

#include "base/io/io.h"
#include "base/strconv.h"
#include "platform/exec.h"
#include "platform/external/external.h"

namespace platform {

base::Result<std::vector<UserSession>> UserSessions(const base::Context& ctx, const base::Logger&) {
  return parseUserSessions(QK_TRY(external::CommandContext(ctx, "utx").Output()));
}

base::Result<std::vector<UserSession>> parseUserSessions(std::string out) {
  lineScanner scan(std::make_shared<base::io::StringReader>(std::move(out)));
  std::vector<UserSession> sessions;
  UserSession s;
  for (int64_t n = 0; auto line = scan.Next(); ++n) {
    switch (n % 7) {
      case 0:
        s = UserSession{};
        s.ID = QK_TRY(base::ParseInt(*line, 10, 64));
        break;
      case 1:
        s.Time = base::Unix(QK_TRY(base::ParseInt(*line, 10, 64)), 0).Local();
        break;
      case 2: {
        // Past what a duration holds the product would wrap around to
        // another time.
        const int64_t micros = QK_TRY(base::ParseInt(*line, 10, 64));
        if (micros > INT64_MAX / 1000 || micros < INT64_MIN / 1000)
          return std::unexpected(base::Errorf("session %d: %d microseconds out of range", s.ID, micros));
        s.Time = s.Time.Add(base::Microsecond * micros);
        break;
      }
      case 3:
        s.User = std::move(*line);
        break;
      case 4:
        s.Device = std::move(*line);
        break;
      case 5:
        s.DeviceID = std::move(*line);
        break;
      case 6:
        s.Host = std::move(*line);
        sessions.push_back(std::move(s));
        break;
    }
  }
  if (scan.Err()) return std::unexpected(scan.Err());
  return sessions;
}

}  // namespace platform
