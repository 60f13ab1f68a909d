/*
 * Turns requests into a property list and wraps it in an installer package with a post-install
 * script. Write builds the archive in a memory buffer, fills in the package's description, closes
 * the writer and only then touches the disk, so a failure while assembling leaves no folder or
 * file behind.
 */
#include "cmd/tool/pkg/pkg.h"

#include "base/clock.h"
#include "base/digest/digest.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/io/file.h"
#include "base/io/io.h"
#include "base/mkdir.h"
#include "base/os.h"
#include "common/apple/pkg/writer.h"

namespace cmd::tool::pkg {

// The path is joined to "$3" without a slash between them, so the argument must end in one, as "/"
// does.
const std::string_view kPostInstallScript = R"(#!/bin/sh
#
# Installed by a Tarnwick file configuration package. The installer passes
# the target volume as the third argument ("/" for the startup volume).
# Renewing the file's time lets the daemon apply it again; the running
# daemon applies it on a hang-up.

TARGET_DRIVE="$3"

touch "$3Library/Application Support/Tarnwick/Configuration/qkd.plist"

if [ "$TARGET_DRIVE" = "/" ]; then
	killall -HUP kivo.tarnwick.qkd
fi

exit 0
)";

namespace {

namespace apple = common::apple::pkg;

}  // namespace

base::Error Write(const std::string& path, const std::vector<api::Request>& requests) {
  std::string file = QK_TRY(api::MarshalFileConfiguration(requests));

  base::io::StringWriter buffer;
  std::unique_ptr<apple::Writer> w = QK_TRY(apple::NewWriter(buffer));
  base::Time now = base::SystemClock()->Now();
  QK_RETURN_IF_ERROR(w->WriteDirectory(".", 0755, 0, 0, now));
  QK_RETURN_IF_ERROR(w->WriteDirectory("./Configuration", 0750, 0, 0, now));
  base::io::StringReader contents(file);
  QK_RETURN_IF_ERROR(w->WriteFile("./Configuration/qkd.plist", 0640, 0, 0, now, contents));
  base::io::StringReader script{std::string(kPostInstallScript)};
  QK_RETURN_IF_ERROR(w->WriteScript(apple::ScriptKind::kPostInstall, 0, 0, script));
  w->Info.OverwritePermissions = true;
  w->Info.Authentication = apple::Authentication::kRoot;
  w->Info.InstallLocation = kInstallLocation;
  w->Info.Version = "1.0.0";
  // The identifier follows from the content: equal requests give the same one, changed requests
  // another.
  w->Info.Identifier = std::string(kIdentifierPrefix) + base::digest::SHA1Hex(file);
  QK_RETURN_IF_ERROR(w->Close());

  if (base::Error err = base::MkdirAll(base::filepath::Dir(path), 0700)) return base::Errorf("file configuration: %w", err);
  std::string target = path;
  // The comparison is exact in case: "x.PKG" becomes "x.PKG.pkg", while "x.pkg" stays.
  if (base::filepath::Ext(target) != ".pkg") target += ".pkg";
  return base::io::WriteFile(target, buffer.str(), 0600);
}

}  // namespace cmd::tool::pkg
