// The unit information and unit search dialogs and the unit-code picker.

#include "quillon/unitinfo.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "ui/prompter.h"
#include "quillon/unitmaintenance.h"

#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QGuiApplication>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace workbook {

namespace {

// Caption shared by the three messages raised in this file: the bad unit code, the missing picker
// window and the incomplete new unit.
const QString kInfo = QStringLiteral("信息");

// Stores the picker's size when the user resizes it.
class PickerWindow : public QWidget
{
public:
    // A tool window over owner; m_size points at UnitCodePicker::m_pickerSize, so the size the
    // user leaves is the size ShowCodePicker restores next time.
    PickerWindow(QWidget *owner, QSize *size) : QWidget(owner, Qt::Tool), m_size(size) {}

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // ShowCodePicker resizes while the window is hidden, so that resize is not written back
        // over the stored size; only resizes while shown, such as the user dragging an edge, are
        // kept.
        if (isVisible())
            *m_size = event->size();
    }

private:
    QSize *m_size;
};

} // namespace

// QLineEdit::setText cuts text to maxLength, so the limit is raised first. For example, edtForder
// allows 4 characters, and a B01 code of 5 raises it to 5. The raised limit stays for later
// typing.
void setWhole(QLineEdit *edit, const QString &text)
{
    if (text.size() > edit->maxLength())
        edit->setMaxLength(int(text.size()));
    edit->setText(text);
}

// findText gives -1 for a text not in the list, and setCurrentIndex(-1) leaves no entry selected;
// a null combo is ignored.
void SelectComboText(QComboBox *combo, const QString &text)
{
    if (combo)
        combo->setCurrentIndex(combo->findText(text));
}

// The edits are copied into m_edits. The owner is the QObject parent and also gives the window the
// picker floats over.
UnitCodePicker::UnitCodePicker(const UnitFieldEdits &edits, QWidget *owner)
    : QObject(owner), m_edits(edits), m_owner(owner)
{
}

UnitCodePicker::~UnitCodePicker()
{
    // m_picker is a QPointer: if the owner's window already deleted the picker window it is null
    // here, and deleting null does nothing.
    delete m_picker;
}

// The LIKE pattern is the first three characters of the trimmed code through LikeLiteral plus '%',
// bound as a parameter with backslash as escape. For example, "12345" counts the B01 rows whose
// forder begins with "123".
bool UnitCodePicker::CheckUnitCode()
{
    const QString code = m_edits.code->text().trimmed();
    auto refuse = []() {
        ui::prompter().message(QStringLiteral("单位编码填写不正确"), kInfo, ui::Icon::Warning);
        return false;
    };
    if (code.size() < 3)
        return refuse();
    int count = 0;
    try {
        // No connection gives false without a message, like a failing query; btnOKClick then just
        // keeps the dialog open.
        if (!m_connection)
            return false;
        count = m_connection
                    ->queryValue(QStringLiteral("select count(*) as count1 from B01 where forder like ? ESCAPE '\\'"),
                                 {LikeLiteral(code.left(3)) + QLatin1Char('%')})
                    .toInt();
    } catch (const std::exception &) {
        return false;
    }
    // A count of zero means no code starts with these three characters: the user is told and the
    // code refused.
    if (count <= 0)
        return refuse();
    return true;
}

// Only an OBJID matching exactly one row fills anything; zero or several rows, or a failing query,
// leave every field as it was.
void UnitCodePicker::FillFromCodeTable(int ObjId)
{
    if (!m_connection)
        return;
    try {
        ado::Recordset rs = m_connection->query(QStringLiteral("select * from B01 where OBJID = ?"), {ObjId});
        if (rs.recordCount() != 1)
            return;
        // Reads a column by name as trimmed text.
        auto v = [&](const char *f) { return rs.value(QString::fromLatin1(f)).toString().trimmed(); };
        setWhole(m_edits.fuZeRen, v("FuZeRen"));
        setWhole(m_edits.tianBaoRen, v("TianBaoRen"));
        setWhole(m_edits.phone, v("Phone"));
        setWhole(m_edits.address, v("Address"));
        setWhole(m_edits.zipCode, v("ZipCode"));
        setWhole(m_edits.email, v("EMail"));
        // The code edit gets the table's Forder, replacing the code the list or tree entry put
        // there.
        setWhole(m_edits.code, v("Forder"));
        // A combo changes only when the stored value is one of its entries; a missing combo or
        // unknown value keeps its selection.
        const int dwxz = m_edits.dwxz ? m_edits.dwxz->findText(v("dwxz")) : -1;
        if (dwxz >= 0)
            m_edits.dwxz->setCurrentIndex(dwxz);
        const int hyfl = m_edits.hyfl ? m_edits.hyfl->findText(v("hyfl")) : -1;
        if (hyfl >= 0)
            m_edits.hyfl->setCurrentIndex(hyfl);
    } catch (const std::exception &) {
        // The dictionary is an aid: a failing lookup leaves the fields.
    }
}

