# Exchange between levels: submission, receipt of submissions, distributed
# report sets.  Library workbook_exchange.
add_library(workbook_exchange STATIC
  ${CMAKE_CURRENT_LIST_DIR}/exchangecommon.h ${CMAKE_CURRENT_LIST_DIR}/exchangecommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/submitdata.h ${CMAKE_CURRENT_LIST_DIR}/submitdata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receivedata.h ${CMAKE_CURRENT_LIST_DIR}/receivedata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/changeunitform.h ${CMAKE_CURRENT_LIST_DIR}/changeunitform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/distributedset.h ${CMAKE_CURRENT_LIST_DIR}/distributedset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/distributedsetswap.h ${CMAKE_CURRENT_LIST_DIR}/distributedsetswap.cpp
)
target_include_directories(workbook_exchange PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(workbook_exchange PUBLIC
  workbook_core workbook_units archive dblib platform_ui platform_ini platform_text Qt6::Widgets)

quillon_add_test(workbook_exchange_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/exchange_fixture.h
    ${CMAKE_CURRENT_LIST_DIR}/tests/submitdata_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/receivedata_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/distributedset_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/distributedsetswap_test.cpp
  LIBS workbook_exchange)

quillon_add_benchmark(bench_exchange
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/exchange_bench.cpp
  LIBS workbook_exchange)
