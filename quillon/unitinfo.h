#pragma once

// The unit information dialog TFormInfo, the search dialog TFormSearch and
// the unit-code picker both the dialog and the unit maintenance window use:
// a name list of the unit-code dictionary B01 filled while the user types,
// a floating tree of B01, and the unit-code check.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace ado {
class Connection;
}

namespace workbook {

// The edits a unit's fields are shown in.
struct UnitFieldEdits
{
    QLineEdit *name = nullptr;
    QLineEdit *code = nullptr;
    QLineEdit *fuZeRen = nullptr;
    QLineEdit *tianBaoRen = nullptr;
    QLineEdit *phone = nullptr;
    QLineEdit *address = nullptr;
    QLineEdit *zipCode = nullptr;
    QLineEdit *email = nullptr;
    QComboBox *dwxz = nullptr;
    QComboBox *hyfl = nullptr;
    QListWidget *nameList = nullptr;   // ReditCode
};

// Sets a text that the program (not the user) puts into an edit, whole:
// the maximum length limits typing only.
void setWhole(QLineEdit *edit, const QString &text);

// Selects the entry equal to text in a drop-down list, or none.
void SelectComboText(QComboBox *combo, const QString &text);

// The unit-code picker over B01 of a connection (the main window's current
// set).  Statements bind every value; typed texts match literally.
class UnitCodePicker : public QObject
{
    Q_OBJECT
public:
    UnitCodePicker(const UnitFieldEdits &edits, QWidget *owner);
    ~UnitCodePicker() override;

    void setConnection(ado::Connection *connection) { m_connection = connection; }
    ado::Connection *connection() const { return m_connection; }

    // The trimmed code must have at least 3 characters whose first three
    // begin some code of B01; else "单位编码填写不正确".  A failing query
    // gives false without a message.
    bool CheckUnitCode();
    // Fills the fields from the B01 entry with the id (one row only).
    void FillFromCodeTable(int ObjId);
    // Name list: every B01 entry whose code or name begins with the name
    // edit's text; hidden when none.
    void NameKeyUp();
    // Takes the selected name-list entry.
    void NameListDblClick();
    // The floating tree of B01 below (or above) the name edit.
    void ButtonClick();
    // Takes the tree's current entry.
    void PickCode();
    void HidePicker();
    void HideNameList();

    QWidget *pickerWindow() const { return m_picker; }
    QTreeWidget *pickerTree() const { return m_tree; }
    // Where the picker goes for an edit whose point (0, 20) lies at screenPoint.
    static QPoint PickerPosition(QPoint screenPoint, int pickerHeight);

    // Called after a code was taken from the list or the tree.
    std::function<void()> onPicked;

private:
    void CreateCodePicker();
    void ShowCodePicker();
    void PlaceCodePicker();

    UnitFieldEdits m_edits;
    QWidget *m_owner = nullptr;
    ado::Connection *m_connection = nullptr;
    QPointer<QWidget> m_picker;
    QTreeWidget *m_tree = nullptr;
    QSize m_pickerSize{220, 250};
};

// The unit information dialog.  Its caption selects the mode:
// "当前单位信息" shows the current unit read-only, "新增填报单位" takes a
// new unit with checks, any other caption takes one without checks.
class TFormInfo : public QDialog
{
    Q_OBJECT
public:
    explicit TFormInfo(QWidget *parent = nullptr);

    QLineEdit *edtobjjc = nullptr;
    QLineEdit *edtForder = nullptr;
    QLineEdit *edtFuZeRen = nullptr;
    QLineEdit *edtTianBaoRen = nullptr;
    QLineEdit *edtPhone = nullptr;
    QLineEdit *edtAddress = nullptr;
    QLineEdit *edtZipCode = nullptr;
    QLineEdit *edtEMail = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QLabel *Label2 = nullptr;   // 行业分类's label
    QListWidget *ReditCode = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *edtobjjcButton = nullptr;
    UnitCodePicker *Picker = nullptr;
    bool CheckCode = true;

    // The connection of the code lookups (the main window's).
    void setConnection(ado::Connection *connection) { Picker->setConnection(connection); }
    void ShowKindList(bool visible);

    void FormShow();
    void btnOKClick();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Widens the fields to their texts (the whole unit name) within the
    // screen and centres the dialog on it.
    void fitToTexts();
};

// The search dialog "查找"; no logic of its own.
class TFormSearch : public QDialog
{
    Q_OBJECT
public:
    explicit TFormSearch(QWidget *parent = nullptr);
    QLineEdit *edtobjjc = nullptr;
};

// Marks the units found by a search in A01.searchflag: every unit whose
// name or code contains text (literally; letter case ignored).
void MarkFoundUnits(ado::Connection &connection, const QString &text);

} // namespace workbook
