/*
 * Turns log records into messages for the log API and keeps the filter level that governs the log
 * file. A record logged through the combined logger reaches the file's handler and then this
 * service's handler, which builds a message and sends it over a channel to the consumer thread;
 * the consumer stores it and announces it. The level variable is shared with the file's handler,
 * so setting the filter changes both at once. The kept list has its own lock, and the channel must
 * be closed before the consumer can be joined. A separate function builds the hook that gives log
 * files to a group.
 */
#include "logging/logging.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>
#include <variant>

#include "base/filepath.h"
#include "base/format.h"
#include "base/strconv.h"
#include "base/user.h"
#include "base/uuid.h"
#include "internal/propertylist.h"
#include "specification/inmemory/records.h"

namespace logging {

// The persisted form.
struct propertyList {
  // Optional so that a missing key can be told from a stored 0: the first restores the default,
  // the second is ignored.
  std::optional<int64_t> FilterLevel;
};
QK_RECORD(propertyList, QK_FIELD(FilterLevel, "plist:\"filter level,omitempty\""))
QK_DEFINE_RECORD(propertyList)

specification::MessageLevel MessageLevelOf(base::Level level) {
  // Matches the named levels exactly, not by range, so a level between or above them, such as 12,
  // becomes information.
  switch (level) {
    case base::Level::kDebug:
      return specification::MessageLevel::kDebug;
    case base::Level::kWarn:
    case base::Level::kError:
      return specification::MessageLevel::kError;
    default:
      return specification::MessageLevel::kInformation;
  }
}

base::Level ThresholdOf(specification::MessageLevel level) {
  if (level == specification::MessageLevel::kDebug) return base::Level::kDebug;
  if (level == specification::MessageLevel::kInformation) return base::Level::kInfo;
  return base::Level::kWarn;
}

namespace {

// The text of a resolved value; a group reads as its members, "[k=v k=v]".
std::string valueText(const base::LogValue& v) {
  if (v.kind() != base::LogValue::Kind::kGroup) return v.Text();
  std::string out = "[";
  bool first = true;
  for (const base::Attr& a : v.group()) {
    if (!first) out += ' ';
    first = false;
    out += a.key + "=" + valueText(a.value);
  }
  return out + "]";
}

// A group opened on the logger, or attributes bound to it.
using groupOrAttrs = std::variant<std::string, std::vector<base::Attr>>;

// The service's handler: makes a message of each record and hands it to the
// consumer task.
class handler final : public base::Handler {
 public:
  handler(std::shared_ptr<base::LevelVar> level, base::Chan<MessagePtr> c, std::vector<groupOrAttrs> goas = {})
      : level_(std::move(level)), c_(std::move(c)), goas_(std::move(goas)) {}

  // Information and above always pass; debug only while the filter lets it.
  bool Enabled(const base::Context&, base::Level level) const override {
    // With the threshold at warning an information record still passes, so the filter "error"
    // quiets the file but not the kept messages.
    return level >= level_->Level() || level >= base::Level::kInfo;
  }

  // Builds the message on the caller's thread. The group path and the bound attributes come from
  // goas_ in the order they were added, and the record's own attributes follow.
  base::Error Handle(const base::Context& ctx, const base::Record& r) override {
    auto m = std::make_shared<specification::inmemory::LogMessage>();
    m->PrivateUniqueID = specification::UniqueID(base::NewUUIDv7(ctx.Clock()).String());
    m->PrivateLevel = MessageLevelOf(r.level);
    if (!r.time.IsZero()) m->PrivateTime = r.time;
    // Pointers into goas_ and the record, both of which outlive this call; nothing is copied until
    // the message's attributes are made.
    std::vector<const base::Attr*> attrs;
    for (const groupOrAttrs& goa : goas_) {
      if (const auto* group = std::get_if<std::string>(&goa)) {
        // Groups join with dots: "scheduler" then "queue" gives "scheduler.queue". Attributes
        // bound between the two don't affect the path.
        if (!m->PrivateGroup.empty()) m->PrivateGroup += '.';
        m->PrivateGroup += *group;
      } else {
        for (const base::Attr& a : std::get<std::vector<base::Attr>>(goa)) attrs.push_back(&a);
      }
    }
    m->PrivateMessage = r.message;
    for (const base::Attr& a : r.attrs) attrs.push_back(&a);
    std::string detail;
    m->PrivateAttributes.set = true;  // an empty list, not a missing one
    for (const base::Attr* a : attrs) {
      auto attr = std::make_shared<specification::inmemory::LogAttribute>();
      attr->PrivateKey = a->key;
      attr->PrivateValue = valueText(a->value);
      if (!detail.empty()) detail += ' ';
      // The detail quotes the value while the attribute keeps it raw: a count of 3 is stored as 3
      // and shown as count="3".
      detail += a->key + "=" + base::Quote(attr->PrivateValue);
      m->PrivateAttributes.items.push_back(std::move(attr));
    }
    m->PrivateDetail = std::move(detail);
    // Waits until the consumer has taken it; after the service ended the
    // channel is closed and the record is dropped.
    (void)c_.Send(std::move(m));
    return {};
  }

