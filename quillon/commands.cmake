# The main window's commands in windows of their own: unit maintenance, unit
# information and search, zeroing, cover and roster, report menu and summary report.  Library workbook_commands.
add_library(workbook_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unitmaintenance.h ${CMAKE_CURRENT_LIST_DIR}/unitmaintenance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitsave.h ${CMAKE_CURRENT_LIST_DIR}/unitsave.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitinfo.h ${CMAKE_CURRENT_LIST_DIR}/unitinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formunitsystem.h ${CMAKE_CURRENT_LIST_DIR}/formunitsystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zerodata.h ${CMAKE_CURRENT_LIST_DIR}/zerodata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formfengmian.h ${CMAKE_CURRENT_LIST_DIR}/formfengmian.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reportoutput.h ${CMAKE_CURRENT_LIST_DIR}/reportoutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formabout.h ${CMAKE_CURRENT_LIST_DIR}/formabout.cpp
)
target_include_directories(workbook_commands PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
# The about box shows the program's version.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/formabout.cpp PROPERTIES
  COMPILE_DEFINITIONS "QUILLON_VERSION=\"${PROJECT_VERSION}\"")
target_link_libraries(workbook_commands PUBLIC
  workbook_core workbook_units workbook_office statout sheet_control dblib platform_ui platform_ini platform_text Qt6::Widgets)

quillon_add_test(workbook_commands_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/commands_fixture.h
    ${CMAKE_CURRENT_LIST_DIR}/tests/unitmaintenance_test.cpp
  LIBS workbook_commands workbook_exchange SQLite::SQLite3)
