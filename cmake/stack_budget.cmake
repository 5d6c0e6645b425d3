# The stack budget of camapp's functions.
#
# Each task of the task table (runtime/bsp_tables.cpp) runs on the stack its
# row gives, and a function of the program may run on the smallest of them:
# timer callbacks, peers and message handlers cross from task to task. So no
# function's frame may take more than half of that smallest stack; the other
# half is for the task's loop and dispatch above it and the library calls
# below it. GCC measures every frame and refuses a larger one
# (-Werror=stack-usage=, also for frames it cannot bound). Sanitizer builds
# are not checked: their instrumentation makes frames larger than on the
# camera.
# scripts/test builds camapp without them for this check.
#
# Sets CAM_FRAME_LIMIT (bytes; empty in a sanitizer build) and defines
# cam_stack_budget(target), which applies the check to a target's sources.
file(READ ${CMAKE_SOURCE_DIR}/runtime/bsp_tables.cpp cam_tables)
# A task row: {"NAME", priority, reserved, stack bytes, queue, entry, enabled}.
string(REGEX MATCHALL "{\"[A-Za-z_]+\", *[0-9]+, *[0-9]+, *[0-9]+, *[0-9]+, *[A-Za-z_]" cam_task_rows "${cam_tables}")
set(cam_smallest_stack 0)
foreach(row IN LISTS cam_task_rows)
  string(REGEX REPLACE "^{\"[A-Za-z_]+\", *[0-9]+, *[0-9]+, *([0-9]+),.*" "\\1" bytes "${row}")
  if(cam_smallest_stack EQUAL 0 OR bytes LESS cam_smallest_stack)
    set(cam_smallest_stack ${bytes})
  endif()
endforeach()
if(cam_smallest_stack EQUAL 0)
  message(FATAL_ERROR "no task rows with stack sizes found in runtime/bsp_tables.cpp")
endif()

set(CAM_FRAME_LIMIT "")
if(NOT CAM_SANITIZE AND NOT CAM_TSAN)
  math(EXPR CAM_FRAME_LIMIT "${cam_smallest_stack} / 2")
  # The check must really refuse: a compiler that took the flag and let a
  # larger frame through would let the whole class of fault ship again.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-O2 -Werror=stack-usage=${CAM_FRAME_LIMIT}")
  set(cam_frame_probe "__attribute__((noinline)) void g(volatile char* p) { p[0] = 1; }
    __attribute__((noinline)) void f() { volatile char b[SIZE]; g(b); } int main() { f(); }")
  string(REPLACE SIZE 64 cam_probe "${cam_frame_probe}")
  check_cxx_source_compiles("${cam_probe}" CAM_FRAME_CHECK_TAKES_SMALL)
  math(EXPR cam_too_big "${CAM_FRAME_LIMIT} + 64")
  string(REPLACE SIZE ${cam_too_big} cam_probe "${cam_frame_probe}")
  check_cxx_source_compiles("${cam_probe}" CAM_FRAME_CHECK_TAKES_BIG_${CAM_FRAME_LIMIT})
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT CAM_FRAME_CHECK_TAKES_SMALL OR CAM_FRAME_CHECK_TAKES_BIG_${CAM_FRAME_LIMIT})
    message(FATAL_ERROR "the compiler cannot check stack frames against ${CAM_FRAME_LIMIT} bytes")
  endif()
  message(STATUS "Stack budget: frames of camapp up to ${CAM_FRAME_LIMIT} bytes "
                 "(half the smallest task stack, ${cam_smallest_stack} bytes)")
endif()

function(cam_stack_budget target)
  if(CAM_FRAME_LIMIT)
    target_compile_options(${target} PRIVATE -Werror=stack-usage=${CAM_FRAME_LIMIT})
  endif()
endfunction()
