# Unit tree routines and the check tree view, as library workbook_units.
add_library(workbook_units STATIC
  ${CMAKE_CURRENT_LIST_DIR}/checktreeview.h ${CMAKE_CURRENT_LIST_DIR}/checktreeview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unittree.h ${CMAKE_CURRENT_LIST_DIR}/unittree.cpp
)
target_include_directories(workbook_units PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(workbook_units PUBLIC Qt6::Widgets platform_ado platform_ui)

quillon_add_test(workbook_units_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/checktreeview_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/unittree_test.cpp
  LIBS workbook_units)
