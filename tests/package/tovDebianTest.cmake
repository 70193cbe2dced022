# Script of the Debian package test: make the packages with cpack, unpack both into a scratch
# root with dpkg -x, check what each holds, and build the outside project against that root.
file(REMOVE_RECURSE ${TOV_WORK_DIR})
set(root ${TOV_WORK_DIR}/root)

include(${CMAKE_CURRENT_LIST_DIR}/tovRunStep.cmake)

run_step(${CMAKE_CPACK_COMMAND} -G DEB --config ${TOV_BUILD_DIR}/CPackConfig.cmake -B ${TOV_WORK_DIR}/debs)
file(GLOB runtime_deb ${TOV_WORK_DIR}/debs/libtov1_*.deb)
file(GLOB dev_deb ${TOV_WORK_DIR}/debs/libtov-dev_*.deb)
if(NOT runtime_deb OR NOT dev_deb)
  file(GLOB made ${TOV_WORK_DIR}/debs/*.deb)
  message(FATAL_ERROR "cpack made: ${made}")
endif()

# What each package holds, and what the development package depends on.
run_step(dpkg-deb --contents ${runtime_deb})
foreach(part "/usr/lib/libtov.so.1 -> libtov.so.1" "/usr/lib/libtov.so.1.0.0")
  string(FIND "${step_output}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the run-time package lacks ${part}:\n${step_output}")
  endif()
endforeach()
if(step_output MATCHES "include/|\\.a\n|libtov\\.so ->|bin/")
  message(FATAL_ERROR "the run-time package holds development files:\n${step_output}")
endif()
run_step(dpkg-deb --contents ${dev_deb})
foreach(part "/usr/include/tov/tvcPluginServer.h" "/usr/include/tov/tovExport.h" "/usr/lib/libtov.so -> "
        "/usr/lib/libtov_static.a" "/usr/lib/libtov_plugin_code.a" "/usr/lib/cmake/tov/tovConfig.cmake"
        "/usr/lib/cmake/tov/tovPlugin.map" "/usr/lib/pkgconfig/tov.pc" "/usr/lib/pkgconfig/tov-plugin.pc"
        "/usr/lib/pkgconfig/tov-static.pc" "/usr/bin/ConsoleHost")
  string(FIND "${step_output}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the development package lacks ${part}:\n${step_output}")
  endif()
endforeach()
run_step(dpkg-deb --field ${dev_deb} Depends)
if(NOT step_output MATCHES "libtov1 \\(= ")
  message(FATAL_ERROR "the development package does not depend on the run-time package: ${step_output}")
endif()

run_step(dpkg -x ${runtime_deb} ${root})
run_step(dpkg -x ${dev_deb} ${root})
run_step(${CMAKE_COMMAND} -S ${TOV_PROJECT_DIR} -B ${TOV_WORK_DIR}/build -G ${TOV_GENERATOR}
         -DCMAKE_PREFIX_PATH=${root}/usr -DCMAKE_BUILD_TYPE=Release)
run_step(${CMAKE_COMMAND} --build ${TOV_WORK_DIR}/build)
run_step(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/usr/lib
         ${TOV_WORK_DIR}/build/outsideHost ${TOV_WORK_DIR}/build/plugins/plOutside.so "Outside")
if(NOT step_output MATCHES "plOutside: Outside -> edistuO")
  message(FATAL_ERROR "unexpected output of the outside host:\n${step_output}")
endif()
# The packaged tool finds the packaged library by itself and reads the new plug-in.
run_step(${root}/usr/bin/ConsoleHost show ${TOV_WORK_DIR}/build/plugins/plOutside.so)
if(NOT step_output MATCHES "Name: +plOutside\n")
  message(FATAL_ERROR "unexpected output of the packaged ConsoleHost:\n${step_output}")
endif()
