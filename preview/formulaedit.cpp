// The expression editor of computed columns: keypad, field list, checking and
// the kept expressions.

#include "preview/formulaedit.h"

#include "preview/dataset.h"

#include "ado/connection.h"
#include "ini/inifile.h"
#include "text/delphinum.h"
#include "ui/prompter.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace preview {

namespace {

// Title of every message box this file shows.
const QString kInfo = QStringLiteral("信息");

// Keypad tokens: the only texts besides operands an expression may hold.
bool isKeypadToken(const QString &t)
{
    static const QStringList keys{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                  QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                                  QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("."), QStringLiteral("+"),
                                  QStringLiteral("-"), QStringLiteral("*"), QStringLiteral("/"), QStringLiteral("("),
                                  QStringLiteral(")"), QStringLiteral("%")};
    return keys.contains(t);
}

// True for characters that can continue an identifier, variable, parameter marker or number:
// letters, digits, '@', '.', '?' and '_'. statementText puts a space between two pieces only when
// the characters on both sides of the join are such characters, so "@s0" followed by "5" cannot
// read as "@s05".
bool joinsWith(QChar c) { return c.isLetterOrNumber() || c == u'@' || c == u'.' || c == u'?' || c == u'_'; }

} // namespace

// ---- name dialog -----------------------------------------------------------

TfrmBDSName::TfrmBDSName(const QStringList &existing, QWidget *parent) : QDialog(parent), m_existing(existing)
{
    setObjectName(QStringLiteral("frmBDSName"));
    setWindowTitle(QStringLiteral(" 输入公式名称"));
    setFont(QFont(QStringLiteral("宋体"), 9));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("将当前表达式保存到预定义表达式列表中，请输入表达式名称："), this));
    edtBDSName = new QLineEdit(this);
    edtBDSName->setObjectName(QStringLiteral("edtBDSName"));
    layout->addWidget(edtBDSName);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &TfrmBDSName::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TfrmBDSName::name() const { return edtBDSName->text(); }

// Accepts only a name that is non-empty, holds no ';' or '=', and is not already among the names
// passed at construction. Each failure shows a message and leaves the dialog open.
void TfrmBDSName::btnOKClick()
{
    const QString n = name();
    if (n.isEmpty()) {
        ui::prompter().information(QStringLiteral("请输入表达式名称。"), kInfo);
        return;
    }
    // ';' separates the parts of a kept value and '=' separates key from value in the INI file, so
    // a name holding either could not be read back under the same key.
    if (n.contains(u';') || n.contains(u'=')) {
        ui::prompter().information(QStringLiteral("表达式名称含有非法字符。"), kInfo);
        return;
    }
    // The comparison ignores case, so "Sum" is refused when "SUM" is already kept.
    for (const QString &e : m_existing)
        if (e.compare(n, Qt::CaseInsensitive) == 0) {
            ui::prompter().information(QStringLiteral("该表达式已经存在。"), kInfo);
            return;
        }
    accept();
}

// ---- editor ----------------------------------------------------------------

