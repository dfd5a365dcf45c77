# The tools' man pages, made at build time from their --help by help2man, and
# their bash completions; both go into the tools package.
#   vexolan_tool_docs(TARGET "one-line synopsis")
# A sanitizer build skips the man pages: its tools may not run at build time.
# The pages carry the release's date, so that a rebuild makes the same files.
find_program(VEXOLAN_HELP2MAN help2man)
if(NOT VEXOLAN_HELP2MAN AND NOT VEXOLAN_SANITIZE)
  message(WARNING "help2man not found: the tools get no man pages "
                  "(scripts/install-deps.sh installs it)")
endif()

function(vexolan_tool_docs target synopsis)
  if(NOT TARGET ${target})
    return()
  endif()
  if(VEXOLAN_HELP2MAN AND NOT VEXOLAN_SANITIZE)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${target}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VEXOLAN_RELEASE_EPOCH}
              ${VEXOLAN_HELP2MAN} --no-info --section=1 --name=${synopsis}
              --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${target}>
      COMMAND gzip -9 -n -f ${page}
      DEPENDS ${target}
      VERBATIM)
    add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/${target}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT tools)
endfunction()
