/*
 * Checks the arguments of operations by running them through a ValidatorFrame made for the call,
 * whose Join returns what the checks found. The level and identifier helpers hold the checks that
 * several operations share, and their callers add just the words to report under. Where a value
 * has a dynamic validator, the fixed limits are checked first and the Hook follows. The list of
 * events is walked by an iterator validator instead, and its result is embedded in the frame.
 */
#include "specification/api_validators.h"

#include <memory>

#include "common/specification/runtime/validation/collection.h"
#include "specification/validators.h"

namespace specification {

namespace validation = ::common::specification::runtime::validation;

namespace {

Validated level(const base::Context& ctx, std::string_view words, AudioVolume level) {
  ValidatorFrame f(ctx);
  // Both ends are allowed: 0 and 100 pass, and 101 is reported as "maximum constraint (101<100)".
  f.Minimum(words, level.value, 0);
  f.Maximum(words, level.value, 100);
  f.Hook(words, AudioVolumeDynamicValidator, level);
  return f.Join();
}

Validated identifier(const base::Context& ctx, std::string_view words, const UniqueID& id) {
  ValidatorFrame f(ctx);
  // An empty identifier fails with "minimum constraint (0>1)".
  f.Length(words, id.value, 1, 255);
  f.Hook(words, UniqueIDDynamicValidator, id);
  return f.Join();
}

}  // namespace

Validated ValidateAPIAstronomicSunObservation(const base::Context& ctx, AstronomicalSunEvent at, Latitude latitude,
                                              Longitude longitude, const base::Time& /*date*/) {
  constexpr std::string_view words = "sun observation";
  ValidatorFrame f(ctx);
  // A code of 0 is refused, as it names no event.
  f.Zero(words, at.code);
  f.Real(words, latitude.value, -90, 90);
  f.Hook(words, LatitudeDynamicValidator, latitude);
  f.Real(words, longitude.value, -180, 180);
  f.Hook(words, LongitudeDynamicValidator, longitude);
  return f.Join();
}

Validated ValidateAPIAudioSetSystemVolume(const base::Context& ctx, AudioVolume l) {
  return level(ctx, "set system volume", l);
}

Validated ValidateAPIAudioSetSystemMasterVolume(const base::Context& ctx, AudioVolume l) {
  return level(ctx, "set system master volume", l);
}

Validated ValidateAPIAudioSetVolume(const base::Context& ctx, AudioVolume l) { return level(ctx, "set volume", l); }

Validated ValidateAPIAuthorisationApplyRight(const base::Context& ctx, const UniqueID& signature,
                                             const std::optional<AuthorisationRule>& rule) {
  constexpr std::string_view words = "apply right";
  ValidatorFrame f(ctx);
  f.Length(words, signature.value, 1, 255);
  f.Hook(words, UniqueIDDynamicValidator, signature);
  // An absent rule passes unchecked; the test also keeps an empty optional from being
  // dereferenced.
  if (rule) f.Zero(words, rule->code);
  return f.Join();
}

Validated ValidateAPIEventStoreStore(const base::Context& ctx, ::common::specification::runtime::Iterator* events,
                                     bool /*replaceExisting*/) {
  ValidatorFrame f(ctx);
  // Puts the walk's findings under "store", so two equal events give "store: unique constraint".
  // An empty list passes.
  f.Embed("store", QK_TRY(validation::ValidateInterfaceIterator<Event>(
                       ctx, events, -1, -1, true,
                       [&](const std::shared_ptr<Event>& e) { return ValidateEvent(ctx, e.get()); })));
  return f.Join();
}

Validated ValidateAPIEventStoreRemove(const base::Context& ctx, const UniqueID& uniqueID) {
  return identifier(ctx, "remove", uniqueID);
}

Validated ValidateAPIEventStoreHistory(const base::Context& ctx, const UniqueID& uniqueID) {
  return identifier(ctx, "history", uniqueID);
}

}  // namespace specification
