// The four entry points, called through dlopen on the built libDorvix.so with
// an offscreen host window, over a SQLite database carrying a ufield view.

#include "previewfixture.h"

#include "ado/persist.h"
#include "preview/dorvix.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>

namespace {

// Opens the built shared library from the program directory once and looks up the four entry
// points by their exported names. If dlopen fails, the handle and all four pointers stay null; if
// one symbol is missing, only that pointer is null. SetUp turns either case into a failed
// assertion, and a failed open carries the dlerror() text.
struct Library
{
    void *handle = nullptr;
    DataPreviewFunc preview = nullptr;
    DataPreview2Func preview2 = nullptr;
    DataPreviewShowingFunc showing = nullptr;
    FillTableFileNamesFunc fill = nullptr;

    Library()
    {
        const QByteArray file = (testsupport::programDir() + QStringLiteral("/libDorvix.so")).toLocal8Bit();
        // RTLD_NOW resolves every undefined symbol at load time, so a library that cannot link
        // fails here with a dlerror() text instead of failing during a later call. RTLD_LOCAL
        // keeps its symbols from serving libraries loaded afterwards.
        handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        preview = reinterpret_cast<DataPreviewFunc>(dlsym(handle, "DataPreview"));
        preview2 = reinterpret_cast<DataPreview2Func>(dlsym(handle, "DataPreview2"));
        showing = reinterpret_cast<DataPreviewShowingFunc>(dlsym(handle, "DataPreviewShowing"));
        fill = reinterpret_cast<FillTableFileNamesFunc>(dlsym(handle, "FillTableFileNames"));
    }
};

// A function-local static, so the library is opened at the first call and never closed; every test
// shares the one handle.
Library &lib()
{
    static Library l;   // kept loaded: Qt keeps the library's meta objects registered
    return l;
}

// Owns the UTF-16 texts of a style record and points the record at them only in get(). A test that
// changes tables, caption or title must call get() again before passing the record on, since
// assigning a string can move its buffer. The record is usable only while the Style lives.
struct Style
{
    std::u16string tables = u"A01,CODE";
    std::u16string caption = u"数据反查";
    std::u16string title = u"统计报表数据反查结果...";
    TDataStyleRec rec{1, 5, nullptr, true, nullptr, nullptr, false};
    TDataStyleRec &get()
    {
        rec.TableNames = tables.c_str();
        rec.Caption = caption.c_str();
        rec.Title = title.c_str();
        return rec;
    }
};

// Returns an owned copy; callers keep it in a named variable so that c_str() stays valid for the
// whole entry-point call.
std::u16string u16(const QString &s) { return s.toStdU16String(); }

// Returns the horizontal header texts of the grid named DBGridData found anywhere below window, in
// model column order, leaving out hidden columns unless visibleOnly is false. A window without
// that grid yields an empty list, which then fails the caller's comparison instead of
// dereferencing null.
QStringList headerTitles(QWidget *window, bool visibleOnly = true)
{
    auto *grid = window->findChild<QTableView *>(QStringLiteral("DBGridData"));
    QStringList out;
    if (!grid)
        return out;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        if (!visibleOnly || !grid->isColumnHidden(c))
            out << grid->model()->headerData(c, Qt::Horizontal).toString();
    return out;
}

class EntryPoints : public PreviewFixture
{
protected:
    // The fixture's own setup runs first so that db and prompter exist. The ASSERTs end the test
    // before any null entry point could be called. The host is shown so the library's windows get
    // a visible parent.
    void SetUp() override
    {
        PreviewFixture::SetUp();
        ASSERT_NE(lib().handle, nullptr) << dlerror();
        ASSERT_TRUE(lib().preview && lib().preview2 && lib().showing && lib().fill);
        host.setObjectName(QStringLiteral("host"));
        host.resize(400, 300);
        host.show();
    }
    QWidget host;
};

} // namespace

// Runs nm -D --defined-only on the library and collects the names of its defined dynamic symbols.
// Each useful output line reads value, type letter and name; lines of another shape and absolute
// (A) entries are skipped. Sorting makes the comparison independent of nm's order.
TEST(DorvixLibrary, ExportsExactlyTheFourEntryPoints)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                    testsupport::programDir() + QStringLiteral("/libDorvix.so")});
    ASSERT_TRUE(nm.waitForFinished());
    QStringList symbols;
    for (const QString &line : QString::fromLatin1(nm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        if (parts.size() == 3 && parts[1] != QStringLiteral("A"))
            symbols << parts[2];
    }
    symbols.sort();
    EXPECT_EQ(symbols, (QStringList{QStringLiteral("DataPreview"), QStringLiteral("DataPreview2"),
                                    QStringLiteral("DataPreviewShowing"), QStringLiteral("FillTableFileNames")}));
}

