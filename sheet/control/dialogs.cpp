// The small windows of the editing frame: sheet size, paste options, sizes,
// output type, templates and line styles.

#include "sheet/control/dialogs.h"

#include "sheet/control/cellcontrolwidget.h"

#include "cell/formula/formula.h"
#include "cell/view/gridview.h"
#include "cell/workbook.h"
#include "sheet/cell5.h"
#include "ui/prompter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Families are listed in order of preference, and the pixel size is fixed at 12 for every dialog
// here.
QFont dialogFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("宋体"), QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(12);
    return f;
}

// A whole number as the user typed it (full-width digits, separators).
int enteredInt(const QString &text, bool *ok)
{
    int v = 0;
    // On a failed read the function returns 0 and sets *ok to false, so callers must check ok to
    // tell a typed 0 from bad input.
    const bool read = cell::formula::readEnteredInteger(text, &v);
    if (ok)
        *ok = read;
    return read ? v : 0;
}

// OK is the default button, so Enter accepts; the box is parented to the dialog, and the caller
// places it in a layout.
QDialogButtonBox *okCancel(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

// ---------------------------------------------------------------- sheet size

TFormSheetSize::TFormSheetSize(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设置表页大小"));
    setFont(dialogFont());
    auto *grid = new QGridLayout(this);
    EditRows = new QLineEdit(this);
    EditCols = new QLineEdit(this);
    grid->addWidget(new QLabel(QStringLiteral("行数："), this), 0, 0);
    grid->addWidget(EditRows, 0, 1);
    // GetSheetRows and GetSheetCols return any integer read, without the limits these labels show.
    grid->addWidget(new QLabel(QStringLiteral("有效行数：1-65536"), this), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("列数："), this), 1, 0);
    grid->addWidget(EditCols, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("有效列数：1-256"), this), 1, 2);
    grid->addWidget(okCancel(this), 2, 0, 1, 3);
    // The fixed size is at least 260 x 122 and grows to the size hint when the hint is larger.
    setFixedSize(std::max(260, sizeHint().width()), std::max(122, sizeHint().height()));
}

void TFormSheetSize::SetSheetCols(int n) { EditCols->setText(QString::number(n)); }
void TFormSheetSize::SetSheetRows(int n) { EditRows->setText(QString::number(n)); }
int TFormSheetSize::GetSheetCols(bool *ok) const { return enteredInt(EditCols->text(), ok); }
int TFormSheetSize::GetSheetRows(bool *ok) const { return enteredInt(EditRows->text(), ok); }

// ---------------------------------------------------------------- paste special

TPasteSpecialfrm::TPasteSpecialfrm(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("选择性粘贴"));
    setFont(dialogFont());
    auto *layout = new QVBoxLayout(this);
    auto *group = new QGroupBox(QStringLiteral("粘贴内容"), this);
    auto *g = new QVBoxLayout(group);
    RbAll = new QRadioButton(QStringLiteral("全部"), group);
    RbFormula = new QRadioButton(QStringLiteral("单元公式"), group);
    RbValue = new QRadioButton(QStringLiteral("文本或数值"), group);
    RbFormat = new QRadioButton(QStringLiteral("单元格式"), group);
    for (QRadioButton *rb : {RbAll, RbFormula, RbValue, RbFormat})
        g->addWidget(rb);
    layout->addWidget(group);
    CbSkipEmpty = new QCheckBox(QStringLiteral("跳过空单元"), this);
    CbSameSize = new QCheckBox(QStringLiteral("等大小粘贴"), this);
    layout->addWidget(CbSkipEmpty);
    layout->addWidget(CbSameSize);
    layout->addWidget(okCancel(this));
    // The public choice fields are updated only on accept, so after Cancel they keep their
    // previous values.
    connect(this, &QDialog::accepted, this, &TPasteSpecialfrm::readChoices);
}

void TPasteSpecialfrm::showEvent(QShowEvent *event)
{
    // Each showing resets the choices to "全部" and same-size paste, so earlier choices do not carry
    // over; the dialog is then centred on the parent's top-level window.
    RbAll->setChecked(true);
    CbSameSize->setChecked(true);
    if (parentWidget())
        move(parentWidget()->window()->geometry().center() - rect().center());
    QDialog::showEvent(event);
}

void TPasteSpecialfrm::readChoices()
{
    // PasteKind is 0 for all, 1 for formulas, 2 for values and 3 for formats.
    PasteKind = RbFormula->isChecked() ? 1 : RbValue->isChecked() ? 2 : RbFormat->isChecked() ? 3 : 0;
    // The value is inverted: checking "skip empty" gives PasteEmpty 0, and checking "same size"
    // likewise gives SizeMode 0.
    PasteEmpty = CbSkipEmpty->isChecked() ? 0 : 1;
    SizeMode = CbSameSize->isChecked() ? 0 : 1;
}

// ---------------------------------------------------------------- row height / column width