  std::shared_ptr<base::Handler> WithAttrs(std::vector<base::Attr> attrs) const override {
    if (attrs.empty()) return std::make_shared<handler>(*this);
    // Works on a copy, so the logger this one derives from keeps its own groups and attributes;
    // the level variable and the channel stay shared.
    auto goas = goas_;
    goas.emplace_back(std::move(attrs));
    return std::make_shared<handler>(level_, c_, std::move(goas));
  }

  std::shared_ptr<base::Handler> WithGroup(std::string name) const override {
    if (name.empty()) return std::make_shared<handler>(*this);
    auto goas = goas_;
    goas.emplace_back(std::move(name));
    return std::make_shared<handler>(level_, c_, std::move(goas));
  }

 private:
  std::shared_ptr<base::LevelVar> level_;
  base::Chan<MessagePtr> c_;
  std::vector<groupOrAttrs> goas_;
};


}  // namespace

Logger::Logger(const base::Context& ctx, broadcast::BroadcastController& bc, const base::Logger& logger,
               std::shared_ptr<base::LevelVar> level, const std::vector<std::string>& exclude)
    : ctx_(ctx),
      broadcast_(bc),
      level_(level ? std::move(level) : std::make_shared<base::LevelVar>(base::Level::kInfo)),
      exclude_(exclude.begin(), exclude.end()) {
  // The handler copies the channel handle and the level pointer, so both members must be set up
  // before this line.
  base_ = base::Logger(base::NewFanoutHandler(
      std::vector<std::shared_ptr<base::Handler>>{logger.handler(), std::make_shared<handler>(level_, c_)}));
  consumer_ = std::jthread([this] { consume(); });
  // Overwrites whatever the caller's variable held: one that came in at debug is at information
  // from here on.
  level_->Set(ThresholdOf(filterLevel_));
}

Logger::~Logger() {
  // Closing makes Receive come back empty, which is how the consumer leaves its loop; joining
  // first would wait forever.
  c_.Close();
  if (consumer_.joinable()) consumer_.join();
}

void Logger::consume() {
  for (;;) {
    auto m = c_.Receive();
    if (!m) return;  // closed: the service has ended
    // Keeps receiving after the context ended, since senders wait for their message to be taken
    // and would block if the loop stopped here.
    if (ctx_.Err()) continue;
    // Compares the whole path: excluding "observer" drops that group but keeps "observer.x".
    if (exclude_.contains((*m)->PrivateGroup)) continue;
    {
      std::unique_lock lock(m_);
      recent_.push_back(std::move(*m));
      // Trims from the front, so the oldest go first: at 101 entries one is erased.
      if (recent_.size() > kRecentLimit) recent_.erase(recent_.begin(), recent_.end() - kRecentLimit);
    }
    // Posted after the lock is released, so an observer that calls Recent doesn't meet a held
    // lock. The cast yields the address of the complete object, the same identity whichever base
    // the service is seen through.
    broadcast_.Post(ctx_, dynamic_cast<const void*>(this), kNotificationDidSend, {},
                    {broadcast::kPostOptionDelayed});
  }
}

std::vector<MessagePtr> Logger::Recent() const {
  std::shared_lock lock(m_);
  return recent_;
}

void Logger::SetFilterLevel(const base::Context& ctx, specification::MessageLevel level) {
  if (level == filterLevel_) return;
  // Logged before the threshold moves, so the file judges this line by the old level: going from
  // error to debug, the change is kept as a message but isn't written to the file.
  base_.Info(ctx, "set logging level", "from", filterLevel_, "to", level);
  filterLevel_ = level;
  level_->Set(ThresholdOf(level));
  broadcast_.Post(ctx, dynamic_cast<const void*>(this), kNotificationDidSetFilter);
}

base::Result<base::reflect::Any> Logger::CreatePropertyList(const base::Context&) {
  return base::reflect::Any(propertyList{filterLevel_.code});
}

base::Error Logger::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  propertyList in;
  // A value of the wrong type returns here and leaves the filter as it was.
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyList(value, in));
  int64_t level = in.FilterLevel.value_or(specification::MessageLevel::kInformation.code);
  // There is no range check: 42 is stored as 42, and ThresholdOf then treats it as warning.
  if (level != 0) SetFilterLevel(ctx, specification::MessageLevel(level));
  return {};
}

