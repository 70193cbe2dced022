# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS): brings each -dbgsym
# package (.ddeb) into the shape Debian's own have. CPack lists its files in md5sums under the
# path of its build folder, leaves the debug files executable and gives the package no
# documentation folder; here md5sums is written anew, the debug files become 0644, and
# /usr/share/doc/<package>-dbgsym links to the documentation of the package it depends on.
#
# The library's package loses the postinst and postrm that CPack writes to call ldconfig:
# dpkg's ldconfig trigger (cmake/debian/triggers) does that work.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "/libtov[0-9]+_[^/]*\\.deb$")
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/finish/runtime)
    file(REMOVE_RECURSE ${tree})
    file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/finish)
    execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${package}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    continue()
  endif()
  if(NOT package MATCHES "\\.ddeb$")
    continue()
  endif()
  get_filename_component(name ${package} NAME)
  string(REGEX REPLACE "_.*" "" name "${name}")
  string(REGEX REPLACE "-dbgsym$" "" main "${name}")
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/finish/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/finish)
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE debug_files ${tree}/usr/lib/debug/*.debug)
  foreach(debug_file IN LISTS debug_files)
    file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${main} ${tree}/usr/share/doc/${name} SYMBOLIC)
  set(sums "")
  foreach(debug_file IN LISTS debug_files)
    file(MD5 ${debug_file} sum)
    file(RELATIVE_PATH relative ${tree} ${debug_file})
    string(APPEND sums "${sum}  ${relative}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()
