// The allowance items window of a unit (table A02) and the record editor it
// shares with the recruitment window.

#include "workbook/financeinput.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "cell/formula/formula.h"
#include "ini/inifile.h"
#include "text/commatext.h"
#include "text/delphinum.h"
#include "ui/prompter.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace workbook {

// ---------------------------------------------------------------------------
// The record editor

UnitRecordDialog::UnitRecordDialog(QWidget *parent)
    : QDialog(parent)
{
    DBGridEh1 = new QTableWidget(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh1->verticalHeader()->hide();
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    BtnInsert = new QPushButton(QStringLiteral("增加"), this);
    BtnEdit = new QPushButton(QStringLiteral("编辑"), this);
    BtnDelete = new QPushButton(QStringLiteral("删除"), this);
    BtnPost = new QPushButton(QStringLiteral("保存"), this);
    BtnCancel = new QPushButton(QStringLiteral("取消"), this);
    connect(BtnInsert, &QPushButton::clicked, this, &UnitRecordDialog::insertRecord);
    connect(BtnEdit, &QPushButton::clicked, this, &UnitRecordDialog::editRecord);
    connect(BtnDelete, &QPushButton::clicked, this, [this] { deleteRecord(); });
    connect(BtnPost, &QPushButton::clicked, this, [this] { postRecord(); });
    connect(BtnCancel, &QPushButton::clicked, this, &UnitRecordDialog::cancelRecord);
    connect(DBGridEh1, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        // The handler skips changes raised while fillGrid rebuilds the grid, while no recordset is
        // open and while a row is being edited, so a pending edit never loses its record. Grid row
        // r is record r + 1, because the grid counts from 0 and the record number from 1.
        if (m_filling || row < 0 || !m_rs.isOpen() || isEditing())
            return;
        m_rs.setRecNo(row + 1);
        showCurrent();
    });
}

bool UnitRecordDialog::isEditing() const
{
    // Edit and Insert both count as editing. That one flag decides which buttons and editors
    // updateState enables, and it blocks navigation and the other actions.
    return m_rs.isOpen() && (m_rs.state() == ado::EditState::Edit || m_rs.state() == ado::EditState::Insert);
}

void UnitRecordDialog::setGridColumns(const QStringList &captions, const QStringList &columns)
{
    // Grid column c shows recordset column m_gridColumns[c], so captions and columns are paired by
    // position.
    m_gridColumns = columns;
    DBGridEh1->setColumnCount(int(captions.size()));
    DBGridEh1->setHorizontalHeaderLabels(captions);
}

void UnitRecordDialog::openDataset(ado::Connection &connection, const QString &sql,
                                   const ado::Params &params)
{
    // The new recordset replaces the old one. The grid is then rebuilt from it, and the editors
    // show whichever record fillGrid leaves current.
    m_rs = connection.query(sql, params);
    fillGrid();
    showCurrent();
}

void UnitRecordDialog::fillGrid()
{
    // The loop below moves the record and sets the grid's current cell. m_filling makes the
    // currentCellChanged handler ignore those moves until the end.
    m_filling = true;
    // The position is saved here because the loop walks every record.
    const int current = m_rs.recNo();
    DBGridEh1->setRowCount(m_rs.recordCount());
    for (int r = 0; r < m_rs.recordCount(); ++r) {
        m_rs.setRecNo(r + 1);
        for (int c = 0; c < m_gridColumns.size(); ++c) {
            // A grid column absent from the recordset shows empty text. Doubles go through
            // floatToStr; other values are shown trimmed.
            const QVariant v = m_rs.fieldIndex(m_gridColumns.at(c)) >= 0 ? m_rs.value(m_gridColumns.at(c))
                                                                         : QVariant();
            QString text = v.toString().trimmed();
            if (v.isValid() && v.typeId() == QMetaType::Double)
                text = text::floatToStr(v.toDouble());
            DBGridEh1->setItem(r, c, new QTableWidgetItem(text));
        }
    }
    // The saved position comes back if it still exists. Example: record 3 of 5 stays on 3, but if
    // only 2 records remain, or nothing was current (0) and 4 rows exist, the cursor goes to the
    // first record.
    if (current > 0 && current <= m_rs.recordCount())
        m_rs.setRecNo(current);
    else if (m_rs.recordCount() > 0)
        m_rs.first();
    // The grid's current row follows the record, as record number minus one.
    if (m_rs.recNo() > 0)
        DBGridEh1->setCurrentCell(m_rs.recNo() - 1, 0);
    m_filling = false;
}

