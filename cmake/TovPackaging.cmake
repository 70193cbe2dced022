# Debian packages from the install rules: cpack -G DEB --config <build>/CPackConfig.cmake
#   libtovN     the run-time library libtov.so.N, N the library's ABI version (the major
#               release): a change that breaks the ABI makes a new N, as Debian's rules ask
#   libtov-dev  headers, libtov.so, the static archives (host and plug-in code), the CMake
#               package and the pkg-config files
#   tov-tools   ConsoleHost, the command-line tool to look at plug-ins, with its manual page
# and a -dbgsym package (.ddeb) of each with the debug information of its stripped binaries.
# Each holds the MIT licence as its copyright file and the Debian and upstream changelogs.
set(CPACK_PACKAGE_NAME tov)
set(CPACK_PACKAGE_VENDOR "Tarsel")
set(CPACK_PACKAGE_CONTACT "Tarsel <tov@tarsel.example>")
# Equal to CPack's default summary, so that the DEB generator prefixes it to no package: each
# package's synopsis is the first line of its own description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tarsel.example/tov")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL Runtime Development Tools)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The binaries stripped, their debug information in -dbgsym packages under /usr/lib/debug.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# ConsoleHost needs libtov.so.N, which no installed package provides yet: take it from the build.
if(CMAKE_LIBRARY_OUTPUT_DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib/dll)
endif()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtov${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, as every Debian library package has.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The linker cache is brought up to date by dpkg's ldconfig trigger, not by maintainer scripts.
# CPack writes a postinst and a postrm that call ldconfig unless files of those names are
# listed here; the listed ones do not exist, so the package gets neither (and, without a
# postrm, leaves nothing behind in dpkg's "rc" state after dpkg -r).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
  ${PROJECT_BINARY_DIR}/debian/symbols
  ${PROJECT_BINARY_DIR}/debian/none/postinst
  ${PROJECT_BINARY_DIR}/debian/none/postrm)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "plug-in framework for C++ programs (shared library)
tov discovers, inspects, loads, initialises, describes, runs and unloads
plug-in modules: shared libraries that export four plain functions. Every
object of the library is lockable, so a host may drive one plug-in server
from several threads.
.
This package holds the shared library libtov.so.${PROJECT_VERSION_MAJOR} that host programs link.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtov-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static library, tov-static.pc and the CMake package name libcrypto (tovConfig.cmake's
# find_dependency): its headers, .pc file and link library come with libssl-dev.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libssl-dev (>= 3.0)")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "plug-in framework for C++ programs (development files)
tov discovers, inspects, loads, initialises, describes, runs and unloads
plug-in modules: shared libraries that export four plain functions.
.
This package holds the headers, the static host library, the plug-in code
archive with its version script, the CMake package (find_package(tov),
tov_add_plugin) and the pkg-config files tov, tov-static and tov-plugin.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tov-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "plug-in framework for C++ programs (command-line tool)
tov discovers, inspects, loads, initialises, describes, runs and unloads
plug-in modules: shared libraries that export four plain functions.
.
This package holds ConsoleHost, which lists, checks and shows the plug-ins
of a folder and runs them as a chain over a text, and tovSign, which signs
a built plug-in with its maker's key (tov_add_plugin's SIGN_KEY runs it).")

# The staged files made ready as Debian's tools would, the symbols file written, and each
# -dbgsym package put right once CPack made it.
find_program(TOV_OBJCOPY_EXECUTABLE objcopy REQUIRED)
find_program(TOV_STRIP_EXECUTABLE strip REQUIRED)
set(CPACK_TOV_OBJCOPY ${TOV_OBJCOPY_EXECUTABLE})
set(CPACK_TOV_STRIP ${TOV_STRIP_EXECUTABLE})
set(CPACK_TOV_SOVERSION ${PROJECT_VERSION_MAJOR})
set(CPACK_TOV_SYMBOLS_FILE ${PROJECT_BINARY_DIR}/debian/symbols)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/tovPreparePackages.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/tovFinishDebugPackages.cmake)

# The documentation files of every package, in /usr/share/doc/<package>, and the manual page.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
find_program(TOV_GZIP_EXECUTABLE gzip REQUIRED)
# -n: no name or time stamp in the archive, so that it is the same from every build.
foreach(pair "${CMAKE_CURRENT_LIST_DIR}/debian/changelog.Debian|changelog.Debian.gz"
             "${PROJECT_SOURCE_DIR}/CHANGELOG.md|changelog.gz"
             "${PROJECT_SOURCE_DIR}/examples/console/ConsoleHost.1|ConsoleHost.1.gz"
             "${PROJECT_SOURCE_DIR}/lib/sign/tovSign.1|tovSign.1.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  set(target ${PROJECT_BINARY_DIR}/debian/${target})
  execute_process(COMMAND ${TOV_GZIP_EXECUTABLE} -9 -n -c ${source}
    OUTPUT_FILE ${target} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${result}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endforeach()
foreach(component Runtime Development Tools)
  string(TOUPPER ${component} upper)
  install(FILES
    ${PROJECT_BINARY_DIR}/debian/copyright
    ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/debian/ConsoleHost.1.gz ${PROJECT_BINARY_DIR}/debian/tovSign.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)

include(CPack)
