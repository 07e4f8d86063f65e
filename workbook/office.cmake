# Office output: a dataset into an Excel workbook, Word documents from the
# set's templates, statements from files run read-only.  Library workbook_office.
add_library(workbook_office STATIC
  ${CMAKE_CURRENT_LIST_DIR}/exceloutput.h ${CMAKE_CURRENT_LIST_DIR}/exceloutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wordoutput.h ${CMAKE_CURRENT_LIST_DIR}/wordoutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/readonlyquery.h ${CMAKE_CURRENT_LIST_DIR}/readonlyquery.cpp
)
target_include_directories(workbook_office PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(workbook_office PUBLIC platform_office platform_cell_formula platform_ado platform_ui dblib Qt6::Widgets)
# Its read-only statements run in the statement program.
add_dependencies(workbook_office quillon-statement)

quillon_add_test(workbook_office_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/exceloutput_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/wordoutput_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/readonlyquery_test.cpp
  LIBS workbook_office)