std::unique_ptr<Logger> New(const base::Context& ctx, broadcast::BroadcastController& bc,
                            const base::Logger& logger, std::shared_ptr<base::LevelVar> level,
                            const std::vector<std::string>& exclude) {
  return std::make_unique<Logger>(ctx, bc, logger, std::move(level), exclude);
}

common::lumberjack::PermissionsFunc ApplyPermissions(const base::Context& ctx, std::string_view group,
                                                     const base::Logger& logger, const GroupIdFunc& groupId) {
  // Every early return below gives an empty function, which tells the caller that no hook applies;
  // the reason goes to the logger.
  auto current = base::user::LookupId(std::to_string(::getuid()));
  if (!current) {
    if (base::As<base::user::UnknownUserIdError>(current.error())) {
      logger.Warn(ctx, "current user unavailable");
    } else {
      logger.Error(ctx, "current user error", "error", current.error());
    }
    return {};
  }
  if (current->Uid != "0") {
    logger.Debug(ctx, "non-root current user, logs using default file permissions");
    return {};
  }
  base::Result<std::string> found = groupId ? groupId(group) : [&]() -> base::Result<std::string> {
    // On failure QK_TRY returns the error from the lambda, not from the function, so it lands in
    // found and is sorted out below.
    auto g = QK_TRY(base::user::LookupGroup(group));
    return g.Gid;
  }();
  if (!found) {
    if (base::As<base::user::UnknownGroupError>(found.error())) {
      logger.Warn(ctx, "group unavailable", "group", group);
    } else {
      logger.Warn(ctx, "looking up group id", "group", group, "error", found.error());
    }
    return {};
  }
  auto gid = base::ParseInt(*found, 10, 32);
  if (!gid) {
    logger.Error(ctx, "malformed log file group id", "gid", *found, "error", gid.error());
    return {};
  }
  auto id = static_cast<gid_t>(*gid);
  // Holds the numeric id by value, so the group is looked up once, not for each file. It reports
  // to standard error instead of the logger, because it runs for the log's own writer.
  return [id](const std::string& path) -> base::Error {
    auto name = base::SyscallPath("chown", path);
    int rc = -1;
    int errnum = 0;
    if (!name) {
      std::fprintf(stderr, "[ERROR] log file permission error: %s\n", name.error().Message().c_str());
      return {};
    }
    do {
      // A user id of -1 tells chown to leave the owner unchanged.
      rc = ::chown(name->c_str(), static_cast<uid_t>(-1), id);
      // errno is saved at once, before another call can overwrite it; an interrupted call is
      // repeated.
      errnum = rc == 0 ? 0 : errno;
    } while (rc != 0 && errnum == EINTR);
    if (rc != 0) {
      std::fprintf(stderr, "[ERROR] log file permission error: %s\n",
                   base::OsError("chown", path, errnum).Message().c_str());
    }
    return {};
  };
}

}  // namespace logging
