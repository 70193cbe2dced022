# Script of the package test: install, configure and build the outside project, run its host;
# a private header of tov is out of its reach.
file(REMOVE_RECURSE ${TOV_WORK_DIR})
set(prefix ${TOV_WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/tovRunStep.cmake)

run_step(${CMAKE_COMMAND} --install ${TOV_BUILD_DIR} --prefix ${prefix})
run_step(${CMAKE_COMMAND} -S ${TOV_PROJECT_DIR} -B ${TOV_WORK_DIR}/build -G ${TOV_GENERATOR}
         -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run_step(${CMAKE_COMMAND} --build ${TOV_WORK_DIR}/build)
expect_private_header_unreachable(${TOV_WORK_DIR}/build)
run_step(${TOV_WORK_DIR}/build/outsideHost ${TOV_WORK_DIR}/build/plugins/plOutside.so "Outside")
if(NOT step_output MATCHES "plOutside: Outside -> edistuO")
  message(FATAL_ERROR "unexpected output of the outside host:\n${step_output}")
endif()
