# Tests of the Windows build that wine cannot run, each by its full name with the reason, one line
# each: scripts/wine-tests leaves them out of the run and names them, and fails when a name here
# matches no test of any program (a test renamed without its line here), which keeps this true.
# Written beside the programs as wine-excluded.txt, a name and its reason a line, split by a tab.
set_property(GLOBAL PROPERTY quarvel_wine_excluded "")
function(wine_excluded test reason)
  set_property(GLOBAL APPEND_STRING PROPERTY quarvel_wine_excluded "${test}\t${reason}\n")
endfunction()

# wine_excluded(Suite.test_name "why wine cannot run it")

# wine 8 appends through FILE_APPEND_DATA by writing at the end it last saw, so writers in several
# processes overwrite each other (a bare CreateFileW/WriteFile program loses lines as well);
# Windows appends each write whole
wine_excluded(SysopLog.lines_of_nodes_writing_at_once_never_mix "wine's appends are not atomic across processes")

get_property(quarvel_wine_excluded_text GLOBAL PROPERTY quarvel_wine_excluded)
file(WRITE ${CMAKE_BINARY_DIR}/wine-excluded.txt "${quarvel_wine_excluded_text}")
