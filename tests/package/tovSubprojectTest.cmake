# Script of the subproject tests: an outside project takes tov by add_subdirectory or by
# FetchContent (TOV_TAKES), on a machine where Qt, GoogleTest and Google Benchmark cannot be
# found. It must configure, build its host and plug-in, run them, and see none of tov's
# tests, examples, cache settings or plug-ins.
file(REMOVE_RECURSE ${TOV_WORK_DIR})
set(build ${TOV_WORK_DIR}/build)

include(${CMAKE_CURRENT_LIST_DIR}/tovRunStep.cmake)

# FetchContent clones for real, with the README's GIT_TAG, from a repository that holds the
# source tree's files as they are now (committed or not).
set(repository ${TOV_WORK_DIR}/tov.git)
if(TOV_TAKES STREQUAL "fetch")
  execute_process(COMMAND git -C ${TOV_SOURCE_DIR} -c core.quotePath=false ls-files --cached --others --exclude-standard
                  OUTPUT_VARIABLE tracked COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" tracked "${tracked}")
  file(MAKE_DIRECTORY ${repository})
  foreach(file IN LISTS tracked)
    if(file AND EXISTS ${TOV_SOURCE_DIR}/${file})
      get_filename_component(folder ${repository}/${file} DIRECTORY)
      file(COPY ${TOV_SOURCE_DIR}/${file} DESTINATION ${folder})
    endif()
  endforeach()
  set(git git -C ${repository} -c user.name=tov -c user.email=tov@tarsel.example)
  run_step(${git} init --quiet --initial-branch=main)
  run_step(${git} add --all)
  run_step(${git} commit --quiet --message "tov as it is now")
endif()

run_step(${CMAKE_COMMAND} -S ${TOV_CONSUMER_DIR} -B ${build} -G ${TOV_GENERATOR}
         -DTOV_CONSUMER_TAKES=${TOV_TAKES}
         -DTOV_SOURCE_DIR=${TOV_SOURCE_DIR}
         -DTOV_GIT_REPOSITORY=file://${repository}
         -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON
         -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
         -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
run_step(${CMAKE_COMMAND} --build ${build} --parallel 4)
expect_private_header_unreachable(${build})

# The consumer's own test is the only one.
run_step(${CMAKE_CTEST_COMMAND} --test-dir ${build} -N)
if(NOT step_output MATCHES "Total Tests: 1\n" OR NOT step_output MATCHES "consumerHostRunsItsPlugin")
  message(FATAL_ERROR "the consumer's test list holds more than its own test:\n${step_output}")
endif()
run_step(${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-on-failure)
run_step(${build}/outsideHost ${build}/plugins/plOutside.so "Consumer")
if(NOT step_output MATCHES "plOutside: Consumer -> remusnoC")
  message(FATAL_ERROR "unexpected output of the consumer's host:\n${step_output}")
endif()

# Its plug-in folder holds its own plug-in alone, and its cache keeps the build type it chose.
file(GLOB modules RELATIVE ${build}/plugins ${build}/plugins/*)
if(NOT modules STREQUAL "plOutside.so")
  message(FATAL_ERROR "the consumer's plugins/ folder holds: ${modules}")
endif()
file(STRINGS ${build}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]+=$")
  message(FATAL_ERROR "tov set the consumer's build type: ${build_type}")
endif()
file(STRINGS ${build}/CMakeCache.txt foreign REGEX "^(CMAKE_INSTALL_[A-Z]+DIR|TOV_PLUGIN_[A-Z_]+):")
if(foreign)
  message(FATAL_ERROR "tov left entries in the consumer's cache: ${foreign}")
endif()
# Nothing of tov's is installed with the consumer's install.
run_step(${CMAKE_COMMAND} --install ${build} --prefix ${TOV_WORK_DIR}/prefix)
if(EXISTS ${TOV_WORK_DIR}/prefix)
  file(GLOB_RECURSE installed ${TOV_WORK_DIR}/prefix/*)
  if(installed)
    message(FATAL_ERROR "the consumer's install brought tov's files: ${installed}")
  endif()
endif()
