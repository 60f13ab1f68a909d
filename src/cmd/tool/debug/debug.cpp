/*
 * Runs a fixed table of system commands and writes what they print as one gzip-compressed Markdown
 * report. Debug takes the rows from queries, looks each command up in PATH, runs it under a time
 * limit, filters the output of a successful run, and appends heading, comment and output to one
 * string. A failing row adds to a list of errors and the loop goes on. The list is logged once
 * after the last row, and the report is then compressed in memory and written in a single step.
 * The tool path, the state file and the limit come from the shared Settings.
 */
#include "cmd/tool/debug/debug.h"

#include <cstdlib>

#include "base/clock.h"
#include "base/compress/compress.h"
#include "base/exec/exec.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/io/file.h"
#include "base/io/io.h"
#include "base/log.h"
#include "base/os.h"
#include "base/strings.h"

namespace cmd::tool::debug {

// Read afresh by queries and by each run, so a new Limit applies from the next command on, while
// new paths apply from the next report.
base::Setting<Paths> Settings{Paths{}};

namespace {

std::string joined(const std::vector<std::string>& texts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += sep;
    out += texts[i];
  }
  return out;
}

// Plain, case-sensitive substring search. An empty list holds nothing, and an empty text would
// match every line.
bool holdsAny(std::string_view line, const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    if (line.find(t) != std::string_view::npos) return true;
  }
  return false;
}

// The pieces of output split at every newline; the text after the last one
// is a piece too, possibly empty. With keep, only pieces holding one of
// texts are written, otherwise only pieces holding none.
std::string filtered(std::string_view output, const std::vector<std::string>& texts, bool keep) {
  std::string out;
  for (;;) {
    size_t nl = output.find('\n');
    // Without a newline left, nl is npos and substr takes the whole rest, so the last piece is
    // tested before the loop ends.
    std::string_view piece = output.substr(0, nl);
    // Excluding "com.apple" from "x\n" sees the pieces "x" and "", keeps both and gives "x\n\n".
    // Matching "kivo" drops the empty piece, so no blank line is added there.
    if (holdsAny(piece, texts) == keep) {
      out += piece;
      out += '\n';
    }
    if (nl == std::string_view::npos) break;
    output.remove_prefix(nl + 1);
  }
  return out;
}

base::Result<std::string> resolve(const std::string& command) {
  // getenv gives null when PATH is unset, and a string cannot be made from null.
  const char* path = std::getenv("PATH");
  return base::exec::LookPath(command, path ? path : "");
}

// Runs the command with its output and errors as one stream, killed once the
// limit has passed.
base::Error run(const base::Context& ctx, const std::string& command, const std::vector<std::string>& args,
                std::string& output) {
  auto [limited, cancel] = base::WithTimeout(ctx, Settings.Get().Limit);
  auto cmd = base::exec::CommandContext(limited, command, args);
  cmd.Stdout = base::exec::Redirect::kCapture;
  cmd.Stderr = base::exec::Redirect::kStdout;
  // A killed command's children may hold its output open: stop waiting.
  cmd.WaitDelay = base::Second;
  base::Error err = cmd.Run();
  // Taken on failure too, so that the caller can show what a killed or failing command had
  // printed.
  output = cmd.CapturedStdout();
  // A run stopped by its own limit is reported as the deadline, not as a killed process. When the
  // caller's context has ended as well, the original error stays.
  if (err && limited.Err() && !ctx.Err()) err = base::Errorf("%s: %w", command, limited.Err());
  // Has to follow the check above: cancelling sets limited's error, and then every ordinary
  // failure would read as a timeout.
  cancel();
  return err;
}

}  // namespace

// For display only: arguments are joined by spaces without quoting, and an empty Command leaves a
// leading space, as in " inspect".
std::string query::String() const {
  std::string out = Command;
  for (const auto& a : Args) out += " " + a;
  if (!Match.empty()) out += " [match:" + joined(Match, ",") + "]";
  if (!Exclude.empty()) out += " [exclude:" + joined(Exclude, ",") + "]";
  return out;
}

