/*
 * Runs the store against real files in a temporary folder, from first load to shutdown. A test
 * builds a Fixture, plants files with WriteFile and Gzip or loads users with Get, calls Store_ or
 * RemoveUnknownUsers, then checks the files, their modes and the captured log lines. Restart swaps
 * in a second store over the same folder, so what it returns has to come from disk. The user
 * database and the failing-sync switch belong to the whole process, so a test that changes them
 * has to put them back for the next one.
 */
#include "ui/classic/userstate/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "authentication/sentry.h"
#include "base/compress/compress.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "base/random.h"
#include "platform/platform.h"
#include "ui/specification/inmemory/records.h"
#include "ui/undo/undo_testing.h"

// This binary's fsync: while failFileSyncs is set, a sync of a regular
// file fails with EIO (a disk that lost the data); everything else goes to
// the kernel.
namespace {
std::atomic<bool> failFileSyncs = false;
}  // namespace

// Defined in the test binary, this takes the place of the C library's function. It tells files
// from folders with fstat, so that while the switch is on a sync of a folder's descriptor still
// reaches the kernel and the failure falls on the data file.
extern "C" int fsync(int fd) {
  struct stat st {};
  if (failFileSyncs.load() && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  // The raw system call is used because calling fsync here would come straight back into this
  // function.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace ui::classic::userstate {
namespace store_test {

namespace fs = std::filesystem;
using ui::undo::testing::LogLines;
using Strings = std::vector<std::string>;

// A fresh record of user 501 as the store writes it, less the closing line break that the tests
// add. It is compared byte for byte, so the order of the fields and the zeros count.
const std::string kFresh501 =
    R"({"windowState":{"windowX":0,"windowY":0,"windowHeight":0,"windowWidth":0,"screenX":0,"screenY":0,)"
    R"("screenHeight":0,"screenWidth":0},"undo":{"undo":{},"redo":{}},"uid":"501","showCollection":"event store"})";

// Answers the user id it was given, or its error.
struct FakeSource : HasUserID {
  base::Result<std::string> answer;
  explicit FakeSource(std::string uid) : answer(std::move(uid)) {}
  explicit FakeSource(base::Error err) : answer(std::unexpected(err)) {}
  base::Result<std::string> UserID(const base::Context&) const override { return answer; }
};

// A temporary folder whose state folder "classic-ui" lies two levels down
// (its parents made by the store), the machine's users 501 and 502, and a
// store logging into lines.
struct Fixture {
  std::string root;
  std::string folder;
  LogLines log{base::Level::kDebug};
  std::unique_ptr<Store> store;

  // Names the state folder but does not create it, so a test can tell whether the store made it.
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "userstate-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, hence the writable string instead of a
    // constant.
    root = ::mkdtemp(tmpl.data());
    folder = root + "/support/classic-ui";
    store = std::make_unique<Store>(folder, log.logger);
    platform::SetUserDatabase(platform::UserTable({{"501", "20", "alice", "Alice", "/Users/alice"},
                                                   {"502", "20", "bob", "Bob", "/Users/bob"}}));
  }
  // The user table is global to the process; without the reset the next test would start with this
  // one's users.
  ~Fixture() {
    platform::SetUserDatabase({});
    fs::remove_all(root);
  }
  // Takes the user id, not the key: the id is hashed here just as the store does for the file
  // name.
  std::string PathOf(std::string_view uid) const { return folder + "/" + UserKey(uid) + ".json.gz"; }
  std::shared_ptr<User> Get(std::string uid) { return store->UserWithUserID(base::Background(), FakeSource(uid)).value(); }
  // A fresh store over the same folder, as after a restart.
  void Restart() { store = std::make_unique<Store>(folder, log.logger); }
};

std::string Gzip(const std::string& text) {
  base::io::StringWriter out;
  auto gz = base::compress::NewGzipWriter(out, base::compress::kDefaultCompression).value();
  // Close writes the end of the stream and its checksum, so the bytes may be taken from out only
  // after it.
  EXPECT_FALSE(gz->Write(text).err);
  EXPECT_FALSE(gz->Close());
  return out.str();
}

std::string Gunzip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  base::io::StringReader src(std::string(std::istreambuf_iterator<char>(in), {}));
  auto gz = base::compress::NewGzipReader(src);
  return base::io::ReadAll(*gz).value();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the caller goes on.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives the compressed bytes as they are, for tests that a file was not touched at all; Gunzip is
// for tests of the content.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int Mode(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link, so the mode is that of the entry itself.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(StoreTest, FreshUserIsWrittenAtStoreOnly) {
  Fixture f;
  EXPECT_FALSE(f.store->Store_(base::Background()));
  EXPECT_FALSE(fs::exists(f.root + "/support")) << "nothing loaded: no folder";

  auto u = f.Get("501");
  EXPECT_EQ(u->String(), "501");
  // The same pointer, not an equal copy: a second request finds the record in the table.
  EXPECT_EQ(f.Get("501"), u);
  EXPECT_FALSE(fs::exists(f.folder));
  EXPECT_TRUE(f.log.lines->empty());

  ASSERT_FALSE(f.store->Store_(base::Background()));
  // The digest is written out so that a change of the hash or its spelling fails here; such a
  // change would leave existing files unfound under their old names.
  EXPECT_EQ(UserKey("501"), "1158e7e12c5e7362318e5e3c2e1f2f1ab49578ab1d1691e9818a7c3f6b30b528");
  EXPECT_EQ(Gunzip(f.PathOf("501")), kFresh501 + "\n");
  EXPECT_EQ(Mode(f.PathOf("501")), 0600);
  EXPECT_EQ(Mode(f.folder), 0700);
  // The parent folder did not exist either, and gets the same private mode as the state folder.
  EXPECT_EQ(Mode(f.root + "/support"), 0700);
  // Nothing else is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 1);
}

TEST(StoreTest, RecordsReadBackAfterARestart) {
  Fixture f;
  const auto ctx = base::Background();
  auto u = f.Get("501");
  auto prompt = std::make_shared<uimodel::Prompt>();
  prompt->PrivateId = "quit";
  u->SetPrompt(prompt);
  // The selection is set so that its loss can be seen after the restart.
  u->SetSelectedItemIdentifiers(selection::New({"a", "b", "c"}));
  auto e = u->NewEditor("editor-1", nullptr);
  ASSERT_FALSE(e->SetVar("filter", "wake"));
  ASSERT_FALSE(u->AddUndoable(ctx, "Delete", "classic.mainwindowundo", "classic.mainwindowredo", std::nullopt,
                              std::make_shared<uimodel::Form>()));
  // Differs from 501 only in case: its own key and file.
  f.Get("501a");
  f.Get("501A");
  ASSERT_FALSE(f.store->Store_(ctx));
  EXPECT_NE(UserKey("501a"), UserKey("501A"));
  EXPECT_TRUE(fs::exists(f.PathOf("501a")));
  EXPECT_TRUE(fs::exists(f.PathOf("501A")));

  f.Restart();
  auto back = f.Get("501");
  // A different object shows that the record was decoded from the file and not carried over from
  // the first store.
  EXPECT_NE(back, u);
  EXPECT_EQ(back->Prompt()->PrivateId, "quit");
  ASSERT_NE(back->SelectedItemIdentifiers(), nullptr);
  // The three selected identifiers are not kept in the file: the record comes back with a
  // selection that is present but empty.
  EXPECT_EQ(back->SelectedItemIdentifiers()->Count(), 0u);
  ASSERT_EQ(back->Editors().size(), 1u);
  EXPECT_EQ(back->Editors()[0]->Vars().at("filter"), "wake");
  ASSERT_EQ(back->Undoables()->PrivateUndoables_.items.size(), 1u);
  EXPECT_EQ(back->Undoables()->PrivateUndoables_.items[0]->PrivateName, "Delete");
  // Covers the encoded fields not checked one by one above. The selection differs between the two
  // records, yet the texts are equal, so it has no part in the encoding.
  EXPECT_EQ(base::json::Marshal(*back).value(), base::json::Marshal(*u).value());
  EXPECT_TRUE(f.log.lines->empty());
}

TEST(StoreTest, UnreadableFilesGiveAFreshRecord) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"random bytes", base::RandomBytes(200)},
      {"truncated gzip", Gzip(kFresh501).substr(0, 20)},
      {"unknown toolbar style", Gzip(R"({"toolbarStyle":"huge","uid":"501","showCollection":"log"})")},
      {"not JSON", Gzip("uid=501")},
  };
  // The cases fail at different depths: the gzip framing, a stream cut off after 20 bytes, a JSON
  // value with a word the field does not know, and text that is no JSON. All have to end in the
  // same fresh record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    WriteFile(f.PathOf("501"), c.bytes);
    auto u = f.Get("501");
    // The toolbar case holds "log" in this field, so the default here shows that a record with one
    // bad field is dropped whole and not kept in part.
    EXPECT_EQ(u->ShowCollection(), ItemCollection::kEventStore);
    EXPECT_FALSE(u->ToolbarStyle().has_value());
    // The log names the user by key, not by the id text.
    EXPECT_EQ(f.log.With({"level=ERROR", "msg=\"file decode error\"", "uid=" + UserKey("501")}).size(), 1u);
    EXPECT_EQ(f.log.With({"level=WARN", "msg=\"discarding existing user state\""}).size(), 1u);
    // The next Store replaces the bad file.
    ASSERT_FALSE(f.store->Store_(base::Background()));
    EXPECT_EQ(Gunzip(f.PathOf("501")), kFresh501 + "\n");
  }
}

