# qk_package([DEPS pkg...] [LIBS target...] [TEST_LIBS target...] [GENERATED file...] [PCH header...]
#            [MODEL_TESTS] [SHARED] [QT_TESTS] [FILE_BY_FILE] [TEST_WRAPPER command...])
#
# Declares the package of the current folder: one library named after the
# folder's path below src/ ("common/plist" -> common_plist) from the folder's
# *.cpp files, and one test binary (<lib>_test) from its *_test.cpp files,
# registered with CTest. DEPS are other packages (by library name), LIBS are
# outside libraries the package uses. GENERATED are sources made in the build
# tree (qk_model) and compiled into the library. PCH names headers (as
# <path>) that every source of the library includes and that are costly to
# parse, such as a large generated header: the library precompiles them once.
# SHARED: the library is a shared object (lib<lib>.so, the desktop
# programs' framework); the static packages it links are built
# position-independent (qk_shared_finish, after every package is declared).
# MODEL_TESTS: the test binary shares the model tests' precompiled header
# (qk_model_test_pch), which adds the model's generated headers to the one
# every other test binary shares. A package whose DEPS or TEST_LIBS name
# the in-memory model (specification_inmemory) shares it too.
# QT_TESTS: the tests use Qt's widgets, whose headers want every object
# position-independent (-fPIC): the test binary links Qt and compiles
# without the shared precompiled header, which is not.
# FILE_BY_FILE: the library's sources compile one by one, not in units
# (qk_library_unity), when some of them define the same names.
# TEST_WRAPPER: the program (and its arguments) that runs the test binary,
# such as a display and a session bus of its own for a desktop program.
# A package's *_testing.cpp files are its test helpers' sources: they make
# a library of their own, <lib>_testing, which every program that links the
# test framework and reaches the package links (qk_link_test_helpers).
# A helper whose header held its code was compiled again in every test
# unit that included it: the update host's loopback server on Boost's
# sockets (softwareupdate/feed_testing.h) took the four units that use it
# from 90.8 and 89.8 s of processor time to 62.5 and 60.4 s, one at a
# time on one core, each in turn with both; its own source takes 6.4 s.
# The platform stand-in's machine, log capture and looped broadcasts
# (platform/platform_testing.h, broadcast/looped_testing.h), in the 41 test
# units and the benchmark that include them: 318.3 s against 285.9 s, and
# half of them again 133.1 s against 116.1 s; their two sources take 4.4 s.
# Warnings are errors on project code. With clang, libstdc++'s own use of
# deprecated helpers (std::stable_sort -> get_temporary_buffer) is not ours.
set(QK_WARNINGS -Wall -Wextra -Werror)
# Tests compile at -Og (after the build type's -O2, so it wins): code
# generation was most of the cost of the large test files, and a test runs
# in milliseconds either way. Their debug information is line tables only
# (-g1: backtraces keep file and line), a further fifth off a large test
# file. Libraries keep the build type's optimisation and debug information.
set(QK_TEST_OPTIMISATION -Og -g1)
# Generated sources are the bulk of the model's compile jobs and nobody steps
# through them often: line tables only (backtraces keep file and line), and
# -O1 (a third less compile time; the model's benchmarks stay as fast).
# What the generated views write is kept small too: the accessors a union's
# kind views share are compiled once in the method table, not once per kind
# (specification/accessor_method.h), and each view's shared pointer is
# described in one source (views.h declares it for the rest): the schedule
# model's eleven views sources took 111 s of processor time before and 85 s
# after, one at a time on each of two cores (twice: 104 s and 84 s), its
# largest a third less.
set(QK_GENERATED_OPTIONS -O1 -g1)
# The libraries' optimisation (the build type's -O2 unless set). The test
# script's own folder builds at -O2 too, so that the programs its tests
# start are the programs users run, though a library source takes a
# quarter less processor time at -Og (24 sources one at a time on each of
# two cores: 75.0 and 76.6 s at -O2, 57.3 and 57.3 s at -Og; -O1 61.2 and
# 63.6 s): a folder for quick local work may still ask for -Og.
set(QK_OPTIMISATION -O2 CACHE STRING "Optimisation of the libraries and programs (the build type's -O2)")
if(NOT QK_OPTIMISATION STREQUAL "-O2")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${QK_OPTIMISATION} -g -DNDEBUG")
endif()
# In a folder whose libraries compile at -Og (or -O0), the generated sources
# follow them, and that folder's benchmarks only run once, as smoke tests.
# One at a time on one core, the models' sources took 311 s of processor
# time at -O1 and 256 s at -Og as 89 objects, 262 s and 240 s as the
# generator's units (tools/modelgen/layers.py, UNITS); 376 s at -O1 as the
# 95 objects they were before the units.
if(QK_OPTIMISATION MATCHES "^-O[0g]$")
  set(QK_GENERATED_OPTIONS -g1)
endif()
# Without debug information (QK_DEBUG_INFO=OFF, the test script's choice) a
# full build takes a fifth of the disk: a clean machine that only builds and
# runs the tests has no use for it.
if(NOT QK_DEBUG_INFO)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${QK_OPTIMISATION} -DNDEBUG")
  set(QK_TEST_OPTIMISATION -Og)
  list(REMOVE_ITEM QK_GENERATED_OPTIONS -g1)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND QK_WARNINGS -Wno-deprecated-declarations)
