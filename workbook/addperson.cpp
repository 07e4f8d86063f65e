// The public recruitment plans of a unit (table A04) in the shared record
// editor.

#include "workbook/addperson.h"

#include "ado/connection.h"
#include "ini/inifile.h"
#include "text/commatext.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>

namespace workbook {

// Builds the whole window: the grid's columns, the edit widgets and their field bindings, and the
// layout. Fields such as DBGridEh1, Edit1 and the five buttons are used here but not created here.
TfrmAddPerson::TfrmAddPerson(QWidget *parent)
    : UnitRecordDialog(parent)
{
    setObjectName(QStringLiteral("frmAddPerson"));
    setWindowTitle(QStringLiteral("事业单位公开招聘计划"));
    // The eleven captions pair by position with the eleven field names. X009 gets a grid column
    // but no edit widget, because beforePost computes it. The two 类别 captions contain a line
    // break.
    setGridColumns({QStringLiteral("招聘时间"), QStringLiteral("岗位名称"), QStringLiteral("工作职责"),
                    QStringLiteral("学历"), QStringLiteral("专业"), QStringLiteral("政治面貌"),
                    QStringLiteral("招聘人数"), QStringLiteral("类别\n应届毕业生"),
                    QStringLiteral("类别\n社会在职人员"), QStringLiteral("招聘方式"),
                    QStringLiteral("其他条件")},
                   {QStringLiteral("X002"), QStringLiteral("X003"), QStringLiteral("X004"),
                    QStringLiteral("X005"), QStringLiteral("X006"), QStringLiteral("X007"),
                    QStringLiteral("X009"), QStringLiteral("X010"), QStringLiteral("X011"),
                    QStringLiteral("X012"), QStringLiteral("X013")});
    DBEdit1 = new QLineEdit(this);
    DBEdit2 = new QLineEdit(this);
    DBEdit3 = new QLineEdit(this);
    DBComboBox1 = new QComboBox(this);
    DBComboBox2 = new QComboBox(this);
    // Only this list is editable, so a major can be typed freely. FormShow never fills it.
    DBComboBox2->setEditable(true);
    DBComboBox3 = new QComboBox(this);
    DBEdit4 = new QLineEdit(this);
    DBEdit5 = new QLineEdit(this);
    DBEdit6 = new QLineEdit(this);
    DBEdit7 = new QLineEdit(this);
    // The two counts take digits only.
    const QRegularExpression digits(QStringLiteral("[0-9]*"));
    // "[0-9]*" also accepts empty text. It refuses a sign or separator: "12" passes, "-3" and
    // "1,2" do not.
    DBEdit4->setValidator(new QRegularExpressionValidator(digits, DBEdit4));
    DBEdit5->setValidator(new QRegularExpressionValidator(digits, DBEdit5));
    // Each binding ties a field name to a widget, a kind and a label. X010 and X011 are the only
    // Integer fields. X009 is left unbound so that the total can only come from beforePost.
    m_bindings = {
        {QStringLiteral("X002"), DBEdit1, FieldKind::Text, QStringLiteral("招聘时间")},
        {QStringLiteral("X003"), DBEdit2, FieldKind::Text, QStringLiteral("岗位名称")},
        {QStringLiteral("X004"), DBEdit3, FieldKind::Text, QStringLiteral("工作职责")},
        {QStringLiteral("X005"), DBComboBox1, FieldKind::Text, QStringLiteral("学历")},
        {QStringLiteral("X006"), DBComboBox2, FieldKind::Text, QStringLiteral("专业")},
        {QStringLiteral("X007"), DBComboBox3, FieldKind::Text, QStringLiteral("政治面貌")},
        {QStringLiteral("X010"), DBEdit4, FieldKind::Integer, QStringLiteral("应届毕业生")},
        {QStringLiteral("X011"), DBEdit5, FieldKind::Integer, QStringLiteral("社会在职人员")},
        {QStringLiteral("X012"), DBEdit6, FieldKind::Text, QStringLiteral("招聘方式")},
        {QStringLiteral("X013"), DBEdit7, FieldKind::Text, QStringLiteral("其他条件")},
    };

    auto *layout = new QVBoxLayout(this);
    // The stretch factor of 1 gives the grid all spare height, and the form below keeps its
    // natural size.
    layout->addWidget(DBGridEh1, 1);
    auto *group = new QGroupBox(this);
    auto *form = new QFormLayout(group);
    form->addRow(QStringLiteral("单位名称"), Edit1);
    form->addRow(QStringLiteral("招聘时间"), DBEdit1);
    form->addRow(QStringLiteral("*岗位名称"), DBEdit2);
    form->addRow(QStringLiteral("工作职责"), DBEdit3);
    form->addRow(QStringLiteral("学历"), DBComboBox1);
    form->addRow(QStringLiteral("专业"), DBComboBox2);
    form->addRow(QStringLiteral("政治面貌"), DBComboBox3);
    // Puts an edit and a "(人数)" label in one row. Zero margins keep that row aligned with the
    // plain rows. addWidget moves the edit into the new row widget.
    auto withUnit = [this](QLineEdit *edit) {
        auto *row = new QWidget(this);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(edit);
        h->addWidget(new QLabel(QStringLiteral("(人数)"), row));
        return row;
    };
    form->addRow(QStringLiteral("应届毕业生"), withUnit(DBEdit4));
    form->addRow(QStringLiteral("社会在职人员"), withUnit(DBEdit5));
    form->addRow(QStringLiteral("招聘方式"), DBEdit6);
    form->addRow(QStringLiteral("其他条件"), DBEdit7);
    layout->addWidget(group);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {BtnInsert, BtnEdit, BtnDelete, BtnPost, BtnCancel})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    resize(820, 600);
}