std::vector<query> queries() {
  Paths paths = Settings.Get();
  return {
      {"id", {}, {}, {}, "Ensure the user is an administrator of the computer."},
      {"uptime", {}, {}, {}, "Has the computer been restarted recently?"},
      {"system_profiler", {"SPSoftwareDataType"}, {}, {}, "Check the operating system is supported."},
      {"kextstat", {}, {}, {"com.apple"}, "Check for third party kernel extensions."},
      {"kmutil", {"inspect"}, {}, {}, "List all kexts in the currently active collection."},
      {"systemextensionsctl", {"list"}, {}, {}, "List known system extensions and their status"},
      {"launchctl", {"list"}, {"kivo"}, {}, "Check the expected `launchd` jobs are running."},
      {"ps", {"aux"}, {"Tarnwick", "kivo", "qkd"}, {}, "Check the expected background processes are present."},
      {"ls", {"-l", "/Library/LaunchDaemons/"}, {"kivo"}, {}, "Check the expected `launchd` daemons are present."},
      {"ls", {"-l", "/Library/LaunchAgents/"}, {"kivo"}, {}, "Check the expected `launchd` agents are present."},
      {"ls", {"-l", "/etc/pam.d/"}, {"kivo"}, {}, "Does a PAM configuration file exist?"},
      {paths.Tool,
       {"-verbose", "build.revision"},
       {},
       {},
       "Can `qkctl` connect? What discovery method is used? What revision of `qkd` is running?"},
      {"defaults",
       {"read", "/Applications/Tarnwick.app/Contents/Info.plist", "CFBundleVersion"},
       {},
       {},
       "Is the application in the `/Applications` folder? What version is installed?"},
      // The state file holds the server's keys and every event's scripts: the
      // report says whether it is there, not what it holds.
      {"ls", {"-l", paths.StateFile}, {}, {}, "Are the computer wide preferences present?"},
      {"log",
       {"show", "--predicate", "process contains \"kivo\"", "--last", "6h"},
       {},
       {},
       "Has the logging system noted any serious problems?"},
  };
}

base::Error Debug(const base::Context& ctx, const std::string& path) {
  std::vector<base::Error> errs;
  std::string report;

  std::string host;
  if (auto h = base::Hostname()) {
    host = *h;
  } else {
    errs.push_back(h.error());
  }
  // One reading of the clock serves both the report's title and the name inside the gzip data.
  base::Time now = ctx.Clock().Now().Local();
  report += base::Sprintf("# qkctl debug / %q / %s\n\n", host, now.Format(base::kRFC3339));

  std::vector<query> rows = queries();
  for (size_t i = 0; i < rows.size(); ++i) {
    // A copy, so that the resolved path can replace the command while rows[i] keeps the name as
    // listed.
    query q = rows[i];
    base::Error unresolved;
    if (auto resolved = resolve(q.Command)) {
      q.Command = *resolved;
    } else {
      unresolved = resolved.error();
      report += base::Sprintf("**look up error %q: %s**\n", rows[i].Command, unresolved.Message());
      // The heading then shows only the arguments, which marks the row as one that was not run.
      q.Command.clear();
    }
    report += base::Sprintf("## %d/%d: `%s`\n", i + 1, rows.size(), q.String());
    if (!q.Comments.empty()) report += "\n" + q.Comments + "\n";
    report += "\n```\n";
    std::string output;
    // A command not found cannot run: its look-up is the run's failure.
    if (base::Error err = unresolved ? unresolved : run(ctx, q.Command, q.Args, output)) {
      // A failed command's output goes in unfiltered, since its error text need not hold any of
      // the Match texts.
      errs.push_back(err);
      report += output;
    } else if (!q.Match.empty()) {
      report += filtered(output, q.Match, true);
    } else if (!q.Exclude.empty()) {
      report += filtered(output, q.Exclude, false);
    } else {
      report += output;
    }
    // The newline before the fence keeps it on its own line when the output does not end in one;
    // otherwise it shows as an empty line.
    report += "\n```\n";
  }

  if (!errs.empty()) base::DefaultLogger().Error(ctx, "debug errors", "errors", errs);

  base::io::StringWriter compressed;
  std::string name = now.Format("2006-01-02-") + "-qkctl-debug.markdown";
  auto gz = QK_TRY(base::compress::NewGzipWriter(compressed, base::compress::kDefaultCompression, name));
  QK_RETURN_IF_ERROR(gz->Write(report).err);
  // Close writes out the rest of the compressed data and the gzip trailer, so it must come before
  // compressed.str() is read.
  QK_RETURN_IF_ERROR(gz->Close());
  // Reached only with a complete report in memory, so a compression error leaves path untouched.
  return base::io::WriteFile(path, compressed.str(), 0600);
}

}  // namespace cmd::tool::debug
