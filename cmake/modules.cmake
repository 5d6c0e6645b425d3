# Helpers shared by every folder.
#
# cam_module(NAME [DEPS lib...] [GLOBS pattern...] [EXCLUDE regex...] [NOAPP])
#   A static library cam_<NAME> made of the folder's .cpp/.c files (found
#   recursively; GLOBS replaces the patterns, EXCLUDE drops matching files).
#   The repository root is on its include path, so headers are included as
#   "runtime/bsp_msg.h". Unless NOAPP, camapp links it.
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
    # A folder whose module is still headers only.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/cam_${name}_empty.cpp)
    file(WRITE ${empty} "")
    set(srcs ${empty})
  endif()
  add_library(cam_${name} STATIC ${srcs})
  target_include_directories(cam_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(cam_${name} PUBLIC Threads::Threads ${M_DEPS})
  if(NOT M_NOAPP)
    set_property(GLOBAL APPEND PROPERTY CAM_APP_MODULES cam_${name})
  endif()
endfunction()

# The program's module libraries, as one link group (they call each other).
function(cam_link_app_modules target)
  get_property(mods GLOBAL PROPERTY CAM_APP_MODULES)
  string(REPLACE ";" "," modlist "${mods}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${modlist}>")
endfunction()

# cam_test(NAME [LIBS lib...] [LABELS label...])
#   One GoogleTest binary test_<NAME> from the folder's *.cpp files, registered
#   with ctest under the given labels (default: NAME). APP links every module
#   of the program (for whole-program tests).
function(cam_test name)
  cmake_parse_arguments(T "APP" "" "LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS ${name})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_LIBS} cam_testsupport GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(test_${name} PRIVATE
    CAM_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CAM_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_APP)
    cam_link_app_modules(test_${name})
  endif()
  gtest_discover_tests(test_${name}
    PROPERTIES LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