// Connected to textEdited, which fires for the user's typing only, so texts set by setWhole do not
// start a new lookup. The same prefix pattern is bound for both forder and objjc.
void UnitCodePicker::NameKeyUp()
{
    HidePicker();
    QListWidget *list = m_edits.nameList;
    if (!m_connection || !list)
        return;
    try {
        const QString pattern = LikeLiteral(m_edits.name->text()) + QLatin1Char('%');
        ado::Recordset rs = m_connection->query(
            QStringLiteral("SELECT OBJID, Forder as OBJNAME, OBJJC FROM B01 "
                           "where forder like ? ESCAPE '\\' or objjc like ? ESCAPE '\\' "
                           "ORDER BY PARENTID, Forder, OBJJC"),
            {pattern, pattern});
        if (rs.isEmpty()) {
            list->hide();
            return;
        }
        list->clear();
        // Columns follow the select: 0 OBJID, 1 forder, 2 OBJJC.
        for (rs.first(); !rs.eof(); rs.next()) {
            const QString code = rs.value(1).toString().trimmed();
            const QString name = rs.value(2).toString().trimmed();
            // Code "001" and name "人事部" show as "001 -- 人事部". UserRole holds OBJID, +1 the code
            // and +2 the name; NameListDblClick reads them back.
            auto *item = new QListWidgetItem(code + QStringLiteral(" -- ") + name, list);
            item->setData(Qt::UserRole, rs.value(0).toInt());
            item->setData(Qt::UserRole + 1, code);
            item->setData(Qt::UserRole + 2, name);
        }
        list->show();
    } catch (const std::exception &) {
        // Typing goes on without the list.
    }
}

// Code and name come from the item's roles first; FillFromCodeTable then refreshes the other
// fields from B01 by OBJID.
void UnitCodePicker::NameListDblClick()
{
    QListWidgetItem *item = m_edits.nameList ? m_edits.nameList->currentItem() : nullptr;
    if (!item)
        return;
    setWhole(m_edits.code, item->data(Qt::UserRole + 1).toString());
    setWhole(m_edits.name, item->data(Qt::UserRole + 2).toString());
    FillFromCodeTable(item->data(Qt::UserRole).toInt());
    m_edits.nameList->hide();
    m_edits.tianBaoRen->setFocus();
    if (onPicked)
        onPicked();
}

// Made once, on first use. It is parented to the owner's top-level window so it floats as a tool
// window over it. Double-clicking an item makes it current, then PickCode takes it.
void UnitCodePicker::CreateCodePicker()
{
    if (m_picker)
        return;
    m_picker = new PickerWindow(m_owner ? m_owner->window() : nullptr, &m_pickerSize);
    m_picker->setObjectName(QStringLiteral("CodePicker"));
    m_picker->setWindowTitle(QStringLiteral("单位编码"));
    auto *layout = new QVBoxLayout(m_picker);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tree = new QTreeWidget(m_picker);
    m_tree->setHeaderHidden(true);
    m_tree->setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 9));
    layout->addWidget(m_tree);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this]() { PickCode(); });
    m_picker->hide();
}

