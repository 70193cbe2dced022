# What both mingw-w64 tool chains share; TOV_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${TOV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOV_MINGW_TRIPLET}-windres)
# Packages, libraries and headers of the target only: those of the tool chain, and the prefixes
# the user names (CMAKE_PREFIX_PATH, as a variable or in the environment), which are roots of
# their own so that a prefix is searched where it is and not under the tool chain's root.
set(CMAKE_FIND_ROOT_PATH /usr/${TOV_MINGW_TRIPLET})
set(tov_user_prefixes ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" tov_environment_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND tov_user_prefixes ${tov_environment_prefixes})
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${tov_user_prefixes})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TOV_WINE_EXECUTABLE NAMES wine wine64)
if(TOV_WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOV_WINE_EXECUTABLE})
endif()
