#pragma once

// The C interface of libUlmark.so, the wage-summary export library.  The
// program loads it by name from the program directory (dlopen of
// "libUlmark.so"), looks the functions up by name, calls them and unloads
// the library again.  The program and the library share one Qt and one C++
// run-time, so the window and the sheet object are passed as they are; the
// library reads the workbook only through the sheet's virtual operations
// GetSheetCount, GetSheetLabel and GetCellText.  No function throws.

class QWidget;
class TSheetBase;

#if defined(ULMARK_BUILDING)
#define ULMARK_EXPORT __attribute__((visibility("default")))
#else
#define ULMARK_EXPORT
#endif

extern "C" {

// Shows the login window over hostWindow (which may be null); after OK,
// copies every data sheet of the workbook into the outside wage-summary
// database for the chosen unit in one transaction, as
// "System\KVQBTran\TranConfig.ini" under the program directory (the folder
// the library was loaded from) describes.  Returns when its dialogs are closed.
ULMARK_EXPORT void ExportToKOLANSport(QWidget *hostWindow, TSheetBase *sheet);
typedef void (*ExportToKOLANSportFunc)(QWidget *hostWindow, TSheetBase *sheet);

// The export without the login window, for tests and batch use: the outside
// database is opened from an ADO-style connection string and the unit is
// given by its UnitCode.  The texts are NUL-terminated UTF-16.  programDir
// null or empty means the folder the library was loaded from.  Returns 0 when
// the export was committed, 1 when the user declined deleting existing data,
// 2 after a failure (message shown, nothing written).
ULMARK_EXPORT int UlmarkExportToUnit(QWidget *hostWindow, TSheetBase *sheet,
                                     const char16_t *connectionString, const char16_t *unitCode,
                                     const char16_t *programDir);
typedef int (*UlmarkExportToUnitFunc)(QWidget *hostWindow, TSheetBase *sheet,
                                      const char16_t *connectionString,
                                      const char16_t *unitCode, const char16_t *programDir);

} // extern "C"
