# Helpers shared by every folder.
#
# cam_module(NAME [DEPS lib...] [GLOBS pattern...] [EXCLUDE regex...] [NOAPP])
#   A static library cam_<NAME> made of the folder's .cpp/.c files (found
#   recursively; GLOBS replaces the patterns, EXCLUDE drops matching files).
#   The repository root is on its include path, so headers are included as
#   "runtime/bsp_msg.h". Unless NOAPP, camapp links it and its frames keep
#   to the stack budget (cmake/stack_budget.cmake).
function(cam_module name)
  cmake_parse_arguments(M "NOAPP" "" "DEPS;GLOBS;EXCLUDE" ${ARGN})
  if(NOT M_GLOBS)
    set(M_GLOBS *.cpp *.c)
  endif()
  set(patterns)
  foreach(g IN LISTS M_GLOBS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${g})
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${patterns})
  foreach(x IN LISTS M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${x}")
  endforeach()
  if(NOT srcs)
    # A folder whose module is headers only.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/cam_${name}_empty.cpp)
    file(WRITE ${empty} "")
    set(srcs ${empty})
  endif()
  add_library(cam_${name} STATIC ${srcs})
  target_include_directories(cam_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(cam_${name} PUBLIC Threads::Threads ${M_DEPS})
  if(CAM_TSAN)
    # Line tables are all a race report needs; -O1 keeps its stacks whole.
    target_compile_options(cam_${name} PRIVATE -fsanitize=thread -O1 -g1)
    target_link_options(cam_${name} INTERFACE -fsanitize=thread)
  endif()
  if(NOT M_NOAPP)
    set_property(GLOBAL APPEND PROPERTY CAM_APP_MODULES cam_${name})
    cam_stack_budget(cam_${name})
  endif()
endfunction()

# The program's module libraries, as one link group (they call each other).
function(cam_link_app_modules target)
  get_property(mods GLOBAL PROPERTY CAM_APP_MODULES)
  string(REPLACE ";" "," modlist "${mods}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${modlist}>")
endfunction()

# Unity builds: the C++ sources of a target compiled a batch at a time, each
# batch one translation unit that includes its files, so the headers they
# share (GoogleTest, the standard library) are parsed and instantiated once
# per batch instead of once per file. A batch includes its files by their
# path from the project root (on every target's include path), so that its
# text, and with it the compiler cache's key, is the same in a clone in
# another folder. Files of one batch share a translation unit: names at file
# scope (anonymous namespaces, statics, macros) must differ between them.
#   cam_unity_sources(OUT NAME file...) sets OUT to the batches of NAME's
#   .cpp files and its other files unchanged (all of them when CAM_UNITY is
#   off).
option(CAM_UNITY "Compile test binaries and the speech library in batches" ON)
set(CAM_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
function(cam_unity_sources out name)
  set(cpp)
  set(other)
  foreach(f IN LISTS ARGN)
    if(f MATCHES "\\.cpp$" AND f MATCHES "^${CMAKE_SOURCE_DIR}/")
      list(APPEND cpp ${f})
    else()
      list(APPEND other ${f})
    endif()
  endforeach()
  list(LENGTH cpp n)
  if(NOT CAM_UNITY OR n LESS 2)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  list(SORT cpp)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity_${name})
  set(batches)
  set(text "")
  set(count 0)
  set(index 0)
  foreach(f IN LISTS cpp)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL CAM_UNITY_BATCH)
      _cam_unity_write(${dir}/batch_${index}.cpp "${text}")
      list(APPEND batches ${dir}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(text "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    _cam_unity_write(${dir}/batch_${index}.cpp "${text}")
    list(APPEND batches ${dir}/batch_${index}.cpp)
  endif()
  # A type of a source's anonymous namespace in a member of one of its own
  # types is sound in a source file; GCC warns only when that file is not the
  # one compiled, as in a batch.
  set_source_files_properties(${batches} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  set(${out} ${batches} ${other} PARENT_SCOPE)
endfunction()

# Writes a batch only when its text changed, so that a new configure run does
# not rebuild it.
function(_cam_unity_write path text)
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()

# Test code itself needs no optimisation: under the sanitizers -O0 compiles
# its assertion-heavy bodies in half the time of -O1 (the code under test
# keeps -O1).
function(cam_test_code_options target)
  if(CAM_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# cam_test(NAME [LIBS lib...] [LABELS label...] [TIMEOUT seconds] [EACH_TEST suite...]
#          [ENV VAR=value...])
#   One GoogleTest binary test_<NAME> from the folder's *.cpp files, registered
#   with ctest under the given labels (default: NAME), one ctest test per test
#   suite except the EACH_TEST suites (see cam_register_tests). APP links every
#   module of the program (for whole-program tests). TIMEOUT replaces each
#   test case's time limit for tests that run the program many times. ENV
#   sets variables for its tests.
function(cam_test name)
  cmake_parse_arguments(T "APP" "TIMEOUT" "LIBS;LABELS;EACH_TEST;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS ${name})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  cam_unity_sources(srcs test_${name} ${srcs})
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_LIBS} cam_testsupport GTest::gtest GTest::gmock Threads::Threads)
  cam_test_code_options(test_${name})
  if(T_APP)
    cam_link_app_modules(test_${name})
  endif()
  cam_register_tests(test_${name} LABELS ${T_LABELS} EACH_TEST ${T_EACH_TEST} ENV ${T_ENV} TIMEOUT ${T_TIMEOUT})
endfunction()

# cam_register_tests(TARGET [LABELS label...] [EACH_TEST suite...] [ENV VAR=value...]
#                    [TIMEOUT seconds])
#   Registers a GoogleTest binary's tests with ctest once it links
#   (cmake/discover_suites.cmake): one ctest test "<binary>:<Suite>" per test
#   suite, so its tests share one process start and one leak check; the
#   suites in EACH_TEST keep a process per test ("<binary>:<Suite>.<Test>"),
#   for tests that need a fresh process. Each test case may take TIMEOUT
#   (default CAM_TEST_TIMEOUT) seconds, which the test program's watchdog
#   enforces (tests/support/test_watchdog.h); the ctest test's own limit
#   follows from it (cmake/discover_suites.cmake).
set(CAM_TEST_TIMEOUT 300 CACHE STRING "Seconds each test case may take")
# A test takes CPU slots by the share of a CPU it used when measured
# (tests/ctest-costs.txt): scripts/test gives ctest CAM_SLOTS_PER_CPU slots
# per job, so tests that mostly wait (timers, sockets, real-time recording)
# run beside the busy ones and the machine's CPUs stay in use.
set(CAM_SLOTS_PER_CPU 4)
function(cam_register_tests target)
  cmake_parse_arguments(R "" "TIMEOUT" "LABELS;EACH_TEST;ENV" ${ARGN})
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT ${CAM_TEST_TIMEOUT})
  endif()
  string(REGEX REPLACE "^test_" "" short ${target})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${out}
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${out}
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -D PREFIX=${short}
            "-D LABELS=${R_LABELS}" "-D EACH_TEST=${R_EACH_TEST}" "-D ENV=${R_ENV}"
            -D SLOTS_PER_CPU=${CAM_SLOTS_PER_CPU} -D COSTS=${CMAKE_SOURCE_DIR}/tests/ctest-costs.txt
            -D TEST_TIMEOUT=${R_TIMEOUT}
            -P ${CMAKE_SOURCE_DIR}/cmake/discover_suites.cmake
    VERBATIM)
  # ctest reads the list only once the binary has been built.
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include} "if(EXISTS \"${out}\")\n  include(\"${out}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# cam_tsan_test(NAME SOURCES file... [DEFINES def...] [LABELS label...])
#   A GoogleTest binary test_<NAME>_tsan built from the given sources under
#   ThreadSanitizer (ctest label "tsan" plus LABELS), for code whose threads
#   share state. It cannot mix with the AddressSanitizer build, so it exists
#   only when CAM_SANITIZE is off; the target "tsan" builds all of them.
function(cam_tsan_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEFINES;LABELS" ${ARGN})
  if(CAM_SANITIZE)
    return()
  endif()
  if(NOT DEFINED CACHE{CAM_HAVE_TSAN})
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fsanitize=thread)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=thread)
    check_cxx_source_compiles("int main() { return 0; }" CAM_HAVE_TSAN)
  endif()
  if(NOT CAM_HAVE_TSAN)
    return()
  endif()
  set(target test_${name}_tsan)
  # The main of every test program, with its watchdog.
  set(main_srcs test_main.cpp test_watchdog.cpp host_run.cpp)
  list(TRANSFORM main_srcs PREPEND ${CMAKE_SOURCE_DIR}/tests/support/)
  add_executable(${target} ${T_SOURCES} ${main_srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE ${T_DEFINES})
  # Line tables are all a race report needs; -O1 keeps its stacks whole.
  target_compile_options(${target} PRIVATE -fsanitize=thread -O1 -g1)
  target_link_options(${target} PRIVATE -fsanitize=thread)
  target_link_libraries(${target} PRIVATE GTest::gtest Threads::Threads)
  cam_register_tests(${target} LABELS tsan ${T_LABELS} ENV TSAN_OPTIONS=halt_on_error=1)
  if(NOT TARGET tsan)
    add_custom_target(tsan)
  endif()
  add_dependencies(tsan ${target})
endfunction()