QString UnitRecordDialog::fieldText(const QString &column) const
{
    // The first binding for the column with a line edit or combo box gives the text. With no such
    // binding the result is empty.
    for (const Binding &b : m_bindings) {
        if (b.column != column)
            continue;
        if (auto *e = qobject_cast<QLineEdit *>(b.editor))
            return e->text();
        if (auto *c = qobject_cast<QComboBox *>(b.editor))
            return c->currentText();
    }
    return QString();
}

void UnitRecordDialog::showCurrent()
{
    // In Insert state the editors are blanked rather than showing the record the cursor stands on.
    // Only Text fields are trimmed; doubles are formatted by floatToStr.
    const bool hasRecord = m_rs.isOpen() && m_rs.recNo() > 0 && m_rs.state() != ado::EditState::Insert;
    for (const Binding &b : std::as_const(m_bindings)) {
        QString text;
        if (hasRecord && m_rs.fieldIndex(b.column) >= 0) {
            const QVariant v = m_rs.value(b.column);
            text = v.typeId() == QMetaType::Double ? text::floatToStr(v.toDouble()) : v.toString();
            if (b.kind == FieldKind::Text)
                text = text.trimmed();
        }
        if (auto *e = qobject_cast<QLineEdit *>(b.editor)) {
            e->setText(text);
        } else if (auto *c = qobject_cast<QComboBox *>(b.editor)) {
            if (c->isEditable()) {
                c->setEditText(text);
            } else {
                // A fixed-list combo cannot show text outside its list, so a stored value missing
                // from the list is added first. Empty text gives index -1, which clears the
                // selection.
                int i = c->findText(text);
                if (i < 0 && !text.isEmpty()) {
                    c->addItem(text);
                    i = c->count() - 1;
                }
                c->setCurrentIndex(i);
            }
        }
    }
    updateState();
}

void UnitRecordDialog::updateState()
{
    // Editors are enabled only while editing, and the grid only while not. Insert needs an open
    // recordset; Edit and Delete also need a current record.
    const bool editing = isEditing();
    const bool hasRecord = m_rs.isOpen() && m_rs.recNo() > 0;
    for (const Binding &b : std::as_const(m_bindings))
        b.editor->setEnabled(editing);
    BtnInsert->setEnabled(m_rs.isOpen() && !editing);
    BtnEdit->setEnabled(hasRecord && !editing);
    BtnDelete->setEnabled(hasRecord && !editing);
    BtnPost->setEnabled(editing);
    BtnCancel->setEnabled(editing);
    DBGridEh1->setEnabled(!editing);
}

void UnitRecordDialog::selectRow(int row)
{
    // The row is 0-based and must lie within the record count; it maps to record row + 1.
    if (!m_rs.isOpen() || isEditing() || row < 0 || row >= m_rs.recordCount())
        return;
    DBGridEh1->setCurrentCell(row, 0);
    m_rs.setRecNo(row + 1);
    showCurrent();
}

void UnitRecordDialog::insertRecord()
{
    if (!m_rs.isOpen() || isEditing())
        return;
    // append puts the recordset in Insert state. showCurrent then blanks the editors, and its
    // updateState enables them.
    m_rs.append();
    showCurrent();
}

