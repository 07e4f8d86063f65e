// The find and replace dialog of the data grid, with pinyin matching.

#include "preview/findform.h"

#include "preview/dataset.h"
#include "preview/dbgrid.h"
#include "preview/pinyin.h"

#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace preview {

namespace {

// Indexed by cbStyle's item position, so the order must match the items added in buildFindFields:
// position 1 is CurrentColumn.
const unsigned char kScopes[] = {TfindForm::ByRow, TfindForm::CurrentColumn, TfindForm::ByColumn,
                                 TfindForm::CurrentRow};
// Indexed by cbMS's item position, in the order of its items: exact, prefix, contains.
const unsigned char kModes[] = {mfExact, mfPrefix, mfContains};
// Cleared from m_flags before a mode bit is set, so only one mode bit is ever on.
constexpr unsigned char kModeBits = mfExact | mfPrefix | mfContains;

} // namespace

TfindForm::TfindForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("findForm"));
    setWindowTitle(QStringLiteral(" 查找"));
    setFont(QFont(QStringLiteral("宋体"), 9));
    setModal(false);

    QGridLayout *grid = buildFindFields();
    QGroupBox *options = buildOptions();
    QVBoxLayout *buttons = buildButtons();
    auto *left = new QVBoxLayout;
    left->addLayout(grid);
    left->addWidget(options);
    auto *top = new QHBoxLayout(this);
    top->setContentsMargins(7, 7, 7, 7);
    top->addLayout(left, 1);
    top->addLayout(buttons);
    resize(440, 159);

    // Creation: both pinyin forms on, current column, contains, pinyin.
    FullPinyinMatching = InitialsMatching = true;
    // The handlers are not yet connected, so these selections change no state by themselves.
    // m_scope and m_flags are set directly to match them.
    cbStyle->setCurrentIndex(1);
    m_scope = CurrentColumn;
    cbMS->setCurrentIndex(2);
    // The combo box has no items yet. m_findText is taken from it only when it holds text.
    if (!cbFindValue->currentText().isEmpty())
        m_findText = cbFindValue->currentText();
    // Pinyin plus contains matches the checked pinyin box and mode position 2 selected above.
    m_flags = mfPinyin | mfContains;

    // Connecting after the initial settings keeps them from marking the search as changed.
    connectControls();
    setReplaceMode(false);
}

// The find text, the replacement, the scope and the mode.
QGridLayout *TfindForm::buildFindFields()
{
    auto *grid = new QGridLayout;
    auto label = [this](const QString &t) { return new QLabel(t, this); };
    cbFindValue = new QComboBox(this);
    cbFindValue->setObjectName(QStringLiteral("cbFindValue"));
    cbFindValue->setEditable(true);
    cbFindValue->setToolTip(QStringLiteral("输入查找内容"));
    grid->addWidget(label(QStringLiteral("查找内容：")), 0, 0);
    grid->addWidget(cbFindValue, 0, 1, 1, 3);
    lbReplace = label(QStringLiteral("替换值："));
    edtReplaceValue = new QLineEdit(this);
    edtReplaceValue->setObjectName(QStringLiteral("edtReplaceValue"));
    edtReplaceValue->setToolTip(QStringLiteral("输入替换内容"));
    grid->addWidget(lbReplace, 1, 0);
    grid->addWidget(edtReplaceValue, 1, 1, 1, 3);
    // The item order here is what kScopes and kModes are indexed by.
    cbStyle = new QComboBox(this);
    cbStyle->setObjectName(QStringLiteral("cbStyle"));
    cbStyle->setToolTip(QStringLiteral("选择查找范围"));
    cbStyle->addItems({QStringLiteral("按行"), QStringLiteral("当前列"), QStringLiteral("按列"), QStringLiteral("当前行")});
    cbMS = new QComboBox(this);
    cbMS->setObjectName(QStringLiteral("cbMS"));
    cbMS->setToolTip(QStringLiteral("选择查找模式"));
    cbMS->addItems({QStringLiteral("精确查找"), QStringLiteral("非精确查找"), QStringLiteral("模糊查找")});
    grid->addWidget(label(QStringLiteral("查找范围：")), 2, 0);
    grid->addWidget(cbStyle, 2, 1);
    grid->addWidget(label(QStringLiteral("查找模式：")), 2, 2);
    grid->addWidget(cbMS, 2, 3);
    return grid;
}

