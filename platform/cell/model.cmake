# The workbook model: sheets, cells, formats, undo, clipboard, .cel files
# and exports.  Formulas come from platform_cell_formula.
set(_cell_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(platform_cell STATIC
  ${_cell_dir}/cellformat.h ${_cell_dir}/cellformat.cpp
  ${_cell_dir}/sheet.h ${_cell_dir}/sheet.cpp
  ${_cell_dir}/workbook.h ${_cell_dir}/workbook.cpp ${_cell_dir}/workbook_edit.cpp
  ${_cell_dir}/undostack.h ${_cell_dir}/undostack.cpp
  ${_cell_dir}/formulabridge.h ${_cell_dir}/formulabridge.cpp
  ${_cell_dir}/clipboard.h ${_cell_dir}/clipboard.cpp
  ${_cell_dir}/celfile.h ${_cell_dir}/celfile.cpp
  ${_cell_dir}/exports.h ${_cell_dir}/exports.cpp
  ${_cell_dir}/chart.h ${_cell_dir}/chart.cpp
)
target_include_directories(platform_cell PUBLIC ${_cell_dir}/..)
target_link_libraries(platform_cell
  PUBLIC Qt6::Core Qt6::Gui platform_cell_formula
  PRIVATE ZLIB::ZLIB PkgConfig::NETTLE platform_text platform_xlsxwriter)
quillon_use_headers(platform_cell PkgConfig::XLSXWRITER)

# libxlsxwriter, opened on first use (xlsxwriterlib.h): a library of its own,
# so that the data-preview library uses it without the workbook model.
add_library(platform_xlsxwriter STATIC ${_cell_dir}/xlsxwriterlib.h ${_cell_dir}/xlsxwriterlib.cpp)
target_include_directories(platform_xlsxwriter PUBLIC ${_cell_dir}/..)
target_link_libraries(platform_xlsxwriter PUBLIC Qt6::Core platform_text ${CMAKE_DL_LIBS})
quillon_use_headers(platform_xlsxwriter PkgConfig::XLSXWRITER)

quillon_add_test(platform_cell_tests
  SOURCES
    ${_cell_dir}/tests/workbook_test.cpp
    ${_cell_dir}/tests/celfile_test.cpp
    ${_cell_dir}/tests/clipboard_undo_test.cpp
    ${_cell_dir}/tests/formula_model_test.cpp
    ${_cell_dir}/tests/exports_test.cpp
  LIBS platform_cell Qt6::Gui PkgConfig::LIBZIP ZLIB::ZLIB)

quillon_add_benchmark(bench_cell
  SOURCES ${_cell_dir}/bench/bench_cell.cpp
  LIBS platform_cell)
