// The restore program: one window that puts a backup back into the program folder.

#include "archive/qtarchivedialogs.h"
#include "tools/rekkaform.h"

#include "ui/application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    ui::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Rekka"));
    app.setProperty("title", QStringLiteral("数据恢复"));
    archive::installQtArchiveDialogs();

    rekka::TForm1 form;
    form.exec();
    return 0;
}
