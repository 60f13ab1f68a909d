// Unicode character classes that only a few packages need, kept out of
// base/strings.h so that adding one rebuilds only its users.
#pragma once

namespace base {

// Whether r is Unicode punctuation (general category P: Pc, Pd, Ps, Pe,
// Pi, Pf and Po), as Go's unicode.IsPunct.
bool IsPunct(char32_t r);

}  // namespace base
