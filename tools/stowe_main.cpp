// The backup program: one window that saves the program's data into an archive.

#include "archive/archiverroot.h"
#include "archive/qtarchivedialogs.h"
#include "tools/restoreswap.h"
#include "tools/stoweform.h"
#include "text/paths.h"

#include "ui/application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    ui::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stowe"));
    app.setProperty("title", QStringLiteral("数据备份"));
    archive::installQtArchiveDialogs();
    // A restore interrupted last time is finished (or undone) first, so a
    // backup never packs half of one; the user is told how it ended.
    // One whose state cannot be read keeps the program from starting.
    if (!tools::MayStartAfter(tools::RecoverAtStart(paths::programDir())))
        return 1;
    // Working copies left in the temporary folder by killed backups and restores.
    archive::TArchiverRoot::RemoveStaleTempFiles();

    stowe::TForm1 form;
    form.exec();
    return 0;
}
