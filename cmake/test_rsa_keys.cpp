// Linked into every test binary that reaches the x509 package: its RSA keys
// come from pools of four per size, made on first need (x509_testing.h).
// A 2048-bit key takes a quarter of a second of processor time: in a run of
// every test the test binaries made 114 of them in 30 s, and 62 in 14 s
// with the pools (a program that starts another test binary's cases, or
// itself, makes that one's pools anew). The package's own test still makes
// its first keys of each size, and two keys asked for in turn differ. Every
// other test runs with the tests' preloaded key source (cmake/rsa_key_pool),
// which then makes a pool's first 2048-bit keys without a search; the pools
// still serve a build under a sanitizer, which runs without it.
#include "base/x509/x509_testing.h"

namespace {

base::x509::testing::ReusedRSAKeys keys;

}  // namespace
