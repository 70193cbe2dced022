# Script of the package test: install, configure and build the outside project, run its host;
# a private header of tov is out of its reach.
file(REMOVE_RECURSE ${TOV_WORK_DIR})
set(prefix ${TOV_WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/tovRunStep.cmake)

run_step(${CMAKE_COMMAND} --install ${TOV_BUILD_DIR} --prefix ${prefix})
run_step(${CMAKE_COMMAND} -S ${TOV_PROJECT_DIR} -B ${TOV_WORK_DIR}/build -G ${TOV_GENERATOR}
         -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
         -DTOV_TEST_SIGN_KEY=${TOV_SIGN_KEY_DIR}/maker.key.pem)
run_step(${CMAKE_COMMAND} --build ${TOV_WORK_DIR}/build)
expect_private_header_unreachable(${TOV_WORK_DIR}/build)
run_step(${TOV_WORK_DIR}/build/outsideHost ${TOV_WORK_DIR}/build/plugins/plOutside.so "Outside")
if(NOT step_output MATCHES "plOutside: Outside -> edistuO")
  message(FATAL_ERROR "unexpected output of the outside host:\n${step_output}")
endif()

# The plug-in signed with tov_add_plugin's SIGN_KEY loads where signatures are required; the
# unsigned one does not.
set(ENV{TOV_SIGNED_PLUGINS} require)
set(ENV{TOV_TRUSTED_KEYS} ${TOV_SIGN_KEY_DIR}/maker.pem)
run_step(${TOV_WORK_DIR}/build/outsideHost ${TOV_WORK_DIR}/build/plugins/plOutsideSigned.so "Outside")
if(NOT step_output MATCHES "plOutside: Outside -> edistuO")
  message(FATAL_ERROR "unexpected output of the outside host with the signed plug-in:\n${step_output}")
endif()
execute_process(COMMAND ${TOV_WORK_DIR}/build/outsideHost ${TOV_WORK_DIR}/build/plugins/plOutside.so "Outside"
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "the unsigned plug-in loaded where signatures are required")
endif()
