# Run by ctest as a test of its own: every test of the suite must carry a
# timeout, and exactly the tests of the programs that need a display the
# label "gui", so that `ctest -LE gui` really leaves them out.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" GUI_PROGRAMS "${GUI_PROGRAMS}")

function(count_matches out regex text)
  string(REGEX MATCHALL "${regex}" found "${text}")
  list(LENGTH found n)
  set(${out} ${n} PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${CTEST}" --show-only=json-v1
  WORKING_DIRECTORY "${BUILD_DIR}" OUTPUT_VARIABLE json RESULT_VARIABLE failed)
execute_process(COMMAND "${CTEST}" -N -L "^gui$"
  WORKING_DIRECTORY "${BUILD_DIR}" OUTPUT_VARIABLE guiListing RESULT_VARIABLE failedGui)
if(failed OR failedGui)
  message(FATAL_ERROR "ctest could not list the tests")
endif()

string(JSON total LENGTH "${json}" tests)
count_matches(timeouts "\"name\" : \"TIMEOUT\"" "${json}")
set(expectedGui 0)
foreach(program IN LISTS GUI_PROGRAMS)
  count_matches(n "\"[^\"]*/${program}\"" "${json}")
  math(EXPR expectedGui "${expectedGui} + ${n}")
endforeach()
string(REGEX MATCH "Total Tests: ([0-9]+)" _ "${guiListing}")
set(gui "${CMAKE_MATCH_1}")

set(problems "")
if(NOT timeouts EQUAL total)
  string(APPEND problems "${timeouts} of ${total} tests have a timeout\n")
endif()
if(expectedGui EQUAL 0 OR NOT gui EQUAL expectedGui)
  string(APPEND problems "${gui} tests carry the gui label; the display programs run ${expectedGui}\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message(STATUS "${total} tests with timeouts, ${gui} with the gui label")
