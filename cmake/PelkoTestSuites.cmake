# Run once a test executable is built (cmake -P): lists its tests and writes a CTest file with one
# test per GoogleTest suite, or per part of a long suite. A process per suite rather than per test:
# starting a sanitized test executable costs about half a second of CPU, which over a thousand
# single-test processes came to more than the tests themselves. Every test still runs, and a
# failing run names its failing tests in its output.
#   EXE      the test executable
#   WORKDIR  the folder the tests run in
#   OUT      the CTest file to write
foreach(var EXE WORKDIR OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "PelkoTestSuites.cmake needs -D ${var}=...")
  endif()
endforeach()

execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${status}):\n${listing}${errors}")
endif()

# The listing names a suite ("Suite." or "Prefix/Suite.  # TypeParam = ...") on a line of its own,
# followed by its tests indented by two spaces ("Name" or "Name/0  # GetParam() = ..."). What
# would split or group a CMake list (";" and brackets) can only stand in those comments.
string(REGEX REPLACE "[][;]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_${suite})
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    list(APPEND tests_${suite} "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${EXE} lists no tests:\n${listing}")
endif()

# A suite with many tests is run in parts, so that a long suite does not hold up the end of the run;
# an end-to-end test, long next to a start, runs alone. Without earlier timings CTest starts tests
# in the order it has them: the end-to-end tests start first, then the parts with the most tests.
set(content "")
foreach(suite IN LISTS suites)
  set(per_process 8)
  set(cost 0)
  if(suite MATCHES "EndToEnd")
    set(per_process 1)
    set(cost 1000)
  endif()
  list(LENGTH tests_${suite} count)
  math(EXPR parts "(${count} + ${per_process} - 1) / ${per_process}")
  foreach(part RANGE 1 ${parts})
    math(EXPR first "(${part} - 1) * ${per_process}")
    math(EXPR size "${count} - ${first}")
    if(size GREATER per_process)
      set(size ${per_process})
    endif()
    list(SUBLIST tests_${suite} ${first} ${size} chosen)
    list(JOIN chosen ":" filter)
    set(name "${suite}")
    if(size EQUAL 1 AND parts GREATER 1)
      set(name "${chosen}")
    elseif(parts GREATER 1)
      set(name "${suite} (${part}/${parts})")
    endif()
    math(EXPR part_cost "${cost} + ${size}")
    string(APPEND content
      "add_test([=[${name}]=] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " TIMEOUT 900 COST ${part_cost})\n")
  endforeach()
endforeach()
file(WRITE "${OUT}" "${content}")