TfrmformulaEdit::TfrmformulaEdit(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmformulaEdit"));
    setWindowTitle(QStringLiteral("公式管理"));
    setFont(QFont(QStringLiteral("宋体"), 9));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(7, 7, 7, 7);

    auto *main = new QVBoxLayout;
    auto *group = new QGroupBox(QStringLiteral("表达式编辑"), this);
    auto *g = new QGridLayout(group);
    auto *targetLabel = new QLabel(QStringLiteral("目标信息项："), this);
    targetLabel->setToolTip(QStringLiteral("计算结果添加在该信息项当中"));
    cbFieldList = new QComboBox(this);
    cbFieldList->setObjectName(QStringLiteral("cbFieldList"));
    cbFieldList->setMinimumWidth(160);
    edtResult = new QLineEdit(this);
    edtResult->setObjectName(QStringLiteral("edtResult"));
    edtResult->setReadOnly(true);
    g->addWidget(targetLabel, 0, 0);
    g->addWidget(cbFieldList, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("="), this), 0, 2);
    g->addWidget(edtResult, 0, 3);
    auto *exprLabel = new QLabel(QStringLiteral("计算表达式："), this);
    QFont bold = exprLabel->font();
    bold.setBold(true);
    exprLabel->setFont(bold);
    moDBS = new QPlainTextEdit(this);
    moDBS->setObjectName(QStringLiteral("moDBS"));
    // The memo is read-only, so it changes only through the token methods, loadExpression and the
    // show, close and OK resets. Its text therefore always equals the tokens of m_tokens joined
    // without separators, which removeLastToken relies on.
    moDBS->setReadOnly(true);
    moDBS->setMaximumHeight(60);
    btnClearAll = new QPushButton(QStringLiteral("清除"), this);
    btnClearAll->setObjectName(QStringLiteral("btnClearAll"));
    btnClearAll->setToolTip(QStringLiteral("清除公式中所有内容"));
    g->addWidget(exprLabel, 1, 0);
    g->addWidget(moDBS, 1, 1, 1, 3);
    g->addWidget(btnClearAll, 1, 4);
    g->addWidget(new QLabel(QStringLiteral("可选择信息项："), this), 2, 0, 1, 2);
    g->addWidget(new QLabel(QStringLiteral("数字/运算符："), this), 2, 2, 1, 3);
    lbXXX = new QListWidget(this);
    lbXXX->setObjectName(QStringLiteral("lbXXX"));
    g->addWidget(lbXXX, 3, 0, 1, 2);
    auto *keys = new QGridLayout;
    // Makes one flat keypad button named "key_" plus its caption; operators and the undo key are
    // red, digits and the point are blue. The caller connects clicked.
    auto key = [this, keys](const QString &caption, const QString &hint, int row, int col, int span, bool red) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QStringLiteral("key_") + caption);
        b->setFlat(true);
        b->setToolTip(hint);
        b->setStyleSheet(red ? QStringLiteral("color: red;") : QStringLiteral("color: blue;"));
        keys->addWidget(b, row, col, 1, span);
        return b;
    };
    // Digits in calculator order, 7-8-9 on the top row and 1-2-3 on the third; 0 spans two columns
    // of the fourth row beside the point.
    const char *digits[3][3] = {{"7", "8", "9"}, {"4", "5", "6"}, {"1", "2", "3"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const QString d = QString::fromLatin1(digits[r][c]);
            connect(key(d, QString(), r, c, 1, false), &QPushButton::clicked, this, [this, d] { addToken(d); });
        }
    connect(key(QStringLiteral("0"), QString(), 3, 0, 2, false), &QPushButton::clicked, this,
            [this] { addToken(QStringLiteral("0")); });
    // The point key shows a middle dot but inserts ".", the token that isKeypadToken accepts.
    connect(key(QStringLiteral("·"), QStringLiteral("小数点"), 3, 2, 1, false), &QPushButton::clicked, this,
            [this] { addToken(QStringLiteral(".")); });
    const struct { const char *op; const char *hint; int row, col; } ops[] = {
        {"+", "加法", 0, 3}, {"-", "减法", 0, 4}, {"*", "乘法", 1, 3}, {"/", "相除", 1, 4},
        {"(", "左括号", 2, 3}, {")", "右括号", 2, 4}, {"%", "取余", 3, 3}};
    for (const auto &o : ops) {
        const QString t = QString::fromLatin1(o.op);
        connect(key(t, QString::fromUtf8(o.hint), o.row, o.col, 1, true), &QPushButton::clicked, this,
                [this, t] { addToken(t); });
    }
    // "C" undoes one token, not the whole expression; btnClearAll clears everything.
    connect(key(QStringLiteral("C"), QStringLiteral("撤销"), 3, 4, 1, true), &QPushButton::clicked, this,
            &TfrmformulaEdit::removeLastToken);
    g->addLayout(keys, 3, 2, 1, 3);
    main->addWidget(group);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setToolTip(QStringLiteral("确定并开始计算"));
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setToolTip(QStringLiteral("取消该次计算"));
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    main->addLayout(buttons);
    outer->addLayout(main);

    btnGJ = new QPushButton(QStringLiteral(">>"), this);
    btnGJ->setObjectName(QStringLiteral("btnGJ"));
    btnGJ->setToolTip(QStringLiteral("显示预定义列表及操作"));
    btnGJ->setFixedWidth(20);
    btnGJ->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    outer->addWidget(btnGJ);

    plControl = new QWidget(this);
    plControl->setObjectName(QStringLiteral("plControl"));
    auto *side = new QVBoxLayout(plControl);
    side->setContentsMargins(0, 0, 0, 0);
    btnAdd = new QPushButton(QStringLiteral("保存"), plControl);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setToolTip(QStringLiteral("将当前表达式保存到预定义表达式列表中"));
    btnModify = new QPushButton(QStringLiteral("替换"), plControl);
    btnModify->setObjectName(QStringLiteral("btnModify"));
    btnModify->setToolTip(QStringLiteral("将当前表达式保存到选中的预定义表达式当中"));
    btnDelete = new QPushButton(QStringLiteral("删除"), plControl);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnDelete->setToolTip(QStringLiteral("删除选中的预定义表达式"));
    auto *sideButtons = new QHBoxLayout;
    sideButtons->addWidget(btnAdd);
    sideButtons->addWidget(btnModify);
    sideButtons->addWidget(btnDelete);
    side->addLayout(sideButtons);
    side->addWidget(new QLabel(QStringLiteral("预定义表达式："), plControl));
    lbBDSList = new QListWidget(plControl);
    lbBDSList->setObjectName(QStringLiteral("lbBDSList"));
    side->addWidget(lbBDSList);
    outer->addWidget(plControl);
    // The side panel with the kept expressions starts hidden; btnGJClick shows it.
    plControl->hide();

    connect(btnClearAll, &QPushButton::clicked, this, &TfrmformulaEdit::clearAll);
    // The row of a double-clicked item is the operand index, because LoadFields fills lbXXX in
    // operand order.
    connect(lbXXX, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        addOperand(lbXXX->row(item));
    });
    // Long items are cut off in the narrow list and combo, so the current text is also set as
    // their tooltip.
    connect(lbXXX, &QListWidget::currentTextChanged, lbXXX, &QWidget::setToolTip);
    connect(cbFieldList, &QComboBox::currentTextChanged, cbFieldList, &QWidget::setToolTip);
    connect(btnOK, &QPushButton::clicked, this, &TfrmformulaEdit::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnGJ, &QPushButton::clicked, this, &TfrmformulaEdit::btnGJClick);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmformulaEdit::btnAddClick);
    connect(btnModify, &QPushButton::clicked, this, &TfrmformulaEdit::btnModifyClick);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmformulaEdit::btnDeleteClick);
    // A double-click on a kept name loads it into the editor and replaces the current tokens.
    connect(lbBDSList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        loadExpression(item->text());
    });
    adjustSize();
    // Width with the side panel hidden; btnGJClick restores it when the panel closes again.
    m_narrowWidth = width();
}

