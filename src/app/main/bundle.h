// The application's bundle on this system: the folder of the executable,
// its resources folder beside it ("resources": Info.plist, the pictures, the
// scripting definition, the daemon executable "kivo.tarnwick.qkd"), the
// bundle's information, and the maker's pages, which are settings.
//
//   if (auto tool = app::main::resourcePath("kivo.tarnwick.qkd")) run(*tool);
//   std::string guide = app::main::page("/guide?v=" + app::main::bundleVersion());
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/setting.h"

namespace app::main {

// The maker's site, the support address and the Applications folder that
// the copy-to-Applications prompt compares the bundle's place with.
inline base::Setting<std::string> SiteOrigin{std::string("https://tarnwick.example")};
inline base::Setting<std::string> SupportAddress{std::string("mailto:support@tarnwick.example")};
inline base::Setting<std::string> ApplicationsFolder{std::string("/opt")};

// The maker's pages by their roles: SiteOrigin + path.
std::string page(std::string_view path);
inline constexpr std::string_view kGuidePage = "/guide";
inline constexpr std::string_view kRemovalPage = "/remove";
inline constexpr std::string_view kVersionPage = "/version";
inline constexpr std::string_view kInstallingGuide = "/guide/installing";
inline constexpr std::string_view kInstallSchedulerGuide = "/guide/install-scheduler";
inline constexpr std::string_view kSoftwareUpdateGuide = "/guide/software-update";
inline constexpr std::string_view kRemovingGuide = "/guide/removing";
inline constexpr std::string_view kUnreachableGuide = "/guide/scheduler-unreachable";
inline constexpr std::string_view kApplicationsGuide = "/guide/copy-to-applications";

// The bundle: the folder holding the executable and its resources.
std::string bundleFolder();
// The resources folder: app::window's setting when set, else "resources"
// in the bundle folder.
std::string resourcesFolder();
// The path of a resource named exactly name (no path separators), when the
// resources folder holds it.
std::optional<std::string> resourcePath(std::string_view name);
// Keys of the resources' Info.plist ("" when absent).
std::string bundleInfo(std::string_view key);
inline std::string bundleVersion() { return bundleInfo("CFBundleVersion"); }
inline std::string bundleDisplayName() { return bundleInfo("CFBundleDisplayName"); }

}  // namespace app::main

namespace app::main {

// activateFileViewerSelectingURLs:  the file manager of the session bus
// (org.freedesktop.FileManager1 ShowItems) selects the files; without one,
// the opener shows the first one's folder.
void selectInFileManager(const std::vector<std::string>& paths);

}  // namespace app::main
