// Calls the wage-summary export library, loaded from the program directory for
// the call.

#include "workbook/ulmarkimport.h"

#include "text/paths.h"

#include <QLibrary>

namespace workbook {

namespace {

using ExportFunc = void (*)(QWidget *, TSheetBase *);

// Loads the library afresh for this one call. If the library does not load, or it has no export of
// that name, the function returns without calling anything.
void callExport(const char *name, QWidget *window, TSheetBase *sheet)
{
    QLibrary library(UlmarkLibraryPath());
    if (!library.load())
        return;
    // This guard unloads the library on every way out from here, including an exception thrown by
    // the export, so the library stays loaded only while the export runs.
    struct Unload { QLibrary &l; ~Unload() { l.unload(); } } unload{library};
    auto function = reinterpret_cast<ExportFunc>(library.resolve(name));
    if (function)
        function(window, sheet);
}

} // namespace

QString UlmarkLibraryPath()
{
    return paths::programPath(QStringLiteral("libUlmark.so"));
}

void ExportSheetToKOLAN(QWidget *window, TSheetBase *sheet)
{
    callExport("ExportToKOLANSport", window, sheet);
}

void ExportSheetToRVN(QWidget *window, TSheetBase *sheet)
{
    callExport("ExportToRVN2005", window, sheet);
}

bool UlmarkHasExport(const char *name)
{
    QLibrary library(UlmarkLibraryPath());
    if (!library.load())
        return false;
    const bool found = library.resolve(name) != nullptr;
    // The library is unloaded before the answer is returned, so a true result leaves nothing
    // loaded; each export call loads it again.
    library.unload();
    return found;
}

} // namespace workbook
