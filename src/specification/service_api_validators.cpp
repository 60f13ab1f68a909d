/*
 * Checks the arguments of operations on sockets, sources, triggers, levels and periods, and
 * returns a report of the rules they break. Apart from a reset without a trigger, a call builds
 * one ValidatorFrame, runs its checks on it in argument order and ends with Join. Broken rules
 * gather in the frame, while a list or nested record that cannot be read leaves at once as an
 * error and drops what was gathered. Operations with only an identifier, a bounded period or a
 * choice to check go through the helpers in the unnamed namespace.
 */
#include "specification/service_api_validators.h"

#include <string_view>

#include "common/specification/runtime/validation/collection.h"
#include "common/specification/runtime/validation/constraint.h"
#include "specification/validators.h"

namespace specification {

namespace validation = ::common::specification::runtime::validation;
using ::common::specification::runtime::Iterator;

namespace {

// An identifier argument: 1..255 bytes, then its hook while nothing has
// failed. Identifiers come first, so only their own length can keep the
// hook from running.
void identifier(ValidatorFrame& f, std::string_view words, const UniqueID& id) {
  f.Length(words, id.value, 1, 255);
  f.Hook(words, UniqueIDDynamicValidator, id);
}

Validated identifierOnly(const base::Context& ctx, std::string_view words, const UniqueID& id) {
  ValidatorFrame f(ctx);
  identifier(f, words, id);
  return f.Join();
}

// A list argument of plain values whose items must differ; its report
// lands under the operation's words.
template <class T>
base::Error distinct(ValidatorFrame& f, std::string_view words, Iterator* list) {
  // An omitted list arrives as null and counts as nothing to check, not as a failure.
  if (list == nullptr) return {};
  // AcceptAll puts no rule on a single item, so a list such as "local.", "local." is reported for
  // the repeat alone.
  auto r = validation::ValidateComparableIterator<T>(f.Ctx(), list, -1, -1, true, validation::AcceptAll<T>);
  // A list that cannot be walked is handed back as an error and never filed in the report.
  if (!r) return r.error();
  f.Embed(std::string(words), std::move(*r));
  return {};
}

// Both bounds are inclusive: with 2 and 60, a period of 1 fails the minimum, 2 and 60 pass, and 61
// fails the maximum.
Validated period(const base::Context& ctx, std::string_view words, int64_t seconds, int64_t minimum,
                 int64_t maximum) {
  ValidatorFrame f(ctx);
  f.Minimum(words, seconds, minimum);
  f.Maximum(words, seconds, maximum);
  return f.Join();
}

// Only code 0 is refused. There is no upper limit, so a message level of 9 passes.
Validated choice(const base::Context& ctx, std::string_view words, int64_t code) {
  ValidatorFrame f(ctx);
  f.Zero(words, code);
  return f.Join();
}

}  // namespace

Validated ValidateAPIListenApplySocket(const base::Context& ctx, const UniqueID& uniqueID,
                                       const std::optional<std::string>& /*interface*/,
                                       const std::optional<Port>& port, ProtocolFamily protocolFamily, const SSL* ssl,
                                       Iterator* bonjourDomains, Iterator* options) {
  constexpr std::string_view words = "apply socket";
  ValidatorFrame f(ctx);
  identifier(f, words, uniqueID);
  // An absent port is skipped, while a given port of 0 is checked and passes.
  if (port) {
    f.Minimum(words, port->value, 0);
    f.Maximum(words, port->value, 65535);
  }
  f.Zero(words, protocolFamily.code);
  // The settings are read before the lists, so an error here returns before either list is walked.
  if (!IsNil(ssl)) f.Embed(std::string(words), QK_TRY(ValidateSSL(ctx, ssl)));
  if (base::Error err = distinct<std::string>(f, words, bonjourDomains)) return std::unexpected(err);
  if (base::Error err = distinct<SocketOptions>(f, words, options)) return std::unexpected(err);
  return f.Join();
}

Validated ValidateAPIListenRemoveSocket(const base::Context& ctx, const UniqueID& uniqueID) {
  return identifierOnly(ctx, "remove socket", uniqueID);
}

Validated ValidateAPIListenSetSourceOptions(const base::Context& ctx, const URLOptions* options) {
  ValidatorFrame f(ctx);
  // Nil options are a failure here, whereas ValidateAPIListenApplySource takes them as simply not
  // given.
  if (IsNil(options)) {
    f.Add("options", validation::NewRequiredConstraintError());
  } else {
    f.Embed("set source options", QK_TRY(ValidateURLOptions(ctx, options)));
  }
  return f.Join();
}

Validated ValidateAPIListenApplySource(const base::Context& ctx, const UniqueID& uniqueID, const URL& url,
                                       const std::optional<std::string>& notes, const URLOptions* options,
                                       const std::optional<int64_t>& position) {
  constexpr std::string_view words = "apply source";
  ValidatorFrame f(ctx);
  identifier(f, words, uniqueID);
  // The URL and the notes are held to their lengths only; no hook is asked about them, unlike the
  // identifier.
  f.Length(words, url.value, 3, 4096);
  // The minimum of 0 lets notes that are given but empty pass.
  if (notes) f.Length(words, *notes, 0, 4048);
  if (!IsNil(options)) f.Embed(std::string(words), QK_TRY(ValidateURLOptions(ctx, options)));
  if (position) f.Minimum(words, *position, 1);
  return f.Join();
}

Validated ValidateAPIListenRemoveSource(const base::Context& ctx, const UniqueID& uniqueID) {
  return identifierOnly(ctx, "remove source", uniqueID);
}

Validated ValidateAPIListenFetchSource(const base::Context& ctx, const UniqueID& uniqueID) {
  return identifierOnly(ctx, "fetch source", uniqueID);
}

Validated ValidateAPILogSetFilterLevel(const base::Context& ctx, MessageLevel level) {
  return choice(ctx, "set filter level", level.code);
}

Validated ValidateAPINotificationsSetPostponePeriod(const base::Context& ctx, int64_t seconds) {
  return period(ctx, "set postpone period", seconds, 0, 86400);
}

Validated ValidateAPINotificationsSetWarningPeriod(const base::Context& ctx, int64_t seconds) {
  return period(ctx, "set warning period", seconds, 2, 60);
}

Validated ValidateAPINotificationsSetNotifyPeriod(const base::Context& ctx, int64_t seconds) {
  return period(ctx, "set notify period", seconds, 0, 86400);
}

Validated ValidateAPINotificationsPostpone(const base::Context& ctx, const UniqueID& triggerID,
                                          const base::Time& /*date*/) {
  return identifierOnly(ctx, "postpone", triggerID);
}

Validated ValidateAPINotificationsCancel(const base::Context& ctx, const UniqueID& triggerID) {
  return identifierOnly(ctx, "cancel", triggerID);
}

Validated ValidateAPIOnDemandPerform(const base::Context& ctx, const UniqueID& uniqueID, bool /*applyCriteria*/) {
  return identifierOnly(ctx, "perform", uniqueID);
}

Validated ValidateAPISchedulerCancel(const base::Context& ctx, const UniqueID& triggerID,
                                     const std::optional<base::Time>& /*until*/) {
  return identifierOnly(ctx, "cancel", triggerID);
}

Validated ValidateAPISchedulerAdjust(const base::Context& ctx, const UniqueID& triggerID, const base::Time& /*date*/) {
  return identifierOnly(ctx, "adjust", triggerID);
}

Validated ValidateAPISchedulerReset(const base::Context& ctx, const std::optional<UniqueID>& triggerID) {
  // An empty report pointer means no failure, the same answer a caller gets for arguments that
  // pass.
  if (!triggerID) return ReportPtr();
  return identifierOnly(ctx, "reset", *triggerID);
}

Validated ValidateAPISoftwareUpdateSetAutomatic(const base::Context& ctx, UpdateBehaviour automatic) {
  return choice(ctx, "set automatic", automatic.code);
}

}  // namespace specification