// The tree is rebuilt from B01 on each click. The first loop makes every item, keyed by OBJID, and
// records its parent id. The second loop attaches the items once all of them exist, so row order
// does not matter.
void UnitCodePicker::ButtonClick()
{
    HideNameList();
    CreateCodePicker();
    m_tree->clear();
    if (m_connection) {
        ado::Recordset rs = m_connection->query(
            QStringLiteral("SELECT OBJID, PARENTID, Rtrim(Forder) as OBJNAME, Rtrim(OBJJC) as objjc1 FROM B01 "
                           "ORDER BY PARENTID, Forder, OBJJC"));
        QHash<int, QTreeWidgetItem *> items;
        QList<std::pair<int, int>> links;
        for (rs.first(); !rs.eof(); rs.next()) {
            const int id = rs.value(0).toInt();
            // Shown text is the SQL-trimmed code, a space and the name; the roles hold the trimmed
            // code and name for PickCode.
            auto *item = new QTreeWidgetItem(QStringList{rs.value(2).toString() + QLatin1Char(' ') + rs.value(3).toString()});
            item->setData(0, Qt::UserRole, id);
            item->setData(0, Qt::UserRole + 1, rs.value(2).toString().trimmed());
            item->setData(0, Qt::UserRole + 2, rs.value(3).toString().trimmed());
            items.insert(id, item);
            links << std::pair(id, rs.value(1).toInt());
        }
        for (const auto &[id, parent] : links) {
            QTreeWidgetItem *item = items.value(id);
            // Parent 0, or an OBJID not in B01, puts the item at the top level.
            QTreeWidgetItem *up = parent == 0 ? nullptr : items.value(parent);
            // Walks up from the intended parent through the links made so far; meeting the item
            // itself means attaching would close a loop. For example, A under B and B under A: A
            // is attached to B first, then B finds itself above A and goes top level.
            bool cycle = false;
            for (QTreeWidgetItem *p = up; p; p = p->parent())
                cycle = cycle || p == item;
            if (up && up != item && !cycle)
                up->addChild(item);
            else
                m_tree->addTopLevelItem(item);
        }
    }
    ShowCodePicker();
    // The first top-level entry is expanded and made current.
    if (m_tree->topLevelItemCount() > 0) {
        m_tree->topLevelItem(0)->setExpanded(true);
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    }
}

void UnitCodePicker::ShowCodePicker()
{
    // Hidden first, so that PickerWindow does not record the stored size as a user resize.
    m_picker->hide();
    m_picker->resize(m_pickerSize);
    PlaceCodePicker();
    m_picker->show();
}

// A point lower than y = 400 puts the picker above the edit, moved up by its height plus 25;
// otherwise it opens below. x moves 5 left. For example, (300, 500) with height 250 gives (295,
// 225), and (300, 200) gives (295, 200).
QPoint UnitCodePicker::PickerPosition(QPoint screenPoint, int pickerHeight)
{
    if (screenPoint.y() > 400)
        screenPoint.ry() -= pickerHeight + 25;
    return QPoint(screenPoint.x() - 5, screenPoint.y());
}

void UnitCodePicker::PlaceCodePicker()
{
    if (!m_picker) {
        ui::prompter().message(QStringLiteral("没有创建窗口,无法显示"), kInfo, ui::Icon::Warning);
        return;
    }
    // The name edit's point (0, 20), which is 20 pixels below its top-left corner, in screen
    // coordinates.
    m_picker->move(PickerPosition(m_edits.name->mapToGlobal(QPoint(0, 20)), m_picker->height()));
}

void UnitCodePicker::PickCode()
{
    // With no current entry, the tree just closes and focus returns to the name.
    QTreeWidgetItem *item = m_tree ? m_tree->currentItem() : nullptr;
    if (!item) {
        HidePicker();
        m_edits.name->setFocus();
        return;
    }
    setWhole(m_edits.code, item->data(0, Qt::UserRole + 1).toString());
    setWhole(m_edits.name, item->data(0, Qt::UserRole + 2).toString());
    FillFromCodeTable(item->data(0, Qt::UserRole).toInt());
    HidePicker();
    m_edits.name->setFocus();
    if (onPicked)
        onPicked();
}

void UnitCodePicker::HidePicker()
{
    if (m_picker)
        m_picker->hide();
}

void UnitCodePicker::HideNameList()
{
    if (m_edits.nameList)
        m_edits.nameList->hide();
}

// ---------------------------------------------------------------------------
// TFormInfo

