#include "assistants/applications.h"

#include "base/json/stream.h"
#include "base/io/io.h"

namespace assistants {

using AppList = std::vector<std::shared_ptr<internal::Application>>;

namespace {

AppList Shared(std::vector<internal::Application> apps) {
  AppList out;
  for (auto& a : apps) out.push_back(std::make_shared<internal::Application>(std::move(a)));
  return out;
}

// The body of one stream reply as a reader the JSON decoder can share.
class BodyReader final : public base::io::Reader {
 public:
  explicit BodyReader(std::shared_ptr<network::http::ResponseBody> body) : body_(std::move(body)) {}
  base::io::IOResult Read(std::span<char> p) override { return body_->Read(p); }

 private:
  std::shared_ptr<network::http::ResponseBody> body_;
};

}  // namespace

Applications::Applications(broadcast::BroadcastController* bc, base::Logger logger, Do* controller,
                           broadcast::Broadcaster source)
    : broadcast_(bc), logger_(std::move(logger)), controller_(controller), source_(source) {}

Applications::~Applications() {
  if (audience_ > 0) stop();
}

base::Error Applications::Start() {
  if (++audience_ != 1) return {};
  logger_.Info("starting");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  streamsCtx_ = ctx;
  streamsCancel_ = cancel;
  stream_.emplace();
  forwarder_ = std::thread([this, ctx = ctx, stream = *stream_]() mutable {
    for (;;) {
      auto change = stream.Receive(ctx);
      if (!change) {
        logger_.Info("end of stream notifications; context done");
        return;
      }
      broadcast::Info info{{std::string(kApplicationsOld), Shared(change->changes.Old)},
                           {std::string(kApplicationsNew), Shared(change->changes.New)},
                           {std::string(kApplicationsProfile), change->profile}};
      broadcast_->Post(ctx, this, kApplicationsDidChange, info, {broadcast::kPostOptionDelayed});
    }
  });
  broadcast_->AddObserver(this, source_, {std::string(kDidConnect), std::string(kDidDisconnect)});
  if (base::Error err = openStreams({})) logger_.Error("applications stream", "error", err);
  return {};
}

base::Error Applications::Stop() {
  --audience_;
  if (audience_ < 0) {
    audience_ = 0;
    return base::New("unbalanced");
  }
  if (audience_ == 0) stop();
  return {};
}

void Applications::stop() {
  logger_.Info("stopping");
  streamsCancel_();
  if (forwarder_.joinable()) forwarder_.join();
  for (auto& t : readers_) {
    if (t.joinable()) t.join();
  }
  readers_.clear();
  streamsCancel_ = nullptr;
  streamsCtx_.reset();
  stream_.reset();
  streamingProfiles_.clear();
  broadcast_->RemoveObserver(this, source_, {std::string(kDidConnect), std::string(kDidDisconnect)});
}

base::Error Applications::BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&,
                                               broadcast::Broadcaster, std::string_view name, const broadcast::Info&) {
  if (name != kDidConnect && name != kDidDisconnect) return broadcast::ErrUnexpectedNotification;
  if (audience_ <= 0) return {};
  return openStreams(streamingProfiles_);
}

base::Error Applications::openStreams(const std::vector<ProfileRef>& skip) {
  std::vector<ProfileRef> streaming;
  auto match = [&](const ProfileRef& p) -> base::Result<bool> {
    if (!p->HasGraphicsAccess()) return false;
    streaming.push_back(p);
    for (const auto& s : skip) {
      if (p->Equal(s.get())) return false;
    }
    return true;
  };
  base::Context ctx = *streamsCtx_;
  base::Chan<applicationChangesWithProfile> stream = *stream_;
  base::Error err = controller_->do_(ctx, match, "/applications/stream",
                                     [&](const ProfileRef& p, network::http::Response& resp) {
    if (resp.status_code != 200) {
      logger_.Info("unexpected response", "profile", *p, "status", base::http::StatusText(resp.status_code),
                   "status code", static_cast<int64_t>(resp.status_code));
      std::erase_if(streaming, [&](const ProfileRef& s) { return s->Equal(p.get()); });
      (void)resp.body->Close();
      return;
    }
    // Readers end with the merger's context; finished ones are joined here.
    readers_.emplace_back([this, ctx, stream, p, body = resp.body]() mutable {
      logger_.Info("stream opened", "profile", *p);
      base::json::Decoder decoder(std::make_shared<BodyReader>(body), internal::kMaxApplicationsText,
                                  {.max_bytes = internal::kMaxApplicationsBuilt,
                                   .max_records = internal::kMaxApplications});
      for (;;) {
        internal::ApplicationChanges changes;
        if (base::Error err = decoder.Decode(changes)) {
          logger_.Error("application changes decode", "error", err);
          break;
        }
        if (changes.New.empty() && changes.Old.empty()) continue;
        if (stream.Send(ctx, applicationChangesWithProfile{std::move(changes), p})) break;
      }
      logger_.Info("stream closed", "profile", *p);
      (void)body->Close();
    });
  });
  streamingProfiles_ = std::move(streaming);
  return err;
}

base::Error WalkApplications(
    const broadcast::Info* info,
    const std::function<base::Error(specification::ApplicationChange, const std::shared_ptr<internal::Application>&)>&
        fn) {
  if (info == nullptr) return {};
  const base::Error bad = base::New("unexpected Applications info type");
  struct Part {
    std::string_view key;
    specification::ApplicationChange change;
  };
  for (const Part& part : {Part{kApplicationsOld, specification::ApplicationChange::kTerminated},
                           Part{kApplicationsNew, specification::ApplicationChange::kLaunched}}) {
    const std::any* v = info->Find(part.key);
    if (v == nullptr) continue;
    const AppList* apps = std::any_cast<AppList>(v);
    if (apps == nullptr) return bad;
    for (const auto& a : *apps) QK_RETURN_IF_ERROR(fn(part.change, a));
  }
  return {};
}

}  // namespace assistants