// Display text of an operand: the bare field name when no captions were set, otherwise
// "[NAME]Label", e.g. "[X01]Income". Tokens hold this text, so operandIndexOfItem must build the
// same form.
QString TfrmformulaEdit::operandItem(int index) const
{
    if (m_captions.isEmpty())
        return m_operandNames[index];
    return u'[' + m_operandNames[index] + u']' + m_operandLabels[index];
}

// Reverse of operandItem by linear search. It returns -1 for keypad text or the text of a field
// that is not loaded. Tokens are resolved this way each time they are evaluated or saved.
int TfrmformulaEdit::operandIndexOfItem(const QString &item) const
{
    for (int i = 0; i < m_operandNames.size(); ++i)
        if (operandItem(i) == item)
            return i;
    return -1;
}

int TfrmformulaEdit::operandIndexOfName(const QString &name) const
{
    // Whole names only: X01 never stands for X011.
    for (int i = 0; i < m_operandNames.size(); ++i)
        if (m_operandNames[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Rebuilds the operands from the visible numeric fields of ds, in field order, keeping each
// field's current text as its value. Captions are indexed by field number, so SetCaptions must
// come before this call. A null or closed set leaves all lists empty.
void TfrmformulaEdit::LoadFields(DataSet *ds)
{
    m_ds = ds;
    m_operandNames.clear();
    m_operandValues.clear();
    m_operandLabels.clear();
    lbXXX->clear();
    cbFieldList->clear();
    if (!ds || !ds->isOpen())
        return;
    for (int f = 0; f < ds->fieldCount(); ++f) {
        if (!ds->isVisible(f) || !DataSet::isNumeric(ds->fieldType(f)))
            continue;
        m_operandNames << ds->fieldName(f);
        const QString text = ds->currentText(f);
        // Text that strToFloat rejects becomes "0". Values are taken once here; tokens added later
        // use this snapshot, not a fresh read of the record.
        m_operandValues << (text::strToFloat(text) ? text : QStringLiteral("0"));
        m_operandLabels << m_captions.value(f);
    }
    for (int i = 0; i < m_operandNames.size(); ++i) {
        lbXXX->addItem(operandItem(i));
        cbFieldList->addItem(operandItem(i));
    }
    // The first operand becomes the default target, or -1 when no numeric field is visible.
    cbFieldList->setCurrentIndex(cbFieldList->count() > 0 ? 0 : -1);
}

// With captions the combo shows "[NAME]Label", so the name is taken from m_operandNames at the
// combo index (empty when the index is -1). Without captions the combo text is the name itself.
QString TfrmformulaEdit::GetTargetFieldName() const
{
    if (!m_captions.isEmpty())
        return m_operandNames.value(cbFieldList->currentIndex());
    return cbFieldList->currentText();
}

// Appends text to the memo and to m_tokens. m_values receives the operand's snapshot value when
// text is an operand item, and the text itself otherwise. This keeps m_tokens and m_values the
// same length and in step. Every change re-evaluates.
void TfrmformulaEdit::addToken(const QString &text)
{
    moDBS->setPlainText(moDBS->toPlainText() + text);
    m_tokens << text;
    const int op = operandIndexOfItem(text);
    m_values << (op >= 0 ? m_operandValues[op] : text);
    recompute();
}

// Indices outside the operand list are ignored.
void TfrmformulaEdit::addOperand(int index)
{
    if (index >= 0 && index < m_operandNames.size())
        addToken(operandItem(index));
}

// Removes the last token by chopping its length from the memo: memo "[X01]A+12" with last token
// "2" becomes "[X01]A+1". Does nothing when there are no tokens.
void TfrmformulaEdit::removeLastToken()
{
    if (m_tokens.isEmpty())
        return;
    QString memo = moDBS->toPlainText();
    memo.chop(m_tokens.last().size());
    moDBS->setPlainText(memo);
    m_tokens.removeLast();
    m_values.removeLast();
    recompute();
}

void TfrmformulaEdit::clearAll()
{
    moDBS->clear();
    m_tokens.clear();
    m_values.clear();
    recompute();
}

// The T-SQL form is used only when the data set's connection reports the SqlServer dialect; with
// no data set or connection, the parameter form is used.
QString TfrmformulaEdit::statement(QList<QVariant> *values) const
{
    return statementText(m_ds && m_ds->connection() && m_ds->connection()->dialect() == ado::Dialect::SqlServer,
                         values);
}

// Example: tokens "[X01]A", "*", "1", "2" in T-SQL give "Declare @s0 Numeric(15, 5) Set @s0=?
// Select @s0*12 As BB", with X01's snapshot bound as the one number. Without T-SQL they give
// "Select ?*12 As BB". Adjacent digit tokens join into one number.
QString TfrmformulaEdit::statementText(bool tsql, QList<QVariant> *values) const
{
    if (m_tokens.isEmpty())
        return QString();
    // Each operand becomes a variable (T-SQL) or a parameter holding the
    // field's current value, which is always bound, never spliced.  Tokens
    // are kept apart where joining them would change them ("@s0" and "5").
    QString declarations, select = QStringLiteral("Select ");
    QList<QVariant> bound;
    bool lastWasOperand = false;
    for (int n = 0; n < m_tokens.size(); ++n) {
        const bool operand = operandIndexOfItem(m_tokens[n]) >= 0;
        QString piece;
        if (operand) {
            // Values are bound in token order, matching the order of the ? markers; text that is
            // not a number binds 0.
            bound << text::strToFloatDef(m_values[n], 0);
            if (tsql) {
                // Variables are named by token position, not by operand count, so operand, "*",
                // operand gives @s0 and @s2.
                declarations += (declarations.isEmpty() ? QString() : QStringLiteral(" "))
                                + QStringLiteral("Declare @s%1 Numeric(15, 5) Set @s%1=?").arg(n);
                piece = QStringLiteral("@s%1").arg(n);
            } else {
                piece = QStringLiteral("?");
            }
        } else {
            piece = m_tokens[n];
        }
        // The check applies only where an operand meets another piece, so keypad tokens always
        // join directly. A "5" followed by an operand gives "Select 5 @s1" in T-SQL and "Select 5
        // ?" otherwise.
        if ((operand || lastWasOperand) && !piece.isEmpty() && joinsWith(select.back()) && joinsWith(piece.front()))
            select += u' ';
        select += piece;
        lastWasOperand = operand;
    }
    // When given, values receives exactly one entry per operand token.
    if (values)
        *values = bound;
    // The result comes back under the alias BB, which Evaluate looks up by name.
    if (declarations.isEmpty())
        return select + QStringLiteral(" As BB");
    return declarations + u' ' + select + QStringLiteral(" As BB");
}

// Runs the statement on the data set's connection and writes the single value of column BB into
// result. It returns false when there is no data set, connection or token, and when a token is
// neither an operand nor keypad text. It also returns false for a missing column, an empty result,
// a null or non-numeric value, and any exception from the query.
bool TfrmformulaEdit::Evaluate(QString &result)
{
    if (!m_ds || !m_ds->connection() || m_tokens.isEmpty())
        return false;
    // Only keypad texts and operands reach the statement.
    for (const QString &t : m_tokens)
        if (operandIndexOfItem(t) < 0 && !isKeypadToken(t))
            return false;
    try {
        QList<QVariant> values;
        const QString sql = statement(&values);
        // Values go as bound parameters, in the order statementText produced them.
        ado::Recordset rs = m_ds->connection()->query(sql, ado::Params(QVariantList(values)));
        const int col = rs.fieldIndex(QStringLiteral("BB"));
        if (col < 0 || rs.eof())
            return false;
        const QVariant v = rs.value(col);
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok && !(v.isNull() || !v.isValid()))
            return false;
        if (!v.isValid() || v.isNull())
            return false;
        // Nonzero results use the pattern "#.#####", at most five decimals; zero is written "0"
        // directly.
        result = d != 0 ? text::formatFloat(u"#.#####", d) : QStringLiteral("0");
        return true;
    } catch (...) {
        return false;
    }
}

// Updates the result box after each edit. It shows 未知 for an empty memo or a failed evaluation;
// only a success changes m_lastResult.
void TfrmformulaEdit::recompute()
{
    if (moDBS->toPlainText().isEmpty()) {
        edtResult->setText(QStringLiteral("未知"));
        return;
    }
    QString r;
    if (Evaluate(r)) {
        m_lastResult = r;
        edtResult->setText(r);
    } else {
        edtResult->setText(QStringLiteral("未知"));
    }
}

// The caller's suffix selects the INI section, so frames with different suffixes keep separate
// expression lists.
QString TfrmformulaEdit::sectionName() const { return QStringLiteral("可选择表达式") + m_suffix; }

// Keys of the section, which are the kept expression names; empty when no INI file is set.
QStringList TfrmformulaEdit::expressionNames() const
{
    if (m_iniFile.isEmpty())
        return {};
    return ini::IniFile(m_iniFile).readSection(sectionName());
}

// Replacing and deleting are enabled only while the list has entries.
void TfrmformulaEdit::reloadNames()
{
    lbBDSList->clear();
    lbBDSList->addItems(expressionNames());
    const bool any = lbBDSList->count() > 0;
    btnModify->setEnabled(any);
    btnDelete->setEnabled(any);
}

// Each show asks for the INI file if none was set, selects the first target and operand, and
// starts from an empty expression with result "0". m_iniFile may stay empty; the kept list is then
// empty and btnAddClick does nothing.
void TfrmformulaEdit::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_iniFile.isEmpty()) {
        ui::FileDialogOptions o;
        o.caption = QStringLiteral("选择表达式预定义文件");
        o.filter = QStringLiteral("预定义文件 (*.ini)");
        o.mustExist = true;
        m_iniFile = ui::prompter().openFile(o);
    }
    if (cbFieldList->count() > 0)
        cbFieldList->setCurrentIndex(0);
    if (lbXXX->count() > 0)
        lbXXX->setCurrentRow(0);
    moDBS->clear();
    m_tokens.clear();
    m_values.clear();
    edtResult->setText(QStringLiteral("0"));
    reloadNames();
}

