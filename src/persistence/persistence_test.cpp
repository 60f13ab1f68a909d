#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/build_path_testing.h"
#include "base/clock.h"
#include "base/exec/exec.h"
#include "base/os.h"
#include "base/wait_testing.h"
#include "broadcast/broadcast.h"
#include "common/plist/deferred.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "persistence/continuation.h"
#include "persistence/controller.h"
#include "runloop/runloop.h"

namespace persistence {
namespace {

namespace fs = std::filesystem;
using base::reflect::Any;

class Folder {
 public:
  Folder() {
    static int serial = 0;
    path_ = (fs::temp_directory_path() / ("qk-persistence-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)))
                .string();
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  const std::string& Path() const { return path_; }
  // Every name in the folder.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

void Write(const std::string& path, std::string_view bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The state file's root dictionary.
std::map<std::string, Any> Root(const std::string& path) {
  std::map<std::string, Any> root;
  auto bytes = base::ReadFile(path);
  EXPECT_TRUE(bytes.has_value());
  if (bytes) {
    EXPECT_FALSE(common::plist::Unmarshal(*bytes, root).err);
  }
  return root;
}

std::string Legacy(const std::string& path) {
  auto root = Root(path);
  auto found = root.find("legacy");
  if (found == root.end()) return "<none>";
  const auto* data = found->second.As<std::vector<uint8_t>>();
  return data == nullptr ? "<not data>" : std::string(data->begin(), data->end());
}

Any Value(int64_t n) { return Any(Snapshot{{"n", Any(n)}}); }

// The "n" of a value read back (-1 when there is none).
int64_t N(const Any& value) {
  const auto* dict = value.As<Snapshot>();
  if (dict == nullptr || !dict->contains("n")) return -1;
  const Any& n = dict->at("n");
  if (const auto* i = n.As<int64_t>()) return *i;
  if (const auto* u = n.As<uint64_t>()) return static_cast<int64_t>(*u);
  return -1;
}

TEST(StateFileTest, Path) {
  EXPECT_EQ(New("kivo.tarnwick.qkd", "/Library/Preferences/", base::Logger())->Path(),
            "/Library/Preferences/kivo.tarnwick.qkd.plist");
  EXPECT_EQ(New("n", "/a//b/./c", base::Logger())->Path(), "/a/b/c/n.plist");
  const char* old = std::getenv("TMPDIR");
  std::string kept = old ? old : "";
  ::setenv("TMPDIR", "/var/tmp/x/", 1);
  EXPECT_EQ(New("n", "", base::Logger())->Path(), "/var/tmp/x/n.plist");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(New("n", "", base::Logger())->Path(), "/tmp/n.plist");
  if (old) ::setenv("TMPDIR", kept.c_str(), 1);
}

TEST(StateFileTest, FirstWriteOverNothing) {
  Folder dir;
  auto c = New("state", dir.Path(), base::Logger());
  auto nothing = c->CopyPropertyList();
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->HasValue());
  ASSERT_FALSE(c->SetPropertyList(Value(1)));
  EXPECT_EQ(Legacy(c->Path()), "");
  EXPECT_EQ(Mode(c->Path()), 0600);
  auto bytes = base::ReadFile(c->Path());
  EXPECT_TRUE(bytes->starts_with("bplist00"));

  // Nothing to put back: the file stays as it is.
  auto again = New("state", dir.Path(), base::Logger());
  ASSERT_FALSE(again->Restore());
  EXPECT_EQ(base::ReadFile(c->Path()).value(), *bytes);
  auto value = again->CopyPropertyList();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(N(*value), 1);
}

TEST(StateFileTest, AnEarlierFileIsKeptAndPutBack) {
  Folder dir;
  const std::string path = dir.File("state.plist");
  const std::string earlier =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Old</key><string>yes</string></dict></plist>\n";
  Write(path, earlier, 0644);
  {
    auto c = New("state", dir.Path(), base::Logger());
    // Not a state file: nothing to restore, no error.
    auto value = c->CopyPropertyList();
    ASSERT_TRUE(value.has_value());
    EXPECT_FALSE(value->HasValue());
    ASSERT_FALSE(c->SetPropertyList(Value(1)));
    EXPECT_EQ(Gunzip(Legacy(path), kMaxLegacyBytes).value_or("?"), earlier);
    // The file holds secrets now: group and other lose their bits.
    EXPECT_EQ(Mode(path), 0600);
  }
  // A later run carries the kept file forward unchanged.
  const std::string kept = Legacy(path);
  auto later = New("state", dir.Path(), base::Logger());
  ASSERT_TRUE(later->CopyPropertyList().has_value());
  ASSERT_FALSE(later->SetPropertyList(Value(2)));
  EXPECT_EQ(Legacy(path), kept);

  auto restorer = New("state", dir.Path(), base::Logger());
  ASSERT_FALSE(restorer->Restore());
  EXPECT_EQ(base::ReadFile(path).value(), earlier);
}

TEST(StateFileTest, DamagedLegacyWritesNothing) {
  Folder dir;
  std::map<std::string, Any> root{{"snapshot", Value(1)}, {"legacy", std::vector<uint8_t>{0x1f, 0x8b, 8, 0, 1, 2}}};
  auto bytes = common::plist::Marshal(root, common::plist::Format::kBinary);
  Write(dir.File("state.plist"), *bytes, 0600);
  auto c = New("state", dir.Path(), base::Logger());
  EXPECT_TRUE(c->Restore());
  EXPECT_EQ(base::ReadFile(dir.File("state.plist")).value(), *bytes);
}

// An earlier file comes back only as large as its bound: a few kilobytes
// of gzip may inflate to gigabytes.
TEST(StateFileTest, LegacyInflatesWithinItsBound) {
  constexpr int64_t kBound = 1 << 20;
  for (int64_t size : {kBound, kBound + 1, 64 * kBound}) {
    const std::string bomb = Gzip(std::string(static_cast<size_t>(size), '\0')).value();
    base::Result<std::string> back = Gunzip(bomb, kBound);
    if (size <= kBound) {
      EXPECT_EQ(back.value_or("?").size(), static_cast<size_t>(size));
    } else {
      ASSERT_FALSE(back.has_value()) << size;
      EXPECT_EQ(back.error().Message(), "gzip: inflates past 1048576 bytes");
    }
  }
}

TEST(StateFileTest, WritesReplaceThePathSafely) {
  Folder dir;
  const std::string path = dir.File("state.plist");

  // An existing file keeps the owner's bits; a planted link is replaced
  // and its target left alone.
  Write(path, "old", 0400);
  ASSERT_FALSE(WriteFileAtomically(path, "new"));
  EXPECT_EQ(Mode(path), 0400);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

  const std::string target = dir.File("target");
  Write(target, "untouched", 0644);
  fs::remove(path);
  fs::create_symlink(target, path);
  ASSERT_FALSE(WriteFileAtomically(path, "state"));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(base::ReadFile(path).value(), "state");
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(base::ReadFile(target).value(), "untouched");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"state.plist", "target"}));

  // A failed write keeps the old file and leaves nothing behind.
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_TRUE(WriteFileAtomically(path, "state"));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"state.plist", "target"}));
  EXPECT_TRUE(WriteFileAtomically(dir.File("missing/state.plist"), "state"));
}

