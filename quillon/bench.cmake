# Benchmarks of the main program's everyday road: switching units and saving
# a unit's sheets, on a copy of the demo installation and on a synthetic set.
quillon_add_benchmark(bench_workbook
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_workbook.cpp
  LIBS workbook_ui platform_ui)
target_compile_definitions(bench_workbook PRIVATE
  QUILLON_BENCH_PROGRAM_DIR="${QUILLON_PROGRAM_DIR}")
add_dependencies(bench_workbook demo_install)

# Program start as a process, beside a minimal Qt widget program (the floor).
quillon_add_benchmark(bench_start
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_start.cpp
  LIBS Qt6::Widgets)
add_executable(bench_startfloor ${CMAKE_CURRENT_LIST_DIR}/bench/startfloor.cpp)
target_link_libraries(bench_startfloor PRIVATE Qt6::Widgets)
target_include_directories(bench_startfloor PRIVATE "${PROJECT_SOURCE_DIR}/platform")
set_target_properties(bench_startfloor PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
target_compile_definitions(bench_start PRIVATE
  QUILLON_BENCH_PROGRAM_DIR="${QUILLON_PROGRAM_DIR}"
  QUILLON_BENCH_FLOOR="$<TARGET_FILE:bench_startfloor>")
add_dependencies(bench_start bench_startfloor Quillon)
