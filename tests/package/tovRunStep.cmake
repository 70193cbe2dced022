# run_step(<command> [args...]): runs one step of a package test script; fails the script
# with the step's output when it fails, and leaves that output in step_output otherwise.
function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGN}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# expect_private_header_unreachable(<build dir>): building the target outsidePrivate, which
# includes a private header of tov, must fail, and fail because the header is not found.
function(expect_private_header_unreachable build)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target outsidePrivate
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(result EQUAL 0)
    message(FATAL_ERROR "an outside project compiled a file that includes <platform/tovPlatform.h>:\n${out}")
  endif()
  if(NOT out MATCHES "platform/tovPlatform\\.h" OR NOT out MATCHES "No such file|not found")
    message(FATAL_ERROR "the private include failed for another reason than a missing header:\n${out}")
  endif()
endfunction()
