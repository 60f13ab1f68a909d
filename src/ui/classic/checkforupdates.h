// The check-for-updates record: what the update service is doing and the one
// action it offers (check, or install the update found), built from any
// source of the service's state. The browser interface builds it from the
// schedule API's read-only software-update sub-API; the software-update mode
// of qkd builds it from the service itself:
//
//   ui::classic::withSoftwareUpdate source(service);
//   auto record = QK_TRY(ui::classic::CheckForUpdatesWithAPI(ctx, source));
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "common/specification/runtime/frame/frame.h"
#include "specification/enumerations.h"
#include "ui/specification/inmemory/records_fwd.h"

namespace softwareupdate {
class SoftwareUpdate;
}

namespace ui::classic {

// A source of the update service's state: each value with an error.
class SoftwareUpdater {
 public:
  template <class T>
  using Outcome = ::common::specification::runtime::frame::Outcome<T>;

  virtual ~SoftwareUpdater() = default;
  virtual Outcome<::specification::UpdateBehaviour> Automatic() = 0;
  // The version of the update found; none or empty: no update.
  virtual Outcome<std::string> Available() = 0;
  virtual Outcome<base::Time> LastCheck() = 0;
  virtual Outcome<base::Time> NextCheck() = 0;
  virtual Outcome<::specification::UpdateState> State() = 0;
  virtual Outcome<std::string> StateMessage() = 0;
  virtual Outcome<int64_t> StateProgress() = 0;
};

// The update service as a source: its values, never an error. The service
// outlives the adapter.
class withSoftwareUpdate final : public SoftwareUpdater {
 public:
  explicit withSoftwareUpdate(softwareupdate::SoftwareUpdate& service) : su(&service) {}

  Outcome<::specification::UpdateBehaviour> Automatic() override;
  Outcome<std::string> Available() override;
  Outcome<base::Time> LastCheck() override;
  Outcome<base::Time> NextCheck() override;
  Outcome<::specification::UpdateState> State() override;
  Outcome<std::string> StateMessage() override;
  Outcome<int64_t> StateProgress() override;

  softwareupdate::SoftwareUpdate* su;
};

// The record with its defaults expanded: title, message (the last and next
// checks' dates with their placeholders), progress, status and the action
// ("check for update" or "install update", its "id" empty while a check, a
// download or an installation runs), whose form carries only its
// identifier. The first error of the source ends it.
base::Result<std::shared_ptr<::ui::specification::inmemory::CheckForUpdates>> CheckForUpdatesWithAPI(
    const base::Context& ctx, SoftwareUpdater& source);

}  // namespace ui::classic