// A table list of spaces only counts as empty. Both entry points refuse with the message before
// executing, which the row count proves: the DELETE would have left A01 with fewer than its three
// rows. Each refusal needs its own scripted message.
TEST_F(EntryPoints, EmptyTableListRefusesWithoutRunningTheStatement)
{
    Style s;
    s.tables = u"   ";
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("查询未涉及信息表，执行失败。"));
    const auto sql = u16(QStringLiteral("DELETE FROM A01"));
    EXPECT_FALSE(lib().preview(&host, &db, sql.c_str(), s.get()));
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from A01")).toInt(), 3);
    QString value = QStringLiteral("x");
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("查询未涉及信息表，执行失败。"));
    EXPECT_FALSE(lib().preview2(&host, &db, sql.c_str(), &s.get(), 1, u"A0101", &value));
    // The pick mode's refusal shows its message under the caption 信息.
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("信息"));
}

TEST_F(EntryPoints, FailingStatementShowsTheErrorAndLeavesTheConnectionUsable)
{
    Style s;
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("syntax error"));
    const auto sql = u16(QStringLiteral("select from where"));
    EXPECT_FALSE(lib().preview(&host, &db, sql.c_str(), s.get()));
    // After a failing statement neither the wait window nor the result window is left visible, and
    // the same connection still answers a query.
    EXPECT_TRUE(visibleWindows(QStringLiteral("FormWait")).isEmpty());
    EXPECT_TRUE(visibleWindows(QStringLiteral("FormDataView")).isEmpty());
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from A01")).toInt(), 3);
    // The pick mode fails the same way and leaves Value alone.
    QString value = QStringLiteral("x");
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("no such table"));
    const auto bad = u16(QStringLiteral("select * from NOPE"));
    EXPECT_FALSE(lib().preview2(&host, &db, bad.c_str(), &s.get(), 1, u"A0101", &value));
    EXPECT_EQ(value, QStringLiteral("x"));
}

// The dictionary only supplies captions: a database without ufield shows the
// data under the fields' own names, every column visible, without a message
// (the scripted prompter fails on any), in both layouts.
TEST_F(EntryPoints, MissingDictionaryShowsTheFieldsUnderTheirOwnNames)
{
    // The table file is saved while the view still exists; the second half reads it back through
    // fill after the dictionary is gone.
    ado::saveRecordset(db.query(QStringLiteral("select A0101, A0105 from A01")), path(QStringLiteral("A01")));
    db.execute(QStringLiteral("DROP VIEW ufield"));
    Style s;
    // HideUnlabeled is on, yet all six columns stay visible, calc included, as the expected titles
    // show.
    s.get().HideUnlabeled = true;
    QStringList titles;
    QString status;
    // The preview window is modal, so the handler registered here runs while it is shown. It
    // copies what the test checks into the captured locals and closes the window so that the entry
    // point can return.
    onWindow(QStringLiteral("FormDataView"), [&](QWidget *w) {
        titles = headerTitles(w);
        status = w->findChild<QStatusBar *>()->currentMessage();
        w->close();
    });
    const auto sql = u16(resultSql());
    EXPECT_TRUE(lib().preview(&host, &db, sql.c_str(), s.get()));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("A0101"), QStringLiteral("A0105"), QStringLiteral("HA0105"),
                                   QStringLiteral("A0107"), QStringLiteral("A0108"), QStringLiteral("calc")}));
    // The result window words its row count with 共有, and the table-file window below words it with
    // 共.
    EXPECT_EQ(status, QStringLiteral("共有3条数据"));
    EXPECT_TRUE(visibleWindows(QStringLiteral("FormWait")).isEmpty());

    const QStringList files{path(QStringLiteral("A01"))};
    QStringList tabs;
    titles.clear();
    onWindow(QStringLiteral("FormDataView"), [&](QWidget *w) {
        auto *pages = w->findChild<QTabWidget *>(QStringLiteral("DataControl"));
        for (int i = 0; i < pages->count(); ++i)
            tabs << pages->tabText(i);
        titles = headerTitles(pages->widget(0));
        status = w->findChild<QStatusBar *>()->currentMessage();
        w->close();
    });
    // fill takes the file list by pointer. Without a dictionary the page is titled with the bare
    // table name.
    lib().fill(&host, &db, &files);
    EXPECT_EQ(tabs, QStringList{QStringLiteral("A01")});
    EXPECT_EQ(titles, (QStringList{QStringLiteral("A0101"), QStringLiteral("A0105")}));
    EXPECT_EQ(status, QStringLiteral("共3条数据"));
}