// Clears the expression so nothing carries over to the next opening; m_lastResult is kept.
void TfrmformulaEdit::closeEvent(QCloseEvent *event)
{
    moDBS->clear();
    m_tokens.clear();
    m_values.clear();
    QDialog::closeEvent(event);
}

// Accepts only an expression that evaluates now. The result is stored in m_lastResult before the
// tokens are cleared, and the caller reads it with GetResult after exec returns.
void TfrmformulaEdit::btnOKClick()
{
    if (moDBS->toPlainText().isEmpty()) {
        ui::prompter().information(QStringLiteral("未输入任何表达式，不能进行计算。"), kInfo);
        return;
    }
    QString r;
    if (!Evaluate(r)) {
        ui::prompter().information(QStringLiteral("输入表达式有误，不能进行计算。"), kInfo);
        return;
    }
    m_lastResult = r;
    moDBS->clear();
    m_tokens.clear();
    m_values.clear();
    accept();
}

// Toggles the side panel and the arrow on btnGJ. After hiding, the width is set back to
// m_narrowWidth, the width measured in the constructor with the panel hidden.
void TfrmformulaEdit::btnGJClick()
{
    if (!plControl->isVisible()) {
        plControl->show();
        btnGJ->setText(QStringLiteral("<<"));
        btnGJ->setToolTip(QStringLiteral("隐藏预定义列表及操作"));
        adjustSize();
    } else {
        plControl->hide();
        btnGJ->setText(QStringLiteral(">>"));
        btnGJ->setToolTip(QStringLiteral("显示预定义列表及操作"));
        adjustSize();
        resize(m_narrowWidth, height());
    }
}

