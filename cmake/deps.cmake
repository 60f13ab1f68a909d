# Outside libraries, found once for every package.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Boost REQUIRED)
find_package(CURL REQUIRED)
find_package(pugixml REQUIRED)
# Localised dates, times and durations of the desktop programs.
find_package(ICU REQUIRED COMPONENTS uc i18n)
# The desktop programs' platform layer (PDF pictures drawn by QtPdf); their
# tests drive the widgets with QtTest.
find_package(Qt6 REQUIRED COMPONENTS Core Widgets Pdf DBus Test)
# Qt's test library hands its users their folders' absolute paths as macros
# (QT_TESTCASE_BUILDDIR, QT_TESTCASE_SOURCEDIR, for QFINDTESTDATA, which no
# test here calls): on the command line they kept the compiler cache from
# sharing the desktop tests' objects between checkouts.
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(LDNS REQUIRED IMPORTED_TARGET ldns)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
pkg_check_modules(LIBPLIST IMPORTED_TARGET libplist-2.0)
find_path(DATE_INCLUDE_DIR date/tz.h REQUIRED)
find_library(DATE_TZ_LIBRARY date-tz REQUIRED)
add_library(qk_date INTERFACE)
target_include_directories(qk_date INTERFACE ${DATE_INCLUDE_DIR})
target_link_libraries(qk_date INTERFACE ${DATE_TZ_LIBRARY})
target_compile_definitions(qk_date INTERFACE USE_OS_TZDB=1)
# libnova ships no pkg-config file.
find_path(NOVA_INCLUDE_DIR libnova/libnova.h REQUIRED)
find_library(NOVA_LIBRARY nova REQUIRED)
add_library(qk_nova INTERFACE)
target_include_directories(qk_nova INTERFACE ${NOVA_INCLUDE_DIR})
target_link_libraries(qk_nova INTERFACE ${NOVA_LIBRARY})
# Linux-PAM, used only by the platform stand-in.
find_path(PAM_INCLUDE_DIR security/pam_appl.h REQUIRED)
find_library(PAM_LIBRARY pam REQUIRED)
add_library(qk_pam INTERFACE)
target_include_directories(qk_pam INTERFACE ${PAM_INCLUDE_DIR})
target_link_libraries(qk_pam INTERFACE ${PAM_LIBRARY})