// The data is durable before the name points at it, and the name once the
// folder is: write, sync the temporary file, rename, sync the folder.
TEST(StateFileTest, DataIsSyncedBeforeTheRenameAndTheFolderAfter) {
  class Recorder final : public FileCalls {
   public:
    ssize_t Write(int fd, const void* data, size_t n) override {
      Note("write");
      return FileCalls::Write(fd, data, n);
    }
    int Fsync(int fd) override {
      struct stat st {};
      ::fstat(fd, &st);
      Note(S_ISDIR(st.st_mode) ? "sync folder" : "sync file");
      return FileCalls::Fsync(fd);
    }
    int Rename(const char* from, const char* to) override {
      Note("rename");
      return FileCalls::Rename(from, to);
    }
    std::vector<std::string> calls;

   private:
    void Note(std::string call) {
      if (calls.empty() || calls.back() != call) calls.push_back(std::move(call));
    }
  } recorder;
  Folder dir;
  ASSERT_FALSE(WriteFileAtomically(dir.File("state.plist"), "state", {.calls = &recorder}));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"write", "sync file", "rename", "sync folder"}));
  EXPECT_EQ(base::ReadFile(dir.File("state.plist")).value(), "state");
}

// Where the file's sync fails (a disk that lost the data), the error is
// reported and the former file keeps its place.
TEST(StateFileTest, AFailedSyncKeepsTheFormerFile) {
  class FailingSync final : public FileCalls {
   public:
    int Fsync(int fd) override {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
      }
      return FileCalls::Fsync(fd);
    }
    int Rename(const char* from, const char* to) override {
      ++renames;
      return FileCalls::Rename(from, to);
    }
    int renames = 0;
  } failing;
  Folder dir;
  const std::string path = dir.File("state.plist");
  Write(path, "former", 0600);
  base::Error err = WriteFileAtomically(path, "state", {.calls = &failing});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::MatchesRegex("sync .*/\\.state\\.plist\\.[A-Za-z0-9_]{6}: input/output error"))
      << err.Message();
  EXPECT_EQ(failing.renames, 0);
  EXPECT_EQ(base::ReadFile(path).value(), "former");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"state.plist"}));
}

TEST(StateFileTest, AKilledWriterLeavesAWholeFile) {
  Folder dir;
  std::mt19937 random(std::random_device{}());
  auto start = [&] {
    auto writer = base::exec::Command(QK_STATE_WRITER, {dir.Path()});
    writer.Stderr = base::exec::Redirect::kDiscard;
    return writer;
  };
  {
    // A first file, however long a loaded machine takes to write it, so that
    // every kill below lands while an earlier file stands.
    auto writer = start();
    ASSERT_FALSE(writer.Start());
    for (int waited = 0; !fs::exists(dir.File("state.plist")) && waited < 60000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(writer.Kill());
    (void)writer.Wait();
    ASSERT_TRUE(fs::exists(dir.File("state.plist")));
  }
  for (int i = 0; i < 200; ++i) {
    auto writer = start();
    ASSERT_FALSE(writer.Start());
    // Any moment of its first few writes (each takes some milliseconds,
    // most of them syncing).
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 80000));
    ASSERT_FALSE(writer.Kill());
    (void)writer.Wait();
    std::map<std::string, Any> root;
    auto bytes = base::ReadFile(dir.File("state.plist"));
    ASSERT_TRUE(bytes.has_value());
    ASSERT_FALSE(common::plist::Unmarshal(*bytes, root).err) << "after kill " << i;
    ASSERT_GT(N(root["snapshot"]), 0) << "after kill " << i;
    const auto* payload = root["snapshot"].As<Snapshot>()->at("payload").As<std::string>();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->size(), 512u * 1024u);
    EXPECT_TRUE(root.contains("legacy"));
  }
}

TEST(StateFileTest, AsRootTheOwnerIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Folder dir;
  const std::string path = dir.File("state.plist");
  Write(path, "old", 0640);
  ASSERT_EQ(::chown(path.c_str(), 501, 20), 0);
  ASSERT_FALSE(WriteFileAtomically(path, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 501u);
  EXPECT_EQ(st.st_gid, 20u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A keyed store that posts "changed" under its own address.
class FakeStore final : public PropertyListStore {
 public:
  FakeStore(broadcast::BroadcastController& bc, std::string name, std::vector<std::string>* restored)
      : bc_(bc), name_(std::move(name)), restored_(restored) {}

  base::Result<Any> CreatePropertyList(const base::Context&) override {
    if (onSnapshot) onSnapshot();
    if (fail) return std::unexpected(base::New("no value"));
    return value;
  }
  base::Error RestoreFromPropertyList(const base::Context& ctx, const Any& v) override {
    restored_->push_back(name_ + (v.HasValue() ? "=value" : "=nil"));
    value = v;
    if (postOnRestore) Change(ctx);
    // No value is an empty store, which never fails.
    return v.HasValue() ? restoreErr : base::Error();
  }
  void Change(const base::Context& ctx) { bc_.Post(ctx, dynamic_cast<const void*>(this), "changed"); }

  Any value;
  bool fail = false;
  bool postOnRestore = false;
  base::Error restoreErr;
  // Runs as each snapshot asks for the value.
  std::function<void()> onSnapshot;

 private:
  broadcast::BroadcastController& bc_;
  std::string name_;
  std::vector<std::string>* restored_;
};

class FakePersistence final : public Persistence {
 public:
  base::Result<Any> CopyPropertyList() override { return stored; }
  base::Error SetPropertyList(const Any& v) override {
    if (during) during();
    ++writes;
    if (writeErr) return writeErr;
    stored = v;
    return {};
  }
  void PreserveBeforeNextWrite() override { ++preserved; }
  Any stored;
  int writes = 0;
  int preserved = 0;
  base::Error writeErr;
  // Runs on the writer's thread at the start of each write.
  std::function<void()> during;
};

// The log lines (text, debug and up) of a logger; written on any thread.
class Lines {
 public:
  base::Logger Logger() {
    return base::Logger(base::NewTextHandler(
        [this](std::string_view line) -> base::Error {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
          return {};
        },
        base::TextHandlerOptions{base::Level::kDebug}));
  }
  // The lines with this message.
  std::vector<std::string> With(std::string_view message) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& l : lines_) {
      if (l.find(" msg=\"" + std::string(message) + "\"") != std::string::npos ||
          l.find(" msg=" + std::string(message) + " ") != std::string::npos) {
        out.push_back(l);
      }
    }
    return out;
  }
  size_t Count() const {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// In a shared folder (the temporary-folder fallback) only the daemon's own
// regular file that group and others cannot write is restored; any other is
// logged, moved aside and the daemon starts empty.
TEST(StateFileTest, SharedFolderTrustsOnlyTheDaemonsOwnFile) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: this process's user
    bool link;
    const char* reason;  // none: trusted
  };
  const Case cases[] = {
      {"own, 0600", 0600, 0, false, nullptr},
      {"own, 0644", 0644, 0, false, nullptr},
      {"group-writable", 0620, 0, false, "writable by group or others"},
      {"world-writable", 0606, 0, false, "writable by group or others"},
      {"another user's", 0600, 4242, false, "owned by another user"},
      {"a link", 0600, 0, true, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && ::geteuid() != 0) continue;  // only root gives a file away
    Folder dir;
    std::string path = dir.Path() + "/state.plist";
    std::string target = c.link ? dir.Path() + "/elsewhere.plist" : path;
    ASSERT_FALSE(PersistenceController(base::Logger(), target).SetPropertyList(Value(7)));
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(target.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    if (c.link) {
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    }

    Lines lines;
    PersistenceController shared(lines.Logger(), path, true);
    auto value = shared.CopyPropertyList();
    ASSERT_TRUE(value.has_value()) << value.error().Message();
    auto logged = lines.With("state file in a shared folder not trusted, starting empty");
    if (c.reason == nullptr) {
      EXPECT_EQ(N(*value), 7);
      EXPECT_TRUE(logged.empty());
      continue;
    }
    EXPECT_FALSE(value->HasValue());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(std::string("reason=\"") + c.reason + "\""), std::string::npos) << logged[0];
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(path + ".untrusted")));
    // The next write starts a file of its own.
    ASSERT_FALSE(shared.SetPropertyList(Value(8)));
    EXPECT_EQ(Mode(path), 0600);
    EXPECT_EQ(Legacy(path), "");
  }
}

