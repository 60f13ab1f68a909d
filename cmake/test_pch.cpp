// Builds the precompiled header the test binaries share (cmake/qk.cmake).