void UnitRecordDialog::editRecord()
{
    if (!m_rs.isOpen() || isEditing() || m_rs.recNo() <= 0)
        return;
    // Only the enabled state changes: the editors keep the record's text as shown.
    m_rs.edit();
    updateState();
}

void UnitRecordDialog::refuse(QWidget *field, const QString &message)
{
    // With a null field the message is shown and no widget takes focus.
    if (field)
        field->setFocus();
    ui::prompter().message(message, QStringLiteral("提示"), ui::Icon::Information);
}

bool UnitRecordDialog::writeFields()
{
    // Columns absent from the recordset are skipped. Text fields are stored as typed, untrimmed.
    // An empty number field becomes NULL. The first bad number stops the loop and returns false,
    // while fields written before it stay in the pending record.
    for (const Binding &b : std::as_const(m_bindings)) {
        if (m_rs.fieldIndex(b.column) < 0)
            continue;
        const QString text = fieldText(b.column).trimmed();
        if (b.kind == FieldKind::Text) {
            m_rs.setValue(b.column, fieldText(b.column));
            continue;
        }
        if (text.isEmpty()) {
            m_rs.setValue(b.column, QVariant());
            continue;
        }
        // Integer fields take readEnteredInteger and Number fields readEnteredNumber, each parsing
        // the trimmed text.
        if (b.kind == FieldKind::Integer) {
            int v = 0;
            if (!cell::formula::readEnteredInteger(text, &v)) {
                refuse(b.editor, b.caption + QStringLiteral("必须填写整数"));
                return false;
            }
            m_rs.setValue(b.column, v);
        } else {
            double v = 0;
            if (!cell::formula::readEnteredNumber(text, &v)) {
                refuse(b.editor, b.caption + QStringLiteral("必须填写数字"));
                return false;
            }
            m_rs.setValue(b.column, v);
        }
    }
    return true;
}

bool UnitRecordDialog::postRecord()
{
    if (!isEditing())
        return false;
    // Fields go into the record before beforePost runs, so the check sees the entered values and
    // can add computed columns. Any refusal returns before post and leaves the record in its
    // editing state.
    if (!writeFields() || !beforePost())
        return false;
    try {
        m_rs.post();
    } catch (const ado::Error &e) {
        ui::prompter().message(e.message(), QStringLiteral("错误"), ui::Icon::Critical);
        return false;
    }
    // After requery, the record number is restored, not the record itself. If that position no
    // longer exists, fillGrid moves to the first record.
    const int row = m_rs.recNo();
    m_rs.requery();
    if (row > 0 && row <= m_rs.recordCount())
        m_rs.setRecNo(row);
    fillGrid();
    showCurrent();
    return true;
}

void UnitRecordDialog::cancelRecord()
{
    if (!isEditing())
        return;
    // cancel discards the pending changes, and showCurrent redraws the editors from the record now
    // current.
    m_rs.cancel();
    showCurrent();
}

bool UnitRecordDialog::deleteRecord()
{
    if (!m_rs.isOpen() || isEditing() || m_rs.recNo() <= 0)
        return false;
    // Cancel is the default button; any answer but Ok leaves the record in place.
    if (ui::prompter().message(QStringLiteral("确认要删除所选的记录吗？"), QStringLiteral("询问"),
                               ui::Icon::Question, ui::Button::Ok | ui::Button::Cancel, ui::Button::Cancel)
        != ui::Button::Ok)
        return false;
    try {
        m_rs.deleteRecord();
    } catch (const ado::Error &e) {
        ui::prompter().message(e.message(), QStringLiteral("错误"), ui::Icon::Critical);
        return false;
    }
    // fillGrid puts the cursor back on the same position if it still exists, otherwise on the
    // first record.
    fillGrid();
    showCurrent();
    return true;
}

// ---------------------------------------------------------------------------
// The allowance items

