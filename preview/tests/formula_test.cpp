// The formula editor over a SQLite connection: the expression is computed by
// the database, every field value bound.

#include "previewfixture.h"

#include "preview/dataset.h"
#include "preview/formulaedit.h"
#include "preview/framedbgrideh.h"

#include "ini/inifile.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace preview;

namespace {

// Fixture that opens a dataset over A01 with the key column id followed by three data columns,
// builds the formula editor with one caption per column, points it at a formula.ini inside the
// test folder, and loads the fields. Captions are given in column order, so the second numeric
// field, A0107, is listed as "[A0107]人数". TearDown destroys the editor before the base fixture
// tears down the database, because the editor still refers to the dataset.
class Formula : public PreviewFixture
{
protected:
    void SetUp() override
    {
        PreviewFixture::SetUp();
        ds = std::make_unique<DataSet>();
        // Record 1 holds A0107 = 120 and record 3 holds NULL in both numeric columns, and the
        // tests below rely on both facts.
        ds->open(&db, QStringLiteral("select id, A0101, A0107, A0108 from A01 order by id"));
        ed = std::make_unique<TfrmformulaEdit>();
        ed->SetIniFileName(path(QStringLiteral("formula.ini")));
        ed->SetCaptions({QStringLiteral("序号"), QStringLiteral("单位名称"), QStringLiteral("人数"), QStringLiteral("工资")});
        ed->LoadFields(ds.get());
    }
    void TearDown() override
    {
        ed.reset();
        PreviewFixture::TearDown();
    }
    // The editor's live result text. It is recomputed after each token change, so the tests read
    // it right after adding or removing a token.
    QString result() const { return ed->edtResult->text(); }
    std::unique_ptr<DataSet> ds;
    std::unique_ptr<TfrmformulaEdit> ed;
};

} // namespace

// Only the three non-key columns become operands, with id left out of the list. With no field
// chosen, the target field defaults to the first column, id.
TEST_F(Formula, OperandsAreTheNumericFields)
{
    EXPECT_EQ(ed->lbXXX->count(), 3);
    EXPECT_EQ(ed->lbXXX->item(1)->text(), QStringLiteral("[A0107]人数"));
    EXPECT_EQ(ed->GetTargetFieldName(), QStringLiteral("id"));
}

TEST_F(Formula, ComputesDigitsOperatorsAndFields)
{
    // Each token is appended separately. The digits and the operator are joined with no spaces, so
    // the database evaluates 1+2 as 3.
    for (const char *t : {"1", "+", "2"})
        ed->addToken(QString::fromLatin1(t));
    EXPECT_EQ(ed->statement(), QStringLiteral("Select 1+2 As BB"));
    EXPECT_EQ(result(), QStringLiteral("3"));
    ed->clearAll();
    // After clearAll the result falls back to the text shown for an empty or unusable expression.
    EXPECT_EQ(result(), QStringLiteral("未知"));
    for (const char *t : {"1", ".", "0", "/", "2"})
        ed->addToken(QString::fromLatin1(t));
    // 1.0/2 is computed as 0.5 and displayed without the zero in front of the point.
    EXPECT_EQ(result(), QStringLiteral(".5"));   // no leading zero
    ed->clearAll();
    for (const char *t : {"2", "-", "2"})
        ed->addToken(QString::fromLatin1(t));
    EXPECT_EQ(result(), QStringLiteral("0"));
    // A field token: its current value is bound, once per token.
    ed->clearAll();
    // Operand index 1 in the list is A0107, whose value on the current record is 120.
    ed->addOperand(1);   // A0107 = 120
    for (const char *t : {"*", "1", ".", "5", "+"})
        ed->addToken(QString::fromLatin1(t));
    ed->addOperand(1);
    QList<QVariant> values;
    // Each field token becomes a ? placeholder, and its value is appended to the values list in
    // token order. Text from the list never goes into the SQL.
    EXPECT_EQ(ed->statement(&values), QStringLiteral("Select ?*1.5+? As BB"));
    // The declared form names each variable after the token's position. The two field tokens sit
    // at positions 0 and 6 (field, *, 1, ., 5, +, field), which gives @s0 and @s6.
    EXPECT_EQ(ed->statementText(true), QStringLiteral("Declare @s0 Numeric(15, 5) Set @s0=? Declare @s6 Numeric(15, 5) "
                                                      "Set @s6=? Select @s0*1.5+@s6 As BB"));
    EXPECT_EQ(values, (QList<QVariant>{120.0, 120.0}));
    // Worked through: 120*1.5 is 180, and 180 + 120 is 300.
    EXPECT_EQ(result(), QStringLiteral("300"));
    // "C" takes the last token back off the memo.
    ed->removeLastToken();
    // The last token, the second field, is removed. The expression now ends in "+", so it can no
    // longer be computed.
    EXPECT_EQ(ed->moDBS->toPlainText(), QStringLiteral("[A0107]人数*1.5+"));
    EXPECT_EQ(result(), QStringLiteral("未知"));
}

