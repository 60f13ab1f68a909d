// The diagnostic report for support (qkctl -debug PATH): the host, the time
// and the output of fifteen fixed system commands, as a Markdown document
// compressed with gzip. Commands that fail do not stop the report; their
// failures are logged once at the end.
//
//   QK_RETURN_IF_ERROR(cmd::tool::debug::Debug(ctx, "/tmp/report.markdown.gz"));
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/setting.h"
#include "base/time.h"

namespace cmd::tool::debug {

// One command of the report.
struct query {
  std::string Command;  // a name searched in PATH, or a path
  std::vector<std::string> Args;
  // Not empty: only output lines holding one of these are written.
  std::vector<std::string> Match;
  // Not empty (and Match empty): output lines holding one of these are dropped.
  std::vector<std::string> Exclude;
  std::string Comments;  // a paragraph before the output

  // "ls -l /x [match:a,b] [exclude:c]".
  std::string String() const;
};

// What the report looks at on this machine, and how long one command may
// run before it is killed and counted as failed.
struct Paths {
  std::string Tool = "/Applications/Tarnwick.app/Contents/Tools/qkctl";
  std::string StateFile = "/Library/Preferences/kivo.tarnwick.qkd.plist";
  base::Duration Limit = 60 * base::Second;
};
extern base::Setting<Paths> Settings;

// The report's commands, in order.
std::vector<query> queries();

// Writes the report to path (as given; a new file 0600). Only compressing
// and writing the file can fail it.
base::Error Debug(const base::Context& ctx, const std::string& path);

}  // namespace cmd::tool::debug