QStringList FinanceSheetNames(const QString &configFile)
{
    QStringList names;
    // An empty or missing path gives an empty list, so the sheet name combo offers nothing.
    if (configFile.isEmpty() || !QFileInfo::exists(configFile))
        return names;
    ini::IniFile config(configFile);
    const QStringList kinds =
        text::parseCommaText(config.readString(QStringLiteral("system"), QStringLiteral("项目分类")));
    const QStringList keys = config.readSection(QStringLiteral("system"));
    for (const QString &kind : kinds) {
        if (kind.isEmpty())
            continue;
        for (const QString &key : keys) {
            if (!key.startsWith(kind))
                continue;
            // Example: with 项目分类 = "甲,乙" and keys 甲报表一, 乙报表一, 甲报表二, the result is 报表一, 报表二. A key
            // equal to a kind adds an empty name.
            const QString rest = key.mid(kind.size(), 255);
            if (!names.contains(rest))
                names.append(rest);
        }
    }
    return names;
}

std::optional<FinanceProblem> ValidateFinanceItem(const QString &X002, const QString &X003,
                                                  const QString &X004)
{
    // The checks run in order and the first failure is returned. Its field index selects the
    // widget in beforePost's array.
    if (X002.isEmpty())
        return FinanceProblem{0, QStringLiteral("报表名称必须填写")};
    if (X003.isEmpty())
        return FinanceProblem{1, QStringLiteral("津补贴或其它项目必须填写")};
    if (X004.isEmpty())
        return FinanceProblem{2, QStringLiteral("项目分类必须填写")};
    // X003 must name a specific item, as the window's label demands, so these generic words are
    // refused. The comparison is exact: 其他补贴 or " 津贴" passes.
    static const QStringList generic = {QStringLiteral("其它"), QStringLiteral("其他"),
                                        QStringLiteral("其他津补贴"), QStringLiteral("其它津补贴"),
                                        QStringLiteral("津补贴"), QStringLiteral("津贴"),
                                        QStringLiteral("补贴")};
    if (generic.contains(X003))
        return FinanceProblem{1, QStringLiteral("津补贴或其它项目填写不正确")};
    return std::nullopt;
}

TfrmFinanceInput::TfrmFinanceInput(QWidget *parent)
    : UnitRecordDialog(parent)
{
    setObjectName(QStringLiteral("frmFinanceInput"));
    setWindowTitle(QStringLiteral("单位津补贴及其它补贴维护"));
    setGridColumns({QStringLiteral("报表名称"), QStringLiteral("津补贴或其它项目"), QStringLiteral("项目分类"),
                    QStringLiteral("合计"), QStringLiteral("标准"), QStringLiteral("人数"),
                    QStringLiteral("月数")},
                   {QStringLiteral("X002"), QStringLiteral("X003"), QStringLiteral("X004"),
                    QStringLiteral("statsum"), QStringLiteral("statavg"), QStringLiteral("statpernum"),
                    QStringLiteral("statmonnum")});
    DBEdit4 = new QComboBox(this);
    DBEdit1 = new QLineEdit(this);
    DBComboBox1 = new QComboBox(this);
    // The kind combo is not editable and offers two items. A stored kind outside them is appended
    // by showCurrent.
    DBComboBox1->addItems({QStringLiteral("津补贴"), QStringLiteral("其它")});
    DBEdit2 = new QLineEdit(this);
    DBEdit6 = new QLineEdit(this);
    DBEdit3 = new QLineEdit(this);
    DBEdit7 = new QLineEdit(this);
    // Each binding ties a column to its editor, kind and the caption used in number errors. The
    // four number columns reject non-numeric text in writeFields.
    m_bindings = {
        {QStringLiteral("X002"), DBEdit4, FieldKind::Text, QStringLiteral("报表名称")},
        {QStringLiteral("X003"), DBEdit1, FieldKind::Text, QStringLiteral("津补贴或其它项目")},
        {QStringLiteral("X004"), DBComboBox1, FieldKind::Text, QStringLiteral("项目分类")},
        {QStringLiteral("statsum"), DBEdit2, FieldKind::Number, QStringLiteral("合计(万元)")},
        {QStringLiteral("statavg"), DBEdit6, FieldKind::Number, QStringLiteral("标准(元)")},
        {QStringLiteral("statpernum"), DBEdit3, FieldKind::Number, QStringLiteral("人数(个)")},
        {QStringLiteral("statmonnum"), DBEdit7, FieldKind::Number, QStringLiteral("月数(个)")},
    };

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(DBGridEh1, 1);
    layout->addWidget(new QLabel(QStringLiteral("“津补贴或其它项目”必须维护具体的项目名称！"), this));
    auto *group = new QGroupBox(this);
    auto *form = new QFormLayout(group);
    form->addRow(QStringLiteral("单位名称"), Edit1);
    form->addRow(QStringLiteral("*报表名称"), DBEdit4);
    form->addRow(QStringLiteral("*津补贴或其它项目"), DBEdit1);
    form->addRow(QStringLiteral("*项目分类"), DBComboBox1);
    form->addRow(QStringLiteral("合计(万元)"), DBEdit2);
    form->addRow(QStringLiteral("标准(元)"), DBEdit6);
    form->addRow(QStringLiteral("人数(个)"), DBEdit3);
    form->addRow(QStringLiteral("月数(个)"), DBEdit7);
    layout->addWidget(group);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {BtnInsert, BtnEdit, BtnDelete, BtnPost, BtnCancel})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    resize(720, 560);
}