void TfrmAddPerson::FormShow()
{
    // Without a readable config file, both lists keep their current items, which are none on the
    // first show. Clearing first stops a second call from duplicating the items.
    if (!configFile.isEmpty() && QFileInfo::exists(configFile)) {
        ini::IniFile config(configFile);
        DBComboBox1->clear();
        DBComboBox1->addItems(
            text::parseCommaText(config.readString(QStringLiteral("system"), QStringLiteral("学历"))));
        DBComboBox3->clear();
        DBComboBox3->addItems(
            text::parseCommaText(config.readString(QStringLiteral("system"), QStringLiteral("政治面貌"))));
    }
    Edit1->setText(objJc);
    // Without a connection, only the unit name is shown and no records are opened.
    if (!connection)
        return;
    // objId fills the single "?" placeholder, so only this unit's plans are listed, ordered by
    // recruitment time.
    openDataset(*connection, QStringLiteral("Select * from A04 where statunit= ? order by X002"), {objId});
}

void TfrmAddPerson::showEvent(QShowEvent *event)
{
    // m_shown makes FormShow run on the first show only. A later show keeps the records and lists
    // as they are.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
    UnitRecordDialog::showEvent(event);
}

bool TfrmAddPerson::beforePost()
{
    // Stamps every posted row with the current unit, so a new row shows up in this unit's query.
    m_rs.setValue(QStringLiteral("statunit"), objId);
    const int graduates = m_rs.value(QStringLiteral("X010")).toInt();
    const int others = m_rs.value(QStringLiteral("X011")).toInt();
    // The total is always recomputed, e.g. 3 graduates and 5 others store 8. A count that does not
    // convert to a number adds 0.
    m_rs.setValue(QStringLiteral("X009"), graduates + others);
    return true;
}

void ShowRecruitmentWindow(QWidget *parent, ado::Connection &connection, int objId, const QString &objJc,
                           const QString &configFile)
{
    // The window lives on the stack for the modal exec. Its fields must be set before exec,
    // because the first show runs FormShow, which reads them.
    TfrmAddPerson window(parent);
    window.connection = &connection;
    window.objId = objId;
    window.objJc = objJc;
    window.configFile = configFile;
    window.exec();
}

} // namespace workbook