struct Continuation {
  Continuation() : bc(broadcast::NewBroadcastController("test", nullptr, base::Logger())) {
    capture = std::make_shared<Lines>();
    clock = std::make_shared<base::FakeClock>(base::Date(2026, base::Month::kJanuary, 5, 9, 0, 0, 0, base::UTC()));
    ctx = base::WithClock(base::Background(), clock);
    cc = NewContinuationController(*bc, capture->Logger(), &file);
  }
  // One cycle's end: the watchdog, then the writer's work.
  void Cycle() {
    cc->Watchdog(ctx);
    cc->Flush();
  }
  FakeStore& Add(std::string key) {
    stores.push_back(std::make_unique<FakeStore>(*bc, key, &restored));
    cc->AddStore(key, stores.back().get());
    return *stores.back();
  }

  std::unique_ptr<broadcast::BroadcastController> bc;
  std::shared_ptr<Lines> capture;
  std::shared_ptr<base::FakeClock> clock;
  base::Context ctx;
  FakePersistence file;
  std::vector<std::string> restored;
  std::vector<std::unique_ptr<FakeStore>> stores;
  std::unique_ptr<ContinuationController> cc;
};

TEST(ContinuationTest, RestoreWalksTheStoresBackwards) {
  Continuation c;
  for (const char* key : {"qke.ondemand", "qke.store", "qkc.log", "qkc.fileconfiguration"}) c.Add(key);
  c.stores[1]->postOnRestore = true;
  c.file.stored = Any(Snapshot{{"qke.store", Value(1)}, {"qke.ondemand", Value(2)}, {"other", Value(3)}});
  ASSERT_FALSE(c.cc->Restore(c.ctx));
  EXPECT_EQ(c.restored, (std::vector<std::string>{"qkc.fileconfiguration=nil", "qkc.log=nil", "qke.store=value",
                                                  "qke.ondemand=value"}));
  EXPECT_EQ(N(c.stores[1]->value), 1);
  EXPECT_EQ(N(c.stores[0]->value), 2);
  // What the stores posted while restoring is never written.
  EXPECT_TRUE(c.cc->Notified().empty());
  c.Cycle();
  EXPECT_EQ(c.file.writes, 0);

  // A failing store is reported and logged, and starts empty; every other
  // is restored all the same.
  c.restored.clear();
  c.stores[1]->restoreErr = base::New("bad level");
  c.stores[0]->restoreErr = base::New("bad list");
  base::Error err = c.cc->Restore(c.ctx);
  EXPECT_EQ(err.Message(), "\"qke.store\": bad level\n\"qke.ondemand\": bad list");
  EXPECT_EQ(c.restored, (std::vector<std::string>{"qkc.fileconfiguration=nil", "qkc.log=nil", "qke.store=value",
                                                  "qke.store=nil", "qke.ondemand=value", "qke.ondemand=nil"}));
  EXPECT_FALSE(c.stores[1]->value.HasValue());
  EXPECT_FALSE(c.stores[0]->value.HasValue());
  EXPECT_EQ(c.capture->With("restore failed").size(), 2u);
  EXPECT_EQ(c.capture->With("store starts empty").size(), 2u);
  c.stores[0]->restoreErr = c.stores[1]->restoreErr = base::Error();

  c.file.stored = Any(std::vector<Any>{Value(1)});
  EXPECT_EQ(c.cc->Restore(c.ctx).Message(), "expect dictionary at root");
  c.file.stored = Any();
  c.restored.clear();
  EXPECT_FALSE(c.cc->Restore(c.ctx));
  EXPECT_TRUE(c.restored.empty());
}

