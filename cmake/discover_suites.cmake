# Script mode, run after a test binary links: lists its GoogleTest tests and
# writes the ctest file that registers them, one ctest test per test suite
# (PREFIX:Suite, run with --gtest_filter=Suite.*), except the suites named in
# EACH_TEST, whose tests each run in a process of their own
# (PREFIX:Suite.Test). A suite's tests then share one sanitizer start and
# leak check.
#   -D EXE=binary -D OUT=ctest file -D WORKDIR=dir -D PREFIX=name -D LABELS=a;b
#   -D EACH_TEST=Suite;... -D ENV=VAR=value;...
#   -D TEST_TIMEOUT=seconds  (each test case's limit, which the test
#                   program's watchdog enforces: CAM_TEST_CASE_TIMEOUT in
#                   its environment. A ctest test gets that much per test
#                   case, but no more than ten times its measured cost
#                   when that is larger than two test cases, and the time
#                   of the watchdog's report: the watchdog ends a hang
#                   first, ctest whatever hangs outside it)
#   -D COSTS=file  (measured per test, "name runs seconds [cpu_percent]"
#                   lines, written by tools/measure-tests: the seconds are
#                   a test's COST, so ctest starts the longest first;
#                   cpu_percent, the share of one CPU it used, gives its CPU
#                   slots; a test not in it costs its number of tests, and
#                   one without a share takes a whole CPU)
#   -D SLOTS_PER_CPU=n  (CPU slots that stand for one CPU)
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 60
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  # Drop the "  # GetParam() = ..." and "  # TypeParam = ..." remarks.
  string(REGEX REPLACE " +#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_${suite})
  elseif(line MATCHES "^  (.+)$" AND suite)
    list(APPEND tests_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

if(COSTS AND EXISTS "${COSTS}")
  file(STRINGS "${COSTS}" cost_lines)
  foreach(line IN LISTS cost_lines)
    if(line MATCHES "^([^ ]+) [0-9]+ ([0-9.]+)( ([0-9]+))?$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
      set("cost_${key}" "${CMAKE_MATCH_2}")
      if(NOT "${CMAKE_MATCH_4}" STREQUAL "")
        set("share_${key}" "${CMAKE_MATCH_4}")
      endif()
    endif()
  endforeach()
endif()

string(REPLACE ";" "\\;" labels "${LABELS}")
# One variable per list item.
set(env "${ENV}")
list(APPEND env "CAM_TEST_CASE_TIMEOUT=${TEST_TIMEOUT}")
set(script "")
macro(cam_add name filter count disabled)
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " LABELS [==[${labels}]==]")
  string(MAKE_C_IDENTIFIER "${name}" key)
  if(DEFINED "cost_${key}")
    string(APPEND script " COST ${cost_${key}}")
  else()
    string(APPEND script " COST ${count}")
  endif()
  math(EXPR timeout "${TEST_TIMEOUT} * ${count}")
  if(DEFINED "cost_${key}")
    string(REGEX REPLACE "\\..*$" "" whole "${cost_${key}}")
    math(EXPR cap "${whole} * 10 + 10")
    math(EXPR floor "${TEST_TIMEOUT} * 2")
    if(cap LESS floor)
      set(cap ${floor})
    endif()
    if(cap LESS timeout)
      set(timeout ${cap})
    endif()
  endif()
  # The watchdog's report of a hang (stacks, consoles) takes up to 3 minutes.
  math(EXPR timeout "${timeout} + 180")
  string(APPEND script " TIMEOUT ${timeout}")
  # Its share of a CPU rounded up to whole slots, at most one CPU.
  set(slots ${SLOTS_PER_CPU})
  if(DEFINED "share_${key}")
    math(EXPR slots "(${share_${key}} * ${SLOTS_PER_CPU} + 99) / 100")
    if(slots LESS 1)
      set(slots 1)
    elseif(slots GREATER SLOTS_PER_CPU)
      set(slots ${SLOTS_PER_CPU})
    endif()
  endif()
  string(APPEND script " RESOURCE_GROUPS [==[cpus:${slots}]==]")
  string(APPEND script " ENVIRONMENT [==[${env}]==]")
  if(${disabled})
    string(APPEND script " DISABLED TRUE")
  endif()
  string(APPEND script ")\n")
endmacro()

foreach(suite IN LISTS suites)
  # The part after a parameterised suite's "Prefix/" or before a typed
  # suite's "/N" is the suite's own name, as EACH_TEST gives it.
  string(REGEX REPLACE "^.*/" "" base "${suite}")
  string(REGEX REPLACE "/[0-9]+$" "" base "${base}")
  set(enabled)
  foreach(t IN LISTS tests_${suite})
    if(NOT t MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
      list(APPEND enabled "${t}")
    endif()
  endforeach()
  if(base IN_LIST EACH_TEST OR suite IN_LIST EACH_TEST)
    foreach(t IN LISTS tests_${suite})
      set(dis FALSE)
      if(NOT t IN_LIST enabled)
        set(dis TRUE)
      endif()
      cam_add("${PREFIX}:${suite}.${t}" "${suite}.${t}" 1 ${dis})
    endforeach()
  elseif(enabled)
    list(LENGTH enabled n)
    cam_add("${PREFIX}:${suite}" "${suite}.*" ${n} FALSE)
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
