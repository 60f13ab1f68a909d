// Version numbers as people write them: numeric parts, an optional
// prerelease label and optional metadata.
//
//   auto v = QK_TRY(common::semver::Parse("2.5 (120)"));   // 2.5.0+120
//   if (running.LessThan(v)) ...
//
// The parser is lenient: it reads 'V2.5', '1.2.3b4' (1.2.3-b.4) and
// '1.0 beta 2' (1.0.0-beta 2), and always gives at least three numeric
// parts. Two orders: Compare, the full semantic order (metadata never
// counts), and CompareStable, in which any release is newer than any
// prerelease and labels otherwise do not count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace common::semver {

// The one error this package makes: "MESSAGE "VERSION": "PART"".
struct MalformedError : base::ErrorImpl {
  MalformedError(std::string version, std::string part, std::string message, base::Error err = {})
      : Version(std::move(version)), Part(std::move(part)), message(std::move(message)), err(std::move(err)) {}

  std::string Version;  // the text being read (or the canonical text, for Trim)
  std::string Part;     // the offending piece
  std::string message;
  base::Error err;  // the cause, may be empty

  std::string Message() const override;
  base::Error Unwrap() const override { return err; }
};

struct Version {
  std::vector<int64_t> Part;  // major, minor, patch, then any further parts
  std::string Prerelease;     // empty: a release
  std::string Metadata;

  // -1, 0 or 1: this version is older than, equal to or newer than o.
  int Compare(const Version& o) const;
  int CompareStable(const Version& o) const;
  bool Equal(const Version& o) const { return Compare(o) == 0; }
  bool LessThan(const Version& o) const { return Compare(o) < 0; }
  bool GreaterThan(const Version& o) const { return Compare(o) > 0; }

  bool IsPrerelease() const { return !Prerelease.empty(); }
  bool IsZero() const;
  bool IsOnlyMetadata() const;

  // "1.2.3-rc.1+build": every part, nothing padded or dropped.
  std::string String() const;
  // String without the metadata.
  std::string Normalise() const;
  // At most four parts, the label in lower case, no metadata.
  std::string NormaliseNuGet() const;
  // "MAJOR.MINOR-BUILD", the build number the first part followed by every
  // later part in at least four digits ("1.2-100020003").
  std::string Synology() const;
  // At most three parts: further ones move into the metadata
  // (1.2.3.4.5-rc gives 1.2.3-rc+4.5), which fails when there is some.
  base::Result<Version> Trim() const;

  void Copy(const Version& from) { *this = from; }
  std::string MarshalText() const { return String(); }
  // Sets the version to the parse result: the zero version on failure.
  base::Error UnmarshalText(std::string_view text);

  friend bool operator==(const Version&, const Version&) = default;
};

base::Result<Version> Parse(std::string_view text);

}  // namespace common::semver
