// Linked into every test binary and test helper, never into the daemon:
// marks the program as a test build, in which external programs run only
// from the platform stand-in's folder (executables::Start).
extern "C" bool qk_test_build() { return true; }
