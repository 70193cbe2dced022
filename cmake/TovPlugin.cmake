# tov_add_plugin(<name> [NO_BUILD_NOTE] [SIGN_KEY <private key>] <sources>...)
#
# Builds a plug-in module the way every one must be built: a MODULE library named exactly
# <name> plus the platform suffix (no "lib" prefix), written to TOV_PLUGIN_OUTPUT_DIRECTORY
# (default: <build>/plugins), hidden visibility, a version script that exports exactly
# tovGetInfo, tovInitialize, tovRun and tovShutdown, the library's record, argument-list
# and lock code linked in statically, and the system's shared C++ run time, so that an
# exception leaving an entry point reaches the server (which stops it there) and the module
# never binds to a host's libtov.so. On Windows: <name>.dll with exactly the entry points
# marked TOV_PLUGIN_EXPORT, and the run times TOV_WINDOWS_RUNTIME_LINK_OPTIONS chooses.
#
# Every module gets the build note (tovBuildNote.h), compiled with the module's own compiler
# and flags, from which a host learns before loading whether the module fits it. NO_BUILD_NOTE
# leaves it out (for a module that must stay without one).
#
# SIGN_KEY signs the module after every link with the maker's private key (a PEM file of an
# ECDSA P-256 key, relative to the calling folder), by the program tovSign: the project's own
# target, or tov::tovSign of the installed package; a build for another system (Windows from
# Linux) names one built for this machine in TOV_SIGN_PROGRAM.
#
# Works inside this project and in an outside project, through find_package(tov) or with tov
# added as a subdirectory.

# How every Windows module and program of one process gets its C++ run time. 64-bit: each
# carries its own copy (-static) and imports only KERNEL32 and the C run time; an exception
# still unwinds from one module into another. 32-bit x86 unwinds with dw2 tables, which one
# copy of libgcc cannot find in a module that registered them with another copy: an exception
# leaving such a DLL ends the process. There every module links the shared run-time DLLs
# (TOV_WINDOWS_RUNTIME_DLLS), which must lie beside the programs.
# These are GCC driver options (clang for the mingw target takes them too); another compiler
# family gets none of them.
set(TOV_WINDOWS_RUNTIME_LINK_OPTIONS)
set(TOV_WINDOWS_RUNTIME_DLLS)
if(WIN32 AND MINGW)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(TOV_WINDOWS_RUNTIME_LINK_OPTIONS -shared-libgcc)
    set(TOV_WINDOWS_RUNTIME_DLLS libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  else()
    set(TOV_WINDOWS_RUNTIME_LINK_OPTIONS -static)
  endif()
endif()

# The version script that exports exactly the four entry points, for command lines that spell
# the plug-in flags themselves (tov_add_plugin finds it from its own file).
set(TOV_PLUGIN_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tovPlugin.map)

# The flags of every plug-in module, one list for compiling and one for linking: tov_add_plugin
# applies them, and the pkg-config file tov-plugin.pc (TovInstall.cmake) carries the same lists
# for builds without CMake. Hidden visibility keeps the module's copy of the record and list
# code from binding to a host's libtov.so; sections of their own let --gc-sections drop what
# the module does not use of that copy.
set(TOV_PLUGIN_COMPILE_FLAGS -fvisibility=hidden -fvisibility-inlines-hidden -ffunction-sections -fdata-sections)
if(WIN32)
  # A DLL exports what its entry points mark for export (TOV_PLUGIN_EXPORT) and nothing
  # else: no symbol is exported for want of a mark.
  set(TOV_PLUGIN_LINK_FLAGS -Wl,--exclude-all-symbols -Wl,--gc-sections)
else()
  # -z noseparate-code: two load segments instead of four, so that many more modules fit in
  # the process's map count. --no-undefined: every symbol must resolve inside the module or
  # the C library. The version script that exports exactly the four entry points comes first.
  set(TOV_PLUGIN_LINK_FLAGS -Wl,--gc-sections -Wl,-z,noseparate-code -Wl,--no-undefined)
endif()

function(tov_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 TOV_PLUGIN "NO_BUILD_NOTE" "SIGN_KEY" "")
  set(ARGN ${TOV_PLUGIN_UNPARSED_ARGUMENTS})
  if(NOT ARGN)
    message(FATAL_ERROR "tov_add_plugin(${name}): no sources given")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$" OR CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
    message(FATAL_ERROR "tov_add_plugin(${name}): plug-ins build with GCC or clang (their flags are "
                        "GCC's command line); ${CMAKE_CXX_COMPILER_ID} is not supported")
  endif()
  if(NOT TARGET tov::plugin_code)
    message(FATAL_ERROR "tov_add_plugin(${name}): the target tov::plugin_code is missing; "
                        "call find_package(tov) first")
  endif()
  # The version script lies beside this file; found from the function itself, so that no
  # variable of the project that called it is needed.
  set(version_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tovPlugin.map)
  add_library(${name} MODULE ${ARGN})
  if(NOT TOV_PLUGIN_NO_BUILD_NOTE)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tovBuildNote.cpp)
  endif()
  target_link_libraries(${name} PRIVATE tov::plugin_code)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    POSITION_INDEPENDENT_CODE ON
    LINK_DEPENDS ${version_script})
  if(TOV_PLUGIN_OUTPUT_DIRECTORY)
    set(output_directory ${TOV_PLUGIN_OUTPUT_DIRECTORY})
  else()
    set(output_directory ${CMAKE_BINARY_DIR}/plugins)
  endif()
  # The generator expression keeps multi-configuration generators from adding a folder per
  # configuration: the hosts look for the modules in exactly this folder.
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY $<1:${output_directory}>)
  target_compile_options(${name} PRIVATE ${TOV_PLUGIN_COMPILE_FLAGS})
  set(link_flags ${TOV_PLUGIN_LINK_FLAGS})
  if(WIN32)
    # The run times every module of the process shares; inside tov's own build its folders
    # give them to every target already.
    get_directory_property(directory_link_options LINK_OPTIONS)
    foreach(option ${TOV_WINDOWS_RUNTIME_LINK_OPTIONS})
      if(NOT option IN_LIST directory_link_options)
        list(PREPEND link_flags ${option})
      endif()
    endforeach()
  else()
    list(PREPEND link_flags -Wl,--version-script=${version_script})
    # Sanitizer builds take their run time from the host process.
    if(TOV_SANITIZE)
      list(REMOVE_ITEM link_flags -Wl,--no-undefined)
    endif()
    # GCC only: a unique global symbol would pin the module in memory for good, and a module
    # released must really leave the process (the version script already keeps such symbols
    # local; clang makes none).
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  endif()
  target_link_options(${name} PRIVATE ${link_flags})
  if(TOV_PLUGIN_SIGN_KEY)
    get_filename_component(sign_key ${TOV_PLUGIN_SIGN_KEY} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(TOV_SIGN_PROGRAM)
      set(sign_program ${TOV_SIGN_PROGRAM})
    elseif(TARGET tov::tovSign)
      # A target's name as the command: CMake builds it first and runs its file.
      set(sign_program tov::tovSign)
    else()
      message(FATAL_ERROR "tov_add_plugin(${name}): SIGN_KEY needs the program tovSign: build it for this "
                          "machine and name it in TOV_SIGN_PROGRAM")
    endif()
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${sign_program} --key ${sign_key} $<TARGET_FILE:${name}>
      COMMENT "Signing ${name} with ${TOV_PLUGIN_SIGN_KEY}"
      VERBATIM)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${sign_key})
  endif()
endfunction()
