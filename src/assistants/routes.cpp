// The routes an assistant serves to the daemon.
#include <unistd.h>

#include <map>

#include "assistants/assistant.h"
#include "base/format.h"
#include "base/http/io.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "executables/executables.h"
#include "internal/requests/requests.h"
#include "platform/logout.h"
#include "platform/platform.h"
#include "platform/queries.h"
#include "specification/inmemory/records.h"

namespace assistants {
namespace {

// Platform operations that the daemon's going away, or 10 seconds, abandon.
constexpr base::Duration kPlatformLimit = 10 * base::Second;

void Fail(base::http::ResponseWriter& w, const base::Error& err, int code) {
  base::http::Error(w, err ? err.Message() : "", code);
}

base::http::Handler applications(base::Logger logger) {
  return [logger](base::http::ResponseWriter& w, base::http::Request& r) {
    auto [ctx, cancel] = base::WithTimeout(r.Context(), kPlatformLimit);
    auto apps = platform::RunningApplications(ctx);
    if (!apps) return Fail(w, apps.error(), 500);
    auto body = base::json::Marshal(*apps);
    base::Error err = body ? w.Write(*body + "\n") : body.error();
    if (err) logger.Error(r.Context(), "running applications encode", "error", err);
  };
}

base::http::Handler applicationsStream(base::Context runCtx, base::Logger logger) {
  return [runCtx, logger](base::http::ResponseWriter& w, base::http::Request& r) {
    auto flusher = internal::DisableTimeouts(r.Context(), w, logger);
    if (!flusher) return base::http::Error(w, "Internal Server Error", 500);
    // Bound by the assistant's life, not the request's: the request's end
    // is watched for below.
    auto [ctx, cancel] = base::WithCancel(runCtx);
    auto stopWatch = base::AfterFunc(r.Context(), cancel);
    auto stream = platform::ApplicationsStream(ctx, logger);
    if (!stream) {
      stopWatch();
      cancel();
      return Fail(w, stream.error(), 500);
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    if (base::Error err = (*flusher)->Flush()) {
      logger.Error(r.Context(), "flushing is unavailable", "error", err);
      (void)w.Write("webserver doesn't support flushing");
    } else {
      for (;;) {
        auto change = (*stream)->Changes().Receive(ctx);
        if (!change) {
          if (base::Is(change.error(), base::ErrClosed)) break;
          if (r.Context().Err()) {
            logger.Info(r.Context(), "request context done");
          } else {
            logger.Info(r.Context(), "service context done");
          }
          break;
        }
        logger.Debug(r.Context(), "application changed", "change", base::json::Marshal(*change).value_or(""));
        auto line = base::json::Marshal(*change);
        base::Error err = line ? w.Write(*line + "\n") : line.error();
        if (err) {
          logger.Error(r.Context(), "applications stream encode", "error", err);
          break;
        }
        if (base::Error err = (*flusher)->Flush()) {
          logger.Error(r.Context(), "flush failed", "error", err);
          break;
        }
      }
    }
    stopWatch();
    cancel();
  };
}

base::http::Handler launch(base::Logger logger) {
  return [logger](base::http::ResponseWriter& w, base::http::Request& r) {
    auto description = std::make_shared<specification::inmemory::ApplicationDescription>();
    auto body = base::io::ReadAll(*r.body);
    base::Error err = body ? base::json::Unmarshal(*body, *description) : body.error();
    if (err) {
      logger.Error(r.Context(), "launch body decode", "error", err);
      return Fail(w, err, 400);
    }
    if (base::Error err = platform::LaunchApplication(r.Context(), description)) {
      logger.Error(r.Context(), "launch application", "error", err);
      return Fail(w, err, 500);
    }
  };
}

base::http::Handler execute(base::Logger logger) {
  return [logger](base::http::ResponseWriter& w, base::http::Request& r) {
    auto external = std::make_shared<specification::inmemory::External>();
    auto body = base::io::ReadAll(*r.body);
    base::Error err = body ? base::json::Unmarshal(*body, *external) : body.error();
    if (err) {
      logger.Error(r.Context(), "execute body decode", "error", err);
      return Fail(w, err, 400);
    }
    auto me = platform::LookupUserId(std::to_string(::geteuid()));
    if (!me) {
      logger.Error(r.Context(), "current user error", "error", me.error());
      return Fail(w, me.error(), 500);
    }
    // Whatever user the daemon named (a reserved text), this account runs it.
    external->PrivateUser = me->Username;
    auto started = executables::Start(r.Context(), external, logger);
    if (!started) {
      logger.Error(r.Context(), "execute", "error", started.error());
      return Fail(w, started.error(), 500);
    }
    w.WriteHeader(200);
    if (base::Error err = w.Flush()) {
      // Flushing belongs to this server's writers; without it the daemon
      // learns of the start only at the end.
      logger.Error(r.Context(), "webserver doesn't support flushing", "error", err);
    }
    executables::Exit exit = (*started)->Wait();
    if (exit.err) logger.Error(r.Context(), "executable failed", "error", exit.err);
    if (exit.success) {
      if (base::Error err = w.Write("true")) logger.Error(r.Context(), "write error", "error", err);
    }
  };
}

base::http::Handler logout(base::Logger logger) {
  return [logger](base::http::ResponseWriter& w, base::http::Request& r) {
    auto [ctx, cancel] = base::WithTimeout(r.Context(), kPlatformLimit);
    if (base::Error err = platform::LogOut(ctx, logger)) {
      logger.Error(r.Context(), "log out", "error", err);
      return Fail(w, err, 500);
    }
  };
}

base::http::Handler switchToLoginWindow(base::Logger logger) {
  return [logger](base::http::ResponseWriter& w, base::http::Request& r) {
    auto [ctx, cancel] = base::WithTimeout(r.Context(), kPlatformLimit);
    if (base::Error err = platform::SwitchToLoginWindow(ctx)) {
      logger.Error(r.Context(), "switch to login window", "error", err);
      return Fail(w, err, 500);
    }
  };
}

base::http::Handler fullScreen(base::Logger logger) {
  return [logger](base::http::ResponseWriter& w, base::http::Request& r) {
    auto [ctx, cancel] = base::WithTimeout(r.Context(), kPlatformLimit);
    auto full = platform::FullScreen(ctx);
    if (!full) {
      logger.Error(r.Context(), "full screen", "error", full.error());
      return Fail(w, full.error(), 500);
    }
    if (*full) {
      if (base::Error err = w.Write("true")) logger.Error(r.Context(), "write full screen error", "error", err);
    }
  };
}

}  // namespace

base::http::Handler AssistantMux(const base::Context& runCtx, const base::Logger& logger) {
  auto routes = std::make_shared<std::map<std::string, base::http::Handler, std::less<>>>();
  (*routes)["/applications"] = applications(logger);
  (*routes)["/applications/stream"] = applicationsStream(runCtx, logger);
  (*routes)["/launch"] = launch(logger);
  (*routes)["/execute"] = execute(logger);
  (*routes)["/logout"] = logout(logger);
  (*routes)["/loginwindow"] = switchToLoginWindow(logger);
  (*routes)["/fullscreen"] = fullScreen(logger);
  return [routes](base::http::ResponseWriter& w, base::http::Request& r) {
    auto it = routes->find(r.url.path);
    if (it == routes->end()) {
      base::Logger().Warn(r.Context(), "request not found", "url", r.url.String());
      return base::http::Error(w, "404 page not found", 404);
    }
    it->second(w, r);
  };
}

}  // namespace assistants
