# Runs the test program PROGRAM as CTest runs a discovered test (one test
# per run) and holds each outcome to what CTest must make of it: a test of
# a suite whose set-up failed must exit non-zero without the "[  SKIPPED ]"
# mark that CTest's skip expression matches (else CTest reports a skip and
# the failure goes unseen); a test that skips itself keeps the mark and
# exits 0; a passing test exits 0 without it.
# cmake -DPROGRAM=path -P check_suite_setup.cmake
set(cases
    "SetUpAssertionFails.NeverRuns|fails"
    "SetUpThrows.NeverRuns|fails"
    "SkipsItself.Skips|skips"
    "Passes.Passes|passes")
set(wrong "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 test)
  list(GET parts 1 want)
  execute_process(COMMAND "${PROGRAM}" --gtest_filter=${test} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  string(FIND "${out}" "[  SKIPPED ]" at)
  set(marked FALSE)
  if(NOT at EQUAL -1)
    set(marked TRUE)
  endif()
  if(want STREQUAL "fails" AND (status EQUAL 0 OR marked))
    string(APPEND wrong "${test}: exit ${status}, skip mark ${marked}; CTest must see a failure\n${out}\n")
  elseif(want STREQUAL "skips" AND (NOT status EQUAL 0 OR NOT marked))
    string(APPEND wrong "${test}: exit ${status}, skip mark ${marked}; CTest must see a skip\n${out}\n")
  elseif(want STREQUAL "passes" AND (NOT status EQUAL 0 OR marked))
    string(APPEND wrong "${test}: exit ${status}, skip mark ${marked}; CTest must see a pass\n${out}\n")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "${wrong}")
endif()
