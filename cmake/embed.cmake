# qk_embed(OUT file NAMESPACE ns FUNCTION name ROOT dir FILES path...)
#
# Compiles files into the program: writes OUT, a C++ source that defines
#   std::span<const std::pair<std::string_view, std::string_view>> ns::name();
# the table of every file's path relative to ROOT (in the order given) and
# its bytes. The package that owns the table declares the function and
# makes of it what it serves (a file tree, say). The source is rewritten
# when a file changes and compiled like any other: pass OUT to qk_package's
# GENERATED. The bytes are carried as hex text and decoded on the table's
# first use, so writing the source costs no per-byte work in CMake.
set(QK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(qk_embed)
  cmake_parse_arguments(QK "" "OUT;NAMESPACE;FUNCTION;ROOT" "FILES" ${ARGN})
  set(listing ${QK_OUT}.files)
  string(REPLACE ";" "\n" lines "${QK_FILES}")
  file(GENERATE OUTPUT ${listing} CONTENT "${lines}\n")
  add_custom_command(
    OUTPUT ${QK_OUT}
    COMMAND ${CMAKE_COMMAND} -DROOT=${QK_ROOT} -DLISTING=${listing} -DOUT=${QK_OUT}
            -DNAMESPACE=${QK_NAMESPACE} -DFUNCTION=${QK_FUNCTION} -P ${QK_EMBED_SCRIPT}
    DEPENDS ${QK_FILES} ${listing} ${QK_EMBED_SCRIPT}
    COMMENT "Embedding ${QK_FUNCTION}"
    VERBATIM)
endfunction()
