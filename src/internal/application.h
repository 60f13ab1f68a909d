// The running-application record: one application as the platform reports
// it, with its display name, its order and a one-line description for logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"

namespace internal {

// The activation policy of an application. Its text is its only serialised
// form: "0" (unset), "regular", "accessory", "prohibited"; another code
// writes as "invalid (n)", which does not read back.
struct Policy {
  int64_t v = 0;

  static constexpr int64_t kUnset = 0;
  static constexpr int64_t kRegular = 1;
  static constexpr int64_t kAccessory = 2;
  static constexpr int64_t kProhibited = 3;

  std::string String() const;
  base::Result<std::string> MarshalText() const { return String(); }
  // One of the four texts exactly (case matters); anything else fails with
  // "invalid policy: %q" and leaves the policy as it was.
  base::Error UnmarshalText(std::string_view text);

  friend bool operator==(const Policy&, const Policy&) = default;
};
QK_NAMED(Policy, v)

struct Application {
  int64_t PID = 0;
  std::string ID;         // bundle identifier; may be empty
  std::string LocalName;  // localised name shown to the user; may be empty
  std::string Path;       // may be empty
  internal::Policy Policy;

  // ID, never an error.
  base::Result<std::string> BundleIdentifier() const { return ID; }
  // The last element of Path without its extension: /Applications/Mail.app
  // gives Mail, the empty path the empty name.
  base::Result<std::string> Name(const base::Context& ctx) const;
  // LocalName, else Name.
  base::Result<std::string> LocalisedName(const base::Context& ctx) const;
  // Whether this sorts before other: a set policy before the unset one,
  // the lower code first, then the higher process identifier first.
  bool Less(const Application& other) const;
  // "Mail [mail-id, ui:regular] pid:412 /System/Applications/Mail.app".
  std::string String() const;
};
QK_RECORD_NAMED(Application, "internal.Application", QK_FIELD(PID, "json:\"pid\""), QK_FIELD(ID, "json:\"id\""),
                QK_FIELD(LocalName, "json:\"local\""), QK_FIELD(Path, "json:\"path\""),
                QK_FIELD(Policy, "json:\"policy\""))

// What an assistant may tell of a session's running applications, in one
// reply or one message of its stream: a session runs a few hundred
// applications, a large one a few thousand, each record a few hundred bytes
// of text. What decoding them builds stays within twice the text.
inline constexpr size_t kMaxApplicationsText = size_t{8} << 20;
inline constexpr int64_t kMaxApplications = 4096;
inline constexpr int64_t kMaxApplicationsBuilt = 2 * static_cast<int64_t>(kMaxApplicationsText);

// One message of the running-application stream.
struct ApplicationChanges {
  std::vector<Application> New;  // started
  std::vector<Application> Old;  // ended
};
QK_RECORD_NAMED(ApplicationChanges, "internal.ApplicationChanges", QK_FIELD(New, "json:\"new,omitempty\""),
                QK_FIELD(Old, "json:\"old,omitempty\""))

}  // namespace internal
