# Office output: a dataset into an Excel workbook, Word documents from the
# set's templates.  Library workbook_office.
add_library(workbook_office STATIC
  ${CMAKE_CURRENT_LIST_DIR}/exceloutput.h ${CMAKE_CURRENT_LIST_DIR}/exceloutput.cpp
)
target_include_directories(workbook_office PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(workbook_office PUBLIC platform_office platform_ado platform_ui Qt6::Core)

quillon_add_test(workbook_office_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/exceloutput_test.cpp
  LIBS workbook_office)