TEST(StoreTest, ReaderTakesTheFirstValueAsItStands) {
  Fixture f;
  // The file names another user, has a field the record does not know and carries a second JSON
  // value after the first; none of these makes the load fail.
  WriteFile(f.PathOf("501"), Gzip(R"({"uid":"999","showCollection":"log","unknown":[1,2]} {"trailing":true})"));
  auto u = f.Get("501");
  EXPECT_EQ(u->String(), "501");  // the requester's id wins
  EXPECT_EQ(u->ShowCollection(), ItemCollection::kLog);
  // A record made fresh has a window state of zeros, as in kFresh501; one read from a file without
  // that field keeps it absent.
  EXPECT_EQ(u->WindowState(), nullptr);  // no defaults filled in
  EXPECT_TRUE(f.log.lines->empty());
}

TEST(StoreTest, OneFailingFileDoesNotStopTheOthers) {
  Fixture f;
  // Three users; the second in key order cannot be written (a folder holds
  // its name).
  Strings keys;
  for (std::string uid : {"501", "502", "503"}) {
    f.Get(uid);
    keys.push_back(uid);
  }
  // The store writes in key order, and the order of the hashes is not that of the ids. Sorting by
  // key puts the blocked user in the middle, so that one write comes before the failure and one
  // after it.
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return UserKey(a) < UserKey(b); });
  // A file cannot be renamed over a folder, so this write fails at its last step, when the
  // temporary file already exists.
  fs::create_directories(f.PathOf(keys[1]));
  base::Error err = f.store->Store_(base::Background());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find(UserKey(keys[1])), std::string::npos) << err.Message();
  EXPECT_NE(Gunzip(f.PathOf(keys[0])).find(R"("uid":")" + keys[0] + "\""), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(f.PathOf(keys[2])));
  EXPECT_TRUE(fs::is_directory(f.PathOf(keys[1])));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 3);
}

