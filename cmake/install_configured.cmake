# Run at install time, once for each file whose text names where this installation puts things:
# the example scripts (the programs' directory), the manual pages (the documentation's) and the
# README (which links the sysop's reference beside it, not in docs/). The
# prefix is known only then: `cmake --install --prefix DIR` and cpack's /usr both choose it
# after configuring. DESTDIR, a staging root, is where the file goes, never what it names.
#
# In: quarvel_source (the template), quarvel_destination (its directory under the prefix),
#     quarvel_name (the installed name), quarvel_kind (program, compressed or readme),
#     quarvel_bindir and quarvel_docdir (CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_DOCDIR).

foreach(what bindir docdir destination)
  if(IS_ABSOLUTE "${quarvel_${what}}")
    set(full_${what} "${quarvel_${what}}")
  else()
    set(full_${what} "${CMAKE_INSTALL_PREFIX}/${quarvel_${what}}")
  endif()
endforeach()
set(QUARVEL_BINDIR "${full_bindir}")
set(QUARVEL_DOCDIR "${full_docdir}")

set(target "$ENV{DESTDIR}${full_destination}/${quarvel_name}")
message(STATUS "Installing: ${target}")
if(quarvel_kind STREQUAL "compressed")
  # manual pages and the changelog go compressed, as man and Debian look for them; -n keeps the
  # build's time out of the bytes
  find_program(quarvel_gzip gzip REQUIRED)
  set(text "${target}.text")
  configure_file("${quarvel_source}" "${text}" @ONLY)
  execute_process(COMMAND "${quarvel_gzip}" -9nc INPUT_FILE "${text}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE status)
  file(REMOVE "${text}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${quarvel_source}")
  endif()
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
elseif(quarvel_kind STREQUAL "program")
  configure_file("${quarvel_source}" "${target}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
elseif(quarvel_kind STREQUAL "readme")
  file(READ "${quarvel_source}" text)
  string(REPLACE "](docs/SYSOP.md" "](SYSOP.md" text "${text}")
  file(WRITE "${target}" "${text}")
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
else()
  message(FATAL_ERROR "no such kind of installed text: ${quarvel_kind}")
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
