/*
 * Installs the default hooks, then the validator hooks, which a failure of the former skips.
 */
#include "client/init.h"

#include "api/defaults/defaults.h"
#include "api/validators/validators.h"

namespace client {

base::Error init() {
  QK_RETURN_IF_ERROR(api::defaults::SetDynamicDefaults());
  return api::validators::SetDynamicValidators();
}

}  // namespace client
