# qk_blockgen(VAR var OUT dir)
#
# Generates the editor's block documents from the schedule model
# (model/specification), their texts (model/editor/texts.yaml) and the
# assistant's tasks (model/editor/tasks.yaml) into dir,
# and sets var to the files written. The list comes from the generator at
# configure time, so a change of what it writes reconfigures; it runs again
# whenever a schema, texts or generator file changes and rewrites only the
# files whose bytes change.
set(QK_BLOCKGEN ${CMAKE_SOURCE_DIR}/tools/blockgen/blockgen.py)

function(qk_blockgen)
  cmake_parse_arguments(QK "" "VAR;OUT" "" ${ARGN})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/model/specification/*.yaml
       ${CMAKE_SOURCE_DIR}/model/editor/*.yaml ${CMAKE_SOURCE_DIR}/tools/blockgen/*.py
       ${CMAKE_SOURCE_DIR}/tools/blockgen/templates/*.j2 ${CMAKE_SOURCE_DIR}/tools/modelgen/*.py)
  # The generator's own tests only: a checkout under a folder named "tests"
  # lost every input (a change of a template regenerated nothing).
  list(FILTER inputs EXCLUDE REGEX "/tools/(modelgen|blockgen)/tests/")
  set(command ${Python3_EXECUTABLE} ${QK_BLOCKGEN} --schema ${CMAKE_SOURCE_DIR}/model/specification
      --texts ${CMAKE_SOURCE_DIR}/model/editor/texts.yaml --tasks ${CMAKE_SOURCE_DIR}/model/editor/tasks.yaml
      --root ${CMAKE_SOURCE_DIR})
  execute_process(COMMAND ${command} --list OUTPUT_VARIABLE listed ERROR_VARIABLE problem RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "block documents:\n${problem}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
  string(REPLACE "\n" ";" listed "${listed}")
  set(outputs)
  foreach(rel IN LISTS listed)
    if(NOT rel STREQUAL "")
      list(APPEND outputs ${QK_OUT}/${rel})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${command} --out ${QK_OUT}
    DEPENDS ${inputs}
    COMMENT "Generating the editor's block documents"
    VERBATIM)
  set(${QK_VAR} ${outputs} PARENT_SCOPE)
  add_custom_target(model_block_documents DEPENDS ${outputs})
  add_dependencies(models model_block_documents)

  if(QK_BUILD_TESTS)
    add_test(NAME blockgen COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/blockgen/tests/test_blockgen.py)
    # The build's documents, which a run of the tests compares with its own
    # rather than generating them twice.
    set_tests_properties(blockgen PROPERTIES ENVIRONMENT BLOCKGEN_BUILT_TREE=${QK_OUT})
  endif()
endfunction()