endif()
# GCC's flow analysis under a sanitizer's instrumentation warns of values
# "maybe used uninitialized" in Boost and the standard library that are not.
if(QK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QK_WARNINGS -Wno-maybe-uninitialized)
endif()

# A test binary compiles its test files as one translation unit (a unity
# build): most of a small test file's compile was the headers, the shared
# precompiled header's load and gtest's own templates, paid once per file.
# The eleven platform test files took 49 s of processor time one by one and
# 14 s as one. One batch per binary, whatever the number of files, so that
# which files share a unit never depends on how many there are: two test
# files of a package may not define the same name in their anonymous
# namespaces (rename one, or give the file a namespace of its own).
# The model's test binaries (MODEL_TESTS) too: each of their files loaded
# the model tests' 312 MB precompiled header (1.6 s) and instantiated the
# same model templates again; specification_test's twelve files took 92 s
# of processor time one by one and 69 s as one unit.
# QK_UNITY=OFF compiles file by file (the libraries too, qk_library_unity).
#
# The unit is written here rather than by CMake's UNITY_BUILD, whose unit
# includes each file by its absolute path: every __FILE__ of the tests'
# assertions then carries the checkout's path, and the compiler cache misses
# every test object in another checkout. Here a file under src/ is included
# by its path below src/, found on the include path, which the cache makes
# relative to the checkout.
option(QK_UNITY "Compile each test binary's files, and a library's in batches, as units" ON)
function(qk_unity target)
  if(QK_UNITY)
    get_target_property(files ${target} SOURCES)
    set(unit "/* generated: the test files of ${target} as one unit */\n")
    set(kept "")
    foreach(file IN LISTS files)
      if(NOT file MATCHES "^/.*\\.cpp$")
        list(APPEND kept ${file})
        continue()
      endif()
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${file})
      if(rel MATCHES "^\\.\\.")
        set(rel ${file})
      endif()
      string(APPEND unit "#include \"${rel}\"\n")
    endforeach()
    set(path ${CMAKE_CURRENT_BINARY_DIR}/${target}_unit.cpp)
    # Written only when it changes, so that a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${path} CONTENT "${unit}" @ONLY)
    set_target_properties(${target} PROPERTIES SOURCES "${path};${kept}")
    # A class of one test file that holds a type of its anonymous namespace
    # is no header's, though the unit includes the file.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# A library's own sources compile as units of up to eight files too (its
# generated sources stay one object each, compiled as qk_model lays them
# out): each file's compile was mostly the headers it shares with the rest
# of its package. With the shared library header, the api package's 20
# files took 117 s of processor time one by one and 28 s as one unit, the
# local package's 23 52 s and 18 s; in a fresh clone's two-core build the
# 45 packages it batches took 704 s of job time against 1,148 s (ui_classic
# 267 s to 89 s), the whole build 37 minutes. Eight at most, so that
# changing one file recompiles a few of its neighbours, not the whole
# package. The same
# rule as the tests': the files of a package may not define the same name in
# their anonymous namespaces (FILE_BY_FILE keeps a package's files apart).
# A package of Qt's moc (AUTOMOC) is batched too: moc finds its classes in
# the package's headers, which qk_shared_finish hands it, and a source that
# includes its own moc output stays apart. The ten packages that compiled
# file by file until their clashing helpers were renamed (base, cmd, the
# application's four, the notifications agent's, the engine's, the event
# scheduler's, the editor's query and edit packages) took 142.4 and 137.4 s
# of processor time in their 80 sources one by one and 81.0 and 82.3 s in
# 15 units, one at a time on one core. The scripts' folders (build-tests/
# and build/, scripts/configure) take whole packages (QK_UNITY_BATCH 32):
# the 21 units of the nine packages of more than eight sources took 113.5
# and 112.4 s, and 85.5 and 88.2 s as nine.
set(QK_UNITY_BATCH 8 CACHE STRING "Most sources of a library in one unit")
function(qk_library_unity lib var)
  set(files ${${var}})
  set(apart "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} moc REGEX "^#include \"[^\"]*\\.moc\"" LIMIT_COUNT 1)
    if(moc)
      list(APPEND apart ${file})
    endif()
  endforeach()
  if(apart)
    list(REMOVE_ITEM files ${apart})
  endif()
  list(LENGTH files count)
  if(NOT QK_UNITY OR count LESS 2)
    return()
  endif()
  list(SORT files)
  math(EXPR batches "(${count} + ${QK_UNITY_BATCH} - 1) / ${QK_UNITY_BATCH}")
  set(units "")
  set(index 0)
  foreach(batch RANGE 1 ${batches})
    # Batches of even size: the first files to the first batches.
    math(EXPR end "(${count} * ${batch}) / ${batches}")
    set(unit "/* generated: sources of ${lib} as one unit */\n")
    while(index LESS end)
      list(GET files ${index} file)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${file})
      string(APPEND unit "#include \"${rel}\"\n")
      math(EXPR index "${index} + 1")
    endwhile()
    set(path ${CMAKE_CURRENT_BINARY_DIR}/${lib}_unit_${batch}.cpp)
    file(CONFIGURE OUTPUT ${path} CONTENT "${unit}" @ONLY)
    list(APPEND units ${path})
  endforeach()
  set(${var} ${units} ${apart} PARENT_SCOPE)
endfunction()

