// The two save dialogs ("保存为文件..." of the grid frame, "导出数据" of the
// data window) driven as a user drives them: the real file dialog (Qt's own,
// offscreen), a file type chosen in its type box and a name typed.  The file
// is written in the chosen type, with that type's extension added; an
// extension the user types that names another offered type wins.

#include "previewfixture.h"

#include "preview/dataset.h"
#include "preview/formdataview.h"
#include "preview/framedbgrideh.h"

#include "ui/qtprompter.h"
#include "strictprompter.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <shapefil.h>

using namespace preview;

namespace {

// Message boxes scripted, file dialogs real.
class RealFileDialogs : public ui::ScriptedPrompter
{
public:
    QString saveFile(const ui::FileDialogOptions &options) override { return m_real.saveFile(options); }
    QString saveFileAndFilter(const ui::FileDialogOptions &options, int &filterIndex) override
    {
        return m_real.saveFileAndFilter(options, filterIndex);
    }

private:
    ui::QtPrompter m_real;
};

// As soon as the save dialog shows: picks the filter at `filter` in its type
// box with the keyboard, types `name` and presses the save button.
void answerSaveDialog(int filter, const QString &name, QString *caption)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        *caption = dialog->windowTitle();
        QTest::qWaitForWindowExposed(dialog);
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!types || !edit) {
            ADD_FAILURE() << "not Qt's own file dialog";
            dialog->reject();
            return;
        }
        types->setFocus();
        for (int i = types->currentIndex(); i < filter; ++i)
            QTest::keyClick(types, Qt::Key_Down);
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, name);
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QPushButton *save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
        if (save && save->isEnabled())
            save->click();
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog did not accept " << name.toStdString();
            dialog->reject();
        }
    });
    timer->start();
}

class SaveDialogs : public PreviewFixture
{
protected:
    void SetUp() override
    {
        PreviewFixture::SetUp();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        testsupport::failOnUnexpectedCalls(real);
        realScope = std::make_unique<ui::ScopedPrompter>(real);
    }
    void TearDown() override
    {
        EXPECT_TRUE(real.verifyAllUsed());
        realScope.reset();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
        PreviewFixture::TearDown();
    }
    RealFileDialogs real;
    std::unique_ptr<ui::ScopedPrompter> realScope;
};

} // namespace

TEST_F(SaveDialogs, GridSaveWritesTheChosenType)
{
    TFrameDBGridEh frame;
    DataSet ds;
    ds.open(&db, QStringLiteral("select A0101, A0107 from A01 order by id"));
    frame.DBGridData->setDataSet(&ds);
    frame.resize(500, 300);
    frame.show();
    frame.DBGridData->selectAll();
    const struct { int filter; const char *typed, *file; QByteArray start; } cases[] = {
        {0, "plain", "plain.TXT", "A0101\tA0107\r\n"},
        {1, "book", "book.XLSX", "PK"},
        {2, "page", "page.HTML", "<html>"},
        {3, "rich", "rich.RTF", "{\\rtf1"},
        {4, "report", "report.CSV", "\xEF\xBB\xBF" "A0101,A0107\r\n"},
        {4, "typed.html", "typed.html", "<html>"},   // a typed extension of another offered type wins
        {4, "data.dat", "data.dat", "\xEF\xBB\xBF" "A0101,A0107\r\n"},   // an unknown one keeps the chosen type
    };
    for (const auto &c : cases) {
        QString caption;
        answerSaveDialog(c.filter, path(QString::fromUtf8(c.typed)), &caption);
        real.expectMessage(ui::Button::Ok, QStringLiteral("文件保存成功。"));
        frame.SaveToFileClick();
        EXPECT_EQ(caption, QStringLiteral("请选择保存的文件类型及文件名称"));
        const QByteArray bytes = readFile(path(QString::fromUtf8(c.file)));
        EXPECT_TRUE(bytes.startsWith(c.start)) << c.file << ": " << bytes.left(40).toStdString();
    }
    EXPECT_TRUE(readFile(path(QStringLiteral("report.CSV"))).contains("中文大学,120\r\n"));
}

TEST_F(SaveDialogs, ExportWritesTheChosenType)
{
    TFormDataView w;
    w.QueryDataView->open(&db, QStringLiteral("select A0101, A0107 from A01 order by id"));
    const struct { int filter; const char *typed, *file; } cases[] = {
        {2, "export", "export.dbf"},
        {1, "export", "export.html"},
        {0, "export", "export.txt"},
        {2, "typed.txt", "typed.txt"},
    };
    for (const auto &c : cases) {
        QString caption;
        answerSaveDialog(c.filter, path(QString::fromUtf8(c.typed)), &caption);
        w.ExportData();
        EXPECT_EQ(caption, QStringLiteral("导出数据"));
        EXPECT_TRUE(QFile::exists(path(QString::fromUtf8(c.file)))) << c.file;
    }
    DBFHandle h = DBFOpen(QFile::encodeName(path(QStringLiteral("export.dbf"))).constData(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DBFGetRecordCount(h), 3);
    DBFClose(h);
    EXPECT_TRUE(readFile(path(QStringLiteral("export.html"))).contains("<th  >A0101 </th>"));
    EXPECT_TRUE(readFile(path(QStringLiteral("export.txt"))).startsWith("\"中文大学\"\t\"120\"\r\n"));
    EXPECT_TRUE(readFile(path(QStringLiteral("typed.txt"))).startsWith("\"中文大学\"\t\"120\"\r\n"));
}