// The check boxes of the matching options.
QGroupBox *TfindForm::buildOptions()
{
    auto *options = new QGroupBox(QStringLiteral("选项"), this);
    auto *og = new QGridLayout(options);
    auto check = [this](const QString &name, const QString &text, const QString &hint) {
        auto *c = new QCheckBox(text, this);
        c->setObjectName(name);
        c->setToolTip(hint);
        return c;
    };
    cbDX = check(QStringLiteral("cbDX"), QStringLiteral("大小写匹配"), QStringLiteral("区分大小写"));
    cbQB = check(QStringLiteral("cbQB"), QStringLiteral("区分全半角"), QStringLiteral("区分全/半角"));
    CheckBoxColor = check(QStringLiteral("CheckBoxColor"), QStringLiteral("反色"), QStringLiteral("将符合查找条件的内容反色显示"));
    CheckBoxFilter = check(QStringLiteral("CheckBoxFilter"), QStringLiteral("过滤"), QStringLiteral("设定是否只显示符合条件的记录"));
    cbPY = check(QStringLiteral("cbPY"), QStringLiteral("拼音检索"), QStringLiteral("根据拼音查找目标内容"));
    cbPYMS = check(QStringLiteral("cbPYMS"), QStringLiteral("搜索首字母"), QStringLiteral("根据拼音首字母查找目标内容"));
    // Both boxes start checked, matching FullPinyinMatching and InitialsMatching set true in the
    // constructor.
    cbPY->setChecked(true);
    cbPYMS->setChecked(true);
    og->addWidget(cbDX, 0, 0);
    og->addWidget(cbQB, 0, 1);
    og->addWidget(CheckBoxColor, 0, 2);
    og->addWidget(CheckBoxFilter, 1, 0);
    og->addWidget(cbPY, 1, 1);
    og->addWidget(cbPYMS, 1, 2);
    return options;
}

QVBoxLayout *TfindForm::buildButtons()
{
    auto button = [this](const QString &name, const QString &text, const QString &hint) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setToolTip(hint);
        return b;
    };
    btnNext = button(QStringLiteral("btnNext"), QStringLiteral("查找下一个"), QStringLiteral("查找下一个匹配的内容"));
    // As the default button it runs on Enter, so typing a text and pressing Enter searches.
    btnNext->setDefault(true);
    btnCancel = button(QStringLiteral("btnCancel"), QStringLiteral("关闭"), QStringLiteral("关闭查找窗口"));
    btnReplace = button(QStringLiteral("btnReplace"), QStringLiteral("替换..."), QStringLiteral("将当前内容替换为“替换值”"));
    btnReplaceAll = button(QStringLiteral("btnReplaceAll"), QStringLiteral("全部替换"),
                           QStringLiteral("将当前列中符合查找条件的数据替换为“替换值”"));
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(btnNext);
    buttons->addWidget(btnReplace);
    buttons->addWidget(btnReplaceAll);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    return buttons;
}

