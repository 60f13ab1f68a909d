#include "specification/inmemory/ambiguous.h"

namespace specification::inmemory {

QK_DEFINE_RECORD(AmbiguousActionNow)
QK_DEFINE_RECORD(AmbiguousActionBefore)
QK_DEFINE_RECORD(AmbiguousTriggerNow)
QK_DEFINE_RECORD(AmbiguousTriggerBefore)
QK_DEFINE_RECORD(AmbiguousConditionNotBefore)
QK_DEFINE_RECORD(AmbiguousConditionNotAfter)

}  // namespace specification::inmemory
