// The window that changes the code and name of a received unit before the
// merge tries again.

#include "workbook/changeunitform.h"

#include "ado/connection.h"
#include "ui/prompter.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace workbook {

// Constructor. The code and name fill both the read-only labels and the edit fields, so confirming
// without an edit writes the same values back. The connection is held by reference and must
// outlive the dialog.
TChangeUnitForm::TChangeUnitForm(ado::Connection &connection, int receivedId, const QString &code,
                                 const QString &name, bool codeEditable, QWidget *parent)
    : QDialog(parent)
    , m_connection(connection)
    , m_receivedId(receivedId)
{
    setObjectName(QStringLiteral("ChangeUnitForm"));
    setWindowTitle(QStringLiteral("修改单位信息"));
    setModal(true);

    auto *form = new QFormLayout;
    LabelCurrentCode = new QLabel(code, this);
    LabelCurrentName = new QLabel(name, this);
    EditCode = new QLineEdit(code, this);
    EditCode->setObjectName(QStringLiteral("EditCode"));
    // When the code field is disabled, BtnOKClick treats the code as empty, so forder is never
    // updated.
    EditCode->setEnabled(codeEditable);
    EditName = new QLineEdit(name, this);
    EditName->setObjectName(QStringLiteral("EditName"));
    form->addRow(QStringLiteral("当前单位编码："), LabelCurrentCode);
    form->addRow(QStringLiteral("当前单位名称："), LabelCurrentName);
    form->addRow(QStringLiteral("修改单位编码："), EditCode);
    form->addRow(QStringLiteral("修改单位名称："), EditName);

    BtnOK = new QPushButton(QStringLiteral("确定"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnExit = new QPushButton(QStringLiteral("退出"), this);
    BtnExit->setObjectName(QStringLiteral("BtnExit"));
    connect(BtnOK, &QPushButton::clicked, this, &TChangeUnitForm::BtnOKClick);
    connect(BtnExit, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnExit);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

void TChangeUnitForm::BtnOKClick()
{
    // Fields that are empty after trimming are left out of the update, so blank input never clears
    // a column. For example, a disabled code field and the name "X" give "Update tempa01 set
    // objjc=? where Objid=?" with the values ("X", id).
    const QString code = EditCode->isEnabled() ? EditCode->text().trimmed() : QString();
    const QString name = EditName->text().trimmed();
    QStringList sets;
    QVariantList values;
    if (!code.isEmpty()) {
        sets << QStringLiteral("forder=?");
        values << code;
    }
    if (!name.isEmpty()) {
        sets << QStringLiteral("objjc=?");
        values << name;
    }
    if (!sets.isEmpty()) {
        // The id goes last because the where placeholder comes after every set placeholder.
        values << m_receivedId;
        try {
            m_connection.execute(QStringLiteral("Update tempa01 set ") + sets.join(QLatin1Char(','))
                                     + QStringLiteral(" where Objid=?"),
                                 ado::Params(values));
        } catch (const ado::Error &e) {
            // On a database error the dialog stays open and m_changedName keeps its earlier value.
            ui::prompter().message(e.message(), QStringLiteral("提示"), ui::Icon::Critical);
            return;
        }
    }
    // This is set even when the name is empty, so changedName() is empty when no name was entered.
    // The dialog is accepted even when nothing was updated.
    m_changedName = name;
    accept();
}

} // namespace workbook