TEST_F(Formula, TokensStayApart)
{
    ed->addOperand(1);
    ed->addToken(QStringLiteral("5"));
    // A field followed by a digit is kept as two tokens with a space between them. The statement
    // is then invalid and does not turn into an unrelated parameter expression.
    EXPECT_EQ(ed->statement(), QStringLiteral("Select ? 5 As BB"));   // never "?5"
    EXPECT_EQ(ed->statementText(true), QStringLiteral("Declare @s0 Numeric(15, 5) Set @s0=? Select @s0 5 As BB"));
    EXPECT_EQ(result(), QStringLiteral("未知"));
}

TEST_F(Formula, NullOrTextValuesCountAsZero)
{
    // The dataset is moved to record 3 and the fields are reloaded, so the bound value is taken
    // from that record.
    ds->rs().setRecNo(3);   // A0107 and A0108 are NULL
    ed->LoadFields(ds.get());
    ed->addOperand(1);
    ed->addToken(QStringLiteral("+"));
    ed->addToken(QStringLiteral("7"));
    // NULL in A0107 is bound as 0, so 0 + 7 gives 7.
    EXPECT_EQ(result(), QStringLiteral("7"));
}

TEST_F(Formula, OkNeedsAValidExpression)
{
    // An empty expression is refused with a message, and the dialog stays open.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("未输入任何表达式，不能进行计算。"));
    ed->btnOK->click();
    // An unmatched "(" fails to compute, which triggers the invalid-expression message.
    ed->addToken(QStringLiteral("("));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("输入表达式有误，不能进行计算。"));
    ed->btnOK->click();
    ed->removeLastToken();
    ed->addToken(QStringLiteral("4"));
    ed->btnOK->click();
    // Once "(" is replaced by 4, OK accepts the dialog and GetResult hands back the computed text.
    EXPECT_EQ(ed->result(), QDialog::Accepted);
    QString value;
    ed->GetResult(value);
    EXPECT_EQ(value, QStringLiteral("4"));
}

TEST_F(Formula, NamedExpressionsSaveAndLoad)
{
    // Index 2 of the target list is A0108. The target is stored as the first element of the saved
    // value.
    ed->cbFieldList->setCurrentIndex(2);   // A0108
    ed->addOperand(1);
    ed->addToken(QStringLiteral("+"));
    ed->addOperand(1);
    // Saved format: the target field, then each token, all separated by ';'. Field tokens are
    // stored by their bare names, without captions.
    EXPECT_EQ(ed->iniValue(), QStringLiteral("A0108;A0107;+;A0107"));
    // onWindow arms a handler for the name dialog before btnAddClick opens it. The handler types
    // the name and confirms.
    onWindow(QStringLiteral("frmBDSName"), [](QWidget *w) {
        w->findChild<QLineEdit *>(QStringLiteral("edtBDSName"))->setText(QStringLiteral("双倍人数"));
        w->findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
    });
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("保存成功。"));
    ed->btnAddClick();
    // The expression is written under the section 可选择表达式, keyed by its name.
    EXPECT_EQ(ini::IniFile(path(QStringLiteral("formula.ini"))).readString(QStringLiteral("可选择表达式"), QStringLiteral("双倍人数")),
              QStringLiteral("A0108;A0107;+;A0107"));
    ed->clearAll();
    // Loading rebuilds the memo with captions, restores the target field and the window title, and
    // recomputes 120 + 120 = 240.
    ASSERT_TRUE(ed->loadExpression(QStringLiteral("双倍人数")));
    EXPECT_EQ(ed->moDBS->toPlainText(), QStringLiteral("[A0107]人数+[A0107]人数"));
    EXPECT_EQ(ed->GetTargetFieldName(), QStringLiteral("A0108"));
    EXPECT_EQ(ed->windowTitle(), QStringLiteral("数据计算-双倍人数"));
    EXPECT_EQ(result(), QStringLiteral("240"));
}

TEST_F(Formula, SettingsFileCannotPutTextIntoTheStatement)
{
    ini::IniFile ini(path(QStringLiteral("formula.ini")));
    // A stored token that is neither a field, a digit nor an operator, such as a subquery, makes
    // the whole load fail. Stored text therefore never reaches the SQL.
    ini.writeString(QStringLiteral("可选择表达式"), QStringLiteral("bad"), QStringLiteral("A0108;1;(select 5)"));
    ini.writeString(QStringLiteral("可选择表达式"), QStringLiteral("prefix"), QStringLiteral("A0108;A01"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("公式有误，不能导入公式信息。"));
    EXPECT_FALSE(ed->loadExpression(QStringLiteral("bad")));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("公式有误，不能导入公式信息。"));
    // "A01" is only the start of several field names. A token matches an operand only by its whole
    // name.
    EXPECT_FALSE(ed->loadExpression(QStringLiteral("prefix")));   // no operand by a part of its name
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("公式有误，不能导入公式信息。"));
    // A name with no entry in the file fails with the same message.
    EXPECT_FALSE(ed->loadExpression(QStringLiteral("missing")));
}

