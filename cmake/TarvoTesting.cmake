# Every test is registered through tarvo_test below (a GoogleTest program built here through
# tarvo_add_test, which calls it).
#
# Lanes: in the cross build every test takes a lane of the Wine bench (tools/wine/wine-bench.sh), as
# the CTest resource "wine", so that tests in different lanes share no Wine state. Registration does
# it, so no test can forget it. A test whose command is a script is started through
# tools/wine/lane-run.sh, which gives it and its Wine programs that lane's prefix, display and report
# port; our programs get the same through the emulator (tools/wine/wine-run.sh). The lanes that
# ./test hands CTest are written below into wine-lanes.json, the file of resources that CTest is
# given.
#
# Parts: with PARTS n a test is registered as n CTest tests <name>_part0 to _part<n-1>, each running
# part k of its cases, so that a long program spreads over the lanes. Every kind of test splits the
# same way: its cases spread over the parts by their usual seconds, written down once in
# tests/support/case_seconds.json (tests/support/tarvo_support.py). A Python test takes --part K/N
# itself; a GoogleTest program is run through tests/support/run_part.py.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TARVO_LANE_RUN ${PROJECT_SOURCE_DIR}/tools/wine/lane-run.sh)
set(TARVO_RUN_PART ${PROJECT_SOURCE_DIR}/tests/support/run_part.py)

set(TARVO_WINE_LANES 5 CACHE STRING "Lanes of the Wine bench that ./test gives CTest (lane 0 is the bench itself)")
if(NOT TARVO_NATIVE)
  set(lanes "")
  math(EXPR last_lane "${TARVO_WINE_LANES} - 1")
  foreach(lane RANGE ${last_lane})
    list(APPEND lanes "{\"id\": \"${lane}\", \"slots\": 1}")
  endforeach()
  list(JOIN lanes ", " lanes)
  file(WRITE ${PROJECT_BINARY_DIR}/wine-lanes.json
       "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"wine\": [${lanes}]}]}\n")
endif()

# tarvo_test(<name> COMMAND <program target | script.py | script> [args...] [TIMEOUT s] [PARTS n]
#            [PROPERTIES <CTest test properties...>])
# The timeout (300 s unless given) is each part's.
function(tarvo_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PARTS" "COMMAND;PROPERTIES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  list(POP_FRONT T_COMMAND program)
  if(TARGET ${program})
    set(kind gtest)
    set(command ${program} ${T_COMMAND})
  elseif(program MATCHES "\\.py$")
    set(kind python)
    set(command ${Python3_EXECUTABLE} ${program} ${T_COMMAND})
  else()
    set(kind script)
    set(command ${program} ${T_COMMAND})
  endif()
  if(NOT TARVO_NATIVE AND NOT kind STREQUAL gtest)
    list(PREPEND command ${TARVO_LANE_RUN})
  endif()

  set(names ${name})
  if(T_PARTS AND T_PARTS GREATER 1)
    set(names "")
    math(EXPR last "${T_PARTS} - 1")
    foreach(part RANGE ${last})
      if(kind STREQUAL gtest)
        add_test(NAME ${name}_part${part}
                 COMMAND ${Python3_EXECUTABLE} ${TARVO_RUN_PART} --part ${part}/${T_PARTS} --
                         ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}> ${T_COMMAND})
      elseif(kind STREQUAL python)
        add_test(NAME ${name}_part${part} COMMAND ${command} --part ${part}/${T_PARTS})
      else()
        message(FATAL_ERROR "tarvo_test(${name}): PARTS needs a GoogleTest program or a Python test")
      endif()
      list(APPEND names ${name}_part${part})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${command})
  endif()

  set_tests_properties(${names} PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  if(NOT TARVO_NATIVE)
    set_tests_properties(${names} PROPERTIES RESOURCE_GROUPS "wine:1")
  endif()
endfunction()

# tarvo_add_test(<name> SOURCES <files...> [LIBS <targets...>] [WINE_ONLY] [TIMEOUT s] [PARTS n])
# One GoogleTest program built from the sources and registered with tarvo_test. Cross-built ones run
# through the Wine bench (the emulator); native ones run directly under the sanitizers.
function(tarvo_add_test name)
  cmake_parse_arguments(T "WINE_ONLY" "TIMEOUT;PARTS" "SOURCES;LIBS" ${ARGN})
  if(T_WINE_ONLY AND TARVO_NATIVE)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  set(options "")
  if(T_TIMEOUT)
    list(APPEND options TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_PARTS)
    list(APPEND options PARTS ${T_PARTS})
  endif()
  tarvo_test(${name} COMMAND ${name} ${options})
endfunction()