TEST_F(EntryPoints, DataPreviewShowsCaptionedResultModally)
{
    Style s;
    s.get().HideUnlabeled = true;
    QStringList titles;
    QString status, caption, title;
    bool editable = true;
    int showing = -2;
    onWindow(QStringLiteral("FormDataView"), [&](QWidget *w) {
        titles = headerTitles(w);
        status = w->findChild<QStatusBar *>()->currentMessage();
        caption = w->windowTitle();
        title = w->findChild<QLabel *>(QStringLiteral("lbTitle"))->text();
        auto *grid = w->findChild<QTableView *>(QStringLiteral("DBGridData"));
        // The default Style gives a grid whose cells lack Qt::ItemIsEditable; the edit test below
        // turns ReadOnly off.
        editable = grid->model()->flags(grid->model()->index(0, 0)) & Qt::ItemIsEditable;
        // showing() reports the library's window state: 1 while the modal window is up, 0 while a
        // browse window is open, and -1 when none is.
        showing = lib().showing();
        grab(w, QStringLiteral("dorvix_datapreview.png"));
        w->close();
    });
    const auto sql = u16(resultSql());
    EXPECT_TRUE(lib().preview(&host, &db, sql.c_str(), s.get()));
    // Codes and their texts under one upper title; the computed column is hidden.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("单位名称"), QStringLiteral("性别|代码"), QStringLiteral("性别|中文"),
                                   QStringLiteral("人数"), QStringLiteral("工资 总额")}));
    EXPECT_EQ(status, QStringLiteral("共有3条数据"));
    EXPECT_EQ(caption, QStringLiteral("数据反查"));
    EXPECT_EQ(title, QStringLiteral("统计报表数据反查结果..."));
    EXPECT_FALSE(editable);
    EXPECT_EQ(showing, 1);
    EXPECT_EQ(lib().showing(), -1);
}