void TfrmFinanceInput::FormShow()
{
    // The sheet list is rebuilt from the configuration file each time FormShow runs.
    DBEdit4->clear();
    DBEdit4->addItems(FinanceSheetNames(configFile));
    Edit1->setText(objJc);
    // Without a connection no recordset opens, so every action guarded by isOpen does nothing.
    if (!connection)
        return;
    // receivePreview switches editing from A02 to TempA02.
    const QString table = receivePreview ? QStringLiteral("TempA02") : QStringLiteral("A02");
    // Only the unit's rows are loaded, ordered by X003. objId is the single bound parameter.
    openDataset(*connection, QStringLiteral("Select * from %1 where  statunit= ? order by X003").arg(table),
                {objId});
}

void TfrmFinanceInput::showEvent(QShowEvent *event)
{
    // m_shown limits FormShow to the first show, so showing the window again does not reload the
    // data.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
    UnitRecordDialog::showEvent(event);
}

bool TfrmFinanceInput::beforePost()
{
    // The texts come from the editors; writeFields has already stored them in the record.
    const std::optional<FinanceProblem> problem =
        ValidateFinanceItem(fieldText(QStringLiteral("X002")), fieldText(QStringLiteral("X003")),
                            fieldText(QStringLiteral("X004")));
    if (problem) {
        // The array order matches FinanceProblem::field: 0 X002, 1 X003, 2 X004.
        QWidget *fields[] = {DBEdit4, DBEdit1, DBComboBox1};
        refuse(fields[problem->field], problem->message);
        return false;
    }
    // Every posted row, new or edited, is given the window's unit as statunit.
    m_rs.setValue(QStringLiteral("statunit"), objId);
    return true;
}

void ShowAllowanceWindow(QWidget *parent, ado::Connection &connection, bool receivePreview, int objId,
                         const QString &objJc, const QString &configFile)
{
    // All fields are set before exec, because exec shows the window and its first showEvent runs
    // FormShow with them. The window is destroyed when the function returns.
    TfrmFinanceInput window(parent);
    window.connection = &connection;
    window.receivePreview = receivePreview;
    window.objId = objId;
    window.objJc = objJc;
    window.configFile = configFile;
    window.exec();
}

} // namespace workbook
