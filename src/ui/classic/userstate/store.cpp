/*
 * Keeps one User record per user id in a table and saves the table as gzip-compressed JSON, one
 * file per user, in a single folder. A lookup tries the table first, then the file, and otherwise
 * starts a fresh record; later lookups get that same object. Changes to a record stay in memory
 * until Store_ writes the table out, under the mutex that lookups also take. RemoveUnknownUsers
 * works on the files alone and leaves the table as it is.
 */
#include "ui/classic/userstate/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "authentication/sentry.h"
#include "base/compress/compress.h"
#include "base/digest/digest.h"
#include "base/filepath.h"
#include "base/hex.h"
#include "base/json/json.h"
#include "base/json/stream.h"
#include "base/mkdir.h"
#include "base/random.h"
#include "platform/platform.h"
#include "ui/classic/userstate/folder_internal.h"

namespace ui::classic::userstate {

namespace {

// Writing, reading and the removal pass all rely on this ending; files named otherwise are neither
// loaded nor removed.
constexpr std::string_view kSuffix = ".json.gz";

std::string fileName(const std::string& key) { return key + std::string(kSuffix); }

// True for "501", false for "-1" and also for an empty string, so a state file without a uid
// counts as having no valid user id.
bool isDecimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A reader over a stream that another owns, for the JSON decoder, which
// holds its source shared.
class borrowedReader final : public base::io::Reader {
 public:
  explicit borrowedReader(base::io::Reader& r) : r_(r) {}
  base::io::IOResult Read(std::span<char> p) override { return r_.Read(p); }

