// Password log-in through PAM, held by the platform assistant executable on
// the daemon's behalf, and the checks that a user is an administrator.
//
// "pam" writes groups of PAM messages on its output; each group goes to the
// caller's conversation callback and its replies go back on the
// executable's input. Framing (numbers in decimal ASCII):
//
//   group header   0x1D count 0x1E
//   message        style 0x1F length 0x1F <length bytes of text> 0x1E
//   reply          length 0x1F <length bytes> 0x1E
//
// A group of count 0 ends the conversation; one group of count 1 follows
// with the style "USER" and the authenticated user's name as its text.
// Message texts may hold any byte, separators included: their length is
// honoured. Counts, lengths, styles and numbers are bounded (kMaxPAMEntries,
// kMaxPAMLength, kMaxPAMField), so a malformed stream fails before anything
// is allocated for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/exec/exec.h"
#include "base/io/bufio.h"
#include "base/io/io.h"
#include "base/log.h"
#include "base/time.h"

namespace platform {

// One conversation message.
struct PAM {
  std::string Style;    // "INFO", "ERROR", "PROMPT/ON", "PROMPT/OFF"; "USER" closes
  std::string Message;  // exactly the bytes sent
};

// Answers one group (in the order received) with the replies to write back.
// It runs on a task of the conversation, which waits for it on the way out:
// it returns soon after ctx ends.
using PAMConversationFunc =
    std::function<base::Result<std::vector<std::string>>(const base::Context& ctx, const std::vector<PAM>& group)>;

inline constexpr int64_t kMaxPAMEntries = 32;      // messages in one group
inline constexpr int64_t kMaxPAMLength = 65536;    // bytes of one message text
inline constexpr size_t kMaxPAMField = 64;         // bytes of a style or number
inline constexpr base::Duration kPAMWaitDelay = 30 * base::Second;

// Both runs are a client's doing: their lines ("started", "exited",
// "membership confirmed", "executable error") count for the principal that
// ctx carries (base::http::SignInLine; anonymous when none).

// Runs the conversation and returns the authenticated user, who must be in
// the group "admin". Every failure returns no user.
base::Result<std::string> AuthenticateWithPAM(const base::Context& ctx, const base::Logger& logger,
                                              const PAMConversationFunc& conversation);

// Whether user is in "admin" and may log in through the PAM service "login"
// (the executable's verifying run exits 0). A refusal gives false; a run
// that could not be made, or was stopped by ctx's end, is an error.
base::Result<bool> VerifyWithPAM(const base::Context& ctx, const base::Logger& logger, std::string_view user);

// "pam" bound to ctx, with "kivo_pam_rhost" set to the host name when it can
// be read and is not empty.
base::exec::Cmd pamExecutable(const base::Context& ctx);

// Reads groups from out, answers them through conversation on in, until the
// closing groups name the user.
base::Result<std::string> pamConversation(const base::Context& ctx, base::io::Writer& in, base::io::Reader& out,
                                          const PAMConversationFunc& conversation);

// "membership" for user and "admin": nothing when the executable agrees,
// "%q is not in %q group" when it does not, its failure to run otherwise.
base::Error verifyUsername(const base::Context& ctx, const base::Logger& logger, std::string_view user);

// Framing readers.
base::Result<std::string> pamReadTo(base::io::BufferedReader& r, char delim, size_t max = kMaxPAMField);
base::Result<int64_t> pamReadInt(base::io::BufferedReader& r, char delim);
base::Error pamReadSeparator(base::io::BufferedReader& r, char expected);
base::Result<int64_t> pamReadGroup(base::io::BufferedReader& r);
base::Result<PAM> pamReadMessage(base::io::BufferedReader& r);

}  // namespace platform
