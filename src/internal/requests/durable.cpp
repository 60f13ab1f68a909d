#include "internal/requests/durable.h"

#include <string_view>
#include <utility>

#include "base/client_lines.h"
#include "base/http/http.h"
#include "base/http/status.h"
#include "internal/requests/held_internal.h"
#include "runloop/loan.h"

namespace internal {

const base::Error ErrDropped = base::New("stopped before the change was stored");

namespace {

constexpr int kStatusInsufficientStorage = 507;
constexpr std::string_view kPendingAnswer =
    "Insufficient Storage: the change is in effect but not yet stored; it is stored with the next write that "
    "succeeds";
constexpr std::string_view kDroppedAnswer = "Service Unavailable: the daemon stopped before the change was stored";

// Notes the status its handler answers with (200 once it writes without
// one), so that a refusal is told from a change before any write is asked
// for.
class statusOf final : public base::http::ResponseWriterWrapper {
 public:
  using ResponseWriterWrapper::ResponseWriterWrapper;
  void WriteHeader(int code) override {
    if (code_ == 0) code_ = code;
    ResponseWriterWrapper::WriteHeader(code);
  }
  base::Error Write(std::string_view data) override {
    if (code_ == 0) code_ = base::http::kStatusOK;
    return ResponseWriterWrapper::Write(data);
  }
  // An error answer (a refusal, a failure) tells of nothing to store.
  bool Refused() const { return code_ >= 400; }

 private:
  int code_ = 0;
};

}  // namespace

common::specification::runtime::web::CommonHandlerFunc DurableAnswers(
    common::specification::runtime::web::CommonHandlerFunc onLoop, std::shared_ptr<Commits> commits,
    const base::Logger& logger, RequestKindFunc kind, PrincipalFunc principal) {
  return [onLoop = std::move(onLoop), commits = std::move(commits), logger, kind = std::move(kind),
          principal = std::move(principal)](
             base::http::ResponseWriter& w, base::http::Request& r, const base::http::Handler& next) {
    const RequestKind k = kind ? kind(r) : RequestKind::kChange;
    // A query's answer tells of no change: it goes as its handler wrote it.
    if (k == RequestKind::kQuery) {
      onLoop(w, r, next);
      return;
    }
    const bool earlier = k == RequestKind::kChange;
    // A flush means the answer streams: what is kept goes out then, and the
    // rest passes straight through.
    detail::HeldAnswer held(w, nullptr, detail::HeldAnswer::OnFlush::kStream);
    std::function<base::Error()> wait;
    onLoop(held, r, [&](base::http::ResponseWriter& hw, base::http::Request& hr) {
      // Commits are asked for on the loop alone: whenever the handler gives
      // the loop back, for what it changed so far, and once it is done.
      // What other requests change while the loop is away is theirs: the
      // mark is taken again once the loop is back. A handler that could not
      // take the loop back (it stopped) asks for nothing more. One that
      // refused its request keeps its answer whatever the disk does: it
      // asks for no write, and waits for none asked before it refused.
      statusOf answer(hw);
      uint64_t mark = commits->Begin();
      runloop::ReleaseHooks hooks(
          [&] {
            if (answer.Refused()) return;
            if (auto w = commits->End(mark, earlier)) wait = std::move(w);
          },
          [&] { mark = commits->Begin(); });
      next(answer, hr);
      if (runloop::LostLoan()) return;
      if (answer.Refused()) {
        wait = nullptr;
        return;
      }
      // A later snapshot holds the earlier changes too: its outcome is the
      // request's.
      if (auto w = commits->End(mark, earlier)) wait = std::move(w);
    });
    // The loop is free again here: the cycle's end takes the snapshot.
    if (wait) {
      if (base::Error err = wait()) {
        const bool dropped = base::Is(err, ErrDropped);
        // In the pause after a failure every change is answered at once: the
        // client sets the pace of these lines.
        const std::string_view line = dropped ? "change dropped at the stop" : "change in effect, not yet stored";
        if (base::ClientLineLimit().Allow(principal ? principal(r) : base::http::Principal(r.Context()), logger, line)) {
          logger.Error(r.Context(), line, "error", err);
        }
        // An answer already streaming has had its status.
        if (!held.Passing()) {
          if (dropped) {
            base::http::Error(w, kDroppedAnswer, base::http::kStatusServiceUnavailable);
          } else {
            base::http::Error(w, kPendingAnswer, kStatusInsufficientStorage);
          }
          return;
        }
      }
    }
    held.Open();
  };
}

}  // namespace internal
