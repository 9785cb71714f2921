# The telnet codec's engine (pc/host/line/telnet_engine.h): libtelnet where the build finds it, our
# own otherwise, or where QUARVEL_BUILT_IN_TELNET asks for it (the Windows build's choice, on this
# host). Our own is compiled either way, so the tests and the fuzz target can hold the two side by
# side; the libtelnet one compiles to nothing without libtelnet.
option(QUARVEL_BUILT_IN_TELNET "Speak telnet with our own engine even where libtelnet is found" OFF)
function(quarvel_telnet_engine target)
  if(NOT QUARVEL_BUILT_IN_TELNET)
    pkg_check_modules(TELNET IMPORTED_TARGET libtelnet)
  endif()
  if(TELNET_FOUND)
    message(STATUS "telnet: libtelnet ${TELNET_VERSION}")
    target_link_libraries(${target} PUBLIC PkgConfig::TELNET)
    target_compile_definitions(${target} PUBLIC QUARVEL_LIBTELNET)
  else()
    message(STATUS "telnet: the built-in engine")
  endif()
endfunction()
