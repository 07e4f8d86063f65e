// The restore program: one window that puts a backup back into the program folder.

#include "archive/archiverroot.h"
#include "archive/qtarchivedialogs.h"
#include "tools/rekkaform.h"
#include "tools/restoreswap.h"
#include "text/paths.h"

#include "ui/application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    ui::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Rekka"));
    app.setProperty("title", QStringLiteral("数据恢复"));
    archive::installQtArchiveDialogs();
    // A restore interrupted last time is finished (or undone) before
    // anything else; the user is told how it ended.
    // One whose state cannot be read keeps the program from starting.
    if (!tools::MayStartAfter(tools::RecoverAtStart(paths::programDir())))
        return 1;
    // Working copies left in the temporary folder by killed backups and restores.
    archive::TArchiverRoot::RemoveStaleTempFiles();

    rekka::TForm1 form;
    form.exec();
    return 0;
}
