# The report workflow without windows: global settings, report sets and
# their databases, the parameter sheet, loading and saving a unit's sheets.
add_library(workbook_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/globalsettings.h ${CMAKE_CURRENT_LIST_DIR}/globalsettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reportset.h ${CMAKE_CURRENT_LIST_DIR}/reportset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paramsheet.h ${CMAKE_CURRENT_LIST_DIR}/paramsheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitsheets.h ${CMAKE_CURRENT_LIST_DIR}/unitsheets.cpp
)
target_include_directories(workbook_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(workbook_core PUBLIC sheet platform_ado platform_ini platform_text Qt6::Gui)

quillon_add_test(workbook_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/reportset_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/unitsheets_test.cpp
  LIBS workbook_core platform_ui)
