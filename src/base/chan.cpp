#include "base/chan.h"

namespace base {

const Error ErrClosed = New("channel closed");

}  // namespace base
