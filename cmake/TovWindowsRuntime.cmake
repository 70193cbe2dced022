# Puts the shared run-time DLLs that a 32-bit Windows build links (TOV_WINDOWS_RUNTIME_DLLS)
# beside the programs in bin/, and installs them there, so that the programs start from the
# build folder, from an installed tree and from a copy of either.
foreach(dll ${TOV_WINDOWS_RUNTIME_DLLS})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  file(REAL_PATH ${dll_path} dll_path)
  if(CMAKE_RUNTIME_OUTPUT_DIRECTORY) # inside another project its programs go where it says
    file(COPY ${dll_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
  if(TOV_INSTALL)
    install(FILES ${dll_path} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endif()
endforeach()