TEST(StoreTest, SymbolicLinksOutOfTheFolderAreRefused) {
  Fixture f;
  const std::string outside = f.root + "/outside.json.gz";
  const std::string content = Gzip(R"({"uid":"501","showCollection":"log"})");
  WriteFile(outside, content);
  fs::create_directories(f.folder);
  // The target is a valid state file with "log" in it, so following the link would show in the
  // record.
  fs::create_symlink(outside, f.PathOf("501"));

  auto u = f.Get("501");
  EXPECT_EQ(u->ShowCollection(), ItemCollection::kEventStore) << "read through the link";
  EXPECT_EQ(f.log.With({"msg=\"file open error\""}).size(), 1u);

  ASSERT_FALSE(f.store->Store_(base::Background()));
  // Storing replaces the link under its own name and does not write through it: the file outside
  // keeps its bytes and the folder gets a regular file.
  EXPECT_EQ(ReadFile(outside), content);
  EXPECT_FALSE(fs::is_symlink(f.PathOf("501")));
  EXPECT_EQ(Gunzip(f.PathOf("501")), kFresh501 + "\n");
}

TEST(StoreTest, AFailedWriteKeepsTheFormerFile) {
  Fixture f;
  auto u = f.Get("501");
  ASSERT_FALSE(f.store->Store_(base::Background()));
  const std::string former = ReadFile(f.PathOf("501"));
  // An undo entry stamped after the year 9999 cannot be encoded.
  ASSERT_FALSE(u->AddUndoable(base::Background(), "Delete", "classic.mainwindowundo", "classic.mainwindowredo",
                              std::nullopt, std::make_shared<uimodel::Form>()));
  // These seconds since 1970 fall in about the year 14645, past the four-digit years the encoding
  // can hold.
  u->PrivateUndo->UndoStack.Entries[0]->Time = base::Unix(400000000000, 0);
  base::Error err = f.store->Store_(base::Background());
  ASSERT_TRUE(err);
  EXPECT_EQ(f.log.With({"level=ERROR", "msg=\"state encode error\""}).size(), 1u);
  EXPECT_EQ(ReadFile(f.PathOf("501")), former);
  EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 1);
}