 private:
  base::io::Reader& r_;
};

}  // namespace

// The digest is 64 hex digits whatever the id contains, so even an id with a slash gives a plain
// file name.
std::string UserKey(std::string_view uid) { return base::digest::SHA256Hex(uid); }

// One object serves every caller without authorisation for the life of the process. It is not
// entered in the table, so Store_ does not write it.
std::shared_ptr<User> anonymousUser() {
  static const std::shared_ptr<User> anonymous = newUser();
  return anonymous;
}

Store::Store(std::string folder, const base::Logger& logger, RestoreFunc restore)
    : folder_(std::move(folder)), logger_(logger.WithGroup("userstate")), restore_(std::move(restore)) {}

base::Result<std::shared_ptr<User>> Store::UserWithUserID(const base::Context& ctx, const HasUserID& source) {
  auto uid = source.UserID(ctx);
  if (!uid) {
    // Only missing authorisation leads to the shared anonymous record. Other failures go back to
    // the caller, so a failed id look-up is not answered with somebody else's state.
    if (base::Is(uid.error(), authentication::ErrAuthorisationRequired)) return anonymousUser();
    logger_.Error(ctx, "user id error", "error", uid.error());
    return std::unexpected(uid.error());
  }
  // The result is never null. The uid is set afterwards because a fresh record has none and the
  // hashed file name cannot be turned back into one; RemoveUnknownUsers later needs it from the
  // file.
  auto user = userWithID(ctx, UserKey(*uid));
  // Whatever the file held, the record is this user's.
  user->PrivateUID = *uid;
  return user;
}

// The mutex is held across the file read, so two first requests for the same user end up with one
// record instead of two competing ones.
std::shared_ptr<User> Store::userWithID(const base::Context& ctx, const std::string& key) {
  std::lock_guard lock(mu_);
  if (auto it = users_.find(key); it != users_.end()) return it->second;
  auto read = readUser(ctx, key);
  std::shared_ptr<User> user;
  // There are three outcomes: an error means the file could not be used, a null user means there
  // is no file, and otherwise the record is restored before anyone else can find it. The first two
  // lead to a fresh user.
  if (!read) {
    logger_.Warn(ctx, "discarding existing user state", "error", read.error(), "uid", key);
  } else {
    user = *read;
    if (user && restore_) restore_(ctx, *user);
  }
  if (!user) user = newUser();
  // A fresh record is kept as well, so an unreadable file is not tried again on the next lookup,
  // and the next successful write replaces it.
  users_[key] = user;
  return user;
}

// A missing folder or file is the normal case for a new user, so it gives a null user rather than
// an error.
base::Result<std::shared_ptr<User>> Store::readUser(const base::Context& ctx, const std::string& key) {
  const auto logger = logger_.With("uid", key, "dir", folder_);
  auto dir = detail::openFolder(folder_);
  if (!dir) {
    if (base::IsNotExist(dir.error())) return nullptr;
    logger.Error(ctx, "file open error", "error", dir.error());
    return std::unexpected(dir.error());
  }
  const std::string name = fileName(key);
  // O_NONBLOCK keeps the open from waiting if the name turns out to be a pipe, and O_NOCTTY keeps
  // a terminal from becoming the controlling one.
  auto file = detail::openBeneath((*dir)->Fd(), name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!file) {
    if (base::IsNotExist(file.error())) return nullptr;
    logger.Error(ctx, "file open error", "error", file.error());
    return std::unexpected(file.error());
  }
  auto user = readUserFile(ctx, **file);
  if (!user) {
    logger.Error(ctx, "file decode error", "error", user.error());
    return std::unexpected(user.error());
  }
  if (auto err = (*file)->Close()) logger.Error(ctx, "file close error", "error", err);
  return user;
}

// Decodes into a new User, so a failure part way leaves no half-filled record with the caller. The
// caller still closes the stream.
base::Result<std::shared_ptr<User>> Store::readUserFile(const base::Context& ctx, base::io::Reader& stream) const {
  std::shared_ptr<base::compress::DecompressReader> gz = base::compress::NewGzipReader(stream);
  auto user = std::make_shared<User>();
  // The file is the daemon's own, as long as the user's state made it.
  base::json::Decoder decoder(gz, base::json::kNoValueLimit, {.max_bytes = base::json::kNoBudget});
  QK_RETURN_IF_ERROR(decoder.Decode(*user));
  if (auto err = gz->Close()) logger_.Error(ctx, "gz close error", "error", err);
  return user;
}

base::Error Store::writeUser(const base::Context& ctx, int dirFd, const std::string& key, const User& user) {
  const auto logger = logger_.With("uid", key, "dir", folder_);
  const std::string name = fileName(key);
  // Written beside the file under a name the removal pass skips, then
  // renamed over it: the former file stays whole until the new one is.
  const std::string temp = "." + name + "." + base::HexEncode(base::RandomBytes(6));
  // The name looks like ".<key>.json.gz." plus 12 hex digits. O_EXCL makes the open fail if it
  // already exists, and mode 0600 limits the file to its owner.
  auto file = QK_TRY(detail::openBeneath(dirFd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600));
  // The steps run in a lambda so that each early return still reaches the close and the clean-up
  // below.
  base::Error err = [&]() -> base::Error {
    auto gz = base::compress::NewGzipWriter(*file, base::compress::kDefaultCompression);
    if (!gz) {
      logger.Error(ctx, "state compress error", "error", gz.error());
      return gz.error();
    }
    auto line = base::json::Encode(user);
    base::Error encoded = line ? base::Error() : line.error();
    if (line) encoded = (*gz)->Write(*line).err;
    if (encoded) {
      logger.Error(ctx, "state encode error", "error", encoded);
      return encoded;
    }
    // Closing writes the remaining compressed data and the gzip trailer, so it has to come before
    // the sync.
    if (auto e = (*gz)->Close()) {
      logger.Error(ctx, "state compress error", "error", e);
      return e;
    }
    // The data must be on disk before the rename; otherwise a crash could leave the final name on
    // an incomplete file.
    if (::fsync(file->Fd()) != 0) {
      auto e = base::OsError("sync", temp, errno);
      logger.Error(ctx, "state sync error", "error", e);
      return e;
    }
    return {};
  }();
  if (auto closeErr = file->Close()) logger_.Error(ctx, "state close error", "error", closeErr);
  if (!err) err = detail::renameBeneath(dirFd, temp, name);
  // What did not take the file's place goes.
  if (err) (void)detail::removeBeneath(dirFd, temp);
  return err;
}

base::Error Store::Store_(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  // With no users loaded, the folder is not even created.
  if (users_.empty()) return {};
  QK_RETURN_IF_ERROR(base::MkdirAll(folder_, 0700));
  auto dir = QK_TRY(detail::openFolder(folder_));
  // One user's failure is collected and the others are still written.
  std::vector<base::Error> errs;
  // The table is ordered by key.
  for (const auto& [key, user] : users_) {
    if (!user) continue;
    if (auto err = writeUser(ctx, dir->Fd(), key, *user)) errs.push_back(err);
  }
  // The renames last as long as the folder's entry does.
  if (::fsync(dir->Fd()) != 0) errs.push_back(base::OsError("sync", folder_, errno));
  return base::Join(errs);
}

// Works in two stages: the walk decodes each state file to learn its uid and queues the paths to
// remove, then the queue is worked off, so no folder changes while it is being listed. A file that
// cannot be opened or decoded is reported but kept.
base::Error Store::RemoveUnknownUsers(const base::Context& ctx) {
  namespace fs = std::filesystem;
  std::vector<base::Error> errs;
  std::vector<std::string> queued;

  auto dirForReading = detail::openFolder(folder_);
  if (!dirForReading) {
    if (base::IsNotExist(dirForReading.error())) return {};
    return dirForReading.error();
  }

  // Lexical walk; relative paths use "/" and never begin with it.
  base::Error walkErr;
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    const fs::path dirPath = rel.empty() ? fs::path(folder_) : fs::path(folder_) / rel;
    std::error_code ec;
    fs::directory_iterator it(dirPath, ec);
    if (ec) {
      if (ec != std::errc::no_such_file_or_directory) walkErr = base::OsError("open", dirPath.string(), ec.value());
      return;
    }
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code sec;
      // The link itself is examined, not its target, so a link to a folder is not walked into.
      const auto status = it->symlink_status(sec);
      entries.emplace_back(it->path().filename().string(), !sec && fs::is_directory(status));
    }
    if (ec) {
      if (ec != std::errc::no_such_file_or_directory) walkErr = base::OsError("readdirent", dirPath.string(), ec.value());
      return;
    }
    // The iterator gives no fixed order, so sorting makes the walk repeatable.
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, isDir] : entries) {
      if (walkErr) return;
      const std::string path = rel.empty() ? name : rel + "/" + name;
      if (isDir) {
        walk(path);
        continue;
      }
      // The leading dot marks the temporary files of writeUser. Folders were handled above, so one
      // whose name begins with a dot is still walked.
      if (name.starts_with('.') || !path.ends_with(kSuffix)) continue;

      auto file = detail::openBeneath((*dirForReading)->Fd(), path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
      if (!file) {
        if (base::IsNotExist(file.error())) continue;  // gone since it was listed
        logger_.Error(ctx, "user open error", "error", file.error(), "path", path);
        errs.push_back(file.error());
        continue;
      }
      auto user = readUserFile(ctx, **file);
      if (!user) {
        errs.push_back(user.error());
      } else {
        const std::string& uid = (*user)->PrivateUID;
        auto account = platform::LookupUserId(uid);
        // A uid of "abc" or an empty one is queued whatever the error says. For "501" only the
        // unknown-user error queues the file; any other error is reported and the file stays.
        if (!account) {
          // Only a definite "no such user" removes the state: a user
          // database that fails for a moment must not wipe every user's
          // windows and undo lists.
          if (!isDecimal(uid) || base::As<platform::UnknownUserIdError>(account.error())) {
            logger_.Warn(ctx, "removing user state after user look-up error", "error", account.error(), "user",
                         uid, "path", path);
            queued.push_back(path);
          } else {
            logger_.Error(ctx, "user look-up error", "error", account.error(), "path", path);
            errs.push_back(account.error());
          }
        }
      }
      if (auto err = (*file)->Close()) {
        logger_.Error(ctx, "user close error", "error", err, "path", path);
        errs.push_back(err);
      }
    }
  };
  walk("");

  // A listing that failed part way removes nothing, even if paths were already queued.
  if (walkErr) {
    errs.insert(errs.begin(), walkErr);
    return base::Join(errs);
  }
  if (queued.empty()) return base::Join(errs);
  for (const auto& path : queued) {
    if (auto err = detail::removeBeneath((*dirForReading)->Fd(), path)) {
      logger_.Error(ctx, "remove state error", "error", err, "path", path);
      errs.push_back(err);
    } else {
      logger_.Info(ctx, "removed state with unknown user", "path", path);
    }
  }
  if (auto err = (*dirForReading)->Close()) logger_.Error(ctx, "remove state close error", "error", err);
  return base::Join(errs);
}

}  // namespace ui::classic::userstate
