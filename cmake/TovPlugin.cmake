# tov_add_plugin(<name> <sources>...)
#
# Builds a plug-in module the way every one must be built: a MODULE library named exactly
# <name> plus the platform suffix (no "lib" prefix), written to TOV_PLUGIN_OUTPUT_DIRECTORY
# (default: <build>/plugins), hidden visibility, a version script that exports exactly
# tovGetInfo, tovInitialize, tovRun and tovShutdown, the library's record, argument-list
# and lock code linked in statically, and its own C++ run time, so the module needs
# nothing but the C library and never binds to a host's libtov.so.
#
# Works inside this project and, through find_package(tov), in an outside project.
set(TOV_PLUGIN_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tovPlugin.map CACHE INTERNAL
    "Version script of plug-in modules")

function(tov_add_plugin name)
  if(NOT ARGN)
    message(FATAL_ERROR "tov_add_plugin(${name}): no sources given")
  endif()
  if(NOT TARGET tov::plugin_code)
    message(FATAL_ERROR "tov_add_plugin(${name}): the target tov::plugin_code is missing; "
                        "call find_package(tov) first")
  endif()
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE tov::plugin_code)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON
    LINK_DEPENDS ${TOV_PLUGIN_VERSION_SCRIPT})
  if(TOV_PLUGIN_OUTPUT_DIRECTORY)
    set(output_directory ${TOV_PLUGIN_OUTPUT_DIRECTORY})
  else()
    set(output_directory ${CMAKE_BINARY_DIR}/plugins)
  endif()
  # The generator expression keeps multi-configuration generators from adding a folder per
  # configuration: the hosts look for the modules in exactly this folder.
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY $<1:${output_directory}>)
  target_compile_options(${name} PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${TOV_PLUGIN_VERSION_SCRIPT}
    -Wl,--gc-sections
    -static-libstdc++ -static-libgcc)
  # Every symbol must resolve inside the module or the C library; sanitizer builds
  # take their run time from the host process instead.
  if(NOT TOV_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
