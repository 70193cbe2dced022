# The warnings tov's own code is built with, per compiler, set target by target: a project that
# takes tov gets none of them, and code of other projects built inside tov's build (GoogleTest's
# sources in a cross build) keeps its own.
#
# TOV_WARNINGS_AS_ERRORS turns every one of them into an error (CI builds with it); off by
# default, so that a newer compiler's new warning never stops somebody's build.
option(TOV_WARNINGS_AS_ERRORS "Treat the warnings of tov's own code as errors" OFF)
set(TOV_WARNING_FLAGS
  $<$<CXX_COMPILER_ID:GNU>:-Wall -Wextra -Wpedantic>
  $<$<CXX_COMPILER_ID:Clang,AppleClang>:-Wall -Wextra -Wpedantic>)
if(TOV_WARNINGS_AS_ERRORS)
  list(APPEND TOV_WARNING_FLAGS -Werror)
  # GCC's sanitizers make -Wmaybe-uninitialized report values that are set (GCC 12 does so inside
  # libstdc++'s <regex>, inlined into the caller): there it stays a warning.
  if(TOV_SANITIZE)
    list(APPEND TOV_WARNING_FLAGS $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>)
  endif()
endif()

# tov_apply_warnings(<folder>): every target that compiles code in <folder> and the folders
# below it that belong to tov's source tree.
function(tov_apply_warnings folder)
  get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE ${TOV_WARNING_FLAGS})
    endif()
  endforeach()
  get_directory_property(subfolders DIRECTORY ${folder} SUBDIRECTORIES)
  foreach(subfolder ${subfolders})
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subfolder} NORMALIZE inside)
    if(inside)
      tov_apply_warnings(${subfolder})
    endif()
  endforeach()
endfunction()
