// The PAM exchange's own half: the conversation with the platform, held on a
// thread of its own, which the client's exchange requests meet in lock-step
// through two rendezvous channels (a batch of messages out, the client's
// replies back in).
//
// The record owns its thread: dropping the record (the session's metadata
// lets go of it) cancels the conversation and joins the thread. The thread
// holds only the channels and the exchange's own context, never the record
// or the session, so it never ends up owning itself.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/chan.h"
#include "base/time.h"
#include "platform/pam.h"

namespace authentication {

// The exchange thread's own final styles, beside the platform's.
inline constexpr std::string_view kExchangeSuccess = "exchange.success";
inline constexpr std::string_view kExchangeDenied = "exchange.denied";

// How long the exchange thread waits for the client (to take a batch, or to
// reply) before it gives the conversation up.
base::Duration ExchangeIdleLimit();
void SetExchangeIdleLimit(base::Duration limit);

class exchange {
 public:
  // Use newExchange.
  exchange(base::Context ctx, base::CancelFunc cancel);
  ~exchange();
  exchange(const exchange&) = delete;
  exchange& operator=(const exchange&) = delete;

  // Hands the replies over (none: only waits) and answers the next batch,
  // waiting at most PAMLimit() (authenticator.h), and no longer than the
  // request or the conversation lasts. Fails with the error that ended the wait.
  base::Result<std::vector<platform::PAM>> Converse(const base::Context& ctx, const std::vector<std::string>& replies);

  // What an empty exchange does to a running one: no more replies, and the
  // conversation's context cancelled. The thread ends without a batch.
  void Cancel();

  // Whether the conversation is over (its context ended): the thread has
  // ended or is about to, and no further batch will come.
  bool Ended() const { return ctx_.Err() != base::Error(); }

  // The record's log form: never the conversation's contents.
  base::LogValue LogValue() const;

 private:
  friend std::shared_ptr<exchange> newExchange(const base::Context& ctx, const base::Logger& logger);

  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Chan<std::vector<platform::PAM>> messages_;
  base::Chan<std::vector<std::string>> replies_;
  std::jthread thread_;
};

// Starts an exchange: a cancellable child of ctx (a context of its own, never
// a request's), the channels, and the thread running the PAM conversation.
// A successful conversation ends with one batch of one "exchange.success"
// message carrying the user's numeric id (the platform names the user; the
// user database gives the id); any failure with one "exchange.denied"
// message carrying its text; a cancelled one with nothing.
std::shared_ptr<exchange> newExchange(const base::Context& ctx, const base::Logger& logger);

}  // namespace authentication
