# Script of the clang test: a plug-in built with another compiler than tov's (TOV_CXX, clang++)
# against the installed package, once through CMake (tov_add_plugin) and once through
# pkg-config, exports exactly the four entry points and loads, runs, unloads and loads again
# with fresh state in a host built with tov's own compiler (TOV_RELOAD_HOST).
file(REMOVE_RECURSE ${TOV_WORK_DIR})
set(prefix ${TOV_WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/tovRunStep.cmake)

run_step(${CMAKE_COMMAND} --install ${TOV_BUILD_DIR} --prefix ${prefix})
run_step(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/clang -B ${TOV_WORK_DIR}/build -G ${TOV_GENERATOR}
         -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${TOV_CXX})
run_step(${CMAKE_COMMAND} --build ${TOV_WORK_DIR}/build)

file(GLOB_RECURSE pc_file ${prefix}/tov-plugin.pc)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
run_step(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --variable=module_cflags tov-plugin)
string(STRIP "${step_output}" module_flags)
run_step(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs tov-plugin)
string(STRIP "${step_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${module_flags} ${pc_flags}")
run_step(${TOV_CXX} -std=c++17 -O2 -shared -o ${TOV_WORK_DIR}/plCounterPkgConfig.so
         ${CMAKE_CURRENT_LIST_DIR}/project/plCounter.cpp ${pc_flags})

foreach(module ${TOV_WORK_DIR}/build/plugins/plCounter.so ${TOV_WORK_DIR}/plCounterPkgConfig.so)
  run_step(${TOV_NM} -D --defined-only ${module})
  string(REGEX MATCHALL "tov[A-Za-z]+" exports "${step_output}")
  list(SORT exports)
  if(NOT exports STREQUAL "tovGetInfo;tovInitialize;tovRun;tovShutdown")
    message(FATAL_ERROR "${module} exports:\n${step_output}")
  endif()
  run_step(${TOV_RELOAD_HOST} ${module})
endforeach()
