// A host without an application object, as a plain program that loads the
// library by name would be: it opens a connection, loads libDorvix.so with
// dlopen and calls the entry points.  The library has to make its own
// application object.  The windows it shows are answered by a timer that
// this host starts as soon as an application object exists (a pre-routine of
// Qt), and what they showed is printed for the test to compare:
//
//     standalonehost <database> <libDorvix.so>

#include "ado/connection.h"
#include "preview/dorvix.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Answers every modal window the library shows: a data window is described
// and closed ("确定" when it offers a pick), a message box is read and closed.
void answerWindows()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            say(QStringLiteral("message: ") + box->text());
            box->accept();
        } else if (w->objectName() == QStringLiteral("FormDataView")) {
            auto *grid = w->findChild<QTableView *>(QStringLiteral("DBGridData"));
            say(QStringLiteral("window: %1, %2 rows").arg(w->windowTitle()).arg(grid ? grid->model()->rowCount() : -1));
            auto *yes = w->findChild<QPushButton *>(QStringLiteral("BtnYes"));
            if (yes && yes->isVisible())
                yes->click();
            else
                w->close();
        }
    });
    timer->start();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    qAddPreRoutine(answerWindows);

    ado::Connection db;
    db.open(ado::Connection::jetConnectionString(QString::fromLocal8Bit(argv[1])));
    // The host reads a decimal itself, so both copies of the data-access code
    // meet the decimal type.
    say(QStringLiteral("host decimal: ") + db.queryValue(QStringLiteral("select A0108 from A01 where id = 1")).toString());

    void *lib = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        say(QStringLiteral("dlopen: ") + QString::fromLocal8Bit(dlerror()));
        return 3;
    }
    auto preview = reinterpret_cast<DataPreviewFunc>(dlsym(lib, "DataPreview"));
    auto preview2 = reinterpret_cast<DataPreview2Func>(dlsym(lib, "DataPreview2"));
    auto showing = reinterpret_cast<DataPreviewShowingFunc>(dlsym(lib, "DataPreviewShowing"));
    auto fill = reinterpret_cast<FillTableFileNamesFunc>(dlsym(lib, "FillTableFileNames"));
    if (!preview || !preview2 || !showing || !fill)
        return 4;

    say(QStringLiteral("showing: %1").arg(showing()));
    say(QStringLiteral("application before: %1").arg(QCoreApplication::instance() ? "yes" : "no"));

    const std::u16string tables = u"A01";
    const std::u16string caption = u"数据反查";
    const std::u16string title = u"显示数据如下：";
    const TDataStyleRec style{1, 5, tables.c_str(), true, caption.c_str(), title.c_str(), false};
    const std::u16string sql = u"select id, A0101, A0108 from A01 order by id";
    say(QStringLiteral("DataPreview: %1").arg(preview(nullptr, &db, sql.c_str(), style)));

    QString value;
    const bool picked = preview2(nullptr, &db, sql.c_str(), &style, 1, u"A0101", &value);
    say(QStringLiteral("DataPreview2: %1 %2").arg(picked).arg(value));

    const std::u16string bad = u"select * from nowhere";
    say(QStringLiteral("failing: %1").arg(preview(nullptr, &db, bad.c_str(), style)));

    const QStringList none;
    fill(nullptr, &db, &none);
    say(QStringLiteral("showing after: %1").arg(showing()));
    const QCoreApplication *app = QCoreApplication::instance();
    say(QStringLiteral("application after: %1").arg(app ? QString::fromLatin1(app->metaObject()->className())
                                                        : QStringLiteral("none")));
    return 0;
}
