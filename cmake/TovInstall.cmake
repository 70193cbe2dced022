# Installs the library, its headers, a CMake package and pkg-config files, in two components:
# Runtime (libtov.so.1) and Development (everything to build hosts and plug-ins with).
# find_package(tov) then gives tov::tov, tov::tov_static, tov::plugin_code and
# tov_add_plugin() to outside projects; pkg-config gives tov, tov-static and tov-plugin.
include(CMakePackageConfigHelpers)

set(TOV_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tov)
set(TOV_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tov tov_static tov_plugin_code
  EXPORT tovTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(EXPORT tovTargets NAMESPACE tov:: DESTINATION ${TOV_CMAKE_INSTALL_DIR} COMPONENT Development)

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
  ${CMAKE_CURRENT_LIST_DIR}/tovBuildNote.cpp
  DESTINATION ${TOV_CMAKE_INSTALL_DIR} COMPONENT Development)

# The .pc files find the prefix from their own place, so an installed tree can be moved
# (or unpacked with dpkg -x) and still be used. Absolute install folders are kept as they are.
file(RELATIVE_PATH TOV_PC_PREFIX_FROM_PCDIR /root/${TOV_PKGCONFIG_INSTALL_DIR} /root)
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(TOV_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(TOV_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE ${TOV_CMAKE_INSTALL_DIR})
  set(TOV_PC_VERSION_SCRIPT ${TOV_CMAKE_INSTALL_DIR}/tovPlugin.map)
else()
  set(TOV_PC_VERSION_SCRIPT "\${prefix}/${TOV_CMAKE_INSTALL_DIR}/tovPlugin.map")
endif()
foreach(pc tov tov-static tov-plugin)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc
                 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${TOV_PKGCONFIG_INSTALL_DIR}
          COMPONENT Development)
endforeach()
