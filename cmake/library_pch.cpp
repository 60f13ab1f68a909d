// Builds the precompiled header the library sources share (cmake/qk.cmake).
