// Values of several types in the in-memory records: the same holders as the
// wire records' (specification/ambiguous.h), except that JSON input is
// unquoted only when it is a double-quoted string literal.
#pragma once

#include "base/reflect/reflect.h"
#include "specification/ambiguous.h"

namespace specification::inmemory {

using Literals = ::specification::detail::Literals;

class AmbiguousActionNow final : public PowerHolder<Literals::kDoubleQuoted, true> {};
class AmbiguousActionBefore final : public PowerHolder<Literals::kDoubleQuoted, true> {};
class AmbiguousTriggerNow final : public PowerHolder<Literals::kDoubleQuoted, false> {};
class AmbiguousTriggerBefore final : public PowerHolder<Literals::kDoubleQuoted, false> {};
class AmbiguousConditionNotBefore final : public BoundHolder<Literals::kDoubleQuoted> {};
class AmbiguousConditionNotAfter final : public BoundHolder<Literals::kDoubleQuoted> {};

QK_RECORD(AmbiguousActionNow)
QK_RECORD(AmbiguousActionBefore)
QK_RECORD(AmbiguousTriggerNow)
QK_RECORD(AmbiguousTriggerBefore)
QK_RECORD(AmbiguousConditionNotBefore)
QK_RECORD(AmbiguousConditionNotAfter)

}  // namespace specification::inmemory
