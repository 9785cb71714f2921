# Tests of the Windows build that wine cannot run, each by its full name with the reason, one line
# each: scripts/wine-tests leaves them out of the run and names them, and fails when a name here
# matches no test of any program (a test renamed without its line here), which keeps this true.
# Written beside the programs as wine-excluded.txt, a name and its reason a line, split by a tab.
set_property(GLOBAL PROPERTY quarvel_wine_excluded "")
function(wine_excluded test reason)
  set_property(GLOBAL APPEND_STRING PROPERTY quarvel_wine_excluded "${test}\t${reason}\n")
endfunction()

# wine_excluded(Suite.test_name "why wine cannot run it")

get_property(quarvel_wine_excluded_text GLOBAL PROPERTY quarvel_wine_excluded)
file(WRITE ${CMAKE_BINARY_DIR}/wine-excluded.txt "${quarvel_wine_excluded_text}")