TEST_F(EntryPoints, PickModeReturnsTheKeyFieldOfTheChosenRow)
{
    Style s;
    const auto sql = u16(resultSql());
    QString value = QStringLiteral("old");
    // "确定" on the second row.
    onWindow(QStringLiteral("FormDataView"), [](QWidget *w) {
        auto *grid = w->findChild<QTableView *>(QStringLiteral("DBGridData"));
        grid->setCurrentIndex(grid->model()->index(1, 0));
        grab(w, QStringLiteral("dorvix_pick.png"));
        w->findChild<QPushButton *>(QStringLiteral("BtnYes"))->click();
    });
    // Mode 1 picks a row: the call returns true and writes the A0101 value of the current row,
    // here the second one, into value.
    EXPECT_TRUE(lib().preview2(&host, &db, sql.c_str(), &s.get(), 1, u"A0101", &value));
    EXPECT_EQ(value, QStringLiteral("银行分行"));
    // A double-click on a row picks it too.
    onWindow(QStringLiteral("FormDataView"), [](QWidget *w) {
        auto *grid = w->findChild<QTableView *>(QStringLiteral("DBGridData"));
        const QRect r = grid->visualRect(grid->model()->index(2, 0));
        // The single click first makes the third row current, and the double-click then picks it
        // and closes the window.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    });
    EXPECT_TRUE(lib().preview2(&host, &db, sql.c_str(), &s.get(), 1, u"A0101", &value));
    EXPECT_EQ(value, QStringLiteral("ABC \"Co\""));
    // "取消" empties it; another mode leaves it alone.
    onWindow(QStringLiteral("FormDataView"), [](QWidget *w) { w->findChild<QPushButton *>(QStringLiteral("BtnNo"))->click(); });
    // Closing with BtnNo still returns true, but value is emptied.
    EXPECT_TRUE(lib().preview2(&host, &db, sql.c_str(), &s.get(), 1, u"A0101", &value));
    EXPECT_EQ(value, QString());
    value = QStringLiteral("kept");
    onWindow(QStringLiteral("FormDataView"), [](QWidget *w) { w->findChild<QPushButton *>(QStringLiteral("BtnYes"))->click(); });
    // With mode 2 even BtnYes leaves value as it was.
    EXPECT_TRUE(lib().preview2(&host, &db, sql.c_str(), &s.get(), 2, u"A0101", &value));
    EXPECT_EQ(value, QStringLiteral("kept"));
}

TEST_F(EntryPoints, BrowseModeStaysOpenIsRefilledAndClosesItself)
{
    Style s;
    const auto sql = u16(resultSql());
    EXPECT_EQ(lib().showing(), -1);
    // Mode 0 is the browse mode: the call returns at once, its window stays open and showing()
    // gives 0. Value may be null here.
    EXPECT_TRUE(lib().preview2(&host, &db, sql.c_str(), &s.get(), 0, u"", nullptr));
    QList<QWidget *> open = visibleWindows(QStringLiteral("FormDataView"));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(lib().showing(), 0);
    EXPECT_FALSE(open[0]->findChild<QWidget *>(QStringLiteral("Panel4"))->isVisible());
    // QPointer turns null when the window is deleted, which the last checks use to prove that the
    // window deletes itself on close.
    QPointer<QWidget> first = open[0];
    // Select the third column, then re-fill with another statement over the same tables.
    auto *grid = first->findChild<QTableView *>(QStringLiteral("DBGridData"));
    grid->setCurrentIndex(grid->model()->index(0, 3));
    const auto sql2 = u16(QStringLiteral("select A0101, A0107 from A01 where A0107 > 50"));
    // A second browse call refills the open window instead of opening another one, and it keeps
    // the current column by its title. Column 3 of the first result is A0107 (人数), which sits at
    // column 1 of the new result; that result has only one row, the one with A0107 > 50.
    EXPECT_TRUE(lib().preview2(&host, &db, sql2.c_str(), &s.get(), 0, u"", nullptr));
    open = visibleWindows(QStringLiteral("FormDataView"));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0], first.data());
    grid = first->findChild<QTableView *>(QStringLiteral("DBGridData"));
    EXPECT_EQ(grid->model()->rowCount(), 1);
    ASSERT_TRUE(grid->currentIndex().isValid());
    EXPECT_EQ(grid->model()->headerData(grid->currentIndex().column(), Qt::Horizontal).toString(), QStringLiteral("人数"));
    // A modal window opened and closed meanwhile leaves the browse window alone.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, &closer, [&first, &closer] {
        for (QWidget *w : visibleWindows(QStringLiteral("FormDataView")))
            if (w != first.data() && w->isModal()) {
                closer.stop();
                w->close();
            }
    });
    closer.start();
    EXPECT_TRUE(lib().preview(&host, &db, sql.c_str(), s.get()));
    // Delivers pending deleteLater events so that any window scheduled for deletion is really gone
    // before the QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(lib().showing(), 0);
    // Closing the browse window deletes it and drops showing() back to -1.
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(lib().showing(), -1);
}

TEST_F(EntryPoints, EditableResultPostsEditsToTheTable)
{
    Style s;
    // With ReadOnly off, an edit made in the grid reaches the table by the time the call returns.
    s.get().ReadOnly = false;
    s.tables = u"A01";
    const auto sql = u16(QStringLiteral("select id, A0101, A0107 from A01 order by id"));
    onWindow(QStringLiteral("FormDataView"), [](QWidget *w) {
        auto *grid = w->findChild<QTableView *>(QStringLiteral("DBGridData"));
        // Given the order by id, row 1, column 2 is A0107 of the row with id 2.
        EXPECT_TRUE(grid->model()->setData(grid->model()->index(1, 2), QStringLiteral("31")));
        w->close();
    });
    EXPECT_TRUE(lib().preview(&host, &db, sql.c_str(), s.get()));
    EXPECT_EQ(db.queryValue(QStringLiteral("select A0107 from A01 where id = 2")).toInt(), 31);
}

