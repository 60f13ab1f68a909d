// The PAM conversation of the framed protocol: ask the daemon's methods,
// choose the client certificate when offered and PAM otherwise, then answer
// the daemon's prompts from credentials given in advance or from the user
// at the terminal (hiding what is typed when the daemon asks so).
//
//   qk::pamCredentialsAuth conv;
//   conv.autofill = true; conv.username = "ada"; conv.password = secret;
//   QK_RETURN_IF_ERROR(client->Auth(conv));
//
// Whatever goes wrong inside the conversation, its outcome is
// "malformed auth reply"; only the log line names the cause. The password
// is never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/error.h"
#include "base/io/io.h"
#include "cmd/tool/net/qk/client.h"
#include "cmd/tool/net/qk/message.h"

namespace cmd::tool::net::qk {

enum pamstage : int {
  pamstageMethods = 0,       // waiting for the reply to "authenticator.methods"
  pamstageAuthenticate = 1,  // PAM chosen; waiting for its reply
  pamstageConverse = 2,      // answering the daemon's conversation requests
  pamstageCertificate = 3,   // the certificate chosen; waiting for its reply
};

// Conversation item types the daemon sends.
inline constexpr uint64_t kItemPrompt = 1;
inline constexpr uint64_t kItemInfo = 2;
inline constexpr uint64_t kItemError = 3;

// A line read with the terminal's echo off (reads fd, the terminal):
// the echo comes back on every way out, a stop signal included.
base::Result<std::string> readHidden(int fd);

class pamCredentialsAuth final : public Auth {
 public:
  bool autofill = false;
  std::string username;
  std::string password;  // held in memory only
  pamstage expect = pamstageMethods;
  base::Chan<base::Error> complete{1};
  LogFunc log;
  // Where prompts are read and shown: the process's standard input and
  // output unless set.
  int input = 0;
  base::io::Writer* output = nullptr;

  Started Start(Client& client, LogFunc log) override;
  std::optional<Message> Next(const Message& message) override;

 private:
  std::optional<Message> step(const Message& message);
  base::Result<std::optional<std::string>> answer(const base::reflect::Any& item);
  void show(std::string_view text);
  void logPrintf(const std::string& line) const;
};

}  // namespace cmd::tool::net::qk
