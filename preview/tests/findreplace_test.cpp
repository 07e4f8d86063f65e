// The find and replace dialog driven as the user drives it, with the
// scripted prompter answering its message boxes.

#include "previewfixture.h"

#include "preview/dataset.h"
#include "preview/findform.h"
#include "preview/framedbgrideh.h"
#include "preview/pinyin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace preview;

namespace {

class FindReplace : public PreviewFixture
{
protected:
    void SetUp() override
    {
        PreviewFixture::SetUp();
        frame = std::make_unique<TFrameDBGridEh>();
        ds = new DataSet(frame.get());
        ds->open(&db, QStringLiteral("select id, A0101, A0105, A0107 from A01 order by id"));
        frame->DBGridData->setDataSet(ds);
        frame->resize(600, 300);
        frame->show();
        at(0, 1);
        frame->FindClick();
        find = frame->findForm();
        ASSERT_TRUE(find);
    }
    void TearDown() override
    {
        frame.reset();
        FullPinyinMatching = InitialsMatching = true;
        PreviewFixture::TearDown();
    }
    void at(int row, int column)
    {
        frame->DBGridData->setCurrentIndex(frame->DBGridData->model()->index(row, column));
    }
    QModelIndex current() const { return frame->DBGridData->currentIndex(); }
    void findNext(const QString &text)
    {
        find->cbFindValue->setEditText(text);
        find->btnNext->click();
    }
    std::unique_ptr<TFrameDBGridEh> frame;
    DataSet *ds = nullptr;
    TfindForm *find = nullptr;
};

} // namespace

TEST_F(FindReplace, NewDialogFindsByInitialsInTheCurrentColumn)
{
    EXPECT_EQ(find->cbFindValue->currentText(), QStringLiteral("中文大学"));   // the current cell's text
    EXPECT_EQ(find->cbStyle->currentText(), QStringLiteral("当前列"));
    EXPECT_EQ(find->cbMS->currentText(), QStringLiteral("模糊查找"));
    EXPECT_EQ(find->searching().Flags, mfPinyin | mfContains);
    findNext(QStringLiteral("yhfh"));
    EXPECT_EQ(current().row(), 1);
    EXPECT_EQ(current().column(), 1);
    EXPECT_EQ(find->cbFindValue->itemText(0), QStringLiteral("yhfh"));
    grab(find, QStringLiteral("dorvix_find.png"));
}

TEST_F(FindReplace, PinyinOptions)
{
    // Without initials, full pinyin still matches.
    find->cbPYMS->click();
    EXPECT_FALSE(find->cbPYMS->isChecked());
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("未找到匹配内容"));
    findNext(QStringLiteral("yhfh"));
    EXPECT_EQ(current().row(), 0);
    findNext(QStringLiteral("yinhang"));
    EXPECT_EQ(current().row(), 1);
    // Without pinyin, neither form matches; the plain text still does.
    at(0, 1);
    find->cbPY->click();
    EXPECT_FALSE(find->cbPYMS->isVisible());
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("未找到匹配内容"));
    findNext(QStringLiteral("yinhang"));
    findNext(QStringLiteral("分行"));
    EXPECT_EQ(current().row(), 1);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("查询内容不能为空。"));
    findNext(QString());
}

TEST_F(FindReplace, ModesAndScopes)
{
    // Exact, then back to contains.
    find->cbMS->setCurrentIndex(0);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("未找到匹配内容"));
    findNext(QStringLiteral("分行"));
    find->cbMS->setCurrentIndex(2);
    findNext(QStringLiteral("分行"));
    EXPECT_EQ(current().row(), 1);
    // By row from the last field continues with the first field of the next record.
    find->cbStyle->setCurrentIndex(0);
    at(0, 3);
    findNext(QStringLiteral("2"));
    EXPECT_EQ(current().row(), 1);
    EXPECT_EQ(current().column(), 0);
    // Current row: only the fields after the current one.
    find->cbStyle->setCurrentIndex(3);
    at(1, 0);
    findNext(QStringLiteral("30"));
    EXPECT_EQ(current().row(), 1);
    EXPECT_EQ(current().column(), 3);
    // By column: the rest of this column, then the next columns from the top.
    find->cbStyle->setCurrentIndex(2);
    at(2, 1);
    findNext(QStringLiteral("1"));
    EXPECT_EQ(current().row(), 0);
    EXPECT_EQ(current().column(), 2);
}

