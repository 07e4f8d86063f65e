# Exchange between levels: submission, receipt of submissions, distributed
# report sets.  Library workbook_exchange.
add_library(workbook_exchange STATIC
  ${CMAKE_CURRENT_LIST_DIR}/exchangecommon.h ${CMAKE_CURRENT_LIST_DIR}/exchangecommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/submitdata.h ${CMAKE_CURRENT_LIST_DIR}/submitdata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receivedata.h ${CMAKE_CURRENT_LIST_DIR}/receivedata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/changeunitform.h ${CMAKE_CURRENT_LIST_DIR}/changeunitform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/distributedset.h ${CMAKE_CURRENT_LIST_DIR}/distributedset.cpp
)
target_include_directories(workbook_exchange PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(workbook_exchange PUBLIC
  workbook_core workbook_units archive dblib platform_ui platform_ini platform_text Qt6::Widgets)