// A stored expression of 10,001 tokens (nested parentheses around a field)
// loads with its text set once, not rebuilt token by token.
TEST_F(Formula, LongStoredExpressionLoadsInOnePass)
{
    // 5000 opening parentheses, one field and 5000 closing ones make 10,001 tokens, plus the
    // target field in front.
    const int depth = 5000;
    QStringList parts{QStringLiteral("A0108")};
    for (int i = 0; i < depth; ++i)
        parts << QStringLiteral("(");
    parts << QStringLiteral("A0107");
    for (int i = 0; i < depth; ++i)
        parts << QStringLiteral(")");
    ini::IniFile(path(QStringLiteral("formula.ini")))
        .writeString(QStringLiteral("可选择表达式"), QStringLiteral("深"), parts.join(u';'));
    int changes = 0;
    // textChanged is counted so the test can show that the memo text is assigned once, not once
    // per token.
    QObject::connect(ed->moDBS, &QPlainTextEdit::textChanged, [&changes] { ++changes; });
    ASSERT_TRUE(ed->loadExpression(QStringLiteral("深")));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ed->tokens().size(), 2 * depth + 1);
    EXPECT_EQ(ed->moDBS->toPlainText(),
              QString(depth, u'(') + QStringLiteral("[A0107]人数") + QString(depth, u')'));
    // The saved form of the loaded expression comes back as exactly what was stored.
    EXPECT_EQ(ed->iniValue(), parts.join(u';'));
}

TEST_F(Formula, NameDialogRefusesBadNames)
{
    // Each case is refused with its own message: an empty name, a name containing '=' (the ini
    // key/value separator), a name containing ';' (the token separator), and a name that differs
    // from an existing one only in case.
    const struct { const char16_t *name; const char16_t *message; } cases[] = {
        {u"", u"请输入表达式名称。"}, {u"a=b", u"表达式名称含有非法字符。"},
        {u"a;b", u"表达式名称含有非法字符。"}, {u"TOTAL", u"该表达式已经存在。"}};
    for (const auto &c : cases) {
        // A new dialog is built for each case, and each gets the same list of existing names.
        TfrmBDSName dlg({QStringLiteral("total")});
        dlg.edtBDSName->setText(QString::fromUtf16(c.name));
        prompter.expectMessage(ui::Button::Ok, QString::fromUtf16(c.message));
        dlg.btnOKClick();
        EXPECT_NE(dlg.result(), QDialog::Accepted);
    }
    // A name that is new and free of separators is accepted.
    TfrmBDSName dlg({QStringLiteral("total")});
    dlg.edtBDSName->setText(QStringLiteral("sum"));
    dlg.btnOKClick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(Formula, FrameWritesTheResultIntoTheTargetField)
{
    TFrameDBGridEh frame;
    // The dataset is parented to the frame, so the frame owns it and frees it.
    DataSet *grid = new DataSet(&frame);
    grid->open(&db, QStringLiteral("select id, A0107, A0108 from A01 order by id"));
    frame.DBGridData->setDataSet(grid);
    // The frame opens its formula editor on this ini file.
    frame.FormulaIniFile = path(QStringLiteral("formula.ini"));
    // The handler runs once the editor window appears. It picks A0108 as the target, builds
    // A0107*2, clicks btnGJ, then confirms with OK.
    onWindow(QStringLiteral("frmformulaEdit"), [](QWidget *w) {
        auto *e = static_cast<TfrmformulaEdit *>(w);
        e->cbFieldList->setCurrentIndex(2);   // A0108
        e->addOperand(1);
        e->addToken(QStringLiteral("*"));
        e->addToken(QStringLiteral("2"));
        e->btnGJ->click();
        grab(e, QStringLiteral("dorvix_formula.png"));
        e->btnOK->click();
    });
    frame.FormulaClick();
    // The value is written into the current record, which stays in edit mode until post() writes
    // it to the database.
    EXPECT_EQ(grid->rs().state(), ado::EditState::Edit);   // left in edit mode
    // Worked through: A0107 of record 1 is 120, and 120*2 gives 240 in column 2, A0108.
    EXPECT_EQ(grid->rs().value(2).toDouble(), 240.0);
    grid->rs().post();
    EXPECT_EQ(db.queryValue(QStringLiteral("select A0108 from A01 where id = 1")).toDouble(), 240.0);
}
