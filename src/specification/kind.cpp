#include "specification/kind.h"

namespace specification {

const base::Error ErrUnexpectedKind = base::New("unexpected type");

}  // namespace specification