// A file is synced before it takes the former one's place: where the sync
// fails, the former file stays and the error is reported.
TEST(StoreTest, AFailedSyncKeepsTheFormerFile) {
  Fixture f;
  const auto ctx = base::Background();
  auto u = f.Get("501");
  ASSERT_FALSE(f.store->Store_(ctx));
  const std::string former = ReadFile(f.PathOf("501"));
  u->SetShowCollection(ItemCollection::kLog);
  failFileSyncs = true;
  base::Error err = f.store->Store_(ctx);
  // Switched off before the assertions: a failing ASSERT leaves the test at once and would
  // otherwise leave syncs failing for the tests that follow.
  failFileSyncs = false;
  ASSERT_TRUE(err);
  // The message names the temporary file, whose name begins with a dot, since the sync comes
  // before the rename.
  EXPECT_TRUE(err.Message().starts_with("sync .") && err.Message().ends_with(": input/output error"))
      << err.Message();
  EXPECT_EQ(f.log.With({"level=ERROR", "msg=\"state sync error\""}).size(), 1u);
  EXPECT_EQ(ReadFile(f.PathOf("501")), former);
  EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 1);
  // The next store, once syncs succeed, writes the change.
  ASSERT_FALSE(f.store->Store_(ctx));
  EXPECT_NE(Gunzip(f.PathOf("501")).find(R"("showCollection":"log")"), std::string::npos);
}

TEST(StoreTest, RequestsWithoutAUser) {
  Fixture f;
  const auto ctx = base::Background();
  // The sentry's error comes wrapped in another one, so the store has to recognise it through the
  // chain.
  FakeSource anonymous(base::Errorf("sentry: %w", authentication::ErrAuthorisationRequired));
  auto a = f.store->UserWithUserID(ctx, anonymous).value();
  auto b = f.store->UserWithUserID(ctx, anonymous).value();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->String(), "");
  EXPECT_EQ(a->ShowCollection(), ItemCollection::kEventStore);
  a->SetShowCollection(ItemCollection::kLog);
  ASSERT_FALSE(f.store->Store_(ctx));
  // The anonymous record was changed and still nothing is written, not even the folder.
  EXPECT_FALSE(fs::exists(f.folder));

  base::Error broken = base::New("no connection");
  auto failed = f.store->UserWithUserID(ctx, FakeSource(broken));
  ASSERT_FALSE(failed.has_value());
  // An error other than the missing authorisation is handed back to the caller as it is and does
  // not lead to the anonymous record.
  EXPECT_EQ(failed.error(), broken);
  EXPECT_EQ(f.log.With({"level=ERROR", "msg=\"user id error\"", "error=\"no connection\""}).size(), 1u);
}