TEST_F(FindReplace, FilterAndHighlight)
{
    find->cbFindValue->setEditText(QStringLiteral("nothing here"));
    find->CheckBoxFilter->click();
    EXPECT_EQ(ds->recordCount(), 0);
    find->CheckBoxFilter->click();
    EXPECT_EQ(ds->recordCount(), 3);
    find->cbFindValue->setEditText(QStringLiteral("zwdx"));
    find->CheckBoxColor->click();
    const QModelIndex hit = frame->DBGridData->model()->index(0, 1);
    EXPECT_EQ(hit.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_FALSE(frame->DBGridData->model()->index(1, 1).data(Qt::ForegroundRole).isValid());
    grab(frame.get(), QStringLiteral("dorvix_find_highlight.png"));
}

TEST_F(FindReplace, ReplaceStepByStepAndAll)
{
    find->btnReplace->click();   // switches to replace mode
    EXPECT_TRUE(find->replaceMode());
    EXPECT_FALSE(find->CheckBoxColor->isVisible());
    at(0, 2);
    find->cbFindValue->setEditText(QStringLiteral("1"));
    find->edtReplaceValue->setText(QStringLiteral("9"));
    find->btnReplace->click();   // replaces row 1, moves to row 3
    EXPECT_EQ(db.queryValue(QStringLiteral("select A0105 from A01 where id = 1")).toString(), QStringLiteral("9"));
    EXPECT_EQ(current().row(), 2);
    EXPECT_FALSE(find->cbPY->isChecked());
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("替换全部完成 。"));
    find->btnReplace->click();   // the last match of the column
    EXPECT_EQ(db.queryValue(QStringLiteral("select A0105 from A01 where id = 3")).toString(), QStringLiteral("9"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("未找到匹配项。"));
    find->btnReplace->click();

    // Replace all: current column only, letters around the match keep their case.
    find->cbStyle->setCurrentIndex(0);
    at(0, 1);
    find->cbFindValue->setEditText(QStringLiteral("co"));
    find->edtReplaceValue->setText(QStringLiteral("Ltd"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("替换全部完成。"));
    find->btnReplaceAll->click();
    EXPECT_EQ(find->cbStyle->currentText(), QStringLiteral("当前列"));
    EXPECT_EQ(db.queryValue(QStringLiteral("select A0101 from A01 where id = 3")).toString(), QStringLiteral("ABC \"Ltd\""));
    EXPECT_EQ(db.queryValue(QStringLiteral("select A0101 from A01 where id = 1")).toString(), QStringLiteral("中文大学"));
    EXPECT_EQ(current().row(), 0);
    // Pinyin plays no part in replacing.
    find->cbFindValue->setEditText(QStringLiteral("zwdx"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("未找到匹配项。"));
    find->btnReplaceAll->click();
}

// An integer column holds whole numbers of any size: a replacement that
// makes a 15-digit figure is stored as it reads, and one that makes no
// number is refused in Chinese, the figure kept.
TEST_F(FindReplace, ReplaceInAnIntegerColumnKeepsEveryDigit)
{
    db.execute(QStringLiteral("UPDATE A01 SET A0107 = 123456789012345 WHERE id = 2"));
    ds->requery();
    find->btnReplace->click();   // replace mode
    at(1, 3);
    ASSERT_EQ(ds->currentText(3), QStringLiteral("123456789012345"));
    find->cbFindValue->setEditText(QStringLiteral("3"));
    find->edtReplaceValue->setText(QStringLiteral("5"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("替换全部完成 。"));
    find->btnReplace->click();
    EXPECT_EQ(db.queryValue(QStringLiteral("select A0107 from A01 where id = 2")), QVariant(qlonglong(125456789012545)));
    EXPECT_EQ(ds->currentText(3), QStringLiteral("125456789012545"));

    at(1, 3);
    find->cbFindValue->setEditText(QStringLiteral("1"));
    find->edtReplaceValue->setText(QStringLiteral("x"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("“x254567890x2545”不是字段“A0107”的有效值。"));
    find->btnReplace->click();
    EXPECT_EQ(db.queryValue(QStringLiteral("select A0107 from A01 where id = 2")), QVariant(qlonglong(125456789012545)));
}
