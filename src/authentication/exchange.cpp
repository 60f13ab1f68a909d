#include "authentication/exchange_internal.h"

#include <utility>

#include "authentication/authenticator.h"
#include "authentication/session.h"
#include "base/clock.h"
#include "base/setting.h"
#include "platform/platform.h"

namespace authentication {

namespace {

base::Setting<base::Duration> idleLimit{5 * base::Minute};

using Batch = std::vector<platform::PAM>;
using Replies = std::vector<std::string>;

// "replies closed": the client cancelled the exchange, or answered nothing.
const base::Error ErrRepliesClosed = base::New("replies closed");

// The conversation, on the exchange's thread.
void converse(base::Context ctx, base::CancelFunc cancel, base::Chan<Batch> messages, base::Chan<Replies> replies,
              base::Logger logger) {
  // A client that stops taking part gives the conversation up, as if it had
  // cancelled it: the platform's conversation would otherwise wait for ever.
  auto giveUp = [&](const base::Error& err) {
    if (ctx.Err()) return;
    if (ClientLine(ctx, logger, "authentication cancelled")) logger.Info(ctx, "authentication cancelled", "error", err);
    replies.Close();
    cancel();
  };
  auto callback = [&](const base::Context& c, const Batch& batch) -> base::Result<Replies> {
    auto [wait, stop] = base::WithTimeout(c, idleLimit.Get());
    if (base::Error err = messages.Send(wait, batch)) {
      stop();
      if (base::Is(err, base::DeadlineExceeded)) giveUp(err);
      return std::unexpected(base::Is(err, base::ErrClosed) ? ErrRepliesClosed : err);
    }
    auto got = replies.Receive(wait);
    stop();
    if (!got) {
      if (base::Is(got.error(), base::ErrClosed)) return std::unexpected(ErrRepliesClosed);
      if (base::Is(got.error(), base::DeadlineExceeded) && !c.Err()) giveUp(got.error());
      return std::unexpected(c.Err() ? c.Err() : got.error());
    }
    if (got->empty()) return std::unexpected(ErrRepliesClosed);
    return std::move(*got);
  };

  auto user = platform::AuthenticateWithPAM(ctx, logger, callback);
  if (!user && ClientLine(ctx, logger, "authenticate with pam"))
    logger.Error(ctx, "authenticate with pam", "error", user.error());
  if (ctx.Err()) {
    if (ClientLine(ctx, logger, "authenticate with pam context"))
      logger.Error(ctx, "authenticate with pam context", "error", user ? base::Error() : user.error());
    cancel();
    return;
  }

  platform::PAM final{std::string(kExchangeDenied), user ? "" : user.error().Message()};
  if (user && !user->empty()) {
    // The platform names the user; the session and the key store keep ids.
    if (auto account = platform::LookupUser(*user); !account) {
      if (ClientLine(ctx, logger, "user lookup failed"))
        logger.Error(ctx, "user lookup failed", "username", *user, "error", account.error());
      final.Message = account.error().Message();
    } else {
      if (SignInLine(ctx, logger, "PAM authenticated")) logger.Info(ctx, "PAM authenticated", "username", *user);
      final = platform::PAM{std::string(kExchangeSuccess), account->Uid};
    }
  }
  auto [wait, stop] = base::WithTimeout(ctx, idleLimit.Get());
  if (base::Error err = messages.Send(wait, Batch{final}); err && base::Is(err, base::DeadlineExceeded))
    giveUp(err);
  stop();
  cancel();
}

}  // namespace

base::Duration ExchangeIdleLimit() { return idleLimit.Get(); }
void SetExchangeIdleLimit(base::Duration limit) { idleLimit.Set(limit); }

exchange::exchange(base::Context ctx, base::CancelFunc cancel) : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}

exchange::~exchange() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

void exchange::Cancel() {
  // The context first: the conversation, woken by the closed replies, must
  // find itself cancelled, or it would end as a denial and offer a last
  // batch that nobody should take.
  cancel_();
  replies_.Close();
}

base::Result<std::vector<platform::PAM>> exchange::Converse(const base::Context& ctx,
                                                             const std::vector<std::string>& replies) {
  // The bound is real time, as the loop it holds runs in real time, whatever
  // clock the request's context carries.
  auto [wait, stop] = base::WithTimeout(base::WithClock(ctx, base::SystemClock()), PAMLimit());
  // No batch comes once the conversation is over: stop waiting then.
  auto unhook = base::AfterFunc(ctx_, stop);
  struct Done {
    base::CancelFunc stop;
    std::function<bool()> unhook;
    ~Done() {
      unhook();
      stop();
    }
  } done{stop, unhook};
  if (!replies.empty()) QK_RETURN_IF_ERROR(replies_.Send(wait, replies));
  return messages_.Receive(wait);
}

base::LogValue exchange::LogValue() const { return base::LogValue::String("pam exchange"); }

std::shared_ptr<exchange> newExchange(const base::Context& ctx, const base::Logger& logger) {
  auto [ectx, cancel] = base::WithCancel(ctx);
  auto x = std::make_shared<exchange>(ectx, cancel);
  x->thread_ = std::jthread(converse, ectx, cancel, x->messages_, x->replies_, logger);
  return x;
}

}  // namespace authentication
