// The C entry points of the wage-summary export library and where it was
// loaded from.

#include "summaryexport/ulmark.h"

#include "summaryexport/formloginrs.h"
#include "summaryexport/summaryexport.h"

#include "ado/connection.h"
#include "ui/prompter.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace {

// The program directory: the folder this library was loaded from, which is
// where the program loads it from.
QString libraryDir()
{
    // dladdr on the address of this library's exported function gives the file it was loaded from.
    // The result is empty when that lookup fails.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&ExportToKOLANSport), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QString();
}

// A null pointer gives an empty QString, which programDir handling treats as unset.
QString fromUtf16(const char16_t *text)
{
    return text ? QString::fromUtf16(text) : QString();
}

// The exception's text, when present, follows on its own line. Any exception from showing the
// message is swallowed, so no entry point throws.
void reportUnexpected(const std::exception *e)
{
    try {
        ui::prompter().message(QStringLiteral("转换错误！")
                                   + (e ? QStringLiteral("\r\n") + QString::fromUtf8(e->what()) : QString()),
                               QStringLiteral("信息"), ui::Icon::Information);
    } catch (...) {
    }
}

} // namespace

extern "C" void ExportToKOLANSport(QWidget *hostWindow, TSheetBase *sheet)
{
    // A null sheet returns without showing anything.
    if (!sheet)
        return;
    try {
        // The result is not used; the settings come from the library's own folder.
        ulmark::ExportWithLogin(hostWindow, *sheet, libraryDir());
    } catch (...) {
        reportUnexpected(nullptr);
    }
}

extern "C" int UlmarkExportToUnit(QWidget *hostWindow, TSheetBase *sheet,
                                  const char16_t *connectionString, const char16_t *unitCode,
                                  const char16_t *programDir)
{
    Q_UNUSED(hostWindow);
    if (!sheet)
        return int(ulmark::ExportResult::Failed);
    try {
        // Connection errors get their own message and result Failed. Other exceptions are reported
        // generically below.
        ado::Connection db;
        try {
            db.open(fromUtf16(connectionString));
        } catch (const ado::Error &e) {
            ui::prompter().message(QStringLiteral("不能连接到数据库，提示信息如下：\r\n") + e.message(),
                                   QStringLiteral("信息"), ui::Icon::Information);
            return int(ulmark::ExportResult::Failed);
        }
        QString dir = fromUtf16(programDir);
        // Null or empty programDir falls back to the library's folder.
        if (dir.isEmpty())
            dir = libraryDir();
        return int(ulmark::ExportWorkbook(db, *sheet, fromUtf16(unitCode),
                                          ulmark::settingsFilePath(dir)));
    } catch (const std::exception &e) {
        reportUnexpected(&e);
    } catch (...) {
        reportUnexpected(nullptr);
    }
    // Reached only after an exception has been reported.
    return int(ulmark::ExportResult::Failed);
}