// A store that left out only what it could not read keeps the rest: it is
// not restored again empty; what it left out is reported and logged, and
// the file is kept aside before the next write replaces it.
TEST(ContinuationTest, AStoreRestoredInPartKeepsWhatItRestored) {
  Continuation c;
  FakeStore& partly = c.Add("qke.domains");
  FakeStore& whole = c.Add("qke.store");
  c.file.stored = Any(Snapshot{{"qke.domains", Value(1)}, {"qke.store", Value(2)}});
  partly.restoreErr = PartlyRestored({base::New("event 1 (\"bad\"): unreadable date")});
  base::Error err = c.cc->Restore(c.ctx);
  EXPECT_TRUE(base::Is(err, ErrPartlyRestored)) << err.Message();
  EXPECT_EQ(err.Message(), "\"qke.domains\": restored in part: event 1 (\"bad\"): unreadable date");
  EXPECT_EQ(c.restored, (std::vector<std::string>{"qke.store=value", "qke.domains=value"}));
  EXPECT_EQ(N(partly.value), 1);
  EXPECT_EQ(N(whole.value), 2);
  std::vector<std::string> failed = c.capture->With("restore failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("event 1"), std::string::npos) << failed[0];
  ASSERT_EQ(c.capture->With("store keeps what it restored").size(), 1u);
  EXPECT_NE(c.capture->With("store keeps what it restored")[0].find("qke.domains"), std::string::npos);
  EXPECT_TRUE(c.capture->With("store starts empty").empty());
  EXPECT_EQ(c.file.preserved, 1);

  // Restored whole: nothing is kept aside.
  partly.restoreErr = base::Error();
  EXPECT_FALSE(c.cc->Restore(c.ctx));
  EXPECT_EQ(c.file.preserved, 1);
}

// Two stores under one key each get the key's value.
TEST(ContinuationTest, StoresSharingAKeyEachGetItsValue) {
  Continuation c;
  FakeStore& first = c.Add("qke.store");
  FakeStore& second = c.Add("qke.store");
  c.file.stored = Any(Snapshot{{"qke.store", Value(7)}});
  ASSERT_FALSE(c.cc->Restore(c.ctx));
  EXPECT_EQ(c.restored, (std::vector<std::string>{"qke.store=value", "qke.store=value"}));
  EXPECT_EQ(N(first.value), 7);
  EXPECT_EQ(N(second.value), 7);
}

TEST(ContinuationTest, StoresThatDecodeThemselvesGetTheirPartAsRead) {
  Folder dir;
  auto file = New("state", dir.Path(), base::Logger());
  ASSERT_FALSE(file->SetPropertyList(Any(Snapshot{{"kept", Value(1)}, {"plain", Value(2)}})));
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto cc = NewContinuationController(*bc, base::Logger(), file.get());
  std::vector<std::string> restored;
  FakeStore kept(*bc, "kept", &restored), plain(*bc, "plain", &restored);
  cc->AddStore("kept", &kept);
  cc->AddStore("plain", &plain);
  cc->DecodesDeferred("kept");
  ASSERT_FALSE(cc->Restore(base::Background()));

  const auto* part = kept.value.As<common::plist::Deferred>();
  ASSERT_NE(part, nullptr);
  Snapshot decoded;
  ASSERT_FALSE(part->Decode(decoded));
  EXPECT_EQ(N(Any(decoded)), 1);
  EXPECT_EQ(N(plain.value), 2);
  // The file's reader still sees plain values throughout.
  auto whole = file->CopyPropertyList();
  ASSERT_TRUE(whole);
  ASSERT_NE(whole->As<Snapshot>(), nullptr);
  EXPECT_EQ(N(whole->As<Snapshot>()->at("kept")), 1);
}

TEST(ContinuationTest, OneWritePerCycleOfChanges) {
  Continuation c;
  FakeStore& a = c.Add("qke.b");
  FakeStore& b = c.Add("qke.a");
  FakeStore& empty = c.Add("qke.empty");
  a.value = Value(1);
  b.value = Value(2);
  c.Cycle();
  EXPECT_EQ(c.file.writes, 0);  // nothing changed

  a.Change(c.ctx);
  b.Change(c.ctx);
  b.Change(c.ctx);
  EXPECT_EQ(c.cc->Notified(), (std::vector<std::string>{"qke.a", "qke.b"}));
  c.Cycle();
  EXPECT_EQ(c.file.writes, 1);
  auto lines = c.capture->With("persistent changes need storing");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("changed=\"[qke.a qke.b]\""), std::string::npos) << lines[0];
  const Snapshot* written = c.file.stored.As<Snapshot>();
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->size(), 2u);  // the empty store is left out
  EXPECT_FALSE(written->contains("qke.empty"));
  c.Cycle();
  EXPECT_EQ(c.file.writes, 1);

  // A post from something observed that is no store still counts.
  EXPECT_FALSE(c.cc->BroadcasterDidNotify(c.ctx, *c.bc, &c, "x", {}));
  EXPECT_EQ(c.cc->Notified(), std::vector<std::string>{"unknown"});
  c.Cycle();
  EXPECT_EQ(c.file.writes, 2);

  // A failed write keeps the changes, which are written again after the
  // first pause.
  c.file.writeErr = base::New("disk full");
  empty.Change(c.ctx);
  c.Cycle();
  c.Cycle();
  EXPECT_EQ(c.file.writes, 3);
  EXPECT_EQ(c.capture->With("store snapshot failed").size(), 1u);
  EXPECT_EQ(c.cc->Notified(), std::vector<std::string>{"qke.empty"});
  c.file.writeErr = base::Error();
  c.clock->Advance(base::Second / 2);
  c.Cycle();
  EXPECT_EQ(c.file.writes, 3);
  c.clock->Advance(base::Second / 2);
  c.Cycle();
  c.Cycle();
  EXPECT_EQ(c.file.writes, 4);
  EXPECT_TRUE(c.cc->Notified().empty());
  EXPECT_EQ(c.capture->With("store snapshot failed").size(), 1u);
}

// The writer always writes the latest snapshot taken on the loop, and one
// waiting when the controller goes is written before it does.
TEST(ContinuationTest, TheWriterWritesTheLatestSnapshot) {
  Continuation c;
  FakeStore& s = c.Add("qke.s");
  for (int i = 1; i <= 20; ++i) {
    s.value = Value(i);
    s.Change(c.ctx);
    c.cc->Watchdog(c.ctx);
  }
  c.cc.reset();
  EXPECT_EQ(N(c.file.stored.As<Snapshot>()->at("qke.s")), 20);
  EXPECT_GE(c.file.writes, 1);
  EXPECT_LE(c.file.writes, 20);
}

