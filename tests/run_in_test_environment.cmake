# Runs a test program in the environment ctest gives every test (the build's
# tests/test_environment.cmake), for scripts that run test programs themselves:
#   cmake -P tests/run_in_test_environment.cmake BUILD_DIR -- PROGRAM [ARGUMENT...]
# The program's output passes through; ends with 0 when the program did, else
# 1. An argument may not hold a semicolon (CMake's list separator).
set(command)
set(after_dashes OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 3 ${last})
  if(after_dashes)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes ON)
  elseif(NOT DEFINED build)
    set(build "${CMAKE_ARGV${i}}")
  endif()
endforeach()
if(NOT DEFINED build OR NOT command)
  message(FATAL_ERROR "usage: cmake -P tests/run_in_test_environment.cmake BUILD_DIR -- PROGRAM [ARGUMENT...]")
endif()
include("${build}/tests/test_environment.cmake")
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  list(JOIN command " " shown)
  message(FATAL_ERROR "${shown}: ${status}")
endif()