// Every change of a control marks the search as changed.
void TfindForm::connectControls()
{
    // Clearing the text keeps the last non-empty find text but still marks the search as changed.
    connect(cbFindValue, &QComboBox::editTextChanged, this, [this](const QString &t) {
        if (!t.isEmpty())
            m_findText = t;
        m_changed = true;
    });
    connect(cbDX, &QCheckBox::toggled, this, [this](bool on) {
        m_flags = on ? (m_flags | mfCase) : (m_flags & ~mfCase);
        m_changed = true;
    });
    connect(cbQB, &QCheckBox::toggled, this, [this](bool on) {
        m_flags = on ? (m_flags | mfWidth) : (m_flags & ~mfWidth);
        m_changed = true;
    });
    // The index is -1 when the combo box has no current item, so the scope is left as it was.
    connect(cbStyle, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0)
            m_scope = kScopes[i];
        m_changed = true;
    });
    // For example, flags mfPinyin|mfContains with position 0 chosen become mfPinyin|mfExact.
    connect(cbMS, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0)
            m_flags = (m_flags & ~kModeBits) | kModes[i];
        m_changed = true;
    });
    // clicked fires only on user action, not on setChecked. Turning pinyin off also hides and
    // clears the initials box, so neither pinyin form stays on.
    connect(cbPY, &QCheckBox::clicked, this, [this](bool on) {
        if (on) {
            m_flags |= mfPinyin;
            cbPYMS->setVisible(true);
            cbPYMS->setChecked(true);
            FullPinyinMatching = InitialsMatching = true;
        } else {
            m_flags &= ~mfPinyin;
            cbPYMS->setVisible(false);
            cbPYMS->setChecked(false);
            FullPinyinMatching = InitialsMatching = false;
        }
        m_changed = true;
    });
    // Checking initials forces full pinyin matching on. Unchecking clears only InitialsMatching,
    // leaving mfPinyin and FullPinyinMatching set.
    connect(cbPYMS, &QCheckBox::clicked, this, [this](bool on) {
        if (on) {
            cbPY->setChecked(true);
            m_flags |= mfPinyin;
            InitialsMatching = true;
        } else {
            InitialsMatching = false;
        }
        m_changed = true;
    });
    // Highlighting and filtering take effect at once, not on the next search.
    connect(CheckBoxColor, &QCheckBox::clicked, this, [this] {
        m_changed = true;
        applyOptions();
    });
    connect(CheckBoxFilter, &QCheckBox::clicked, this, [this] {
        m_changed = true;
        applyOptions();
    });
    connect(btnNext, &QPushButton::clicked, this, &TfindForm::btnNextClick);
    connect(btnReplace, &QPushButton::clicked, this, &TfindForm::btnReplaceClick);
    connect(btnReplaceAll, &QPushButton::clicked, this, &TfindForm::btnReplaceAllClick);
    // Closing only hides the dialog, which runs hideEvent.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);
}

void TfindForm::SetDataSet(DataSet *ds) { m_ds = ds; }
void TfindForm::SetGrid(DBGridEh *grid) { m_grid = grid; }

// The callback is dropped when the frame is destroyed, so currentField then gives -1 instead of
// calling into that frame.
void TfindForm::SetFieldIndexCallback(std::function<int()> callback, QObject *frame)
{
    m_callback = std::move(callback);
    connect(frame, &QObject::destroyed, this, [this] { m_callback = nullptr; });
}

TSearchingItemRec TfindForm::searching() const { return {m_findText, m_flags, m_scope, m_fieldIndex}; }

// Stores the result in m_fieldIndex as well. It is -1 when no callback is set.
int TfindForm::currentField()
{
    m_fieldIndex = m_callback ? m_callback() : -1;
    return m_fieldIndex;
}

// In replace mode the highlight and filter boxes are hidden, which also makes applyOptions return
// without doing anything.
void TfindForm::setReplaceMode(bool on)
{
    m_replaceMode = on;
    lbReplace->setVisible(on);
    edtReplaceValue->setVisible(on);
    btnReplaceAll->setVisible(on);
    btnReplace->setText(on ? QStringLiteral("替换") : QStringLiteral("替换..."));
    CheckBoxColor->setVisible(!on);
    CheckBoxFilter->setVisible(!on);
}

// Each showing returns to find mode and fills the find text with the current record's text in the
// current field, when the data set is open.
void TfindForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    setReplaceMode(false);
    const int f = currentField();
    if (m_ds && m_ds->isOpen() && f >= 0) {
        const QString t = m_ds->currentText(f);
        cbFindValue->setEditText(t);
        m_findText = t;
    }
}

// enableControls is called until the data set no longer reports disabled controls, however many
// disables a search left pending.
void TfindForm::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Whatever search was interrupted, the grid follows its data again.
    while (m_ds && m_ds->controlsDisabled())
        m_ds->enableControls();
}

