// qkd: the scheduler daemon, the per-user assistant, the tool (as qkctl)
// and the software-update mode in one executable. The entry picks the mode,
// hands it the build's identity and the legal notices, and turns its result
// into the exit status.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "authentication/localpeer/localpeer.h"
#include "base/context.h"
#include "base/error.h"
#include "base/heap.h"
#include "base/io/io.h"
#include "base/log.h"
#include "client/init.h"
#include "cmd/assistant.h"
#include "cmd/entry/entry.h"
#include "cmd/qkd/legal.h"
#include "cmd/scheduler.h"
#include "cmd/softwareupdate.h"
#include "cmd/tool.h"
#include "ui/defaults/defaults.h"

// Written at every build by vcs.cmake into the build folder's generated/.
#include "cmd/qkd/vcs.inc"

namespace {

constexpr std::string_view kIdentity = "kivo.tarnwick.qkd";

base::Error run(const base::Context& ctx, const cmd::entry::Selection& selection, const std::string& build) {
  using cmd::entry::subcommand;
  switch (selection.mode) {
    case subcommand::kScheduler:
      return cmd::Scheduler(ctx, kIdentity, QK_VERSION, build, cmd::qkd::LegalNotices(), selection.args);
    case subcommand::kTool:
      return cmd::Tool(ctx, QK_VERSION, cmd::qkd::LegalNotices(), selection.args);
    case subcommand::kAssistant:
      return cmd::Assistant(ctx, kIdentity, QK_VERSION, build, cmd::qkd::LegalNotices(), selection.args);
    case subcommand::kSoftwareUpdate: {
      base::io::FdWriter out(STDOUT_FILENO);
      return cmd::SoftwareUpdate(ctx, QK_VERSION, build, selection.args, out);
    }
  }
  return base::Errorf("%s mode is not built", cmd::entry::Word(selection.mode));
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that hangs up must not end the process: every mode writes to
  // sockets and pipes.
  std::signal(SIGPIPE, SIG_IGN);
  // The allocator's settings, for every mode; only before the first thread.
  base::heap::Configure();
  // Every mode reads schedule records, whose defaults and cron checks these
  // hooks give, and the browser interface's records (the software-update
  // mode's lines among them), completed by the interface model's hooks.
  for (auto install : {client::init, ui::defaults::SetDynamicDefaults}) {
    if (base::Error err = install()) {
      base::LogPrint(err.Message());
      return 1;
    }
  }
  std::vector<std::string> args(argv, argv + argc);
  cmd::entry::Selection selection = cmd::entry::Select(args);

  if (auto lookup = cmd::entry::GroupLookupForSystem(authentication::localpeer::LookupGroupId)) {
    authentication::localpeer::SetGroupLookup(std::move(*lookup));
  }

  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::string build = cmd::entry::deriveRevision(QK_BUILD_STAMP, {.revision = QK_VCS_REVISION,
                                                                  .time = QK_VCS_TIME,
                                                                  .modified = QK_VCS_MODIFIED});
  base::Error err = run(ctx, selection, build);
  cancel();
  return cmd::entry::ExitStatus(err);
}