TFormCRWH::TFormCRWH(QWidget *parent)
    : QDialog(parent)
{
    setFont(dialogFont());
    auto *grid = new QGridLayout(this);
    LabelCR = new QLabel(this);
    EditCRSize = new QLineEdit(QStringLiteral("0"), this);
    EditCRSize->installEventFilter(this);
    ComboBoxUnit = new QComboBox(this);
    ComboBoxUnit->addItems({QStringLiteral("像素"), QStringLiteral("毫米")});
    // The unit combo is disabled, so only SelectPixelUnit changes the unit.
    ComboBoxUnit->setEnabled(false);
    grid->addWidget(LabelCR, 0, 0);
    grid->addWidget(EditCRSize, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("单位："), this), 1, 0);
    grid->addWidget(ComboBoxUnit, 1, 1);
    grid->addWidget(okCancel(this), 2, 0, 1, 2);
    // Defaults to the row titles; SetIsRow(false) switches to the column titles, and the size is
    // fixed only after the label text is set.
    SetIsRow(true);
    setFixedSize(sizeHint());
}

void TFormCRWH::SetIsRow(bool isRow)
{
    setWindowTitle(isRow ? QStringLiteral("行高设置") : QStringLiteral("列宽设置"));
    LabelCR->setText(isRow ? QStringLiteral("行高") : QStringLiteral("列宽"));
}

void TFormCRWH::SetSize(int n) { EditCRSize->setText(QString::number(n)); }
int TFormCRWH::GetSize(bool *ok) const { return enteredInt(EditCRSize->text(), ok); }
void TFormCRWH::SelectPixelUnit() { ComboBoxUnit->setCurrentIndex(0); }

bool TFormCRWH::eventFilter(QObject *watched, QEvent *event)
{
    // Only the keys 0 .. 9 reach the edit; every other character, backspace
    // included, is dropped.  Navigation and dialog keys pass.
    if (watched == EditCRSize && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        // Backspace is matched by key code because its text is not printable and would pass the
        // test below.
        if (key->key() == Qt::Key_Backspace)
            return true;
        // Keys with empty or non-printable text, such as arrows and Enter, pass; a printable
        // character other than a digit is dropped.
        if (!text.isEmpty() && text.at(0).isPrint() && !(text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9')))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- output type

QStringList TFormExportGuide::Items()
{
    // The list order is the index used by ItemIndex and SetItemIndex, because each button's id is
    // its position in this list.
    return {QStringLiteral("Cel文件(*.Cel)"), QStringLiteral("Excel文件(*.xls)"),
            QStringLiteral("文本文件(*.TXT)"), QStringLiteral("网页文件(*.HTML;*.HTM)"),
            QStringLiteral("PDF文件(*.PDF)"), QStringLiteral("CVS文件(*.CVS)")};
}

TFormExportGuide::TFormExportGuide(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("文件类型"));
    setFont(dialogFont());
    auto *layout = new QVBoxLayout(this);
    auto *box = new QGroupBox(QStringLiteral("文件类型"), this);
    auto *grid = new QGridLayout(box);
    m_group = new QButtonGroup(this);
    const QStringList items = Items();
    // The number of rows is the item count halved and rounded up, so the six items fill two
    // columns top to bottom: items 0 to 2 go in the first column and items 3 to 5 in the second.
    const int rows = (int(items.size()) + 1) / 2;
    for (int i = 0; i < items.size(); ++i) {
        auto *rb = new QRadioButton(items.at(i), box);
        m_group->addButton(rb, i);
        grid->addWidget(rb, i % rows, i / rows);
    }
    // The first type is checked from the start, so checkedId gives a real index until another
    // button is chosen.
    m_group->button(0)->setChecked(true);
    layout->addWidget(box);
    layout->addWidget(okCancel(this));
    setFixedSize(sizeHint());
}

int TFormExportGuide::ItemIndex() const { return m_group->checkedId(); }

void TFormExportGuide::SetItemIndex(int index)
{
    // An index with no button is ignored.
    if (QAbstractButton *b = m_group->button(index))
        b->setChecked(true);
}

// ---------------------------------------------------------------- document template

TfrmHeigthSet::TfrmHeigthSet(QWidget *parent)
    : QDialog(parent)
{
    setSizeGripEnabled(true);
    resize(696, 480);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QMenuBar(this);
    QMenu *file = bar->addMenu(QStringLiteral("文件"));
    file->addAction(QStringLiteral("保存文档模板"), this, &TfrmHeigthSet::SaveTemplate);
    file->addAction(QStringLiteral("退出"), this, &QDialog::close);
    layout->setMenuBar(bar);
    // The window hosts a full control widget, whose workbook SaveTemplate writes.
    Cell51 = new CellControlWidget(this);
    layout->addWidget(Cell51);
}

TfrmHeigthSet::~TfrmHeigthSet() = default;

void TfrmHeigthSet::SaveTemplate()
{
    cell::Workbook &wb = *Cell51->workbook();
    const QString file = wb.fileName().trimmed();
    // Nothing is saved, and nothing is shown, when the workbook has no file name.
    if (file.isEmpty())
        return;
    // The edit is committed first so that text still being typed is included in the file.
    Cell51->grid()->commitEdit();
    QString error;
    // The file is saved with the control's document password, and the outcome is reported either
    // way, with the error text on failure.
    if (wb.save(file, Cell51->control()->documentPassword(), &error))
        ui::prompter().message(QStringLiteral("文档模板保存成功"), QStringLiteral("提示"), ui::Icon::Information);
    else
        ui::prompter().message(QStringLiteral("文档模板保存失败\r\n") + error, QStringLiteral("提示"), ui::Icon::Critical);
}

// ---------------------------------------------------------------- image combo box

namespace {

class ImageItemDelegate : public QStyledItemDelegate
{
public:
    explicit ImageItemDelegate(TCustomImageComboBox *box) : QStyledItemDelegate(box), m_box(box) {}
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        p->fillRect(r, (option.state & QStyle::State_Selected) ? option.palette.highlight() : option.palette.base());
        // Rows beyond the image list get only their name.
        const QList<QPixmap> images = m_box->Images();
        if (index.row() < images.size())
            p->drawPixmap(r.topLeft(), images.at(index.row()));
        p->setPen((option.state & QStyle::State_Selected) ? option.palette.highlightedText().color()
                                                           : option.palette.text().color());
        // The text starts a third of the width plus 7 pixels in from the right edge; for a rect
        // spanning 0 to 149, x is 149 - 50 - 7 = 92. paintEvent uses the same formula.
        const int x = r.right() - r.width() / 3 - 7;
        p->drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    m_box->ItemName(index.row()));
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // A minimum height of 18 fits the 16-pixel line pictures.
        s.setHeight(std::max(s.height(), 18));
        return s;
    }

private:
    TCustomImageComboBox *m_box;
};

} // namespace

TCustomImageComboBox::TCustomImageComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setItemDelegate(new ImageItemDelegate(this));
    // The line pictures are the default images, and setImages replaces them.
    m_images = LinePictures();
    setMinimumWidth(150);
}

