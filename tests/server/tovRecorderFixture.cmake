# tov_add_recorder_fixture(<name> <source> [DEFINE...]): one recorder fixture, fixtures/<source>
# beside this file over the shared recorder (fixtures/tovRecorder.h), built under its own name
# into the caller's FIXTURE_DIR, with the compile definitions given (say, another string ABI).
# The server's and the watcher's tests use it.
function(tov_add_recorder_fixture name source)
  set(recorder_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fixtures)
  tov_add_plugin(${name} ${recorder_dir}/${source} ${recorder_dir}/tovRecorder.cpp)
  target_compile_definitions(${name} PRIVATE FIXTURE_NAME="${name}" ${ARGN})
  target_include_directories(${name} PRIVATE ${recorder_dir})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${FIXTURE_DIR}
    RUNTIME_OUTPUT_DIRECTORY $<1:${FIXTURE_DIR}>)
  target_link_libraries(${name} PRIVATE tov_test_program_symbol)
endfunction()
