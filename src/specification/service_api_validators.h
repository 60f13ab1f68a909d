// Validators of the arguments of the listen, log, notifications, on-demand,
// scheduler and software-update operations that change something.
//
// Each takes the arguments in the operation's order, as the operation will
// use them (omitted ones replaced by their defaults, records and
// collections expanded), and files every failure under the operation's
// words ("apply socket", "adjust"); a nested record's failures keep their
// own key after them ("apply socket.keychain"). Only a failure to read a
// nested record or a collection is an error. Collections are walked without
// being consumed and are never closed here: they belong to the caller.
//
//   auto r = QK_TRY(ValidateAPISchedulerAdjust(ctx, triggerID, date));
//   if (r) return std::unexpected(r->AsError());
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/time.h"
#include "common/specification/runtime/core/iterator.h"
#include "specification/enumerations.h"
#include "specification/interfaces.h"
#include "specification/scalars.h"
#include "specification/validator_frame.h"

namespace specification {

// listen.applysocket: the identifier (1..255 bytes, then its hook), the port
// when given (0..65535), the protocol family (not 0), the TLS settings when
// given, and no repeated Bonjour domain or option. The interface is not
// checked.
Validated ValidateAPIListenApplySocket(const base::Context& ctx, const UniqueID& uniqueID,
                                       const std::optional<std::string>& interface, const std::optional<Port>& port,
                                       ProtocolFamily protocolFamily, const SSL* ssl,
                                       ::common::specification::runtime::Iterator* bonjourDomains,
                                       ::common::specification::runtime::Iterator* options);
Validated ValidateAPIListenRemoveSocket(const base::Context& ctx, const UniqueID& uniqueID);
// listen.setsourceoptions: the options are required; missing ones are
// reported under "options", the argument's own name.
Validated ValidateAPIListenSetSourceOptions(const base::Context& ctx, const URLOptions* options);
// listen.applysource: the identifier, the URL (3..4096 bytes), the notes when
// given (at most 4048 bytes), the options when given and the position when
// given (at least 1).
Validated ValidateAPIListenApplySource(const base::Context& ctx, const UniqueID& uniqueID, const URL& url,
                                       const std::optional<std::string>& notes, const URLOptions* options,
                                       const std::optional<int64_t>& position);
Validated ValidateAPIListenRemoveSource(const base::Context& ctx, const UniqueID& uniqueID);
Validated ValidateAPIListenFetchSource(const base::Context& ctx, const UniqueID& uniqueID);

Validated ValidateAPILogSetFilterLevel(const base::Context& ctx, MessageLevel level);

// The three notification periods, in whole seconds: postpone and notify
// 0..86400, warning 2..60.
Validated ValidateAPINotificationsSetPostponePeriod(const base::Context& ctx, int64_t seconds);
Validated ValidateAPINotificationsSetWarningPeriod(const base::Context& ctx, int64_t seconds);
Validated ValidateAPINotificationsSetNotifyPeriod(const base::Context& ctx, int64_t seconds);
// The dates of postponing, cancelling and adjusting are not checked.
Validated ValidateAPINotificationsPostpone(const base::Context& ctx, const UniqueID& triggerID, const base::Time& date);
Validated ValidateAPINotificationsCancel(const base::Context& ctx, const UniqueID& triggerID);

Validated ValidateAPIOnDemandPerform(const base::Context& ctx, const UniqueID& uniqueID, bool applyCriteria);

Validated ValidateAPISchedulerCancel(const base::Context& ctx, const UniqueID& triggerID,
                                     const std::optional<base::Time>& until);
Validated ValidateAPISchedulerAdjust(const base::Context& ctx, const UniqueID& triggerID, const base::Time& date);
// scheduler.reset: without a trigger every trigger is reset; nothing to check.
Validated ValidateAPISchedulerReset(const base::Context& ctx, const std::optional<UniqueID>& triggerID);

Validated ValidateAPISoftwareUpdateSetAutomatic(const base::Context& ctx, UpdateBehaviour automatic);

}  // namespace specification
