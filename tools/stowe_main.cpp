// The backup program: one window that saves the program's data into an archive.

#include "archive/archiverroot.h"
#include "archive/qtarchivedialogs.h"
#include "tools/stoweform.h"

#include "ui/application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    ui::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stowe"));
    app.setProperty("title", QStringLiteral("数据备份"));
    archive::installQtArchiveDialogs();
    // Working copies left in the temporary folder by killed backups and restores.
    archive::TArchiverRoot::RemoveStaleTempFiles();

    stowe::TForm1 form;
    form.exec();
    return 0;
}
