# Script of the Conan recipe's test without Conan: tov built and installed as conanfile.py
# builds and packages it (the same cache variables, the Runtime and Development components,
# lib/ as the library folder), then test_package/ built against that tree, and its host
# loading and running its plug-in. scripts/conan.sh runs the recipe itself through Conan.
file(REMOVE_RECURSE ${TOV_WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/tovRunStep.cmake)
set(prefix ${TOV_WORK_DIR}/package)
run_step(${CMAKE_COMMAND} -S ${TOV_SOURCE_DIR} -B ${TOV_WORK_DIR}/build -G ${TOV_GENERATOR}
         -DCMAKE_BUILD_TYPE=Release -DTOV_BUILD_TESTS=OFF -DTOV_BUILD_EXAMPLES=OFF -DTOV_BUILD_GUI=OFF
         -DTOV_BUILD_BENCHMARKS=OFF -DTOV_INSTALL=ON -DTOV_DEBIAN_PACKAGES=OFF -DCMAKE_INSTALL_LIBDIR=lib)
run_step(${CMAKE_COMMAND} --build ${TOV_WORK_DIR}/build)
foreach(component Runtime Development)
  run_step(${CMAKE_COMMAND} --install ${TOV_WORK_DIR}/build --prefix ${prefix} --component ${component})
endforeach()
run_step(${CMAKE_COMMAND} -S ${TOV_SOURCE_DIR}/test_package -B ${TOV_WORK_DIR}/test -G ${TOV_GENERATOR}
         -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run_step(${CMAKE_COMMAND} --build ${TOV_WORK_DIR}/test)
run_step(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
         ${TOV_WORK_DIR}/test/tovConanHost ${TOV_WORK_DIR}/test/plugins/plConan.so Conan)
if(NOT step_output MATCHES "plConan: Conan -> nanoC")
  message(FATAL_ERROR "unexpected output of the test package's host:\n${step_output}")
endif()