TEST(StoreTest, RemoveUnknownUsers) {
  Fixture f;
  const auto ctx = base::Background();
  // The uid inside the file is what the clean-up looks up, as the name holds just a hash that
  // cannot be turned back into an id.
  auto state = [](std::string uid) { return Gzip(R"({"uid":")" + uid + R"("})"); };
  const std::string known = f.PathOf("501");
  const std::string unknown = f.PathOf("777");
  const std::string empty = f.PathOf("");
  const std::string nested = f.folder + "/old/" + UserKey("778") + ".json.gz";
  const std::string nestedKnown = f.folder + "/old/" + UserKey("502") + ".json.gz";
  // Users 779 and 780 are unknown too, but a leading dot or a missing ".gz" means that the name is
  // not that of a state file, so both files stay.
  const std::string dotted = f.folder + "/." + UserKey("779") + ".json.gz";
  const std::string otherName = f.folder + "/" + UserKey("780") + ".json";
  const std::string broken = f.PathOf("502");
  WriteFile(known, state("501"));
  WriteFile(unknown, state("777"));
  WriteFile(empty, state(""));
  WriteFile(nested, state("778"));
  WriteFile(nestedKnown, state("502"));
  WriteFile(dotted, state("779"));
  WriteFile(otherName, state("780"));
  // User 502 exists, but the content does not say whose file it is: it is kept and reported as an
  // error while the others are still dealt with.
  WriteFile(broken, "not gzip");

  base::Error err = f.store->RemoveUnknownUsers(ctx);
  ASSERT_TRUE(err);  // the undecodable file
  EXPECT_TRUE(fs::exists(broken));
  for (const auto& kept : {known, nestedKnown, dotted, otherName}) EXPECT_TRUE(fs::exists(kept)) << kept;
  for (const auto& gone : {unknown, empty, nested}) EXPECT_FALSE(fs::exists(gone)) << gone;
  // The three are 777, the empty id and the nested 778. The nested one is logged with its path
  // relative to the state folder.
  EXPECT_EQ(f.log.With({"level=INFO", "msg=\"removed state with unknown user\""}).size(), 3u);
  EXPECT_EQ(f.log.With({"msg=\"removed state with unknown user\"", "path=old/" + UserKey("778") + ".json.gz"}).size(),
            1u);
  EXPECT_EQ(f.log.With({"level=WARN", "msg=\"removing user state after user look-up error\"", "user=777"}).size(),
            1u);
}

TEST(StoreTest, RemovalKeepsStateWhenTheUserDatabaseFails) {
  Fixture f;
  const base::Error down = base::New("user database unavailable");
  // The look-up itself fails, which is not the same as an answer that the user is unknown.
  platform::SetUserDatabase({.ByName = nullptr, .ById = [&](std::string_view) -> base::Result<platform::Account> {
                               return std::unexpected(down);
                             }});
  WriteFile(f.PathOf("501"), Gzip(R"({"uid":"501"})"));
  WriteFile(f.PathOf("abc"), Gzip(R"({"uid":"abc"})"));
  base::Error err = f.store->RemoveUnknownUsers(base::Background());
  EXPECT_TRUE(base::Is(err, down));
  // A failed look-up proves nothing about the user, so the file stays; otherwise an outage of the
  // database would wipe the state of existing users.
  EXPECT_TRUE(fs::exists(f.PathOf("501")));
  // An id that is no user id at all names no user, whatever the database.
  EXPECT_FALSE(fs::exists(f.PathOf("abc")));
  EXPECT_EQ(f.log.With({"level=ERROR", "msg=\"user look-up error\"", "path=" + UserKey("501") + ".json.gz"}).size(),
            1u);
}

TEST(StoreTest, RemovalOfAMissingFolderIsQuiet) {
  Fixture f;
  // With no state folder there is nothing to remove, which counts as success and leaves no log
  // line.
  EXPECT_FALSE(f.store->RemoveUnknownUsers(base::Background()));
  EXPECT_TRUE(f.log.lines->empty());
}

}  // namespace store_test
}  // namespace ui::classic::userstate