// A snapshot that cannot be taken, or its write, is tried again after
// pauses of 1, then 2, then 4 seconds, never between, the pause growing
// until a write succeeds; the first failure is a line with what is
// pending, each later one a line with the count and the next pause.
TEST(ContinuationTest, AFailingSnapshotIsRetriedAfterGrowingPauses) {
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "the write fails" : "the snapshot fails");
    Continuation c;
    FakeStore& s = c.Add("qke.s");
    const char* line = write ? "store snapshot failed" : "persistence snapshot failed";
    auto fail = [&](bool on) {
      if (write) {
        c.file.writeErr = on ? base::New("disk full") : base::Error();
      } else {
        s.fail = on;
      }
    };
    // The write's outcome is taken up by the cycle after it.
    auto cycle = [&] {
      c.Cycle();
      c.cc->Watchdog(c.ctx);
    };
    fail(true);
    s.Change(c.ctx);
    cycle();
    auto lines = c.capture->With(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("pending=[qke.s]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("retry=1s"), std::string::npos) << lines[0];
    EXPECT_EQ(c.cc->Notified(), std::vector<std::string>{"qke.s"});

    size_t failures = 1;
    for (int pause : {1, 2, 4}) {
      for (int step = 0; step < pause * 2; ++step) {
        c.Cycle();  // cycles meanwhile change nothing
        c.clock->Advance(base::Second / 2);
      }
      EXPECT_EQ(c.capture->With(line).size(), failures);
      cycle();
      lines = c.capture->With(line);
      ASSERT_EQ(lines.size(), ++failures) << "after " << pause << " s";
      const std::string count = "failures=" + std::to_string(failures) + " retry=" + std::to_string(2 * pause) + "s";
      EXPECT_NE(lines.back().find(count), std::string::npos) << lines.back();
    }
    EXPECT_EQ(c.file.writes, write ? 4 : 0);
    // A success ends the pauses.
    fail(false);
    c.clock->Advance(8 * base::Second);
    cycle();
    EXPECT_EQ(c.file.writes, write ? 5 : 1);
    EXPECT_EQ(c.capture->With("stored persistent snapshot").size(), 1u);
    fail(true);
    s.Change(c.ctx);
    cycle();
    c.clock->Advance(base::Second);
    cycle();
    lines = c.capture->With(line);
    ASSERT_EQ(lines.size(), failures + 2);
    EXPECT_NE(lines.back().find("failures=2 retry=2s"), std::string::npos) << lines.back();
  }
}

// Holds the next write of a fake file on the writer's thread until the
// test lets it go (at the latest when the holder goes).
class HeldWrite {
 public:
  explicit HeldWrite(FakePersistence& file) : state_(std::make_shared<State>()) {
    file.during = [state = state_] {
      std::call_once(state->once, [&] {
        state->begun.set_value();
        EXPECT_TRUE(base::testing::Ready(state->released, "the test to let a held write go"));
      });
    };
  }
  ~HeldWrite() { Release(); }
  HeldWrite(const HeldWrite&) = delete;
  HeldWrite& operator=(const HeldWrite&) = delete;

  ::testing::AssertionResult Begun() { return base::testing::Ready(state_->begunFuture, "a held write to begin"); }
  void Release() {
    std::call_once(state_->releaseOnce, [&] { state_->release.set_value(); });
  }

 private:
  struct State {
    std::once_flag once, releaseOnce;
    std::promise<void> begun, release;
    std::future<void> begunFuture = begun.get_future();
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<State> state_;
};

// A commit's outcome, waited for within the bound; a commit never settled
// fails the case naming it, and gives an error of its own.
base::Error Settled(const std::shared_ptr<Commit>& c, std::string_view what) {
  if (c == nullptr) {
    ADD_FAILURE() << "no commit for " << what;
    return base::New("no commit");
  }
  EXPECT_TRUE(base::testing::Eventually([&] { return c->Outcome().has_value(); }, what));
  return c->Outcome().value_or(base::New("never settled"));
}

// A request that changed a store waits for the write that holds the
// change; every request of the cycles before that write shares it; one
// that changed nothing, with every change on disk, waits for nothing.
TEST(ContinuationTest, ChangesAreAnsweredOnceAWriteHoldsThem) {
  Continuation c;
  FakeStore& s = c.Add("qke.s");
  s.value = Value(1);
  // Nothing changed, nothing to write: no commit.
  EXPECT_EQ(c.cc->Await(c.cc->Posts()), nullptr);

  // The first write is held until the test lets it go.
  HeldWrite held(c.file);
  uint64_t mark = c.cc->Posts();
  s.Change(c.ctx);
  auto first = c.cc->Await(mark);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->Outcome());  // settled by a write, not by the request
  c.cc->Watchdog(c.ctx);
  ASSERT_TRUE(held.Begun());
  EXPECT_FALSE(first->Outcome());

  // Two more requests while the first write is under way: one write
  // after it holds both.
  std::vector<std::shared_ptr<Commit>> later;
  for (int i = 2; i <= 3; ++i) {
    mark = c.cc->Posts();
    s.value = Value(i);
    s.Change(c.ctx);
    later.push_back(c.cc->Await(mark));
    c.cc->Watchdog(c.ctx);
  }
  EXPECT_FALSE(later[0]->Outcome());
  held.Release();
  EXPECT_FALSE(Settled(first, "the first write"));
  for (auto& l : later) EXPECT_FALSE(Settled(l, "the write after the first"));
  c.cc->Flush();
  EXPECT_EQ(c.file.writes, 2);
  EXPECT_EQ(N(c.file.stored.As<Snapshot>()->at("qke.s")), 3);

  // A deferred post waiting at the end of the request might change a
  // store: a commit, answered at the cycle's end when none did.
  auto loop = runloop::New();
  auto bc = broadcast::NewBroadcastController("deferred", loop.get(), base::Logger());
  FakePersistence file;
  auto cc = NewContinuationController(*bc, base::Logger(), &file);
  bc->Post(c.ctx, &c, "later", {}, {broadcast::kPostOptionDelayed});
  auto deferred = cc->Await(cc->Posts());
  ASSERT_NE(deferred, nullptr);
  cc->Watchdog(c.ctx);
  ASSERT_TRUE(deferred->Outcome());
  EXPECT_FALSE(*deferred->Outcome());
  EXPECT_EQ(file.writes, 0);
}

// A change that cannot be stored is never answered as done: a failed write
// or snapshot settles its commits with the error, a request does not wait
// out the pause after a failure (nor cut it short), and a controller that
// goes settles what waits.
TEST(ContinuationTest, AChangeNotStoredSettlesWithTheError) {
  Continuation c;
  FakeStore& s = c.Add("qke.s");
  auto change = [&] {
    uint64_t mark = c.cc->Posts();
    s.Change(c.ctx);
    return c.cc->Await(mark);
  };
  c.file.writeErr = base::New("disk full");
  auto failedWrite = change();
  c.Cycle();
  EXPECT_EQ(Settled(failedWrite, "the failed write").Message(), "disk full");
  EXPECT_EQ(c.file.writes, 1);

  // In the pause after the failure a change makes no write: it is answered
  // at once with the failure, and goes with the retry after the pause.
  c.cc->Watchdog(c.ctx);  // takes the failure up: the pause begins
  c.file.writeErr = base::Error();
  auto paused = change();
  c.Cycle();
  EXPECT_EQ(Settled(paused, "a change in the pause").Message(), "disk full");
  EXPECT_EQ(c.file.writes, 1);
  c.clock->Advance(kFirstRetry);
  auto retried = change();
  c.Cycle();
  EXPECT_FALSE(Settled(retried, "the retry after the pause"));
  EXPECT_EQ(c.file.writes, 2);
  c.cc->Watchdog(c.ctx);  // takes the success up: no more pauses

  s.fail = true;
  auto failedSnapshot = change();
  c.Cycle();
  EXPECT_EQ(Settled(failedSnapshot, "the failed snapshot").Message(), "\"qke.s\": no value");
  s.fail = false;

  c.clock->Advance(kFirstRetry);  // past the pause: the change waits for a write
  auto orphan = change();
  c.cc.reset();
  EXPECT_TRUE(base::Is(Settled(orphan, "the controller's end"), ErrStopped));
}

