# Run by CPack once the files are installed into its staging folders, before it makes the
# packages (CPACK_PRE_BUILD_SCRIPTS), to do what Debian's own tools do for a package: the
# static archives lose their debug information (and keep deterministic headers), the shared
# library, the programs and every other ELF file lose the compiler's .comment section (their debug information goes
# to the -dbgsym packages), and the run-time package gets a symbols file listing every name
# the library exports with the release that brought it.
file(GLOB_RECURSE archives ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.a)
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${CPACK_TOV_STRIP} --strip-debug --remove-section=.comment
                          --enable-deterministic-archives ${archive}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB_RECURSE candidates ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(candidate IN LISTS candidates)
  if(IS_SYMLINK ${candidate} OR candidate MATCHES "\\.a$")
    continue()
  endif()
  # Every ELF file: the library, the programs, and whatever helper a package holds.
  file(READ ${candidate} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND ${CPACK_TOV_OBJCOPY} --remove-section=.comment ${candidate} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB_RECURSE libraries ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/libtov.so.${CPACK_TOV_SOVERSION})
list(GET libraries 0 library)
execute_process(COMMAND dpkg-gensymbols -q -v${CPACK_PACKAGE_VERSION} -p${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}
                        -e${library} -O${CPACK_TOV_SYMBOLS_FILE}
                WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
# Which development package a program that uses the symbols was built with.
file(READ ${CPACK_TOV_SYMBOLS_FILE} symbols)
string(REPLACE "* Build-Depends-Package: ${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}\n" "" symbols "${symbols}")
string(FIND "${symbols}" "\n" first_end)
math(EXPR rest_begin "${first_end} + 1")
string(SUBSTRING "${symbols}" 0 ${rest_begin} first_line)
string(SUBSTRING "${symbols}" ${rest_begin} -1 rest)
set(symbols "${first_line}* Build-Depends-Package: ${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}\n${rest}")
file(WRITE ${CPACK_TOV_SYMBOLS_FILE} "${symbols}")
