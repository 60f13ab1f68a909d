// Validators of the arguments of the schedule operations that change
// something. Each takes the arguments as the operation will use them
// (omitted ones already replaced by their defaults) and reports every
// failure under the operation's words ("set volume", "apply right"), never
// under an argument's name. A list argument is walked, not consumed, and
// not closed: it belongs to the caller.
#pragma once

#include <optional>

#include "base/context.h"
#include "base/time.h"
#include "common/specification/runtime/core/iterator.h"
#include "specification/enumerations.h"
#include "specification/scalars.h"
#include "specification/validator_frame.h"

namespace specification {

// astronomic.sunobservation: at (not 0), latitude -90..90, longitude
// -180..180, all under "sun observation"; any date is accepted.
Validated ValidateAPIAstronomicSunObservation(const base::Context& ctx, AstronomicalSunEvent at, Latitude latitude,
                                              Longitude longitude, const base::Time& date);

// The three audio operations that set a level (0..100).
Validated ValidateAPIAudioSetSystemVolume(const base::Context& ctx, AudioVolume level);
Validated ValidateAPIAudioSetSystemMasterVolume(const base::Context& ctx, AudioVolume level);
Validated ValidateAPIAudioSetVolume(const base::Context& ctx, AudioVolume level);

// authorisation.applyright: the signature (1..255 bytes) and the rule when
// given (not 0), both under "apply right".
Validated ValidateAPIAuthorisationApplyRight(const base::Context& ctx, const UniqueID& signature,
                                             const std::optional<AuthorisationRule>& rule);

// eventstore.store: every event validated, and no two alike (by their JSON
// encodings), under "store"; replaceExisting is not checked.
Validated ValidateAPIEventStoreStore(const base::Context& ctx, ::common::specification::runtime::Iterator* events,
                                     bool replaceExisting);
// eventstore.remove and eventstore.history: the event's identifier.
Validated ValidateAPIEventStoreRemove(const base::Context& ctx, const UniqueID& uniqueID);
Validated ValidateAPIEventStoreHistory(const base::Context& ctx, const UniqueID& uniqueID);

}  // namespace specification
