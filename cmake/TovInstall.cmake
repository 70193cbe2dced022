# Installs the library, its headers, a CMake package and pkg-config files, in two components:
# Runtime (libtov.so.N, N the ABI version) and Development (everything to build hosts and plug-ins with).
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

# The .pc files find the prefix from their own place (one ".." per folder below the prefix),
# so an installed tree can be moved (or unpacked with dpkg -x) and still be used. Absolute
# install folders are kept as they are.
if(IS_ABSOLUTE ${TOV_PKGCONFIG_INSTALL_DIR})
  set(TOV_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  string(REGEX REPLACE "[^/]+" ".." TOV_PC_PREFIX "${TOV_PKGCONFIG_INSTALL_DIR}")
  set(TOV_PC_PREFIX "\${pcfiledir}/${TOV_PC_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(TOV_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(TOV_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE ${TOV_CMAKE_INSTALL_DIR})
  set(TOV_PC_VERSION_SCRIPT ${TOV_CMAKE_INSTALL_DIR}/tovPlugin.map)
  set(TOV_PC_BUILD_NOTE ${TOV_CMAKE_INSTALL_DIR}/tovBuildNote.cpp)
else()
  set(TOV_PC_VERSION_SCRIPT "\${prefix}/${TOV_CMAKE_INSTALL_DIR}/tovPlugin.map")
  set(TOV_PC_BUILD_NOTE "\${prefix}/${TOV_CMAKE_INSTALL_DIR}/tovBuildNote.cpp")
endif()
# The plug-in flags of tov_add_plugin (TovPlugin.cmake), the same lists, for plug-ins built
# without CMake, with g++ or clang++.
list(JOIN TOV_PLUGIN_COMPILE_FLAGS " " tov_pc_compile)
list(JOIN TOV_PLUGIN_LINK_FLAGS " " tov_pc_link)
if(WIN32)
  # No version script for a DLL: it exports what TOV_PLUGIN_EXPORT marks, and nothing for want
  # of a mark. The run times as every module of the process gets them.
  list(JOIN TOV_WINDOWS_RUNTIME_LINK_OPTIONS " " tov_pc_runtime)
  set(TOV_PC_PLUGIN_NOTE "A DLL exports exactly the entry points marked TOV_PLUGIN_EXPORT.")
  set(TOV_PC_PLUGIN_CFLAGS "${tov_pc_compile}")
  set(TOV_PC_PLUGIN_LIBS "${tov_pc_runtime} ${tov_pc_link}")
  set(TOV_PC_STATIC_LIBS "${tov_pc_runtime} -pthread -lbcrypt -lcrypt32")
  set(TOV_PC_STATIC_REQUIRES "")
  set(TOV_PC_HOST_REQUIRES "")
  # The import library by its file name: -static would otherwise look for a libtov.a.
  set(TOV_PC_HOST_LIBS "-l:libtov.dll.a ${tov_pc_runtime}")
else()
  set(TOV_PC_PLUGIN_NOTE "Position-independent code for the shared object; hidden visibility keeps the module's copy of the record and list code from binding to a host's libtov.so; the version script keeps every symbol but the entry points local, so that the module really leaves the process when released.")
  set(TOV_PC_PLUGIN_CFLAGS "-fPIC ${tov_pc_compile}")
  set(TOV_PC_PLUGIN_LIBS "-Wl,--version-script=\${version_script} ${tov_pc_link}")
  set(TOV_PC_STATIC_LIBS "-ldl -pthread")
  # The signature checks call libcrypto: the static library needs it on every link, libtov.so
  # only where it is linked statically itself.
  if(TOV_SIGNATURES)
    set(TOV_PC_STATIC_REQUIRES "Requires: libcrypto")
    set(TOV_PC_HOST_REQUIRES "Requires.private: libcrypto")
  else()
    set(TOV_PC_STATIC_REQUIRES "")
    set(TOV_PC_HOST_REQUIRES "")
  endif()
  set(TOV_PC_HOST_LIBS "-ltov")
endif()
foreach(pc tov tov-static tov-plugin)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc
                 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${TOV_PKGCONFIG_INSTALL_DIR}
          COMPONENT Development)
endforeach()