// Does nothing unless an option box is visible and something changed since the last apply. The
// lambda copies the find text and flags, so the highlighter and the filter keep this search even
// when the dialog's text changes later.
void TfindForm::applyOptions()
{
    if (!(CheckBoxColor->isVisible() || CheckBoxFilter->isVisible()) || !m_changed)
        return;
    ui::WaitCursor wait;
    try {
        const QString findText = m_findText;
        const unsigned char flags = m_flags;
        auto test = [findText, flags](const QString &text) {
            QString scratch;
            return MatchText(text, findText, flags, QString(), false, scratch);
        };
        if (CheckBoxColor->isVisible()) {
            // Returning here leaves m_changed set, so the next call tries again.
            if (!m_grid)
                return;
            m_grid->recordModel()->setHighlighter(CheckBoxColor->isChecked() ? RecordsetModel::Highlighter(test)
                                                                             : nullptr);
        }
        if (CheckBoxFilter->isVisible() && m_ds && m_ds->isOpen()) {
            // Its condition holds together with the grid's filter row.
            if (CheckBoxFilter->isChecked()) {
                DataSet *ds = m_ds;
                // A record passes when any visible field's display text, trimmed, matches.
                // notifyReset below makes the grid reload under the new condition.
                m_ds->setRecordCondition(DataSet::RecordCondition::FindFilter, [ds, test](const ado::Recordset &rs) {
                    for (int f = 0; f < ds->fieldCount(); ++f)
                        if (ds->isVisible(f) && test(DataSet::displayText(rs.value(f), ds->fieldType(f)).trimmed()))
                            return true;
                    return false;
                });
            } else {
                m_ds->setRecordCondition(DataSet::RecordCondition::FindFilter, nullptr);
            }
            m_ds->notifyReset();
        }
    } catch (...) {
        // Options that cannot be applied leave the grid as it was.
    }
    // Reached after an exception too, so options that failed are not retried until something
    // changes again.
    m_changed = false;
}

// Searches follow the grid's visible column order. Without a grid they follow every field in field
// order.
QList<int> TfindForm::fieldOrder() const
{
    if (m_grid)
        return m_grid->visibleColumns();
    QList<int> out;
    for (int f = 0; m_ds && f < m_ds->fieldCount(); ++f)
        out << f;
    return out;
}

// recNo counts from 1, as the recordset's record numbers do.
bool TfindForm::matches(int recNo, int column) const
{
    QString scratch;
    return MatchText(m_ds->textAt(recNo, column), m_findText, m_flags, QString(), false, scratch);
}

// The record is moved only when it differs. The grid row is recNo - 1 because model rows count
// from 0.
void TfindForm::focusField(int recNo, int column)
{
    m_fieldIndex = column;
    if (m_ds->rs().recNo() != recNo)
        m_ds->rs().setRecNo(recNo);
    m_ds->notifyCurrentChanged();
    if (m_grid)
        m_grid->setCurrentIndex(m_grid->model()->index(recNo - 1, column));
}

// Searches only the records after the current one, without wrapping. With current record 5 of 8,
// it tests 6, 7 and 8.
bool TfindForm::searchCurrentColumn()
{
    const int field = m_fieldIndex;
    const int cur = m_ds->rs().recNo();
    for (int r = cur + 1; r <= m_ds->recordCount(); ++r)
        if (matches(r, field)) {
            focusField(r, field);
            return true;
        }
    return false;
}

// at is the current field's position in the column order, or -1 when it is not there. The loops
// starting at at + 1 then begin with the first column.
bool TfindForm::search()
{
    const int cur = m_ds->rs().recNo();
    const int field = m_fieldIndex;
    const QList<int> order = fieldOrder();
    const int at = int(order.indexOf(field));
    const int n = m_ds->recordCount();
    switch (m_scope) {
    case CurrentRow:
        for (int i = at + 1; i < order.size(); ++i)
            if (matches(cur, order[i])) {
                focusField(cur, order[i]);
                return true;
            }
        // Without a match the current cell is refocused, so the grid shows where the search stood.
        focusField(cur, field);
        return false;
    case CurrentColumn: {
        ui::WaitCursor wait;
        return searchCurrentColumn();
    }
    case ByColumn: {
        ui::WaitCursor wait;
        // The starting column is searched from the record after the current one, and every later
        // column from record 1. When at is -1, i never equals it, so column 0 also starts from
        // record 1.
        for (int i = std::max(0, at); i < order.size(); ++i)
            for (int r = i == at ? cur + 1 : 1; r <= n; ++r)
                if (matches(r, order[i])) {
                    focusField(r, order[i]);
                    return true;
                }
        return false;
    }
    case ByRow:
    default: {
        ui::WaitCursor wait;
        // The rest of the current row comes first, then every column of each following record.
        for (int i = at + 1; i < order.size(); ++i)
            if (matches(cur, order[i])) {
                focusField(cur, order[i]);
                return true;
            }
        for (int r = cur + 1; r <= n; ++r)
            for (int c : order)
                if (matches(r, c)) {
                    focusField(r, c);
                    return true;
                }
        return false;
    }
    }
}

// A new text goes to the top of the history; a text already listed is not moved.
void TfindForm::remember(const QString &text)
{
    if (cbFindValue->findText(text) < 0) {
        cbFindValue->insertItem(0, text);
        cbFindValue->setEditText(text);
    }
}

