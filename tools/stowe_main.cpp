// The backup program: one window that saves the program's data into an archive.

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

    stowe::TForm1 form;
    form.exec();
    return 0;
}