// A request whose change only a failed write held is not answered done
// while the retry that holds it is still being written: the failure, or
// the retry's own outcome, answers it.
TEST(ContinuationTest, AChangeOnlyAFailedWriteHeldIsNotAnsweredDone) {
  Continuation c;
  FakeStore& s = c.Add("qke.s");
  s.value = Value(1);
  const uint64_t mark = c.cc->Posts();  // a request that began before the change
  s.Change(c.ctx);
  c.file.writeErr = base::New("disk full");
  c.Cycle();
  c.cc->Watchdog(c.ctx);  // takes the failure up: the pause begins
  ASSERT_EQ(c.file.writes, 1);

  // The retry after the pause is held while it is written.
  HeldWrite held(c.file);
  c.file.writeErr = base::Error();
  c.clock->Advance(kFirstRetry);
  c.cc->Watchdog(c.ctx);
  ASSERT_TRUE(held.Begun());

  auto commit = c.cc->Await(mark);
  ASSERT_NE(commit, nullptr);
  c.cc->Watchdog(c.ctx);
  std::optional<base::Error> early = commit->Outcome();
  EXPECT_TRUE(!early || *early) << "answered done before any write that holds the change succeeded";
  held.Release();
  c.cc->Flush();
  base::Error late = Settled(commit, "the retry");
  if (early) {
    EXPECT_EQ(late.Message(), early->Message());
  }
  EXPECT_EQ(c.file.writes, 2);
}

// A request that changed nothing is answered done only once every change
// before it is on disk: while their write is under way it waits for it;
// after a failed one it asks for no write of its own: in the pause it is
// answered at once with the failure, after it by the retry, failed while
// the disk stays full and done once a write succeeds; with every change on
// disk it waits for nothing.
TEST(ContinuationTest, ARequestThatChangedNothingAnswersForTheChangesBeforeIt) {
  Continuation c;
  FakeStore& s = c.Add("qke.s");
  auto unchanged = [&] { return c.cc->Await(c.cc->Posts()); };
  {
    HeldWrite held(c.file);
    s.value = Value(1);
    s.Change(c.ctx);
    c.cc->Watchdog(c.ctx);
    ASSERT_TRUE(held.Begun());
    auto during = unchanged();
    ASSERT_NE(during, nullptr) << "answered done while the write was under way";
    c.cc->Watchdog(c.ctx);
    EXPECT_FALSE(during->Outcome());
    held.Release();
    EXPECT_FALSE(Settled(during, "the write under way"));
  }
  c.Cycle();
  EXPECT_EQ(unchanged(), nullptr);

  c.file.writeErr = base::New("disk full");
  s.value = Value(2);
  s.Change(c.ctx);
  c.Cycle();
  c.cc->Watchdog(c.ctx);  // takes the failure up: the pause begins
  ASSERT_EQ(c.file.writes, 2);
  // One that changes no store but its connection's state asks for nothing
  // of the earlier changes: it is never refused for a full disk.
  EXPECT_EQ(c.cc->Await(c.cc->Posts(), false), nullptr);
  // In the pause, however many come, each is answered at once with the
  // failure, and none makes a snapshot or a line.
  const size_t linesBefore = c.capture->Count();
  for (int repeat = 1; repeat <= 60; ++repeat) {
    auto again = unchanged();
    ASSERT_NE(again, nullptr) << "answered done while the change is not on disk";
    ASSERT_TRUE(again->Outcome()) << "waited in the pause, repeat " << repeat;
    EXPECT_EQ(again->Outcome()->Message(), "disk full");
    c.Cycle();
  }
  EXPECT_EQ(c.file.writes, 2);
  EXPECT_EQ(c.capture->Count(), linesBefore);
  // Once the pause is over it waits for the retry: failed while the disk
  // stays full, and then the next pause is twice as long.
  c.clock->Advance(kFirstRetry);
  auto retried = unchanged();
  c.Cycle();
  EXPECT_EQ(Settled(retried, "the retry while the disk is full").Message(), "disk full");
  EXPECT_EQ(c.file.writes, 3);
  c.cc->Watchdog(c.ctx);
  c.file.writeErr = base::Error();
  c.clock->Advance(kFirstRetry);
  auto paused = unchanged();
  ASSERT_TRUE(paused->Outcome()) << "the second pause ended after 1 s";
  EXPECT_EQ(paused->Outcome()->Message(), "disk full");
  c.clock->Advance(kFirstRetry);
  auto back = unchanged();
  c.Cycle();
  EXPECT_FALSE(Settled(back, "the write once space returned"));
  EXPECT_EQ(N(c.file.stored.As<Snapshot>()->at("qke.s")), 2);
  c.Cycle();  // takes the success up
  EXPECT_EQ(unchanged(), nullptr);
  EXPECT_EQ(c.file.writes, 4);
}

