# Script of the package test: install, configure and build the outside project, run its host.
file(REMOVE_RECURSE ${TOV_WORK_DIR})
set(prefix ${TOV_WORK_DIR}/prefix)

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGN}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

run_step(${CMAKE_COMMAND} --install ${TOV_BUILD_DIR} --prefix ${prefix})
run_step(${CMAKE_COMMAND} -S ${TOV_PROJECT_DIR} -B ${TOV_WORK_DIR}/build -G ${TOV_GENERATOR}
         -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run_step(${CMAKE_COMMAND} --build ${TOV_WORK_DIR}/build)
run_step(${TOV_WORK_DIR}/build/outsideHost ${TOV_WORK_DIR}/build/plugins/plOutside.so "Outside")
if(NOT step_output MATCHES "plOutside: Outside -> edistuO")
  message(FATAL_ERROR "unexpected output of the outside host:\n${step_output}")
endif()
