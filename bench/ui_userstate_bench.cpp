// The browser interface's per-user state at shutdown and at the first
// requests after a start: Store of 50 users (10 editor windows with an
// event each, 100 undo entries on the main window and 10 on each editor)
// into a temporary folder, and reading them all back with a fresh store.
// The hub's whole stop has 10 s; the summary gives the time of both
// against the goal of under 2 s on one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/format.h"
#include "base/log.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"
#include "ui/classic/userstate/store.h"
#include "ui/specification/inmemory/records.h"

namespace {

namespace fs = std::filesystem;
namespace us = ::ui::classic::userstate;
namespace uimodel = ::ui::specification::inmemory;

// Times the saving of many users' interface state to disk and its reading back. Fill builds the
// users in a store through the store's own calls; BM_Store then times Store_ alone, while BM_Load
// saves once, drops that store and times new ones that look every user up again in the same
// folder. The user IDs and the number of editors that Fill uses are repeated in BM_Load, so they
// must change together. Each benchmark has a Folder of its own, deleted when the benchmark
// function returns, and main adds the two times up.
constexpr int kUsers = 50;

// Hands the store a fixed user ID with no request or session behind it: the context is ignored and
// no error is ever returned.
struct Source : us::HasUserID {
  explicit Source(std::string id) : uid(std::move(id)) {}
  std::string uid;
  base::Result<std::string> UserID(const base::Context&) const override { return uid; }
};

// Makes a new form at each call, so no two undo entries share one. The number is padded to four
// digits to keep the _id at one length: i = 7 ends it in "0007=".
std::shared_ptr<uimodel::Form> Opposite(int i) {
  auto f = std::make_shared<uimodel::Form>();
  f->PrivateAction = "classic.eventstoresetname";
  auto in = [](std::string n, std::string v) {
    auto input = std::make_shared<uimodel::Input>();
    input->PrivateName = std::move(n);
    input->PrivateValue = std::move(v);
    return input;
  };
  f->PrivateInputs = std::vector{in("_id", base::Sprintf("AZQ2dGVzdC1ldmVudC0%04d=", i)),
                                 in("name", base::Sprintf("Wake up for the %dth time", i))};
  return f;
}

// Fills the folder's store with the users; false after an error.
bool Fill(us::Store& store, benchmark::State& state) {
  const auto ctx = base::Background();
  for (int u = 0; u < kUsers; ++u) {
    // The IDs run from 501 to 550; BM_Load asks for the same range.
    auto user = store.UserWithUserID(ctx, Source(std::to_string(501 + u)));
    if (!user) {
      state.SkipWithError(user.error().Message().c_str());
      return false;
    }
    for (int i = 0; i < 100; ++i) {
      (void)(*user)->AddUndoable(ctx, base::Sprintf("Rename %d", i), "classic.mainwindowundo",
                                 "classic.mainwindowredo", std::nullopt, Opposite(i));
    }
    for (int e = 0; e < 10; ++e) {
      auto event = std::make_shared<::specification::inmemory::Event>();
      event->PrivateName = base::Sprintf("Event %d of user %d", e, u);
      // The ID depends on e alone, so the same ten editor IDs occur under every user; the event's
      // name tells the users apart.
      auto editor = (*user)->NewEditor(base::Sprintf("editor-0190e6d2-7c3a-7b41-9c2e-%012d", e), event);
      (void)editor->SetVar("filter", "wake");
      for (int i = 0; i < 10; ++i) {
        (void)editor->AddUndoable(ctx, "Edit", "classic.editorundo", "classic.editorredo", editor->ID(), Opposite(i));
      }
    }
  }
  return true;
}

// A folder that lives as long as the object. Declare it before a store that uses it: locals are
// destroyed in reverse order, so the store goes first.
struct Folder {
  std::string path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "userstate-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, hence the writable local string.
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(path); }
};

// The sink drops the text and reports success, so logging puts no lines among the results.
base::Logger Quiet() {
  return base::Logger(base::NewTextHandler([](std::string_view) { return base::Error(); }, {.level = base::Level::kError}));
}

void BM_Store(benchmark::State& state) {
  Folder dir;
  us::Store store(dir.path + "/classic-ui", Quiet());
  if (!Fill(store, state)) return;
  for (auto _ : state) {
    if (base::Error err = store.Store_(base::Background())) state.SkipWithError(err.Message().c_str());
  }
  qkbench::RecordsPerSecond(state, kUsers);
}

void BM_Load(benchmark::State& state) {
  Folder dir;
  const std::string folder = dir.path + "/classic-ui";
  {
    // The inner scope ends this store before the timing starts: what the loop reads can come only
    // from the folder.
    us::Store store(folder, Quiet());
    if (!Fill(store, state)) return;
    if (base::Error err = store.Store_(base::Background())) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  for (auto _ : state) {
    // A fresh store in each iteration, so that no user is still in memory from the one before.
    us::Store store(folder, Quiet());
    for (int u = 0; u < kUsers; ++u) {
      auto user = store.UserWithUserID(base::Background(), Source(std::to_string(501 + u)));
      // Ten is the number of editors Fill opens for each user. The undo entries are not compared.
      if (!user || (*user)->Editors().size() != 10) {
        state.SkipWithError("a user did not read back");
        break;
      }
    }
  }
  qkbench::RecordsPerSecond(state, kUsers);
}

BENCHMARK(BM_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    const double store = r.MinTime("BM_Store"), load = r.MinTime("BM_Load");
    if (store <= 0 || load <= 0) return;
    // The times are in milliseconds, so 300 and 500 are printed as 0.80 s together.
    std::printf("%d users: Store %.0f ms, read back %.0f ms, together %.2f s (goal: under 2 s)\n", kUsers, store,
                load, (store + load) / 1000);
  });
}
