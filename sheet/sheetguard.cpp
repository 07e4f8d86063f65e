// The operator check and operation log of printing, export and saving.

#include "sheet/sheetguard.h"

#include "sheet/cell5.h"
#include "sheet/cellsheet.h"

#include "cell/workbook.h"
#include "dblib/fennick.h"
#include "ui/frmkeyboard.h"
#include "dblib/qorlogindlg.h"
#include "ado/connection.h"
#include "text/paths.h"
#include "ui/prompter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSysInfo>

namespace {
// The guard installed through setInstance, or null; while null, instance() hands out the login
// guard instead.
SheetOperationGuard *g_guard = nullptr;

// A function-local static, so the login guard is built on its first use and lives until the
// process ends; setInstance never replaces it, it only shadows it.
LoginSheetGuard &loginGuard()
{
    static LoginSheetGuard guard;
    return guard;
}
} // namespace

SheetOperationGuard::~SheetOperationGuard() = default;

SheetOperationGuard *SheetOperationGuard::instance()
{
    return g_guard ? g_guard : &loginGuard();
}

void SheetOperationGuard::setInstance(SheetOperationGuard *guard)
{
    g_guard = guard;
}

bool LoginSheetGuard::loginPresent() const
{
    return !dblib::CurrentLoginDlg.isNull();
}

// Lets the operation through when nobody is logged in, when the login is not in CAWM mode, or when
// the role is 1, 2 or 4. Otherwise a cancelled keyboard refuses at once, and a trimmed password
// that CheckPassword rejects refuses after one information message.
bool LoginSheetGuard::confirmOperatorPassword(TCellSheet &)
{
    dblib::TQORLoginDlg *login = dblib::CurrentLoginDlg;
    if (!login || login->CAMode != dblib::CAWM)
        return true;
    const int role = login->GetUserRole();
    if (role == 1 || role == 2 || role == 4)
        return true;
    ui::TFrmKeyboard keyboard;
    if (keyboard.exec() != QDialog::Accepted)
        return false;
    if (!login->CheckPassword(keyboard.FPassword.trimmed())) {
        ui::prompter().message(QStringLiteral("密码错误！"), QStringLiteral("提示"), ui::Icon::Information);
        return false;
    }
    return true;
}

void LoginSheetGuard::logFileOperation(TCellSheet &sheet, int kind)
{
    dblib::TQORLoginDlg *login = dblib::CurrentLoginDlg;
    // Nothing is logged while the sheet's LogOperations is off, without a login or without a
    // control. The checks after the host name also skip a missing or closed connection, and a
    // login with neither CAWM mode nor NeedLog.
    if (!sheet.LogOperations || !login || !sheet.CellControl)
        return;
    const QString host = QSysInfo::machineHostName();
    ado::Connection *connection = login->GetConnection();
    if (!connection || !connection->isOpen())
        return;
    const bool systemLog = login->CAMode == dblib::CAWM;
    if (!systemLog && !login->NeedLog)
        return;
    // The copy of the workbook as printed or written; it never outlives
    // the record, whatever happens while the record is written.
    const QString copy = paths::programPath(QStringLiteral("Cellfile.tmp"));
    // Armed before the copy is written, so the early return after the system log and any exception
    // thrown while writing still delete the file.
    auto removeCopy = qScopeGuard([&] { QFile::remove(copy); });
    // The workbook keeps its own file name and modified flag.
    sheet.CellControl->workbook()->saveCopy(copy, sheet.CellControl->documentPassword());
    // In CAWM mode only kinds 4 and 5 reach the system log, each with its own caption; any other
    // kind writes no record but still makes and removes the copy.
    if (systemLog) {
        if (kind == 4 || kind == 5)
            login->WriteSystemLog(kind, kind == 4 ? QStringLiteral("打印文件") : QStringLiteral("输出文件"), 1,
                                  copy);
        return;
    }
    const QString user = login->GetLoginUserName();
    // The audit record carries the login user name in both user fields, the running program's bare
    // file name, the host name and the copy's path.
    dblib::CallInsertLogRec(connection, user, kind, user, QString(),
                            QFileInfo(QCoreApplication::applicationFilePath()).fileName(), host, 3, 0, copy,
                            QString());
}
