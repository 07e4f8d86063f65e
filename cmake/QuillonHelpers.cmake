# quillon_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per folder, registered with CTest.  It runs with
# the offscreen Qt platform so widget tests need no display.
function(quillon_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quillon_test_main ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${QUILLON_TEST_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_property(GLOBAL APPEND PROPERTY QUILLON_TEST_PROGRAMS ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUILLON_PROGRAM_DIR=${QUILLON_PROGRAM_DIR};QUILLON_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 900)
  quillon_audit_writes(${name})
endfunction()

# quillon_audit_writes(<test>)
# The test runs under the write audit (root CMakeLists.txt): its calls that
# change files are recorded for the test write_audit.
function(quillon_audit_writes name)
  if(NOT QUILLON_WRITE_AUDIT)
    return()
  endif()
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "LD_PRELOAD=$<TARGET_FILE:quillon_write_audit>" "QUILLON_WRITE_AUDIT=${QUILLON_WRITE_AUDIT_DIR}/${name}"
    "QUILLON_WRITE_AUDIT_ROOT=${CMAKE_BINARY_DIR}")
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED clear_write_records)
endfunction()

# quillon_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# Benchmarks are built into build/bench and never run by CTest.
function(quillon_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark Qt6::Core ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/platform")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# quillon_use_headers(<target> <imported targets...>)
# Only the headers of system libraries that the target opens on first use
# (text/systemlibrary.h) instead of linking them.
function(quillon_use_headers target)
  foreach(lib ${ARGN})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
endfunction()
