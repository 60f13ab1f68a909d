// The package information of a flat installer package: the "PackageInfo"
// member, the element pkg-info.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "base/xml/xml.h"

namespace common::apple::pkg {

// Who must authorise the installation.
struct Authentication {
  // Unscoped, so a constant converts to int and from there, through the constructor, to the
  // struct. A number outside the list, such as 7, can be stored as well and is only sorted out in
  // MarshalText.
  enum : int { kNone = 0, kRoot = 1 };
  int value = kNone;
  constexpr Authentication(int v = kNone) : value(v) {}  // NOLINT: Authentication::kRoot reads as a value
  // "none", "root"; a number outside the list writes "".
  base::Result<std::string> MarshalText() const;
};
QK_NAMED(Authentication, value)

// What the installer does once the package is installed.
struct PostInstallAction {
  // The number is kept as given and becomes a word only in MarshalText, so a new constant needs a
  // case there too or it is written as empty text.
  enum : int { kNone = 0, kLogout = 1, kRestart = 2, kShutdown = 3 };
  int value = kNone;
  constexpr PostInstallAction(int v = kNone) : value(v) {}  // NOLINT: as above
  // "none", "logout", "restart", "shutdown"; another number writes "".
  base::Result<std::string> MarshalText() const;
};
QK_NAMED(PostInstallAction, value)

struct Bundle {
  std::string ID;
  std::string Path;
  std::string CFBundleShortVersionString;
  std::string CFBundleVersion;
  bool Search = false;
  std::string BuildVersion;
  std::string SourceVersion;
};
// Each field is an attribute marked omitempty: an unset string or a false search leaves no
// attribute, so a default Bundle is written as a bare element.
QK_RECORD(Bundle, QK_FIELD(ID, "xml:\"id,attr,omitempty\""), QK_FIELD(Path, "xml:\"path,attr,omitempty\""),
          QK_FIELD(CFBundleShortVersionString, "xml:\"CFBundleShortVersionString,attr,omitempty\""),
          QK_FIELD(CFBundleVersion, "xml:\"CFBundleVersion,attr,omitempty\""),
          QK_FIELD(Search, "xml:\"search,attr,omitempty\""),
          QK_FIELD(BuildVersion, "xml:\"BuildVersion,attr,omitempty\""),
          QK_FIELD(SourceVersion, "xml:\"SourceVersion,attr,omitempty\""))

struct File {
  std::string Path;
  std::string RequiredSha1;
  std::string Sha1;
};
// Only the path is an attribute; the two sums are child elements. None is marked omitempty, so an
// empty sum still gets its element. Note the spelling sha_1, which cannot be derived from the
// member's name.
QK_RECORD(File, QK_FIELD(Path, "xml:\"path,attr\""), QK_FIELD(RequiredSha1, "xml:\"requiredSha1\""),
          QK_FIELD(Sha1, "xml:\"sha_1\""))

// A list written as one element of the field's name holding one child per
// entry, and as nothing at all when it is empty.
struct BundleList {
  std::vector<Bundle> Bundles;
  base::Error MarshalXML(base::xml::Encoder& e, const base::xml::StartElement& start) const;
};
// MarshalXML passes the child name to marshalList as a literal of its own, so a change of this tag
// has to be made in info.cpp as well. The same holds for the file and group lists below.
QK_RECORD(BundleList, QK_FIELD(Bundles, "xml:\"bundle\""))

struct FileList {
  std::vector<File> Files;
  base::Error MarshalXML(base::xml::Encoder& e, const base::xml::StartElement& start) const;
};
QK_RECORD(FileList, QK_FIELD(Files, "xml:\"file\""))

struct GroupList {
  std::vector<std::string> Groups;
  base::Error MarshalXML(base::xml::Encoder& e, const base::xml::StartElement& start) const;
};
QK_RECORD(GroupList, QK_FIELD(Groups, "xml:\"group\""))

struct Payload {
  int64_t NumberOfFiles = 0;
  int64_t InstallKBytes = 0;
  std::string ExternalRoot;
};
// Both counts are written even when they are 0; the external root appears only when it is set.
QK_RECORD(Payload, QK_FIELD(NumberOfFiles, "xml:\"numberOfFiles,attr\""),
          QK_FIELD(InstallKBytes, "xml:\"installKBytes,attr\""),
          QK_FIELD(ExternalRoot, "xml:\"external-root,attr,omitempty\""))

struct ScriptReference {
  std::string File;  // the script's name in the scripts archive
  int64_t Timeout = 0;
  int64_t EstimatedRunningTime = 0;
};
// A timeout or running time of 0 leaves its attribute out, so an explicit 0 cannot be told from an
// unset value in the output. The file name is always written.
QK_RECORD(ScriptReference, QK_FIELD(File, "xml:\"file,attr\""), QK_FIELD(Timeout, "xml:\"timeout,attr,omitempty\""),
          QK_FIELD(EstimatedRunningTime, "xml:\"estimatedRunningTime,attr,omitempty\""))

struct Scripts {
  // Optional, so that a package without one of the scripts has no element for it, rather than an
  // element with an empty file name.
  std::optional<ScriptReference> PreInstall;
  std::optional<ScriptReference> PostInstall;
};
QK_RECORD(Scripts, QK_FIELD(PreInstall, "xml:\"preinstall,omitempty\""),
          QK_FIELD(PostInstall, "xml:\"postinstall,omitempty\""))

struct PackageInfo {
  // Holds no package data; its tag in the record below names the root element.
  base::xml::Name XMLName;
  int64_t FormatVersion = 0;
  std::string GeneratorVersion;
  std::string Identifier;
  std::string Version;
  std::string InstallLocation;
  std::string MinimumSystemVersion;
  bool OverwritePermissions = false;
  bool FollowSymlinks = false;
  bool PreserveExtendedAttributes = false;
  bool Relocatable = false;
  bool UseHFSPlusCompression = false;
  bool DeleteObsoleteLanguages = false;
  // The pkg:: prefix is needed: the member has the same name as its type, and using the bare name
  // for both inside one struct is ill-formed C++.
  pkg::PostInstallAction PostInstallAction;
  pkg::Authentication Authentication;
  bool RequiresDistributionCheck = false;
  std::optional<pkg::Payload> Payload;
  std::optional<pkg::Scripts> Scripts;
  // These entries become bundle elements directly under the root, while the BundleList members
  // that follow put theirs inside a parent element of their own.
  std::vector<pkg::Bundle> Bundle;
  // The tags of the list members carry no omitempty because their MarshalXML already writes
  // nothing for an empty list.
  BundleList BundleVersion;
  BundleList UpgradeBundle;
  BundleList UpdateBundle;
  BundleList AtomicBundle;
  BundleList StrictIdentifier;
  BundleList Relocate;
  FileList DoNotObsolete;
  FileList InstallAtStartUp;
  FileList Patch;
  GroupList Groups;
};
// Fields without omitempty are written even at their defaults: a fresh PackageInfo still states
// relocatable as false, and postinstall-action and auth as none. Several tags differ from the
// member names, such as preserve-xattr, dont-obsolete and followSymLinks with its capital L, so
// the tag is the place to look for the name in the file.
QK_RECORD(PackageInfo, QK_FIELD(XMLName, "xml:\"pkg-info\""), QK_FIELD(FormatVersion, "xml:\"format-version,attr\""),
          QK_FIELD(GeneratorVersion, "xml:\"generator-version,attr,omitempty\""),
          QK_FIELD(Identifier, "xml:\"identifier,attr\""), QK_FIELD(Version, "xml:\"version,attr\""),
          QK_FIELD(InstallLocation, "xml:\"install-location,attr\""),
          QK_FIELD(MinimumSystemVersion, "xml:\"minimumSystemVersion,attr,omitempty\""),
          QK_FIELD(OverwritePermissions, "xml:\"overwrite-permissions,attr,omitempty\""),
          QK_FIELD(FollowSymlinks, "xml:\"followSymLinks,attr,omitempty\""),
          QK_FIELD(PreserveExtendedAttributes, "xml:\"preserve-xattr,attr,omitempty\""),
          QK_FIELD(Relocatable, "xml:\"relocatable,attr\""),
          QK_FIELD(UseHFSPlusCompression, "xml:\"useHFSPlusCompression,attr,omitempty\""),
          QK_FIELD(DeleteObsoleteLanguages, "xml:\"deleteObsoleteLanguages,attr,omitempty\""),
          QK_FIELD(PostInstallAction, "xml:\"postinstall-action,attr\""),
          QK_FIELD(Authentication, "xml:\"auth,attr\""),
          QK_FIELD(RequiresDistributionCheck, "xml:\"requires-distribution-check,attr,omitempty\""),
          QK_FIELD(Payload, "xml:\"payload,omitempty\""), QK_FIELD(Scripts, "xml:\"scripts,omitempty\""),
          QK_FIELD(Bundle, "xml:\"bundle,omitempty\""), QK_FIELD(BundleVersion, "xml:\"bundle-version\""),
          QK_FIELD(UpgradeBundle, "xml:\"upgrade-bundle\""), QK_FIELD(UpdateBundle, "xml:\"update-bundle\""),
          QK_FIELD(AtomicBundle, "xml:\"atomic-bundle\""), QK_FIELD(StrictIdentifier, "xml:\"strict-identifier\""),
          QK_FIELD(Relocate, "xml:\"relocate\""), QK_FIELD(DoNotObsolete, "xml:\"dont-obsolete\""),
          QK_FIELD(InstallAtStartUp, "xml:\"install-at-startup\""), QK_FIELD(Patch, "xml:\"patch\""),
          QK_FIELD(Groups, "xml:\"groups\""))

}  // namespace common::apple::pkg
