# Included by ctest (TEST_INCLUDE_FILES): registers one test per GoogleTest
# suite of one test program, run as `<program> --gtest_filter=<Suite>.*`.
#
# A test per suite rather than per test case: every process of a sanitizer
# build pays its start and LeakSanitizer's scan at exit (a quarter of a second
# for the larger programs), and with 1600 cases that was a fifth of the test
# run. Suites are still small enough to keep the cores busy, and a failing
# case is named in the suite's output.
#
# Set by the including script: KUVARO_GT_PROGRAM, KUVARO_GT_LABELS,
# KUVARO_GT_TIMEOUT (per case, seconds), KUVARO_GT_WORKDIR, KUVARO_GT_CACHE.

if(NOT EXISTS "${KUVARO_GT_PROGRAM}")
  add_test("${KUVARO_GT_PROGRAM}_NOT_BUILT" "${KUVARO_GT_PROGRAM}")
  return()
endif()

# The suites and their case counts, listed again only when the program changed.
if(NOT EXISTS "${KUVARO_GT_CACHE}" OR "${KUVARO_GT_PROGRAM}" IS_NEWER_THAN "${KUVARO_GT_CACHE}")
  execute_process(COMMAND "${KUVARO_GT_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${KUVARO_GT_WORKDIR}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${KUVARO_GT_PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      if(suite)
        list(APPEND suites "${suite}=${count}")
      endif()
      set(suite "${CMAKE_MATCH_1}")
      set(count 0)
    elseif(line MATCHES "^  [^ ]")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(suite)
    list(APPEND suites "${suite}=${count}")
  endif()
  file(WRITE "${KUVARO_GT_CACHE}" "${suites}")
endif()

file(READ "${KUVARO_GT_CACHE}" suites)
foreach(entry IN LISTS suites)
  string(REGEX REPLACE "=[0-9]+$" "" suite "${entry}")
  string(REGEX REPLACE "^.*=" "" count "${entry}")
  # Each case keeps its own bound; a suite gets the sum, within 15 minutes.
  math(EXPR timeout "${KUVARO_GT_TIMEOUT} * ${count}")
  if(timeout GREATER 900)
    set(timeout 900)
  endif()
  if(timeout LESS KUVARO_GT_TIMEOUT)
    set(timeout ${KUVARO_GT_TIMEOUT})
  endif()
  add_test("${suite}.*" "${KUVARO_GT_PROGRAM}" "--gtest_filter=${suite}.*")
  # The limit again for the test main's watchdog, which reports a hung case
  # with every thread's stack before ctest kills the program without a word.
  set_tests_properties("${suite}.*" PROPERTIES
    LABELS "${KUVARO_GT_LABELS}" TIMEOUT ${timeout} WORKING_DIRECTORY "${KUVARO_GT_WORKDIR}"
    ENVIRONMENT "KUVARO_TEST_TIMEOUT=${timeout}")
endforeach()
