#pragma once

// libxlsxwriter, opened on first use (text/systemlibrary.h) rather than
// linked: the functions the xlsx exports call, by their own names.

#include <QString>

#include <xlsxwriter.h>

namespace cell {

struct XlsxWriterApi
{
    decltype(&::chart_add_series) chart_add_series = nullptr;
    decltype(&::chart_legend_set_position) chart_legend_set_position = nullptr;
    decltype(&::chart_series_set_categories) chart_series_set_categories = nullptr;
    decltype(&::chart_series_set_name) chart_series_set_name = nullptr;
    decltype(&::chart_series_set_name_range) chart_series_set_name_range = nullptr;
    decltype(&::chart_series_set_values) chart_series_set_values = nullptr;
    decltype(&::chart_title_set_name) chart_title_set_name = nullptr;
    decltype(&::format_set_align) format_set_align = nullptr;
    decltype(&::format_set_bg_color) format_set_bg_color = nullptr;
    decltype(&::format_set_bold) format_set_bold = nullptr;
    decltype(&::format_set_bottom) format_set_bottom = nullptr;
    decltype(&::format_set_bottom_color) format_set_bottom_color = nullptr;
    decltype(&::format_set_diag_border) format_set_diag_border = nullptr;
    decltype(&::format_set_diag_type) format_set_diag_type = nullptr;
    decltype(&::format_set_font_color) format_set_font_color = nullptr;
    decltype(&::format_set_font_name) format_set_font_name = nullptr;
    decltype(&::format_set_font_scheme) format_set_font_scheme = nullptr;
    decltype(&::format_set_font_size) format_set_font_size = nullptr;
    decltype(&::format_set_font_strikeout) format_set_font_strikeout = nullptr;
    decltype(&::format_set_italic) format_set_italic = nullptr;
    decltype(&::format_set_left) format_set_left = nullptr;
    decltype(&::format_set_left_color) format_set_left_color = nullptr;
    decltype(&::format_set_num_format) format_set_num_format = nullptr;
    decltype(&::format_set_pattern) format_set_pattern = nullptr;
    decltype(&::format_set_right) format_set_right = nullptr;
    decltype(&::format_set_right_color) format_set_right_color = nullptr;
    decltype(&::format_set_text_wrap) format_set_text_wrap = nullptr;
    decltype(&::format_set_top) format_set_top = nullptr;
    decltype(&::format_set_top_color) format_set_top_color = nullptr;
    decltype(&::format_set_underline) format_set_underline = nullptr;
    decltype(&::format_set_unlocked) format_set_unlocked = nullptr;
    decltype(&::lxw_strerror) lxw_strerror = nullptr;
    decltype(&::workbook_add_chart) workbook_add_chart = nullptr;
    decltype(&::workbook_add_format) workbook_add_format = nullptr;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
    decltype(&::workbook_close) workbook_close = nullptr;
    decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
    decltype(&::worksheet_activate) worksheet_activate = nullptr;
    decltype(&::worksheet_center_horizontally) worksheet_center_horizontally = nullptr;
    decltype(&::worksheet_center_vertically) worksheet_center_vertically = nullptr;
    decltype(&::worksheet_fit_to_pages) worksheet_fit_to_pages = nullptr;
    decltype(&::worksheet_freeze_panes) worksheet_freeze_panes = nullptr;
    decltype(&::worksheet_gridlines) worksheet_gridlines = nullptr;
    decltype(&::worksheet_hide) worksheet_hide = nullptr;
    decltype(&::worksheet_insert_chart_opt) worksheet_insert_chart_opt = nullptr;
    decltype(&::worksheet_merge_range) worksheet_merge_range = nullptr;
    decltype(&::worksheet_print_area) worksheet_print_area = nullptr;
    decltype(&::worksheet_print_row_col_headers) worksheet_print_row_col_headers = nullptr;
    decltype(&::worksheet_repeat_columns) worksheet_repeat_columns = nullptr;
    decltype(&::worksheet_repeat_rows) worksheet_repeat_rows = nullptr;
    decltype(&::worksheet_set_column_opt) worksheet_set_column_opt = nullptr;
    decltype(&::worksheet_set_first_sheet) worksheet_set_first_sheet = nullptr;
    decltype(&::worksheet_set_footer_opt) worksheet_set_footer_opt = nullptr;
    decltype(&::worksheet_set_h_pagebreaks) worksheet_set_h_pagebreaks = nullptr;
    decltype(&::worksheet_set_header_opt) worksheet_set_header_opt = nullptr;
    decltype(&::worksheet_set_landscape) worksheet_set_landscape = nullptr;
    decltype(&::worksheet_set_margins) worksheet_set_margins = nullptr;
    decltype(&::worksheet_set_paper) worksheet_set_paper = nullptr;
    decltype(&::worksheet_set_print_scale) worksheet_set_print_scale = nullptr;
    decltype(&::worksheet_set_row_opt) worksheet_set_row_opt = nullptr;
    decltype(&::worksheet_set_v_pagebreaks) worksheet_set_v_pagebreaks = nullptr;
    decltype(&::worksheet_write_blank) worksheet_write_blank = nullptr;
    decltype(&::worksheet_write_boolean) worksheet_write_boolean = nullptr;
    decltype(&::worksheet_write_comment) worksheet_write_comment = nullptr;
    decltype(&::worksheet_write_datetime) worksheet_write_datetime = nullptr;
    decltype(&::worksheet_write_formula_num) worksheet_write_formula_num = nullptr;
    decltype(&::worksheet_write_formula_str) worksheet_write_formula_str = nullptr;
    decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
    decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
};

// True when the library can be used; otherwise false with *error (when
// given) set to the Chinese reason.
bool xlsxWriterAvailable(QString *error);
// The functions; throws text::SystemLibraryMissing when the library cannot
// be used.
const XlsxWriterApi &xlsxWriter();

} // namespace cell