// The target field name comes first, then each token after a ';'. Operands are written as bare
// field names, so captions never reach the file. Target X03 with tokens "[X01]A", "*", "2" gives
// "X03;X01;*;2", the form loadExpression reads back.
QString TfrmformulaEdit::iniValue() const
{
    QString value = GetTargetFieldName();
    for (const QString &t : m_tokens) {
        const int op = operandIndexOfItem(t);
        value += u';' + (op >= 0 ? m_operandNames[op] : t);
    }
    return value;
}

// Writes the current expression under name in this editor's section; on failure it shows the INI
// error and returns false.
bool TfrmformulaEdit::writeExpression(const QString &name)
{
    ini::IniFile ini(m_iniFile);
    if (!ini.writeString(sectionName(), name, iniValue())) {
        ui::prompter().information(QStringLiteral("保存失败：") + ini.lastError(), kInfo);
        return false;
    }
    return true;
}

// Saving needs a non-empty expression that evaluates now and a set INI file. The name dialog
// receives the existing names so it can refuse duplicates. On success the name is appended to the
// list without rereading the file.
void TfrmformulaEdit::btnAddClick()
{
    if (moDBS->toPlainText().isEmpty()) {
        ui::prompter().information(QStringLiteral("未输入任何表达式，保存失败。"), kInfo);
        return;
    }
    QString r;
    if (!Evaluate(r)) {
        ui::prompter().information(QStringLiteral("输入表达式有误，保存失败。"), kInfo);
        return;
    }
    if (m_iniFile.isEmpty())
        return;
    TfrmBDSName dlg(expressionNames(), this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    if (writeExpression(dlg.name())) {
        ui::prompter().information(QStringLiteral("保存成功。"), kInfo);
        lbBDSList->addItem(dlg.name());
        btnModify->setEnabled(true);
        btnDelete->setEnabled(true);
    }
}

// Overwrites the expression last loaded by loadExpression, not the one selected in the list, after
// a confirmation that defaults to No.
void TfrmformulaEdit::btnModifyClick()
{
    if (m_loadedName.isEmpty()) {
        ui::prompter().information(QStringLiteral("请选择一个预定义表达式。"), kInfo);
        return;
    }
    if (ui::prompter().message(QStringLiteral("将当前表达式保存到预定义表达式[") + m_loadedName + QStringLiteral("]中，继续吗？"),
                               kInfo, ui::Icon::Question, ui::Button::Yes | ui::Button::No, ui::Button::No)
        == ui::Button::Yes)
        writeExpression(m_loadedName);
}

// Deletes the key of the selected kept expression after a confirmation that defaults to No, then
// reloads the list from the file.
void TfrmformulaEdit::btnDeleteClick()
{
    if (lbBDSList->count() == 0) {
        ui::prompter().information(QStringLiteral("不存在预定义表达式。"), kInfo);
        return;
    }
    QListWidgetItem *item = lbBDSList->currentItem();
    // A current item can exist while unselected, so the selection is checked as well.
    if (!item || !item->isSelected()) {
        ui::prompter().information(QStringLiteral("请选择一个预定义表达式。"), kInfo);
        return;
    }
    if (ui::prompter().message(QStringLiteral("是否要删除该表达式？"), kInfo, ui::Icon::Question,
                               ui::Button::Yes | ui::Button::No, ui::Button::No)
        != ui::Button::Yes)
        return;
    ini::IniFile ini(m_iniFile);
    if (!ini.deleteKey(sectionName(), item->text())) {
        ui::prompter().information(QStringLiteral("删除失败：") + ini.lastError(), kInfo);
        return;
    }
    ui::prompter().information(QStringLiteral("删除成功。"), kInfo);
    reloadNames();
}

// Reads the form written by iniValue and checks every part after the first against this data set's
// operands and the keypad texts. It then rebuilds the tokens with the current operand snapshot
// values. An empty or missing value, or a name that is not among the operands, refuses the whole
// expression and keeps the current one.
bool TfrmformulaEdit::loadExpression(const QString &name)
{
    // The title is set before validation, so it names the expression even when the load is
    // refused.
    setWindowTitle(QStringLiteral("数据计算-") + name);
    const QString value = ini::IniFile(m_iniFile).readString(sectionName(), name);
    const QStringList parts = value.split(u';');
    // Only operands of this data set and keypad texts are taken: a settings
    // file cannot put other text into the statement.
    bool valid = !value.isEmpty();
    for (int i = 1; valid && i < parts.size(); ++i)
        valid = operandIndexOfName(parts[i]) >= 0 || isKeypadToken(parts[i]);
    if (!valid) {
        ui::prompter().information(QStringLiteral("公式有误，不能导入公式信息。"), kInfo);
        return false;
    }
    m_tokens.clear();
    m_values.clear();
    // An unknown target leaves no target selected (-1) and does not refuse the load.
    const int target = operandIndexOfName(parts[0]);
    cbFieldList->setCurrentIndex(target >= 0 ? target : -1);
    // The memo gets the whole text at once: a long expression costs one
    // layout, not one per token.
    QString memo;
    for (int i = 1; i < parts.size(); ++i) {
        const int op = operandIndexOfName(parts[i]);
        // Bare names from the file become display items again, so the memo and tokens look as if
        // they had been typed.
        const QString token = op >= 0 ? operandItem(op) : parts[i];
        memo += token;
        m_tokens << token;
        m_values << (op >= 0 ? m_operandValues[op] : token);
    }
    moDBS->setPlainText(memo);
    // Remembered as the expression btnModifyClick overwrites.
    m_loadedName = name;
    recompute();
    return true;
}

} // namespace preview