TFormInfo::TFormInfo(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormInfo"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    // Makes a named edit with a length limit. The limit applies to typing only, since setWhole
    // raises it for texts the program sets. 32767 is QLineEdit's own default, so the name has no
    // limit.
    auto line = [this](const char *name, int maxLength) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(maxLength);
        return e;
    };
    edtobjjc = line("edtobjjc", 32767);
    edtobjjcButton = new QPushButton(QStringLiteral("…"), this);
    edtobjjcButton->setObjectName(QStringLiteral("edtobjjcButton"));
    edtobjjcButton->setFixedWidth(28);
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(edtobjjc, 1);
    nameRow->addWidget(edtobjjcButton);
    form->addRow(QStringLiteral("单位名称"), nameRow);
    // The name list stays hidden until NameKeyUp finds matches.
    ReditCode = new QListWidget(this);
    ReditCode->setObjectName(QStringLiteral("ReditCode"));
    ReditCode->setMaximumHeight(120);
    ReditCode->hide();
    form->addRow(QString(), ReditCode);
    edtForder = line("edtForder", 4);
    edtFuZeRen = line("edtFuZeRen", 16);
    edtTianBaoRen = line("edtTianBaoRen", 16);
    edtPhone = line("edtPhone", 13);
    edtAddress = line("edtAddress", 60);
    edtZipCode = line("edtZipCode", 6);
    edtEMail = line("edtEMail", 32);
    form->addRow(QStringLiteral("单位编码"), edtForder);
    form->addRow(QStringLiteral("负 责 人"), edtFuZeRen);
    form->addRow(QStringLiteral("填报人"), edtTianBaoRen);
    form->addRow(QStringLiteral("联系电话"), edtPhone);
    form->addRow(QStringLiteral("通信地址"), edtAddress);
    form->addRow(QStringLiteral("邮    编"), edtZipCode);
    form->addRow(QStringLiteral("电子邮件"), edtEMail);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox2 = new QComboBox(this);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    form->addRow(QStringLiteral("单位性质"), ComboBox1);
    Label2 = new QLabel(QStringLiteral("行业分类"), this);
    form->addRow(Label2, ComboBox2);
    layout->addLayout(form);
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    layout->addLayout(buttons);
    // The industry list and its label start hidden; callers show them with ShowKindList(true).
    ShowKindList(false);

    // The braces fill UnitFieldEdits in member order: edtobjjc is name, edtForder is code,
    // ComboBox1 is dwxz, ComboBox2 is hyfl and ReditCode is nameList.
    Picker = new UnitCodePicker({edtobjjc, edtForder, edtFuZeRen, edtTianBaoRen, edtPhone, edtAddress, edtZipCode,
                                 edtEMail, ComboBox1, ComboBox2, ReditCode},
                                this);
    // A code taken from B01 can no longer be typed over, and it needs no CheckUnitCode on OK;
    // FormShow sets both back on the next show.
    Picker->onPicked = [this]() {
        edtForder->setReadOnly(true);
        CheckCode = false;
    };
    connect(edtobjjc, &QLineEdit::textEdited, Picker, &UnitCodePicker::NameKeyUp);
    connect(edtobjjcButton, &QPushButton::clicked, Picker, &UnitCodePicker::ButtonClick);
    connect(ReditCode, &QListWidget::itemDoubleClicked, Picker, &UnitCodePicker::NameListDblClick);
    connect(btnOK, &QPushButton::clicked, this, &TFormInfo::btnOKClick);
    // Entering 电子邮件 or either list hides the name list.  Focus also
    // moves while the dialog's widgets are being deleted, after the
    // dialog's own part is gone: the handler holds guarded pointers of its
    // own and never reaches into the dialog.
    connect(qApp, &QApplication::focusChanged, this,
            [picker = QPointer<UnitCodePicker>(Picker), email = QPointer<QWidget>(edtEMail),
             list1 = QPointer<QWidget>(ComboBox1), list2 = QPointer<QWidget>(ComboBox2)](QWidget *, QWidget *now) {
                if (picker && now && (now == email || now == list1 || now == list2))
                    picker->HideNameList();
            });
}

void TFormInfo::ShowKindList(bool visible)
{
    ComboBox2->setVisible(visible);
    Label2->setVisible(visible);
}

void TFormInfo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // FormShow runs on every show, after the base class.
    FormShow();
}

void TFormInfo::hideEvent(QHideEvent *event)
{
    // The floating name list and tree would otherwise stay on screen after the dialog closes.
    Picker->HideNameList();
    Picker->HidePicker();
    QDialog::hideEvent(event);
}

// The mode comes from the caption, so the caller must set the caption before showing the dialog.
// Outside "当前单位信息" every edit is cleared here, so values put in before showing are lost.
void TFormInfo::FormShow()
{
    CheckCode = true;
    ReditCode->hide();
    const bool view = windowTitle() == QStringLiteral("当前单位信息");
    const QList<QLineEdit *> edits{edtobjjc, edtForder, edtFuZeRen, edtTianBaoRen,
                                   edtPhone, edtAddress, edtZipCode, edtEMail};
    // Viewing shows the fields read-only, in the normal colours: disabled
    // fields would be drawn pale grey.  The lists hold the unit's own entry
    // only.
    for (QLineEdit *e : edits) {
        e->setEnabled(true);
        e->setReadOnly(view);
        if (!view)
            e->clear();
    }
    ComboBox1->setEnabled(true);
    // The tree button works only when editing. In viewing the name edit is read-only, so
    // textEdited and the name list do not start either.
    edtobjjcButton->setEnabled(!view);
    fitToTexts();
}