QList<QPixmap> TCustomImageComboBox::LinePictures()
{
    // ThinBorder, MidBorder, ThickBorder, Dash, Dot, DashDot, DashDotdot,
    // DDash, DDot, DDashDot, DDashDotdot.
    struct Line { qreal width; Qt::PenStyle style; };
    // Eleven 80 x 16 pictures are drawn in the listed order, each a black flat-capped line at y 8
    // running from x 4 to 76.
    const Line lines[] = {{1, Qt::SolidLine},   {2, Qt::SolidLine},  {3, Qt::SolidLine},
                          {1, Qt::DashLine},    {1, Qt::DotLine},    {1, Qt::DashDotLine},
                          {1, Qt::DashDotDotLine}, {2, Qt::DashLine}, {2, Qt::DotLine},
                          {2, Qt::DashDotLine}, {2, Qt::DashDotDotLine}};
    QList<QPixmap> out;
    for (const Line &l : lines) {
        QPixmap pm(80, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        QPen pen(Qt::black, l.width, l.style, Qt::FlatCap);
        p.setPen(pen);
        p.drawLine(QPointF(4, 8), QPointF(76, 8));
        out.append(pm);
    }
    return out;
}

void TCustomImageComboBox::AddItem(const QString &Name, const QString &Value)
{
    // Items are stored as "name=value" text, and GetItemValue and ItemName split it at the first
    // '='.
    addItem(Name + QLatin1Char('=') + Value);
}

int TCustomImageComboBox::GetItemValue(int Index) const
{
    const QString text = itemText(Index);
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return -1;
    // The value is the text after the first '=' with spaces removed, so "Thin= 3" gives 3; -1 is
    // returned when there is no '=' or no integer.
    QString value = text.mid(eq + 1);
    value.remove(QLatin1Char(' '));
    bool ok = false;
    const int v = value.toInt(&ok);
    return ok ? v : -1;
}

QString TCustomImageComboBox::ItemName(int Index) const
{
    const QString text = itemText(Index);
    const int eq = text.indexOf(QLatin1Char('='));
    // Without '=' the whole text is the name.
    return eq < 0 ? text : text.left(eq);
}

void TCustomImageComboBox::setImages(const QList<QPixmap> &images)
{
    m_images = images;
    update();
}

void TCustomImageComboBox::setComboStyle(TComboStyle style)
{
    ComboStyle = style;
    update();
}

void TCustomImageComboBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // Text and icon are cleared so the style draws only the frame and arrow; the image and name
    // are painted over the edit field afterwards.
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    style()->drawComplexControl(QStyle::CC_ComboBox, &opt, &p, this);
    const QRect r = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    const int i = currentIndex();
    // With no current item only the frame is drawn.
    if (i < 0)
        return;
    // The picture is vertically centred and narrowed to at most two thirds of the edit field's
    // width, keeping its height.
    if (i < m_images.size())
        p.drawPixmap(r.left(), r.top() + (r.height() - m_images.at(i).height()) / 2,
                     m_images.at(i).scaled(std::min(r.width() * 2 / 3, m_images.at(i).width()),
                                           m_images.at(i).height()));
    const int x = r.right() - r.width() / 3 - 7;
    p.setPen(palette().text().color());
    p.drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, ItemName(i));
}
