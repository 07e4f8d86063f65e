// The main program: start picture, application title, the main window and
// its companions, then the message loop.

#include "archive/archiverroot.h"
#include "archive/qtarchivedialogs.h"
#include "ui/formstartimage.h"
#include "ui/formwait.h"
#include "text/paths.h"
#include "text/savefile.h"
#include "tools/programlocks.h"
#include "tools/restoreswap.h"
#include "ui/instancelock.h"
#include "ui/prompter.h"
#include "quillon/formmain.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"
#include "cell/view/gridview.h"
#include "sheet/control/cell5control.h"
#include "sheet/control/framecell5.h"

#include "ui/application.h"
#include "ui/firstpaintexit.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QTimer>

#include <thread>

namespace {

// How deep under the program folder saves go: "报表/<set>/…",
// "System/KVQBTran/TranConfig.ini".
constexpr int kSaveFolderDepth = 3;

} // namespace

int main(int argc, char *argv[])
{
    ui::Application app(argc, argv);
    // The font database (the fontconfig set-up and the list of installed
    // fonts) is read on a thread meanwhile, and the toolbar's theme icons
    // are looked up on another; the main window waits for both before its
    // first widget measures text or an icon.
    std::jthread fontDatabase([] { QFontDatabase::families(); });
    std::jthread toolbarIcons([] { ui::prepareThemeIcons(workbook::TFormMain::toolbarIconNames()); });
    // A restore of the data interrupted last time is finished (or undone)
    // first; the user is told how it ended once messages can be shown.
    QString recoveryCause;
    const tools::RecoveryResult recovery = tools::RecoverInterruptedRestore(paths::programDir(), &recoveryCause);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    // One whose state cannot be read may have left the data half replaced:
    // the program does not start on it.
    if (!tools::MayStartAfter(recovery)) {
        toolbarIcons.join();
        tools::TellRecovery(recovery, recoveryCause);
        return 1;
    }

    // One running main program per program directory; the restore program
    // refuses while this lock is held.  Without it the program does not run.
    ui::InstanceLock lock(QDir(paths::programDir()).filePath(ui::InstanceLock::defaultFileName()));
    // The message's icon may come from the icon theme, which is used by one
    // thread at a time.
    if (!tools::LockMainProgram(lock, [&] { toolbarIcons.join(); }))
        return 1;

    // Archive questions (overwrite, next segment, keys) as real dialogs.
    archive::installQtArchiveDialogs();
    // Working copies of archives left in the temporary folder by killed runs,
    // and the temporary files of saves killed in the program folder, the
    // settings under it and the report sets.
    archive::TArchiverRoot::RemoveStaleTempFiles();
    text::removeDeadSaveFileTemporaries(paths::programDir(), kSaveFolderDepth);

    // The workbooks of the set the window will open are checked against the
    // password meanwhile.
    workbook::PrepareReportSetWorkbooks(workbook::GetRecentReportSet());

    auto *splash = new ui::TFormStartImage;
    splash->loadPicture(paths::programPath(QStringLiteral("prenvald.jpg")));
    splash->CenterOnScreen();
    splash->show();
    splash->repaint();
    app.processEvents();

    QApplication::setApplicationDisplayName(QString());
    app.setProperty("title", QStringLiteral("Tessaro"));

    fontDatabase.join();
    toolbarIcons.join();
    tools::TellRecovery(recovery, recoveryCause);
    workbook::TFormMain mainWindow(nullptr, false);
    ui::EnsureFormWait(&mainWindow);
    delete splash;

    // Smoke runs under the offscreen platform close again at once.
    const bool smoke = QGuiApplication::platformName() == QLatin1String("offscreen")
        && qEnvironmentVariableIsSet("QUILLON_SMOKE");
    // Start-up timing ends the program after the grid's first paint.
    const auto firstPaintExit = ui::FirstPaintExit::install(mainWindow.Cell->FrameCell->Grid->viewport());
    if (smoke || firstPaintExit)
        mainWindow.NoYearDialog = true;
    mainWindow.showMaximized();
    // Started after showing: loading pumps events, and an exit requested
    // before the loop runs would be lost.
    if (smoke || (firstPaintExit && firstPaintExit->done()))
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    return app.exec();
}
