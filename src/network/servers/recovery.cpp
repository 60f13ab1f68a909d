/*
 * Wraps a handler so that an exception leaving it ends in a log line, a stack trace and, where the
 * response still allows it, a 500, and does not reach the caller.
 */
#include "network/servers/recovery.h"

#include <execinfo.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "base/clock.h"
#include "base/http/status.h"

namespace network::servers {
namespace {

// Rethrows p to sort it by type, so p must not be null. The text is copied into the result while
// the exception still lives; a thrown int, for one, falls to the last clause.
std::string Describe(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown exception";
  }
}

void PrintStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

}  // namespace

base::http::Handler RecoveryHandler(base::http::Handler h, base::Logger access, base::Logger error,
                                    bool answeredOnly) {
  return [h = std::move(h), access = std::move(access), error = std::move(error), answeredOnly](
             base::http::ResponseWriter& w, base::http::Request& r) {
    const base::Context& ctx = r.Context();
    base::Time start = ctx.Clock().Now();
    std::exception_ptr failure;
    base::http::NotingWriter noted(w);
    try {
      if (answeredOnly) {
        h(noted, r);
      } else {
        h(w, r);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // A head check that began no answer leaves the log line to the later serving; one that threw
    // goes on to the error path below.
    if (!failure && answeredOnly && !noted.Began()) return;
    if (!failure) {
      access.Debug(ctx, "served", "url", base::Cut(r.url.String()), "addr", r.remote_addr, "time", ctx.Clock().Since(start));
      return;
    }
    error.Error(ctx, "recovery from panic", "url", base::Cut(r.url.String()), "panic", Describe(failure));
    PrintStack();
    if (r.header.Get("Connection") != "Upgrade") w.WriteHeader(base::http::kStatusInternalServerError);
  };
}

}  // namespace network::servers
