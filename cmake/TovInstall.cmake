# Installs the library, its headers and a CMake package: find_package(tov) then gives
# tov::tov, tov::tov_static, tov::plugin_code and tov_add_plugin() to outside projects.
include(CMakePackageConfigHelpers)

set(TOV_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tov)

install(TARGETS tov tov_static tov_plugin_code
  EXPORT tovTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tovTargets NAMESPACE tov:: DESTINATION ${TOV_CMAKE_INSTALL_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tovConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tovConfig.cmake
  INSTALL_DESTINATION ${TOV_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tovConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/tovConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tovConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/TovPlugin.cmake
  ${CMAKE_CURRENT_LIST_DIR}/tovPlugin.map
  DESTINATION ${TOV_CMAKE_INSTALL_DIR})