TEST_F(EntryPoints, TableFilesShowOnePagePerFileWithCaptions)
{
    // Nothing to show: returns at once.
    const QStringList none;
    // An empty file list returns without opening any window.
    lib().fill(&host, &db, &none);
    EXPECT_TRUE(visibleWindows(QStringLiteral("FormDataView")).isEmpty());

    ado::saveRecordset(db.query(QStringLiteral("select A0101, A0105, 'x' as HA0105 from A01")), path(QStringLiteral("A01")));
    ado::saveRecordset(db.query(QStringLiteral("select code, name from CODE")), path(QStringLiteral("XYZ")));
    const QStringList files{path(QStringLiteral("A01")), path(QStringLiteral("XYZ"))};
    // Two messages are scripted, in order, for XYZ, which has no entry in the system database. The
    // first carries the 数据浏览失败 prefix and an empty caption, as the last check shows.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("数据浏览失败：\r\n系统数据库中不存在信息表[XYZ]"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("系统数据库中不存在信息表[XYZ]"));
    QStringList tabs, titles;
    QString status, secondStatus, shortName;
    int pages = 0, firstWidth = 0;
    onWindow(QStringLiteral("FormDataView"), [&](QWidget *w) {
        auto *tabWidget = w->findChild<QTabWidget *>(QStringLiteral("DataControl"));
        pages = tabWidget->count();
        for (int i = 0; i < pages; ++i)
            tabs << tabWidget->tabText(i);
        titles = headerTitles(tabWidget->widget(0));
        firstWidth = tabWidget->widget(0)->findChild<QTableView *>(QStringLiteral("DBGridData"))->columnWidth(0);
        status = w->findChild<QStatusBar *>()->currentMessage();
        grab(w, QStringLiteral("dorvix_tablefiles.png"));
        // The second page opens when it is chosen.
        tabWidget->setCurrentIndex(1);
        secondStatus = w->findChild<QStatusBar *>()->currentMessage();
        // Short page names on request (the unknown table is reported again).
        w->findChild<QCheckBox *>(QStringLiteral("cbTablejc"))->click();
        shortName = tabWidget->tabText(0);
        w->findChild<QPushButton *>(QStringLiteral("BitBtnClose"))->click();
    });
    lib().fill(&host, &db, &files);
    EXPECT_EQ(pages, 2);
    // A known table's page is titled with its name in brackets followed by its caption; an unknown
    // table's page gets the bare name.
    EXPECT_EQ(tabs, (QStringList{QStringLiteral("[A01]单位信息"), QStringLiteral("XYZ")}));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("单位名称"), QStringLiteral("性别|代码"), QStringLiteral("性别|中文")}));
    EXPECT_EQ(status, QStringLiteral("共3条数据"));
    EXPECT_EQ(secondStatus, QStringLiteral("共2条数据"));
    EXPECT_EQ(shortName, QStringLiteral("A01"));
    EXPECT_GT(firstWidth, 40);    // fitted to its title and texts, not the default width
    EXPECT_LT(firstWidth, 100);
    EXPECT_EQ(prompter.calls().first().caption, QString());
}

// A file that is not a saved rowset is reported under the caption 信息, yet its page is kept, so the
// window still has one page.
TEST_F(EntryPoints, UnreadableTableFileIsReportedAndItsPageStays)
{
    QFile bad(path(QStringLiteral("A01")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a rowset");
    bad.close();
    const QStringList files{path(QStringLiteral("A01"))};
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("打开数据文件失败。"));
    int pages = 0;
    onWindow(QStringLiteral("FormDataView"), [&pages](QWidget *w) {
        pages = w->findChild<QTabWidget *>(QStringLiteral("DataControl"))->count();
        w->close();
    });
    lib().fill(&host, &db, &files);
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(prompter.calls().first().caption, QStringLiteral("信息"));
}

// A host without an application object (a plain program loading the library
// by name): the library makes its own, shows its windows modally with their
// events processed, and the decimal type that host and library both carry is
// registered once without warnings.
TEST_F(EntryPoints, HostWithoutApplicationObject)
{
    // The test's own connection is closed before a separate program opens the same database file.
    db.close();
    QProcess host;
    // The child program loads the library itself and prints one line per step. The lines are
    // compared in order. Its error output is attached to each failure and must hold no
    // duplicate-registration or QApplication warning.
    host.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/preview_standalone_host"));
    host.setArguments({path(QStringLiteral("data.mdf")), testsupport::programDir() + QStringLiteral("/libDorvix.so")});
    host.start();
    // The child gets up to 60 s to show and close its windows.
    ASSERT_TRUE(host.waitForFinished(60000));
    const QString out = QString::fromUtf8(host.readAllStandardOutput());
    const QString err = QString::fromUtf8(host.readAllStandardError());
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(host.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(out.split(u'\n', Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("host decimal: 1500.5"),
                           QStringLiteral("showing: -1"),
                           QStringLiteral("application before: no"),
                           QStringLiteral("window: 数据反查, 3 rows"),
                           QStringLiteral("DataPreview: 1"),
                           QStringLiteral("window: 数据反查, 3 rows"),
                           QStringLiteral("DataPreview2: 1 中文大学"),
                           QStringLiteral("message: no such table: nowhere"),
                           QStringLiteral("failing: 0"),
                           QStringLiteral("showing after: -1"),
                           QStringLiteral("application after: ui::Application")}))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("already registered"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("QApplication"))) << err.toStdString();
}