void TfindForm::btnNextClick()
{
    if (cbFindValue->currentText().isEmpty()) {
        ui::prompter().information(QStringLiteral("查询内容不能为空。"));
        return;
    }
    try {
        m_findText = cbFindValue->currentText();
        currentField();
        // Applying the options first lets the highlight and the filter follow the new text before
        // the search moves.
        applyOptions();
        if (!m_ds || !m_ds->isOpen())
            return;
        if (!search())
            ui::prompter().information(QStringLiteral("未找到匹配内容"));
        // The text is remembered even when nothing was found.
        remember(m_findText);
    } catch (...) {
        // A failed search leaves the grid where it was.
    }
}

// setChecked fires no clicked signal, so the pinyin flags and matching switches are cleared here
// directly. Replacing thus matches the text itself.
void TfindForm::pinyinOff()
{
    cbPY->setChecked(false);
    cbPYMS->setChecked(false);
    m_flags &= ~mfPinyin;
    FullPinyinMatching = InitialsMatching = false;
}

// The first click only shows the replace controls. Later clicks replace in the current record's
// current field alone, then move to the next match below in that column.
void TfindForm::btnReplaceClick()
{
    if (!m_replaceMode) {
        setReplaceMode(true);
        return;
    }
    if (!m_ds || !m_ds->isOpen())
        return;
    pinyinOff();
    const int field = currentField();
    if (field < 0 || m_ds->rs().recNo() < 1)
        return;
    m_findText = cbFindValue->currentText();
    QString replaced;
    // MatchText with replacing on fills replaced with the new text; the trimmed result is what
    // gets written.
    if (!MatchText(m_ds->currentText(field), m_findText, m_flags, edtReplaceValue->text(), true, replaced)) {
        ui::prompter().information(QStringLiteral("未找到匹配项。"));
        return;
    }
    try {
        m_ds->setFieldValue(m_ds->rs().recNo(), field, replaced.trimmed());
    } catch (const std::exception &e) {
        ui::prompter().error(QString::fromUtf8(e.what()));
        return;
    }
    remember(m_findText);
    if (!searchCurrentColumn())
        ui::prompter().information(QStringLiteral("替换全部完成 。"));
}

// Forces the current-column scope, selecting it in cbStyle as well, and replaces in every record
// from 1, not only those after the current one.
void TfindForm::btnReplaceAllClick()
{
    if (!m_ds || !m_ds->isOpen())
        return;
    pinyinOff();
    cbStyle->setCurrentIndex(1);
    m_scope = CurrentColumn;
    const int field = currentField();
    if (field < 0)
        return;
    m_findText = cbFindValue->currentText();
    const QString replacement = edtReplaceValue->text();
    ui::WaitCursor wait;
    // The start record is restored afterwards, provided its bookmark is still valid after the
    // writes.
    const ado::Bookmark start = m_ds->rs().bookmark();
    bool any = false, failed = false;
    {
        // The guard keeps the grid from following each record change. Its scope ends before the
        // closing message, so the grid follows its data again by then.
        ControlsDisabled guard(m_ds);
        const int n = m_ds->recordCount();
        for (int r = 1; r <= n; ++r) {
            QString replaced;
            if (!MatchText(m_ds->textAt(r, field), m_findText, m_flags, replacement, true, replaced))
                continue;
            try {
                m_ds->setFieldValue(r, field, replaced.trimmed());
                any = true;
            } catch (const std::exception &e) {
                // The wait cursor is released before any message, so the prompt shows a normal
                // cursor. The first failed write stops the loop, and no summary follows the error.
                wait.release();
                ui::prompter().error(QString::fromUtf8(e.what()));
                failed = true;
                break;
            }
        }
    }
    wait.release();
    if (!failed)
        ui::prompter().information(any ? QStringLiteral("替换全部完成。") : QStringLiteral("未找到匹配项。"));
    try {
        if (m_ds->rs().bookmarkValid(start))
            m_ds->rs().gotoBookmark(start);
        m_ds->notifyCurrentChanged();
        if (m_grid && m_ds->rs().recNo() > 0)
            m_grid->setCurrentIndex(m_grid->model()->index(m_ds->rs().recNo() - 1, field));
    } catch (...) {
    }
    // The replaced column stays the current field for the next search.
    m_fieldIndex = field;
}

} // namespace preview