// At the stop (the loop stopped) every request that waits for its change is
// answered with what became of it: a commit the last cycle did not take up
// gets one last snapshot, a write under way settles its commits as always;
// one that the disk holds up past the bound leaves its commits waiting,
// since its change may yet reach the disk. Nothing is handed after.
TEST(ContinuationTest, AStopAnswersWhatWaitsWithinItsBound) {
  Continuation c;
  FakeStore& s = c.Add("qke.s");
  uint64_t mark = c.cc->Posts();
  s.value = Value(1);
  s.Change(c.ctx);
  auto last = c.cc->Await(mark);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(c.cc->Stop(c.ctx, 5 * base::Second));
  ASSERT_TRUE(last->Outcome());
  EXPECT_FALSE(*last->Outcome());
  EXPECT_EQ(N(c.file.stored.As<Snapshot>()->at("qke.s")), 1);
  s.Change(c.ctx);
  c.Cycle();
  c.cc->Flush();
  EXPECT_EQ(c.file.writes, 1);

  // A write the disk holds past the stop's bound: the stop gives up on it
  // and the controller's end waits for it; only when it then fails is a
  // change lost, and one line says so.
  for (const base::Error& ends : {base::Error(), base::New("disk full")}) {
    SCOPED_TRACE(ends ? "the held write fails" : "the held write ends");
    Continuation held;
    FakeStore& t = held.Add("qke.t");
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    held.file.during = [&] {
      entered.set_value();
      released.wait();
      held.file.writeErr = ends;
    };
    mark = held.cc->Posts();
    t.value = Value(2);
    t.Change(held.ctx);
    auto slow = held.cc->Await(mark);
    held.cc->Watchdog(held.ctx);
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the write did not begin";
    // On a thread of its own: a stop that waits for the held write past its
    // bound fails the case, and the write let go lets it end.
    auto stopped = std::async(std::launch::async, [&] { return held.cc->Stop(held.ctx, base::Second / 10); });
    const auto within = base::testing::Ready(stopped, "the stop to give up on a held write after its bound");
    if (!within) release.set_value();
    ASSERT_TRUE(within);
    EXPECT_FALSE(stopped.get());
    EXPECT_FALSE(slow->Outcome());
    // What the process's last resort would tell if it ended now.
    std::shared_ptr<UnstoredChanges> unstored = held.cc->Unstored();
    EXPECT_EQ(unstored->Count(), 1u);
    const size_t linesAtTheBound = held.capture->With("changes in effect not stored at the stop").size();
    release.set_value();
    EXPECT_EQ(slow->Wait(), ends);
    held.cc.reset();
    EXPECT_EQ(linesAtTheBound, 0u) << "not stored, said while the write may still end";
    const auto lost = held.capture->With("changes in effect not stored at the stop");
    if (!ends) {
      EXPECT_EQ(N(held.file.stored.As<Snapshot>()->at("qke.t")), 2);
      EXPECT_EQ(unstored->Count(), 0u);
      EXPECT_TRUE(lost.empty()) << lost[0];
      continue;
    }
    EXPECT_EQ(unstored->Count(), 1u);
    EXPECT_FALSE(unstored->Tell()) << "told once";
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_NE(lost[0].find("level=ERROR"), std::string::npos) << lost[0];
    EXPECT_NE(lost[0].find("changes=1 pending=[qke.t] error=\"disk full\""), std::string::npos) << lost[0];
  }
}

