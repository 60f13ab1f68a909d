#include "cmd/tool/api/request.h"

namespace cmd::tool::api {

QK_DEFINE_RECORD(Request)

}  // namespace cmd::tool::api