void TFormInfo::fitToTexts()
{
    // Falls back to the primary screen, then to a fixed 1024×768 area.
    QScreen *area = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect available = area ? area->availableGeometry() : QRect(0, 0, 1024, 768);
    for (QLineEdit *e : {edtobjjc, edtForder, edtFuZeRen, edtTianBaoRen, edtPhone, edtAddress, edtZipCode, edtEMail}) {
        const int text = e->fontMetrics().horizontalAdvance(e->text()) + 24;
        // Width is the text's advance plus 24, kept between 260 and the larger of 260 and half the
        // screen. On a 1920-wide screen, a 100 px text gets 260 and a 1200 px text gets 960.
        e->setMinimumWidth(qBound(260, text, qMax(260, available.width() / 2)));
    }
    adjustSize();
    // Centred on the available area after adjustSize has applied the new minimum widths.
    move(available.center() - QPoint(width() / 2, height() / 2));
}

void TFormInfo::btnOKClick()
{
    Picker->HideNameList();
    Picker->HidePicker();
    // Only the new-unit caption is checked; any other caption accepts at once.
    if (windowTitle() != QStringLiteral("新增填报单位")) {
        accept();
        return;
    }
    // On a refused code the dialog stays open. Any message comes from CheckUnitCode, and a failing
    // query gives none.
    if (CheckCode && !Picker->CheckUnitCode())
        return;
    // Trimming happens before the check, so a field holding only spaces counts as empty and is
    // saved trimmed.
    for (QLineEdit *e : {edtobjjc, edtForder, edtFuZeRen, edtTianBaoRen, edtPhone, edtAddress, edtZipCode, edtEMail})
        e->setText(e->text().trimmed());
    // The last empty field in this order is named.
    QString missing;
    const std::pair<QString, QString> mandatory[] = {
        {QStringLiteral("单位性质"), ComboBox1->currentText().trimmed()},
        {QStringLiteral("联系电话"), edtPhone->text()},
        {QStringLiteral("填报人"), edtTianBaoRen->text()},
        {QStringLiteral("单位名称"), edtobjjc->text()},
        {QStringLiteral("单位编码"), edtForder->text()},
    };
    // Each empty field overwrites missing. With both the phone and the code empty, "单位编码" is
    // named.
    for (const auto &[caption, value] : mandatory)
        if (value.isEmpty())
            missing = caption;
    if (!missing.isEmpty()) {
        ui::prompter().message(QStringLiteral("单位信息不完整，不能新增单位。\r\n[") + missing
                                   + QStringLiteral("]信息必须填写。"),
                               kInfo, ui::Icon::Information);
        // Returning without accept keeps the dialog open for the user to complete it.
        return;
    }
    accept();
}

// ---------------------------------------------------------------------------
// TFormSearch

TFormSearch::TFormSearch(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormSearch"));
    setWindowTitle(QStringLiteral("查找"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("请输入要查找的单位编码或名称："), this));
    edtobjjc = new QLineEdit(this);
    edtobjjc->setObjectName(QStringLiteral("edtobjjc"));
    layout->addWidget(edtobjjc);
    layout->addWidget(new QLabel(QStringLiteral("说明：系统采取模糊查询方式，例如，查找“001 人事部”\r\n"
                                                "      可以输入“00”、“人事部”、“部”。"),
                                 this));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("Button1"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Button2"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // OK and Cancel only close the dialog. The caller reads edtobjjc after exec.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void MarkFoundUnits(ado::Connection &connection, const QString &text)
{
    // Surrounding '%' makes this a contains match: " 部 " is trimmed to "部" and finds "人事部".
    const QString pattern = QLatin1Char('%') + LikeLiteral(text.trimmed()) + QLatin1Char('%');
    ado::Transaction transaction(connection);
    // Every flag is cleared first, so only the rows found by this search keep searchflag = 1.
    connection.execute(QStringLiteral("update a01 set searchflag = 0"));
    connection.execute(QStringLiteral("update A01 set searchflag = 1 where objjc like ? ESCAPE '\\' "
                                      "or forder like ? ESCAPE '\\'"),
                       {pattern, pattern});
    // commit is reached only after both updates have returned.
    transaction.commit();
}

} // namespace workbook
