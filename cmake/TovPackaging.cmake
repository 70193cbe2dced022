# Debian packages from the install rules: cpack -G DEB --config <build>/CPackConfig.cmake
#   libtov1     the run-time package: libtov.so.1
#   libtov-dev  headers, libtov.so, the static archives (host and plug-in code), the CMake
#               package, the pkg-config files and ConsoleHost, the tool to look at plug-ins
set(CPACK_PACKAGE_NAME tov)
set(CPACK_PACKAGE_VENDOR "Tarsel")
set(CPACK_PACKAGE_CONTACT "Tarsel <tov@tarsel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tarsel.example/tov")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL Runtime Development)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ConsoleHost needs libtov.so.1, which no installed package provides yet: take it from the build.
if(CMAKE_LIBRARY_OUTPUT_DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib/dll)
endif()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtov${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file and the ldconfig trigger, as every Debian library package has.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "The shared library libtov.so.1, through which hosts load, describe, run and unload plug-in modules.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtov-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Headers, the static host library, the plug-in code archive with its version script, the
CMake package (find_package(tov), tov_add_plugin), pkg-config files (tov, tov-static,
tov-plugin) and ConsoleHost, which lists, checks and runs plug-ins.")

include(CPack)
