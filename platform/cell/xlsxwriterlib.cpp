/*
 * Loads libxlsxwriter once, on the first call to either function, through a function-local static
 * that resolves every function listed in XLSX_WRITER_FUNCTIONS; callers check availability first,
 * then take the resolved table.
 */
#include "cell/xlsxwriterlib.h"

namespace cell {

namespace {

const text::SystemLibrary<XlsxWriterApi> &library()
{
    // The resolver lambda expands one TEXT_RESOLVE_SYSTEM_FUNCTION per listed name, so the list in
    // the header decides what gets looked up.
    static const text::SystemLibrary<XlsxWriterApi> lib(
        "libxlsxwriter.so.4", QStringLiteral("导出 Excel 文件"), [](text::SymbolResolver &r, XlsxWriterApi &api) {
            XLSX_WRITER_FUNCTIONS(TEXT_RESOLVE_SYSTEM_FUNCTION)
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