function(qk_package)
  cmake_parse_arguments(QK "MODEL_TESTS;SHARED;QT_TESTS;FILE_BY_FILE" "" "DEPS;LIBS;TEST_LIBS;GENERATED;PCH;TEST_WRAPPER" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" lib ${rel})

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_testing.cpp)
  if(helpers)
    list(REMOVE_ITEM sources ${helpers})
  endif()
  set(unity OFF)
  set(own ${sources})
  if(NOT QK_FILE_BY_FILE)
    qk_library_unity(${lib} sources)
    if(NOT sources STREQUAL own)
      set(unity ON)
    endif()
  endif()
  list(APPEND sources ${QK_GENERATED})
  list(APPEND own ${QK_GENERATED})
  if(QK_GENERATED)
    set_source_files_properties(${QK_GENERATED} PROPERTIES COMPILE_OPTIONS "${QK_GENERATED_OPTIONS}")
  endif()

  if(sources)
    if(QK_SHARED)
      add_library(${lib} SHARED ${sources})
      set_property(GLOBAL APPEND PROPERTY QK_SHARED_PACKAGES ${lib})
    else()
      add_library(${lib} STATIC ${sources})
    endif()
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${lib} PUBLIC ${QK_DEPS} PRIVATE ${QK_LIBS})
    target_compile_options(${lib} PRIVATE ${QK_WARNINGS})
    if(unity)
      # Qt's moc finds its classes in the headers beside a target's own
      # sources: a package that turns AUTOMOC on gets them (qk_shared_finish).
      file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
      list(FILTER headers EXCLUDE REGEX "_testing\\.h$")
      set_target_properties(${lib} PROPERTIES QK_HEADERS "${headers}")
      set_property(GLOBAL APPEND PROPERTY QK_UNITY_LIBRARIES ${lib})
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # As in a test unit (qk_unity): a class of one source that holds a
        # type of its anonymous namespace is no header's.
        target_compile_options(${lib} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
    if(QK_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      qk_own_pch(${lib} HEADERS ${QK_PCH} LINKS ${QK_DEPS} ${QK_LIBS})
    elseif(QK_LIBRARY_PCH)
      # Which of the shared headers it reuses is known once every package
      # is declared (qk_shared_finish). A package that uses the model's
      # in-memory records (and is no generated model of its own) takes the
      # in-memory library's header, which holds the shared one's headers
      # and the records: each of its sources parsed the records' header
      # again (some 1.7 s). The 38 sources of the 31 packages that do took
      # 252 s of processor time with the shared header and 212 s with the
      # in-memory one, one at a time on one core; the in-memory header
      # costs no more to make, and a source of such a package that does not
      # include the records pays some 0.2 s more to load it.
      set_property(GLOBAL APPEND PROPERTY QK_LIBRARY_PCH_USERS ${lib})
      if("specification_inmemory" IN_LIST QK_DEPS AND NOT QK_GENERATED)
        set_target_properties(${lib} PROPERTIES QK_MODEL_PCH_USER ON)
      endif()
    endif()
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${lib} INTERFACE ${QK_DEPS} ${QK_LIBS})
  endif()

  # Compiled as the libraries are (benchmarks use test helpers too), with
  # the shared library header that fits (qk_shared_finish); at the tests'
  # optimisation where the test code asks for it (qk_test_code).
  if(helpers)
    add_library(${lib}_testing STATIC ${helpers})
    target_link_libraries(${lib}_testing PUBLIC ${lib} GTest::gtest PRIVATE ${QK_LIBS} ${QK_TEST_LIBS})
    target_compile_options(${lib}_testing PRIVATE ${QK_WARNINGS})
    qk_test_code(${lib}_testing)
    if(QK_LIBRARY_PCH)
      set_property(GLOBAL APPEND PROPERTY QK_LIBRARY_PCH_USERS ${lib}_testing)
    endif()
    set_property(GLOBAL APPEND PROPERTY QK_TEST_HELPERS ${lib})
  endif()

  if(QK_BUILD_TESTS AND tests)
    add_executable(${lib}_test ${tests})
    qk_test_guard(${lib}_test)
    target_link_libraries(${lib}_test PRIVATE ${lib} ${QK_LIBS} ${QK_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(${lib}_test PRIVATE ${QK_WARNINGS} ${QK_TEST_OPTIMISATION})
    qk_unity(${lib}_test)
    if(QK_QT_TESTS)
      target_link_libraries(${lib}_test PRIVATE Qt6::Widgets)
    elseif((QK_MODEL_TESTS OR "specification_inmemory" IN_LIST QK_DEPS OR "specification_inmemory" IN_LIST QK_TEST_LIBS)
           AND QK_TEST_PCH)
      target_precompile_headers(${lib}_test REUSE_FROM qk_model_test_pch)
      add_dependencies(${lib}_test qk_model_test_pch_sum)
    elseif(TARGET qk_test_pch)
      target_precompile_headers(${lib}_test REUSE_FROM qk_test_pch)
      add_dependencies(${lib}_test qk_test_pch_sum)
    endif()
    # The test data's path (base/testdata_testing.h) in a source of its own:
    # only that small object carries the checkout's path.
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/testdata)
      set(testdata ${CMAKE_CURRENT_BINARY_DIR}/${lib}_testdata.cpp)
      file(CONFIGURE OUTPUT ${testdata} CONTENT
        "#include \"base/testdata_testing.h\"\n\nconst char base::testdata::kFolder[] = \"${CMAKE_CURRENT_SOURCE_DIR}/testdata\";\n"
        @ONLY)
      set_source_files_properties(${testdata} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      target_sources(${lib}_test PRIVATE ${testdata})
    endif()
    add_test(NAME ${lib} COMMAND ${QK_TEST_WRAPPER} $<TARGET_FILE:${lib}_test>)
    set_tests_properties(${lib} PROPERTIES TIMEOUT 600)
    set_target_properties(${lib}_test PROPERTIES QK_TEST_WRAPPER "${QK_TEST_WRAPPER}")
  endif()
endfunction()

# qk_test_apart(<lib> <name> <filter> [WRAPPER command...])
#
# Runs the cases of <lib>'s test binary that <filter> names (gtest's
# patterns, joined by ':') as a CTest test of their own, <lib>_<name>, with
# the package test's wrapper (or the one WRAPPER gives), environment, lock
# and time-out, and leaves them out of the package's own test: every case
# still runs, and once. For the
# few long cases that wait on real time far more than they compute: on
# eight cores the test phase was the local package's test alone, 73 s, of
# which its two longest cases took 50 s, and the application's scripting
# test was 49 s, one case 29 s of it. Those three apart, a fresh clone's
# eight-core test phase took 45 and 49 s against 74 and 92 s before; on
# two cores 75 to 80 s against 94 s beside them. Call it after the
# package's test properties are set.
function(qk_test_apart lib name filter)
  cmake_parse_arguments(arg "" "" "WRAPPER" ${ARGN})
  set(test ${lib}_${name})
  get_target_property(wrapper ${lib}_test QK_TEST_WRAPPER)
  if(arg_WRAPPER)
    set(wrapper ${arg_WRAPPER})
  endif()
  add_test(NAME ${test} COMMAND ${wrapper} $<TARGET_FILE:${lib}_test>)
  foreach(property RESOURCE_LOCK TIMEOUT)
    get_test_property(${lib} ${property} value)
    if(value)
      set_property(TEST ${test} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  get_test_property(${lib} ENVIRONMENT environment)
  if(NOT environment)
    set(environment "")
  endif()
  list(FILTER environment EXCLUDE REGEX "^GTEST_FILTER=")
  set_property(TEST ${test} PROPERTY ENVIRONMENT ${environment} "GTEST_FILTER=${filter}")
  get_target_property(apart ${lib}_test QK_TESTS_APART)
  if(NOT apart)
    set(apart "")
  endif()
  list(APPEND apart ${filter})
  set_target_properties(${lib}_test PROPERTIES QK_TESTS_APART "${apart}")
  list(JOIN apart ":" excluded)
  set_property(TEST ${lib} PROPERTY ENVIRONMENT ${environment} "GTEST_FILTER=-${excluded}")
endfunction()

# Every static package that a shared package links, directly or through
# others, is compiled position-independent; nothing else is (its code stays
# as it was). Called once, after the last package; it then gives each
# library the shared precompiled header that matches it (qk_library_pch),
# and a library of units that uses Qt's moc the headers that moc reads
# (qk_library_unity).
function(qk_shared_finish)
  get_property(unity GLOBAL PROPERTY QK_UNITY_LIBRARIES)
  foreach(lib IN LISTS unity)
    get_target_property(automoc ${lib} AUTOMOC)
    get_target_property(headers ${lib} QK_HEADERS)
    if(automoc AND headers)
      set_property(TARGET ${lib} APPEND PROPERTY SOURCES ${headers})
    endif()
  endforeach()
  get_property(shared GLOBAL PROPERTY QK_SHARED_PACKAGES)
  qk_linked(reached ${shared})
  foreach(target IN LISTS reached)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    get_target_property(type ${target} TYPE)
    if(NOT imported AND (type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY"))
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
  endforeach()
  # One copy of each static package in a program that loads a shared one.
  # A package linked into both the program and the shared object had both
  # modules' initialisers construct the program's copy of its globals (the
  # shared object's references to them bind to the program's) and both
  # modules' exit handlers destroy it: base's sentinel errors were released
  # twice at exit (a use after free under the address sanitizer, heap
  # corruption now and then without it). So the shared object holds every
  # object of the packages it reaches, and the programs that load it name
  # it ahead of their own objects and archives: the linker takes those
  # packages' symbols from it and pulls none of their objects again.
  foreach(so IN LISTS shared)
    qk_linked(inside ${so})
    set(archives "")
    foreach(target IN LISTS inside)
      if(target STREQUAL so OR NOT TARGET ${target})
        continue()
      endif()
      get_target_property(imported ${target} IMPORTED)
      get_target_property(type ${target} TYPE)
      if(NOT imported AND type STREQUAL "STATIC_LIBRARY")
        list(APPEND archives "$<TARGET_FILE:${target}>")
      endif()
    endforeach()
    if(archives)
      target_link_options(${so} PRIVATE "LINKER:--whole-archive" ${archives} "LINKER:--no-whole-archive")
    endif()
  endforeach()
  qk_buildsystem_targets(programs ${CMAKE_SOURCE_DIR})
  foreach(program IN LISTS programs)
    get_target_property(type ${program} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    qk_linked(uses ${program})
    foreach(so IN LISTS shared)
      if(so IN_LIST uses)
        target_link_options(${program} BEFORE PRIVATE "$<TARGET_FILE:${so}>")
      endif()
    endforeach()
  endforeach()
  if(QK_LIBRARY_PCH)
    get_property(users GLOBAL PROPERTY QK_LIBRARY_PCH_USERS)
    foreach(lib IN LISTS users)
      # Qt's interface compiles its users position-independent (-fPIC).
      get_target_property(pic ${lib} POSITION_INDEPENDENT_CODE)
      # Qt's widgets' definitions come with a direct link (a package's LIBS).
      get_target_property(links ${lib} LINK_LIBRARIES)
      set(widgets OFF)
      if("Qt6::Widgets" IN_LIST links)
        set(widgets ON)
      endif()
      qk_linked(reached ${lib})
      list(FILTER reached INCLUDE REGEX "^Qt6::")
      if(reached)
        set(pic ON)
      endif()
      get_target_property(model ${lib} QK_MODEL_PCH_USER)
      if(widgets)
        set(pch qk_library_pch_widgets)
      elseif(pic)
        set(pch qk_library_pch_pic)
      elseif(model AND TARGET specification_inmemory_pch)
        set(pch specification_inmemory_pch)
      else()
        set(pch qk_library_pch)
      endif()
      qk_reuse_pch(${lib} ${pch})
    endforeach()
  endif()
endfunction()

# qk_link_test_helpers(): every program that links the test framework (test
# binaries, benchmarks) links the test helper library (<pkg>_testing) of
# each package it reaches, and each helper library those of the packages it
# reaches: a helper's header may be included wherever its package may.
# A test binary that reaches the x509 package takes its RSA keys from pools
# made once in the program (cmake/test_rsa_keys.cpp, x509_testing.h).
# Called once, after the last target is declared.
function(qk_link_test_helpers)
  get_property(helpers GLOBAL PROPERTY QK_TEST_HELPERS)
  if(NOT helpers)
    return()
  endif()
  if(QK_BUILD_TESTS AND TARGET base_x509)
    add_library(qk_test_rsa_keys OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_rsa_keys.cpp)
    target_link_libraries(qk_test_rsa_keys PRIVATE base_x509 GTest::gtest)
    target_compile_options(qk_test_rsa_keys PRIVATE ${QK_WARNINGS} ${QK_TEST_OPTIMISATION})
  endif()
  set(dirs ${CMAKE_SOURCE_DIR})
  set(targets "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    get_property(own DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND dirs ${subdirs})
    list(APPEND targets ${own})
  endwhile()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" AND NOT target MATCHES "_testing$")
      continue()
    endif()
    qk_linked(reached ${target})
    if(NOT "GTest::gtest" IN_LIST reached)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE" AND target MATCHES "_test$" AND "base_x509" IN_LIST reached
       AND TARGET qk_test_rsa_keys)
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:qk_test_rsa_keys>)
    endif()
    foreach(pkg IN LISTS helpers)
      if(pkg IN_LIST reached AND NOT target STREQUAL "${pkg}_testing")
        target_link_libraries(${target} PRIVATE ${pkg}_testing)
      endif()
    endforeach()
  endforeach()
endfunction()

# qk_linked(var targets...): the targets given and every library they link,
# directly or through the project's packages (not through imported ones).
# A target is queued once (a variable per target marks it seen): the search
# with a list of those seen took most of the configure step, some 450 calls
# over a graph of 500 targets.
# Every target declared in a folder and the folders below it.
function(qk_buildsystem_targets var dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    qk_buildsystem_targets(below ${folder})
    list(APPEND targets ${below})
  endforeach()
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

function(qk_linked var)
  set(todo ${ARGN})
  set(seen "")
  while(todo)
    list(POP_FRONT todo target)
    if(DEFINED "qk_seen_${target}")
      continue()
    endif()
    set("qk_seen_${target}" ON)
    if(NOT TARGET ${target})
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(ilinks ${target} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS links ilinks)
      if(l MATCHES "^\\$<LINK_ONLY:(.*)>$")
        set(l "${CMAKE_MATCH_1}")
      endif()
      if(l AND NOT DEFINED "qk_seen_${l}")
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${var} ${seen} PARENT_SCOPE)
endfunction()

# One precompiled header for every test binary: the test framework, the
# standard headers most tests use and base's error, format and reflection
# headers. Parsing them was a large share of a small test file's compile.
# All test binaries compile with the same options, so they share one
# (REUSE_FROM); -Winvalid-pch (an error here) says when one cannot use it.
# GCC only: the fuzz build (clang) compiles without it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  option(QK_TEST_PCH "Test binaries share a precompiled header" ON)
else()
  set(QK_TEST_PCH OFF)
endif()

# The standard headers that both kinds of precompiled header hold.
set(QK_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <functional> <map> <memory> <mutex>
  <optional> <set> <span> <string> <string_view> <unordered_map> <utility> <variant> <vector>)
set(QK_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> ${QK_PCH_STD_HEADERS}
  <base/error.h> <base/format.h> <base/reflect/reflect.h>)

# qk_pch_target(name SOURCE file HEADERS... [LINKS libs...] [OPTIONS flags...] [SUM flags...]):
# an object library that only precompiles HEADERS, for others to reuse
# (PRECOMPILE_HEADERS_REUSE_FROM): SOURCE names it, it has the project's
# include folders and warnings and OPTIONS besides, and links LINKS for
# their include folders and definitions. SUM: the options it compiles with
# beyond the target's own, for its checksum (qk_pch_sum).
function(qk_pch_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE" "HEADERS;LINKS;OPTIONS;SUM")
  add_library(${name} OBJECT ${arg_SOURCE})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${arg_LINKS})
  target_compile_options(${name} PRIVATE ${QK_WARNINGS} ${arg_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
  qk_pch_sum(${name} ${arg_SUM})
endfunction()

# qk_reuse_pch(target pch): target's objects take pch's precompiled header,
# made (and its checksum checked) before them.
function(qk_reuse_pch target pch)
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${pch})
  add_dependencies(${target} ${pch}_sum)
endfunction()

# qk_build_type_flags(var): the options of CMAKE_CXX_FLAGS and of the build
# type, as a list (what a library compiles with beyond its target's own).
function(qk_build_type_flags var)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}")
  set(${var} ${flags} PARENT_SCOPE)
endfunction()

# qk_test_pch_target(name HEADERS... [LINKS libs...]): a test header of
# QK_TEST_PCH_HEADERS plus HEADERS, for binaries that link LINKS too.
function(qk_test_pch_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;LINKS")
  qk_pch_target(${name} SOURCE ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp
                HEADERS ${QK_TEST_PCH_HEADERS} ${arg_HEADERS}
                LINKS GTest::gtest GTest::gmock ${arg_LINKS}
                OPTIONS ${QK_TEST_OPTIMISATION} SUM ${QK_TEST_OPTIMISATION})
endfunction()

function(qk_test_pch)
  qk_test_pch_target(qk_test_pch)
endfunction()

# The model's test binaries (qk_package MODEL_TESTS) share a second one that
# adds the model's generated headers: each of their test files parsed the
# wire, in-memory and view declarations again. It links the in-memory
# library, so it is built after the model's headers are generated. The test
# binaries of the packages that name the in-memory model share it as well:
# nearly all of their units include its records (the condition, trigger and
# action helpers do), some 1.4 s of parsing each, and the larger header
# takes some 0.5 s more to load. Their 73 units took 436 s of processor
# time with the shared test header and 370 s with this one, one at a time
# on one core, each in turn with both. A unit that only reaches the model
# through other packages keeps the smaller header: a large one that never
# includes the records collects its garbage sooner with this one (cmd's
# unit 15 s against 18 s).
function(qk_model_test_pch)
  qk_test_pch_target(qk_model_test_pch
    HEADERS <specification/wire.h> <specification/views.h> <specification/inmemory/records.h>
    LINKS specification_inmemory)
endfunction()

# Every library source shares one precompiled header too: the standard
# headers and base's error, time, formatting, clock, context, reflection,
# log and I/O headers, which nearly every library source includes (350 to
# 545 of 567) and whose parse was some 0.9 s of each compile. Sixteen
# sources picked at random compiled in 59 s with it and 85 s without, on
# one core; in a fresh clone's two-core build the library
# sources' job time went from 2,871 s to 2,215 s and the build's processor
# time from 4,125 s to 3,721 s. Two of them, since position-independent code
# (shared packages, Qt's users) cannot use a header precompiled without it.
# The model's two libraries keep their own (QK_PCH). GCC only, like the
# test header; QK_LIBRARY_PCH=OFF compiles without it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  option(QK_LIBRARY_PCH "Library sources share a precompiled header" ON)
else()
  set(QK_LIBRARY_PCH OFF)
endif()

set(QK_LIBRARY_PCH_HEADERS ${QK_PCH_STD_HEADERS}
  <base/error.h> <base/time.h> <base/strconv.h> <base/format.h> <base/clock.h> <base/context.h>
  <base/reflect/reflect.h> <base/log.h> <base/io/io.h>)

# A third, for the packages that link Qt's widgets (the desktop programs):
# the shared headers and the Qt classes most of their sources include,
# whose parse was some 1 s of each compile. Their 37 sources took 143 s of
# processor time with the position-independent header and 103 s with this
# one, one at a time on one core; the header itself takes 7 s to make.
# Packages of Qt's core alone keep the position-independent one: a header
# made with the widgets' definitions does not serve them.
set(QK_WIDGETS_PCH_HEADERS
  <QtCore/QDateTime> <QtCore/QObject> <QtCore/QPointer> <QtCore/QString> <QtCore/QTimer> <QtCore/QUrl>
  <QtGui/QAction> <QtGui/QColor> <QtGui/QFont> <QtGui/QIcon> <QtGui/QImage> <QtGui/QKeySequence>
  <QtWidgets/QApplication> <QtWidgets/QDialog> <QtWidgets/QLabel> <QtWidgets/QMainWindow> <QtWidgets/QMenu>
  <QtWidgets/QMessageBox> <QtWidgets/QPushButton> <QtWidgets/QVBoxLayout> <QtWidgets/QWidget>)

function(qk_library_pch)
  qk_build_type_flags(flags)
  qk_pch_target(qk_library_pch SOURCE ${CMAKE_SOURCE_DIR}/cmake/library_pch.cpp
                HEADERS ${QK_LIBRARY_PCH_HEADERS} SUM ${flags})
  qk_pch_target(qk_library_pch_pic SOURCE ${CMAKE_SOURCE_DIR}/cmake/library_pch.cpp
                HEADERS ${QK_LIBRARY_PCH_HEADERS} SUM ${flags} -fPIC)
  set_target_properties(qk_library_pch_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  qk_pch_target(qk_library_pch_widgets SOURCE ${CMAKE_SOURCE_DIR}/cmake/library_pch.cpp
                HEADERS ${QK_LIBRARY_PCH_HEADERS} ${QK_WIDGETS_PCH_HEADERS} LINKS Qt6::Widgets
                SUM ${flags} -fPIC)
  set_target_properties(qk_library_pch_widgets PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# qk_own_pch(lib HEADERS... LINKS...): the library's own precompiled header
# (qk_package PCH): the shared library header's headers and HEADERS, so
# that a package reusing it (the model's users, qk_package) loses nothing
# of the shared one. Built by a target of its own, <lib>_pch, that links
# what the library links (LINKS) for the same include folders and
# definitions. Built within the library, its compile went through the
# compiler cache, which then handed back an old header after a change
# (qk_pch_sum says why); apart, it is compiled without the cache and has a
# checksum for the cache like the shared ones. A header that a model
# generates in this folder is made before it.
function(qk_own_pch lib)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;LINKS")
  set(pch ${lib}_pch)
  qk_build_type_flags(flags)
  set(shared "")
  if(QK_LIBRARY_PCH)
    set(shared ${QK_LIBRARY_PCH_HEADERS})
  endif()
  qk_pch_target(${pch} SOURCE ${CMAKE_SOURCE_DIR}/cmake/library_pch.cpp
                HEADERS ${shared} ${arg_HEADERS} LINKS ${arg_LINKS} SUM ${flags})
  foreach(header IN LISTS arg_HEADERS)
    string(REGEX REPLACE "^<(.*)>$" "\\1" header "${header}")
    set(path ${CMAKE_BINARY_DIR}/generated/${header})
    get_source_file_property(generated ${path} GENERATED)
    if(generated)
      target_sources(${pch} PRIVATE ${path})
    endif()
  endforeach()
  qk_reuse_pch(${lib} ${pch})
endfunction()

# qk_pch_sum(target FLAGS...): the checksum of target's precompiled header
# (FLAGS: the options it was compiled with beyond its target's), which the
# compiler cache hashes in its place (cmake/pch_sum.py says why); targets
# that reuse the header wait for it (add_dependencies on <target>_sum).
# Without it a fresh checkout missed the cache on every test object, a
# warm clean clone paying some 3,000 s of job time for the tests alone.
function(qk_pch_sum target)
  set(flags ${ARGN})
  # The header itself is compiled without the cache: its compile includes
  # the header it writes, so the cache took the old .gch's checksum for its
  # inputs and handed back the old header after one of them had changed.
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir)
  set(defs "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  # As the compiler saw them: once each, without the system's own folder.
  set(incs "$<FILTER:$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>>,EXCLUDE,^/usr/include$>")
  add_custom_command(OUTPUT ${dir}/cmake_pch.hxx.gch.sum
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/pch_sum.py ${dir}/cmake_pch.hxx.gch.sum
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${dir}/cmake_pch.hxx --
            ${CMAKE_CXX_COMPILER} -std=c++${CMAKE_CXX_STANDARD}
            "$<$<BOOL:${defs}>:-D$<JOIN:${defs},;-D>>" "$<$<BOOL:${incs}>:-I$<JOIN:${incs},;-I>>"
            ${flags}
    DEPENDS ${dir}/cmake_pch.hxx.gch ${CMAKE_SOURCE_DIR}/cmake/pch_sum.py
    COMMENT "Checksum of ${target}'s precompiled header"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${target}_sum DEPENDS ${dir}/cmake_pch.hxx.gch.sum)
endfunction()

# qk_test_guard(target): the test binary or test helper is a test build, in
# which external programs start only from the platform stand-in's folder
# (executables::Start). Every test binary gets it; helpers ask for it.
add_library(qk_test_guard OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_guard.cpp)
function(qk_test_guard target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:qk_test_guard>)
endfunction()

# qk_bench(name LIBS...): bench/<name>.cpp linked with Google Benchmark and
# the benchmarks' shared summary reporter (qk_bench_summary, bench/).
# With the tests, CTest also runs it once as a smoke test ("bench_<name>"):
# each benchmark for one iteration (minimal time) at its smallest size
# (QK_BENCH_SMOKE, see bench/summary_reporter.h). It fails when the program
# fails or any benchmark reports an error; it measures nothing.
function(qk_bench name)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    message(WARNING "benchmark ${name}: ${name}.cpp is missing")
    return()
  endif()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark qk_bench_summary)
  target_compile_options(${name} PRIVATE ${QK_WARNINGS})
  qk_test_code(${name})
  qk_bench_pch(${name} ${ARGN})
  if(QK_BUILD_TESTS)
    add_test(NAME bench_${name} COMMAND ${name} --benchmark_min_time=0)
    set_tests_properties(bench_${name} PROPERTIES ENVIRONMENT QK_BENCH_SMOKE=1
                         FAIL_REGULAR_EXPRESSION "ERROR OCCURRED" TIMEOUT 300)
  endif()
endfunction()

# Code that only the tests run, in a folder built once to run every test
# (the test script's, QK_TEST_CODE_AS_TESTS): the benchmarks, which run
# there once each as smoke tests and measure nothing, the fuzz targets'
# replay programs, the seed writer, the test helper libraries and the
# engine's test harness. It compiles at the tests' optimisation (the -O of
# QK_TEST_OPTIMISATION) with the precompiled header of the libraries it
# uses: GCC takes a header made at -O2 for a compile at -Og (both define
# the same macros; -Winvalid-pch says when it would not), and the tests'
# own header cost the small replay programs more to load than -Og saved
# them. The libraries and programs it runs keep their optimisation; a
# folder whose benchmarks are measured leaves it off. Four benchmarks,
# twice each, one at a time on one core: 53.2 s of processor time at -O2,
# 41.3 s at -Og.
option(QK_TEST_CODE_AS_TESTS "Compile benchmarks, fuzz replays and test helpers at the tests' optimisation" OFF)

# qk_test_code(target): target is code that only the tests run.
function(qk_test_code target)
  if(QK_TEST_CODE_AS_TESTS AND QK_BUILD_TESTS)
    set(optimisation ${QK_TEST_OPTIMISATION})
    list(FILTER optimisation INCLUDE REGEX "^-O")
    target_compile_options(${target} PRIVATE ${optimisation})
  endif()
endfunction()

# qk_bench_pch(name LIBS...): a benchmark compiles with the options of the
# libraries it measures, so it reuses a library's precompiled header: the
# model's in-memory library's, or the model library's, when it links one of
# them (their generated headers are the heaviest it includes), else the one
# library sources share (position-independent when Qt's interface asks for
# it). The 36 benchmark sources took 225 s of processor time without and
# 169 s with, compiled one at a time on each of two cores (twice: 222 s
# and 164 s): the shared header takes some 1 s off each, a model library's
# a further fifth off those of the model.
function(qk_bench_pch name)
  if(NOT QK_LIBRARY_PCH)
    return()
  endif()
  qk_linked(reached ${name})
  list(FILTER reached INCLUDE REGEX "^Qt6::")
  if(reached)
    # The header is compiled with -fPIC, and so must its users be (Qt's
    # interface adds it only where Qt is linked directly).
    set(pch qk_library_pch_pic)
    target_compile_options(${name} PRIVATE -fPIC)
  elseif("specification_inmemory" IN_LIST ARGN AND TARGET specification_inmemory_pch)
    set(pch specification_inmemory_pch)
  elseif("specification" IN_LIST ARGN AND TARGET specification_pch)
    set(pch specification_pch)
  else()
    set(pch qk_library_pch)
  endif()
  qk_reuse_pch(${name} ${pch})
endfunction()

# qk_build_paths(target NAME path [NAME path...]): target's code names each
# path (a program of the build, a folder of the checkout) by the macro NAME,
# which base/build_path_testing.h makes the text of the build's one source
# of paths (qk_build_paths_finish), a library that target links. An
# absolute path on a compile's command line (-DNAME="/...") made the
# compiler cache miss that object in every other checkout: 61 of the 553
# objects of a test build, its largest test units among them. Now that one
# source, a few lines long, is the only object another checkout compiles
# again. A name means one path in the whole build.
function(qk_build_paths target)
  set(args ${ARGN})
  set(definitions "")
  while(args)
    list(POP_FRONT args name path)
    get_property(known GLOBAL PROPERTY QK_BUILD_PATH_${name} SET)
    if(known)
      get_property(was GLOBAL PROPERTY QK_BUILD_PATH_${name})
      if(NOT was STREQUAL path)
        message(FATAL_ERROR "qk_build_paths(${target}): ${name} is ${was} already, not ${path}")
      endif()
    else()
      set_property(GLOBAL PROPERTY QK_BUILD_PATH_${name} "${path}")
      set_property(GLOBAL APPEND PROPERTY QK_BUILD_PATH_NAMES ${name})
    endif()
    list(APPEND definitions "${name}=QK_BUILD_PATH(${name})")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
  target_link_libraries(${target} PRIVATE qk_build_paths)
  # base/build_path_testing.h, also for a stand-in's test that links no package.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()

# The source of every path that qk_build_paths named, as one library.
function(qk_build_paths_finish)
  set(content "/* generated: the paths that tests name (qk_build_paths, cmake/qk.cmake) */\n")
  get_property(names GLOBAL PROPERTY QK_BUILD_PATH_NAMES)
  foreach(name IN LISTS names)
    get_property(path GLOBAL PROPERTY QK_BUILD_PATH_${name})
    string(APPEND content "extern \"C\" const char qk_build_path_${name}[] = \"${path}\";\n")
  endforeach()
  set(file ${CMAKE_BINARY_DIR}/generated/build_paths.cpp)
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
  add_library(qk_build_paths STATIC ${file})
  # Position-independent: the desktop programs' shared framework's tests link it too.
  set_target_properties(qk_build_paths PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# qk_use_platform_standin(target): the test binary runs the platform
# stand-in (platform/platform_testing.h): it learns where "platform-machine"
# is and is built after the stand-in.
function(qk_use_platform_standin target)
  qk_build_paths(${target} QK_PLATFORM_MACHINE $<TARGET_FILE:platform_machine>)
  qk_test_runs(${target} platform_assistant platform_machine)
endfunction()

# qk_use_assistant_helper(target): the test binary runs per-user assistant
# processes (assistants/assistants_testing.h): the assistants package's test
# helper, on stand-in machines of their own.
function(qk_use_assistant_helper target)
  qk_use_platform_standin(${target})
  qk_build_paths(${target} QK_ASSISTANT_HELPER $<TARGET_FILE:assistants_helper>)
  qk_test_runs(${target} assistants_helper)
endfunction()

# qk_test_runs(target program...): the test binary starts these programs of
# the build when it runs: they are built before it links, while its own
# sources compile beside them. A target-level dependency (add_dependencies)
# holds back its compiles as well: in an eight-core build the four test
# units that start the daemon waited for its link and ended the build alone,
# its last 14 s (eight-core builds after the change: 171 and 178 s, against
# 185 and 171 s before, within the machine's noise).
function(qk_test_runs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()
