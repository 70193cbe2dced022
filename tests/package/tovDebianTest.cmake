# Script of the Debian package test: make the packages with cpack, check each with lintian
# (pedantic, no error and no warning) and for what it holds, unpack them into a scratch root
# with dpkg -x and build the outside project against that root.
file(REMOVE_RECURSE ${TOV_WORK_DIR})
set(root ${TOV_WORK_DIR}/root)
set(libdir usr/${TOV_LIBDIR})
# The run-time package is named after the library's ABI version, its SONAME's number.
set(runtime libtov${TOV_SOVERSION})
set(soname libtov.so.${TOV_SOVERSION})

include(${CMAKE_CURRENT_LIST_DIR}/tovRunStep.cmake)

# expect_parts(<what> <text> <part>...): every part must occur in the text.
function(expect_parts what text)
  foreach(part IN LISTS ARGN)
    string(FIND "${text}" "${part}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${what} lacks ${part}:\n${text}")
    endif()
  endforeach()
endfunction()

run_step(${CMAKE_CPACK_COMMAND} -G DEB --config ${TOV_BUILD_DIR}/CPackConfig.cmake -B ${TOV_WORK_DIR}/debs)
foreach(package ${runtime} libtov-dev tov-tools ${runtime}-dbgsym tov-tools-dbgsym)
  file(GLOB file_${package} ${TOV_WORK_DIR}/debs/${package}_*.deb ${TOV_WORK_DIR}/debs/${package}_*.ddeb)
  if(NOT file_${package})
    file(GLOB made ${TOV_WORK_DIR}/debs/*.*deb)
    message(FATAL_ERROR "cpack made no ${package}: ${made}")
  endif()
endforeach()

# Distribution quality: lintian finds nothing to warn about, its pedantic tags included.
run_step(lintian --pedantic --display-info --fail-on error,warning,pedantic
         ${file_${runtime}} ${file_libtov-dev} ${file_tov-tools} ${file_${runtime}-dbgsym} ${file_tov-tools-dbgsym})
message(STATUS "lintian --pedantic --display-info:\n${step_output}")

# What each package holds. Every package has its licence and changelogs.
foreach(package ${runtime} libtov-dev tov-tools)
  run_step(dpkg-deb --contents ${file_${package}})
  set(contents_${package} "${step_output}")
  expect_parts(${package} "${step_output}" "/usr/share/doc/${package}/copyright"
               "/usr/share/doc/${package}/changelog.Debian.gz" "/usr/share/doc/${package}/changelog.gz")
endforeach()
expect_parts(${runtime} "${contents_${runtime}}" "/${libdir}/${soname} -> libtov.so.${TOV_VERSION}" "/${libdir}/libtov.so.${TOV_VERSION}")
if(contents_${runtime} MATCHES "include/|\\.a\n|libtov\\.so ->|bin/")
  message(FATAL_ERROR "the run-time package holds development files:\n${contents_${runtime}}")
endif()
expect_parts(libtov-dev "${contents_libtov-dev}" "/usr/include/tov/tvcPluginServer.h" "/usr/include/tov/tovExport.h"
             "/${libdir}/libtov.so -> " "/${libdir}/libtov_static.a" "/${libdir}/libtov_plugin_code.a"
             "/${libdir}/cmake/tov/tovConfig.cmake" "/${libdir}/cmake/tov/tovPlugin.map"
             "/${libdir}/pkgconfig/tov.pc" "/${libdir}/pkgconfig/tov-plugin.pc" "/${libdir}/pkgconfig/tov-static.pc")
expect_parts(tov-tools "${contents_tov-tools}" "/usr/bin/ConsoleHost" "/usr/share/man/man1/ConsoleHost.1.gz"
             "/usr/bin/tovSign" "/usr/share/man/man1/tovSign.1.gz" "/${libdir}/cmake/tov/tovSignTargets.cmake")
if(contents_libtov-dev MATCHES "bin/ConsoleHost")
  message(FATAL_ERROR "ConsoleHost is in the development package:\n${contents_libtov-dev}")
endif()
foreach(package ${runtime}-dbgsym tov-tools-dbgsym)
  run_step(dpkg-deb --contents ${file_${package}})
  expect_parts(${package} "${step_output}" "/usr/lib/debug/.build-id/")
endforeach()

# Both depend on the run-time package; the library is registered by the ldconfig trigger and
# has no maintainer script, so that dpkg -r leaves nothing behind (no "rc" state).
foreach(package libtov-dev tov-tools)
  run_step(dpkg-deb --field ${file_${package}} Depends)
  if(NOT step_output MATCHES "${runtime} \\(= ")
    message(FATAL_ERROR "${package} does not depend on the run-time package: ${step_output}")
  endif()
endforeach()
# The signature checks need libcrypto: the library's package depends on OpenSSL's, the
# development package on libssl-dev (the static library, tov-static.pc and the CMake package
# name it), and the .pc files say so too.
run_step(dpkg-deb --field ${file_${runtime}} Depends)
if(NOT step_output MATCHES "libssl3")
  message(FATAL_ERROR "${runtime} does not depend on libssl3: ${step_output}")
endif()
run_step(dpkg-deb --field ${file_libtov-dev} Depends)
if(NOT step_output MATCHES "libssl-dev")
  message(FATAL_ERROR "libtov-dev does not depend on libssl-dev: ${step_output}")
endif()
run_step(dpkg-deb --info ${file_${runtime}})
if(step_output MATCHES "postinst|postrm|preinst|prerm")
  message(FATAL_ERROR "the run-time package has maintainer scripts:\n${step_output}")
endif()
run_step(dpkg-deb --info ${file_${runtime}} triggers)
if(NOT step_output MATCHES "activate-noawait ldconfig")
  message(FATAL_ERROR "the run-time package activates no ldconfig trigger:\n${step_output}")
endif()
# A symbols file, so that a program built against libtov-dev depends on the release that
# brought the names it uses.
run_step(dpkg-deb --info ${file_${runtime}} symbols)
if(NOT step_output MATCHES "^libtov\\.so\\.${TOV_SOVERSION} ${runtime} #MINVER#\n\\* Build-Depends-Package: libtov-dev\n _ZN3TOV")
  message(FATAL_ERROR "the run-time package has no symbols file of its library:\n${step_output}")
endif()
run_step(dpkg-deb --field ${file_${runtime}} Description)
set(runtime_description "${step_output}")
run_step(dpkg-deb --field ${file_libtov-dev} Description)
string(REGEX MATCH "^[^\n]*" runtime_synopsis "${runtime_description}")
string(REGEX MATCH "^[^\n]*" dev_synopsis "${step_output}")
if(runtime_synopsis STREQUAL dev_synopsis)
  message(FATAL_ERROR "both packages have the synopsis ${dev_synopsis}")
endif()

run_step(dpkg -x ${file_${runtime}} ${root})
run_step(dpkg -x ${file_libtov-dev} ${root})
run_step(dpkg -x ${file_tov-tools} ${root})

# The library exports tov's own names only: no std:: instantiation, no unique object.
run_step(nm -D --defined-only -C ${root}/${libdir}/${soname})
string(REGEX REPLACE "\n$" "" exports "${step_output}")
string(REPLACE "\n" ";" exports "${exports}")
list(LENGTH exports export_count)
message(STATUS "${soname} exports ${export_count} dynamic symbols")
foreach(line IN LISTS exports)
  if(NOT line MATCHES "^[0-9a-f]+ [TDRVWB] (TOV::|(typeinfo|typeinfo name|vtable|VTT) for TOV::|(non-)?virtual thunk to TOV::)")
    message(FATAL_ERROR "${soname} exports a name that is not tov's: ${line}")
  endif()
endforeach()

run_step(${CMAKE_COMMAND} -S ${TOV_PROJECT_DIR} -B ${TOV_WORK_DIR}/build -G ${TOV_GENERATOR}
         -DCMAKE_PREFIX_PATH=${root}/usr -DCMAKE_BUILD_TYPE=Release)
run_step(${CMAKE_COMMAND} --build ${TOV_WORK_DIR}/build)
run_step(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/${libdir}
         ${TOV_WORK_DIR}/build/outsideHost ${TOV_WORK_DIR}/build/plugins/plOutside.so "Outside")
if(NOT step_output MATCHES "plOutside: Outside -> edistuO")
  message(FATAL_ERROR "unexpected output of the outside host:\n${step_output}")
endif()
# The packaged tool finds the packaged library by itself and reads the new plug-in.
run_step(${root}/usr/bin/ConsoleHost show ${TOV_WORK_DIR}/build/plugins/plOutside.so)
if(NOT step_output MATCHES "Name: +plOutside\n")
  message(FATAL_ERROR "unexpected output of the packaged ConsoleHost:\n${step_output}")
endif()
# Without --dir it looks in the libdir's tov/plugins of its own tree.
file(MAKE_DIRECTORY ${root}/${libdir}/tov/plugins)
file(COPY ${TOV_WORK_DIR}/build/plugins/plOutside.so DESTINATION ${root}/${libdir}/tov/plugins)
run_step(${root}/usr/bin/ConsoleHost run Outside plOutside)
if(NOT step_output MATCHES "(^|\n)edistuO\n")
  message(FATAL_ERROR "the packaged ConsoleHost did not find the plug-in in ${libdir}/tov/plugins:\n${step_output}")
endif()
