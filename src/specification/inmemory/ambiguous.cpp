/*
 * Expands the definitions behind the six holders that the header declares, the record definition
 * first and then the ambiguous-value part, so a holder added to the header needs a line in both
 * lists.
 */
#include "specification/inmemory/ambiguous.h"

#include "common/specification/runtime/core/ambiguous.h"

namespace specification::inmemory {

QK_DEFINE_RECORD(AmbiguousActionNow)
QK_DEFINE_RECORD(AmbiguousActionBefore)
QK_DEFINE_RECORD(AmbiguousTriggerNow)
QK_DEFINE_RECORD(AmbiguousTriggerBefore)
QK_DEFINE_RECORD(AmbiguousConditionNotBefore)
QK_DEFINE_RECORD(AmbiguousConditionNotAfter)

QK_AMBIGUOUS(AmbiguousActionNow)
QK_AMBIGUOUS(AmbiguousActionBefore)
QK_AMBIGUOUS(AmbiguousTriggerNow)
QK_AMBIGUOUS(AmbiguousTriggerBefore)
QK_AMBIGUOUS(AmbiguousConditionNotBefore)
QK_AMBIGUOUS(AmbiguousConditionNotAfter)

}  // namespace specification::inmemory