// A stop stores every change in effect that is not on disk, whatever the
// pause after a failure: those a failed write left pending, and those of a
// write that fails while the stop waits for it. Its line tells what it
// wrote; a stop whose write fails too tells how many changes it lost (a
// change: a cycle in which stores posted, however often).
TEST(ContinuationTest, AStopStoresWhatAFailureLeftPending) {
  struct Case {
    const char* name;
    bool underWay;      // the failing write is still being written at the stop
    bool stillFailing;  // the disk fails the stop's write too
    const char* changes;
  };
  for (const Case& k : {Case{"pending in the pause", false, false, "changes=2"},
                        Case{"a write failing under way", true, false, "changes=1"},
                        Case{"the disk failing still", false, true, "changes=2"}}) {
    SCOPED_TRACE(k.name);
    Continuation c;
    FakeStore& s = c.Add("qke.s");
    const base::Error full = base::New("disk full");
    s.value = Value(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool ok = false;
    if (k.underWay) {
      // The first write fails once the test lets it go; the next ones pass.
      c.file.during = [&, first = true]() mutable {
        c.file.writeErr = first ? full : base::Error();
        if (std::exchange(first, false)) (void)base::testing::Ready(released, "the test to let the write go");
      };
      s.Change(c.ctx);
      s.Change(c.ctx);
      c.cc->Watchdog(c.ctx);
      auto stopped = std::async(std::launch::async, [&] { return c.cc->Stop(c.ctx, 5 * base::Second); });
      // The write fails once the stop waits for it, not before: the stop
      // then writes its changes itself.
      const ::testing::AssertionResult waiting = base::testing::Eventually(
          [&] { return !c.capture->With("stop waits for the writer").empty(); }, "the stop to wait for the writer");
      release.set_value();
      ASSERT_TRUE(waiting);
      ASSERT_TRUE(base::testing::Ready(stopped, "the stop after the failed write"));
      ok = stopped.get();
    } else {
      c.file.writeErr = full;
      s.Change(c.ctx);
      c.Cycle();
      c.cc->Watchdog(c.ctx);  // the failure taken up: the pause begins
      s.Change(c.ctx);
      s.Change(c.ctx);
      c.Cycle();
      ASSERT_EQ(c.cc->Notified(), std::vector<std::string>{"qke.s"});
      if (!k.stillFailing) c.file.writeErr = base::Error();
      ok = c.cc->Stop(c.ctx, 5 * base::Second);
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(c.file.writes, 2);
    const auto stored = c.capture->With("stored persistent snapshot at the stop");
    const auto lost = c.capture->With("changes in effect not stored at the stop");
    if (k.stillFailing) {
      EXPECT_FALSE(c.file.stored.HasValue());
      EXPECT_TRUE(stored.empty());
      ASSERT_EQ(lost.size(), 1u);
      EXPECT_NE(lost[0].find("level=ERROR"), std::string::npos) << lost[0];
      EXPECT_NE(lost[0].find(std::string(k.changes) + " pending=[qke.s] error=\"disk full\""), std::string::npos)
          << lost[0];
    } else {
      ASSERT_TRUE(c.file.stored.HasValue());
      EXPECT_EQ(N(c.file.stored.As<Snapshot>()->at("qke.s")), 1);
      EXPECT_TRUE(lost.empty()) << lost[0];
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_NE(stored[0].find(std::string("changed=[qke.s] ") + k.changes), std::string::npos) << stored[0];
    }
  }
}

// The stop's count is of the changes made since the restore: what was
// unstored before it (a failed write's change) the restore replaced, and
// the restore's own posts are no change.
TEST(ContinuationTest, AStopCountsTheChangesSinceTheRestore) {
  Continuation c;
  FakeStore& s = c.Add("qke.s");
  s.postOnRestore = true;
  c.file.writeErr = base::New("disk full");
  for (int i = 0; i < 3; ++i) {
    s.Change(c.ctx);
    c.Cycle();
  }
  c.file.stored = Any(Snapshot{{"qke.s", Value(5)}});
  ASSERT_FALSE(c.cc->Restore(c.ctx));
  EXPECT_EQ(c.cc->Unstored()->Count(), 0u);
  s.Change(c.ctx);
  c.Cycle();
  s.Change(c.ctx);
  EXPECT_TRUE(c.cc->Stop(c.ctx, 5 * base::Second));
  const auto lost = c.capture->With("changes in effect not stored at the stop");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_NE(lost[0].find("changes=2 pending=[qke.s] error=\"disk full\""), std::string::npos) << lost[0];
  EXPECT_EQ(c.cc->Unstored()->Count(), 2u);
}

// A write that ends while the next snapshot is being taken leaves that
// snapshot's changes under way: when their own write fails they are
// pending, and the stop writes them.
TEST(ContinuationTest, AWriteEndingAsTheNextIsTakenLeavesItsChangesPending) {
  Continuation c;
  FakeStore& s = c.Add("qke.s");
  std::promise<void> first, second;
  std::shared_future<void> firstGoes = first.get_future().share(), secondGoes = second.get_future().share();
  // The first write passes and the second fails, each once the test lets it go.
  c.file.during = [&, n = 0]() mutable {
    ++n;
    if (n <= 2) (void)base::testing::Ready(n == 1 ? firstGoes : secondGoes, "the test to let a write go");
    c.file.writeErr = n == 2 ? base::New("disk full") : base::Error();
  };
  s.value = Value(1);
  s.Change(c.ctx);
  c.cc->Watchdog(c.ctx);
  s.value = Value(2);
  s.Change(c.ctx);
  bool once = true;
  s.onSnapshot = [&] {
    if (!std::exchange(once, false)) return;
    first.set_value();
    c.cc->Flush();
  };
  c.cc->Watchdog(c.ctx);  // the first write ends while this one takes the second snapshot
  c.cc->Watchdog(c.ctx);  // takes the first one's outcome up, the second still under way
  second.set_value();
  c.cc->Flush();
  c.cc->Watchdog(c.ctx);
  EXPECT_EQ(c.cc->Notified(), std::vector<std::string>{"qke.s"});
  EXPECT_TRUE(c.cc->Stop(c.ctx, 5 * base::Second));
  EXPECT_EQ(c.file.writes, 3);
  ASSERT_TRUE(c.file.stored.HasValue());
  EXPECT_EQ(N(c.file.stored.As<Snapshot>()->at("qke.s")), 2);
}

TEST(ContinuationTest, OnlyTheNamesAsked) {
  Continuation c;
  std::vector<std::string> restored;
  FakeStore log(*c.bc, "qkc.log", &restored);
  c.cc->AddStore("qkc.log", &log, {"logging.didsetfilter"});
  c.bc->Post(c.ctx, &log, "logging.didsend");
  EXPECT_TRUE(c.cc->Notified().empty());
  c.bc->Post(c.ctx, &log, "logging.didsetfilter");
  EXPECT_EQ(c.cc->Notified(), std::vector<std::string>{"qkc.log"});
}

// What a write cut short leaves beside the file is removed at start: the
// file's own temporaries and its preserved copies', nothing else, never a
// link's target.
TEST(StateFileTest, TemporariesAKillLeftAreRemovedAtStart) {
  struct Case {
    const char* name;
    bool link;
    bool removed;
  };
  const Case cases[] = {
      {".state.plist.Ab3xZ9", false, true},
      {".state.plist.unrestored-20261218T021500Z.q1W2e3", false, true},
      {".state.plist.unrestored-20261218T021500Z-2.000000", false, true},
      {".state.plist.Ab3xZ", false, false},       // five characters
      {".state.plist.Ab3x-9", false, false},      // not mkstemp's
      {".other.plist.Ab3xZ9", false, false},      // another file's
      {".state.plist.mine.Ab3xZ9", false, false}, // a user's copy
      {".state.plist.unrestoredAb3xZ9", false, false},
      {"state.plist.Ab3xZ9", false, false},       // no leading dot
      {".state.plist.unrestored-x", false, false},
      {".state.plist.Zz9Zz9", true, false},       // a link: neither it nor its target
  };
  Folder dir;
  ASSERT_FALSE(PersistenceController(base::Logger(), dir.File("state.plist")).SetPropertyList(Value(1)));
  Write(dir.File("target"), "kept", 0600);
  for (const Case& c : cases) {
    if (c.link) {
      ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File(c.name).c_str()), 0);
    } else {
      Write(dir.File(c.name), "partial", 0600);
    }
  }
  ASSERT_EQ(::mkdir(dir.File(".state.plist.D1r2c3").c_str(), 0700), 0);  // a folder stays

  Lines lines;
  PersistenceController state(lines.Logger(), dir.File("state.plist"));
  EXPECT_EQ(state.RemoveStaleTemporaries(), 3);
  auto logged = lines.With("removed stale temporary file");
  EXPECT_EQ(logged.size(), 3u);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(dir.File(c.name))), !c.removed) << c.name;
    if (c.removed) {
      bool named = std::any_of(logged.begin(), logged.end(), [&](const std::string& l) {
        return l.find(dir.File(c.name)) != std::string::npos;
      });
      EXPECT_TRUE(named) << c.name;
    }
  }
  EXPECT_TRUE(fs::is_directory(dir.File(".state.plist.D1r2c3")));
  EXPECT_EQ(base::ReadFile(dir.File("target")).value(), "kept");
  EXPECT_EQ(N(state.CopyPropertyList().value()), 1);
  EXPECT_EQ(state.RemoveStaleTemporaries(), 0);
}

// A state file that cannot be read fails the restore and stays byte for
// byte; the first write keeps a copy of it beside the new file.
TEST(StateFileTest, ADamagedFileFailsTheRestoreAndIsKept) {
  Folder dir;
  const std::string path = dir.File("state.plist");
  const std::string damaged = std::string("bplist00\xd1\x01\x02", 11) + "damaged";
  Write(path, damaged, 0640);
  auto file = New("state", dir.Path(), base::Logger());
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  Lines lines;
  auto cc = NewContinuationController(*bc, lines.Logger(), file.get());
  std::vector<std::string> restored;
  FakeStore store(*bc, "qke.s", &restored);
  cc->AddStore("qke.s", &store);

  EXPECT_TRUE(cc->Restore(base::Background()));
  EXPECT_EQ(lines.With("restore failed").size(), 1u);
  EXPECT_EQ(base::ReadFile(path).value(), damaged);

  store.value = Value(3);
  store.Change(base::Background());
  cc->Watchdog(base::Background());
  cc->Flush();
  EXPECT_EQ(N(file->CopyPropertyList().value().As<Snapshot>()->at("qke.s")), 3);
  std::vector<std::string> names = dir.Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "state.plist");
  ASSERT_THAT(names[1], ::testing::MatchesRegex(R"(state\.plist\.unrestored-[0-9]{8}T[0-9]{6}Z)")) << names[1];
  EXPECT_EQ(base::ReadFile(dir.File(names[1])).value(), damaged);
  EXPECT_EQ(Mode(dir.File(names[1])), 0600);

  // Only the first write keeps one.
  store.Change(base::Background());
  cc->Watchdog(base::Background());
  cc->Flush();
  EXPECT_EQ(dir.Names().size(), 2u);
}

}  // namespace
}  // namespace persistence
