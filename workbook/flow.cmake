# The report workflow: formulas and calculation, checks and the error list,
# the allowance check and the allowance and recruitment tables, gathering.
add_library(workbook_flow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/calcformulas.h ${CMAKE_CURRENT_LIST_DIR}/calcformulas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errorlist.h ${CMAKE_CURRENT_LIST_DIR}/errorlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks.h ${CMAKE_CURRENT_LIST_DIR}/checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/allowance.h ${CMAKE_CURRENT_LIST_DIR}/allowance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/financeinput.h ${CMAKE_CURRENT_LIST_DIR}/financeinput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/addperson.h ${CMAKE_CURRENT_LIST_DIR}/addperson.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gather.h ${CMAKE_CURRENT_LIST_DIR}/gather.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gatherform.h ${CMAKE_CURRENT_LIST_DIR}/gatherform.cpp
)
target_include_directories(workbook_flow PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(workbook_flow PUBLIC workbook_core dblib platform_ui Qt6::Widgets)

quillon_add_test(workbook_flow_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/calcformulas_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/checks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/allowance_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/gather_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/financeinput_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/flow_fixture.h
  LIBS workbook_flow)

quillon_add_benchmark(bench_flow
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/calcflow_bench.cpp
  LIBS workbook_flow)
