#include "cell/xlsxwriterlib.h"

#include "text/systemlibrary.h"

namespace cell {

namespace {

const text::SystemLibrary<XlsxWriterApi> &library()
{
    static const text::SystemLibrary<XlsxWriterApi> lib(
        "libxlsxwriter.so.4", QStringLiteral("导出 Excel 文件"), [](text::SymbolResolver &r, XlsxWriterApi &api) {
            r(api.chart_add_series, "chart_add_series");
            r(api.chart_legend_set_position, "chart_legend_set_position");
            r(api.chart_series_set_categories, "chart_series_set_categories");
            r(api.chart_series_set_name, "chart_series_set_name");
            r(api.chart_series_set_name_range, "chart_series_set_name_range");
            r(api.chart_series_set_values, "chart_series_set_values");
            r(api.chart_title_set_name, "chart_title_set_name");
            r(api.format_set_align, "format_set_align");
            r(api.format_set_bg_color, "format_set_bg_color");
            r(api.format_set_bold, "format_set_bold");
            r(api.format_set_bottom, "format_set_bottom");
            r(api.format_set_bottom_color, "format_set_bottom_color");
            r(api.format_set_diag_border, "format_set_diag_border");
            r(api.format_set_diag_type, "format_set_diag_type");
            r(api.format_set_font_color, "format_set_font_color");
            r(api.format_set_font_name, "format_set_font_name");
            r(api.format_set_font_scheme, "format_set_font_scheme");
            r(api.format_set_font_size, "format_set_font_size");
            r(api.format_set_font_strikeout, "format_set_font_strikeout");
            r(api.format_set_italic, "format_set_italic");
            r(api.format_set_left, "format_set_left");
            r(api.format_set_left_color, "format_set_left_color");
            r(api.format_set_num_format, "format_set_num_format");
            r(api.format_set_pattern, "format_set_pattern");
            r(api.format_set_right, "format_set_right");
            r(api.format_set_right_color, "format_set_right_color");
            r(api.format_set_text_wrap, "format_set_text_wrap");
            r(api.format_set_top, "format_set_top");
            r(api.format_set_top_color, "format_set_top_color");
            r(api.format_set_underline, "format_set_underline");
            r(api.format_set_unlocked, "format_set_unlocked");
            r(api.lxw_strerror, "lxw_strerror");
            r(api.workbook_add_chart, "workbook_add_chart");
            r(api.workbook_add_format, "workbook_add_format");
            r(api.workbook_add_worksheet, "workbook_add_worksheet");
            r(api.workbook_close, "workbook_close");
            r(api.workbook_new_opt, "workbook_new_opt");
            r(api.worksheet_activate, "worksheet_activate");
            r(api.worksheet_center_horizontally, "worksheet_center_horizontally");
            r(api.worksheet_center_vertically, "worksheet_center_vertically");
            r(api.worksheet_fit_to_pages, "worksheet_fit_to_pages");
            r(api.worksheet_freeze_panes, "worksheet_freeze_panes");
            r(api.worksheet_gridlines, "worksheet_gridlines");
            r(api.worksheet_hide, "worksheet_hide");
            r(api.worksheet_insert_chart_opt, "worksheet_insert_chart_opt");
            r(api.worksheet_merge_range, "worksheet_merge_range");
            r(api.worksheet_print_area, "worksheet_print_area");
            r(api.worksheet_print_row_col_headers, "worksheet_print_row_col_headers");
            r(api.worksheet_repeat_columns, "worksheet_repeat_columns");
            r(api.worksheet_repeat_rows, "worksheet_repeat_rows");
            r(api.worksheet_set_column_opt, "worksheet_set_column_opt");
            r(api.worksheet_set_first_sheet, "worksheet_set_first_sheet");
            r(api.worksheet_set_footer_opt, "worksheet_set_footer_opt");
            r(api.worksheet_set_h_pagebreaks, "worksheet_set_h_pagebreaks");
            r(api.worksheet_set_header_opt, "worksheet_set_header_opt");
            r(api.worksheet_set_landscape, "worksheet_set_landscape");
            r(api.worksheet_set_margins, "worksheet_set_margins");
            r(api.worksheet_set_paper, "worksheet_set_paper");
            r(api.worksheet_set_print_scale, "worksheet_set_print_scale");
            r(api.worksheet_set_row_opt, "worksheet_set_row_opt");
            r(api.worksheet_set_v_pagebreaks, "worksheet_set_v_pagebreaks");
            r(api.worksheet_write_blank, "worksheet_write_blank");
            r(api.worksheet_write_boolean, "worksheet_write_boolean");
            r(api.worksheet_write_comment, "worksheet_write_comment");
            r(api.worksheet_write_datetime, "worksheet_write_datetime");
            r(api.worksheet_write_formula_num, "worksheet_write_formula_num");
            r(api.worksheet_write_formula_str, "worksheet_write_formula_str");
            r(api.worksheet_write_number, "worksheet_write_number");
            r(api.worksheet_write_string, "worksheet_write_string");
        });
    return lib;
}

} // namespace

bool xlsxWriterAvailable(QString *error)
{
    if (library().available())
        return true;
    if (error)
        *error = QString::fromStdString(library().error());
    return false;
}

const XlsxWriterApi &xlsxWriter()
{
    return library().api();
}

} // namespace cell
