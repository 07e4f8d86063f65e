#pragma once

// Binding of the wage-summary export library: loaded from the program
// directory for every call, the export looked up by name, called with the
// host window and its sheet object, and unloaded again.  A missing library
// or export does nothing.

#include <QString>

class QWidget;
class TSheetBase;

namespace workbook {

// The library file in the program directory.
QString UlmarkLibraryPath();
void ExportSheetToKOLAN(QWidget *window, TSheetBase *sheet);
void ExportSheetToRVN(QWidget *window, TSheetBase *sheet);
// True when the library loads and exports name.
bool UlmarkHasExport(const char *name);

} // namespace workbook
