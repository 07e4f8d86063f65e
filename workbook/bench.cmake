# Benchmarks of the main program's everyday road: switching units and saving
# a unit's sheets, on a copy of the demo installation and on a synthetic set.
if(TARGET workbook_ui)
  quillon_add_benchmark(bench_workbook
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_workbook.cpp
    LIBS workbook_ui platform_ui)
  if(TARGET bench_workbook)
    target_compile_definitions(bench_workbook PRIVATE
      QUILLON_BENCH_PROGRAM_DIR="${QUILLON_PROGRAM_DIR}")
    if(TARGET demo_install)
      add_dependencies(bench_workbook demo_install)
    endif()
  endif()
endif()
