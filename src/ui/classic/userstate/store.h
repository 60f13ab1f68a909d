// The per-user state store: one User record per user, loaded from the
// user's state file the first time the user is seen, all written back at
// shutdown, when the files of users the machine no longer knows are removed
// too.
//
// A user's file is "<key>.json.gz" in the folder, key being the lower-case
// hexadecimal SHA-256 of the user id text (the id itself never names a
// file): a gzip stream of the record as one compact JSON line. The folder
// is 0700 and the files 0600; every file is opened, created and removed
// through a descriptor of the folder that resolves no name outside it, and
// written to a temporary name first, so that a stop in the middle of a
// write leaves the former file as it was.
//
//   userstate::Store store("/Library/Application Support/qk/classic-ui", logger);
//   auto user = QK_TRY(store.UserWithUserID(ctx, sentry));   // on the run loop
//   ...
//   base::Join({store.RemoveUnknownUsers(ctx), store.Store_(ctx)});   // at shutdown
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/log.h"
#include "ui/classic/userstate/records.h"

namespace ui::classic::userstate {

// Who the request's user is; the daemon's sentry answers it, with its
// "authorisation required" error for a connection that names no user.
class HasUserID {
 public:
  virtual ~HasUserID() = default;
  virtual base::Result<std::string> UserID(const base::Context& ctx) const = 0;
};

// The key of a user: the SHA-256 of the id text as 64 lower-case hex digits.
std::string UserKey(std::string_view uid);

class Store {
 public:
  // Called with every user read from its file, before any caller sees
  // it: what the file holds past the caller's bounds goes there.
  using RestoreFunc = std::function<void(const base::Context&, User&)>;

  // Touches no file.
  Store(std::string folder, const base::Logger& logger, RestoreFunc restore = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The record of the request's user, loaded or made fresh as needed; a
  // request without an identified user shares the one anonymous record,
  // which is never stored. Fails only when the user id cannot be had.
  base::Result<std::shared_ptr<User>> UserWithUserID(const base::Context& ctx, const HasUserID& source);
  // Writes every record of the table, in key order; each failure is
  // collected and the others are still written. With no record loaded
  // nothing is made, not even the folder.
  base::Error Store_(const base::Context& ctx);
  // Removes the files whose user the machine does not have; takes no lock
  // and reads no record of the table.
  base::Error RemoveUnknownUsers(const base::Context& ctx);

  // The store's lock, which guards the table and every file operation of a
  // load or a full write.
  void Lock() { mu_.lock(); }
  bool TryLock() { return mu_.try_lock(); }
  void Unlock() { mu_.unlock(); }

  const std::string& Folder() const { return folder_; }

  // Decodes one state file's stream: the first JSON value of the gzip
  // stream, as it stands (no defaults filled in). Public for the fuzz
  // target; callers use UserWithUserID.
  base::Result<std::shared_ptr<User>> readUserFile(const base::Context& ctx, base::io::Reader& stream) const;

 private:
  std::shared_ptr<User> userWithID(const base::Context& ctx, const std::string& key);
  // No record and no error when there is no file.
  base::Result<std::shared_ptr<User>> readUser(const base::Context& ctx, const std::string& key);
  base::Error writeUser(const base::Context& ctx, int dirFd, const std::string& key, const User& user);

  std::string folder_;
  base::Logger logger_;
  RestoreFunc restore_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<User>> users_;
};

// The one record of requests without an identified user.
std::shared_ptr<User> anonymousUser();

}  // namespace ui::classic::userstate
