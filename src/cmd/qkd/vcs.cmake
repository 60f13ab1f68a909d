# Writes OUT: the version-control facts of the sources as three macros,
# empty when git or the repository is missing. Run at every build; the file
# changes only when the facts do.
#   cmake -DROOT=... -DOUT=... -P vcs.cmake
set(revision "")
set(time "")
set(modified "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${ROOT} rev-parse --short=12 HEAD OUTPUT_VARIABLE revision
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND ${GIT} -C ${ROOT} show -s --format=%cd --date=format:%Y%m%d.%H%M%S HEAD
                    OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT} -C ${ROOT} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(changes STREQUAL "")
      set(modified "false")
    else()
      set(modified "true")
    endif()
  else()
    set(revision "")
  endif()
endif()
file(WRITE ${OUT}.tmp "#define QK_VCS_REVISION \"${revision}\"
#define QK_VCS_TIME \"${time}\"
#define QK_VCS_MODIFIED \"${modified}\"
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
