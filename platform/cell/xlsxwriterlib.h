/*
 * Declares the table of libxlsxwriter functions that the xlsx export calls through, and the two
 * entry points that open the library on demand. The single name list drives both the member
 * declarations here and the symbol lookups in the matching source file, so the two cannot drift
 * apart.
 */
#pragma once

// libxlsxwriter, opened on first use (text/systemlibrary.h) rather than
// linked: the functions the xlsx exports call, by their own names.

#include "text/systemlibrary.h"

#include <QString>

#include <xlsxwriter.h>

namespace cell {

// X-macro: each X(name) is expanded once per use, with TEXT_SYSTEM_FUNCTION to declare a member in
// XlsxWriterApi and with TEXT_RESOLVE_SYSTEM_FUNCTION to look the symbol up. Calling one more
// library function means adding one line here, and nothing else. The names must match those in
// xlsxwriter.h exactly, because they are resolved by those names.
#define XLSX_WRITER_FUNCTIONS(X) \
    X(chart_add_series) \
    X(chart_legend_set_position) \
    X(chart_series_set_categories) \
    X(chart_series_set_name) \
    X(chart_series_set_name_range) \
    X(chart_series_set_values) \
    X(chart_title_set_name) \
    X(format_set_align) \
    X(format_set_bg_color) \
    X(format_set_bold) \
    X(format_set_border) \
    X(format_set_bottom) \
    X(format_set_bottom_color) \
    X(format_set_diag_border) \
    X(format_set_diag_type) \
    X(format_set_font_color) \
    X(format_set_font_name) \
    X(format_set_font_scheme) \
    X(format_set_font_size) \
    X(format_set_font_strikeout) \
    X(format_set_italic) \
    X(format_set_left) \
    X(format_set_left_color) \
    X(format_set_num_format) \
    X(format_set_pattern) \
    X(format_set_right) \
    X(format_set_right_color) \
    X(format_set_text_wrap) \
    X(format_set_top) \
    X(format_set_top_color) \
    X(format_set_underline) \
    X(format_set_unlocked) \
    X(lxw_strerror) \
    X(workbook_add_chart) \
    X(workbook_add_format) \
    X(workbook_add_worksheet) \
    X(workbook_close) \
    X(workbook_new) \
    X(workbook_new_opt) \
    X(worksheet_activate) \
    X(worksheet_center_horizontally) \
    X(worksheet_center_vertically) \
    X(worksheet_fit_to_pages) \
    X(worksheet_freeze_panes) \
    X(worksheet_gridlines) \
    X(worksheet_hide) \
    X(worksheet_insert_chart_opt) \
    X(worksheet_merge_range) \
    X(worksheet_print_area) \
    X(worksheet_print_row_col_headers) \
    X(worksheet_repeat_columns) \
    X(worksheet_repeat_rows) \
    X(worksheet_set_column) \
    X(worksheet_set_column_opt) \
    X(worksheet_set_first_sheet) \
    X(worksheet_set_footer_opt) \
    X(worksheet_set_h_pagebreaks) \
    X(worksheet_set_header_opt) \
    X(worksheet_set_landscape) \
    X(worksheet_set_margins) \
    X(worksheet_set_paper) \
    X(worksheet_set_print_scale) \
    X(worksheet_set_row_opt) \
    X(worksheet_set_v_pagebreaks) \
    X(worksheet_write_blank) \
    X(worksheet_write_boolean) \
    X(worksheet_write_comment) \
    X(worksheet_write_datetime) \
    X(worksheet_write_formula_num) \
    X(worksheet_write_formula_str) \
    X(worksheet_write_number) \
    X(worksheet_write_string)

// Holds one member per name in XLSX_WRITER_FUNCTIONS, filled in when the library is loaded; it is
// reached only through xlsxWriter().
struct XlsxWriterApi
{
    XLSX_WRITER_FUNCTIONS(TEXT_SYSTEM_FUNCTION)
};

// True when the library can be used; otherwise false with *error (when
// given) set to the Chinese reason.
bool xlsxWriterAvailable(QString *error);
// The functions; throws text::SystemLibraryMissing when the library cannot
// be used.
const XlsxWriterApi &xlsxWriter();

} // namespace cell
