# qk_model(VAR var PACKAGE ns SCHEMA dir)
#
# Generates the C++ sources of one model (namespace ns, e.g. "specification")
# from the schema files under dir (relative to the source tree) into
# ${CMAKE_BINARY_DIR}/generated/<ns as a path>/, and sets var to the .cpp
# files for qk_package(GENERATED ...): the generator's units in place of the
# sources they include (tools/modelgen/layers.py, UNITS). The list of
# outputs comes from the generator itself at configure time, so changing
# the schema reconfigures; the generator runs again whenever a schema file,
# template or generator source changes, and rewrites only the files whose
# bytes change.
# The system's python3, with the system's Jinja2 and PyYAML (scripts/setup),
# never one found first on a developer's PATH.
if(EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QK_MODELGEN ${CMAKE_SOURCE_DIR}/tools/modelgen/modelgen.py)
# Every model's generated files (and the editor's block documents), without
# compiling anything: cmake --build build --target models.
add_custom_target(models)

function(qk_model)
  cmake_parse_arguments(QK "" "VAR;PACKAGE;SCHEMA" "" ${ARGN})
  set(schema_dir ${CMAKE_SOURCE_DIR}/${QK_SCHEMA})
  set(out_dir ${CMAKE_BINARY_DIR}/generated)
  file(GLOB_RECURSE schema_files CONFIGURE_DEPENDS ${schema_dir}/*.yaml)
  file(GLOB_RECURSE generator_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/modelgen/*.py
       ${CMAKE_SOURCE_DIR}/tools/modelgen/templates/*.j2)
  # The generator's own tests only: a checkout under a folder named "tests"
  # lost every input (a change of a template regenerated nothing).
  list(FILTER generator_files EXCLUDE REGEX "/tools/(modelgen|blockgen)/tests/")
  set(command ${Python3_EXECUTABLE} ${QK_MODELGEN} --schema ${schema_dir} --root ${CMAKE_SOURCE_DIR}
      --package ${QK_PACKAGE})
  execute_process(COMMAND ${command} --list
                  OUTPUT_VARIABLE listed ERROR_VARIABLE problem RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "model ${QK_PACKAGE}:\n${problem}")
  endif()
  # Reconfigure when the schema changes what is listed.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${schema_files} ${generator_files})
  string(REPLACE "\n" ";" listed "${listed}")
  set(outputs)
  set(sources)
  foreach(rel IN LISTS listed)
    if(rel STREQUAL "")
      continue()
    endif()
    # A source that one of the generator's units compiles ("path (in
    # unit)") is written, and compiled only through its unit.
    if(rel MATCHES "^([^ ]+) \\(in [^ ]+\\)$")
      list(APPEND outputs ${out_dir}/${CMAKE_MATCH_1})
      continue()
    endif()
    list(APPEND outputs ${out_dir}/${rel})
    if(rel MATCHES "\\.cpp$")
      list(APPEND sources ${out_dir}/${rel})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${command} --out ${out_dir}
    DEPENDS ${schema_files} ${generator_files}
    COMMENT "Generating the ${QK_PACKAGE} model"
    VERBATIM)
  set(${QK_VAR} ${sources} PARENT_SCOPE)
  string(REPLACE "::" "_" name ${QK_PACKAGE})
  add_custom_target(model_${name} DEPENDS ${outputs})
  add_dependencies(models model_${name})

  # The generator's own tests, once for every model.
  get_property(tested GLOBAL PROPERTY QK_MODELGEN_TESTED)
  if(QK_BUILD_TESTS AND NOT tested)
    set_property(GLOBAL PROPERTY QK_MODELGEN_TESTED ON)
    add_test(NAME modelgen COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/modelgen/tests/test_modelgen.py)
    # The build's output of the schedule model, which a run of the tests
    # compares with its own rather than generating the model twice.
    set_tests_properties(modelgen PROPERTIES ENVIRONMENT MODELGEN_BUILT_TREE=${out_dir})
  endif()
endfunction()
