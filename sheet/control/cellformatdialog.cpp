// The cell-format dialog of the spreadsheet control.

#include "sheet/control/cellformatdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Index 0 of each table holds no bit, so the first combo entry ("常规") sets nothing on that axis;
// the tables map combo indexes to align flags in format() and back again through indexOfBit().
const int HorizontalBits[] = {0, cell::AlignLeft, cell::AlignHCenter, cell::AlignRight};
const int VerticalBits[] = {0, cell::AlignTop, cell::AlignVCenter, cell::AlignBottom};

// Returns the first of entries 1 to 3 whose bit is set in value, or 0 if none is set; if both
// AlignLeft and AlignRight were set, the result is 1 because left is tested first.
int indexOfBit(const int (&bits)[4], int value)
{
    for (int i = 1; i < 4; ++i)
        if (value & bits[i])
            return i;
    return 0;
}

} // namespace

CellFormatDialog::CellFormatDialog(const cell::CellFormat &format, const QString &fontName, QWidget *parent)
    : QDialog(parent)
    , m_initial(format)
    , m_initialFont(fontName)
{
    setWindowTitle(QStringLiteral("单元格格式"));
    auto *layout = new QVBoxLayout(this);
    auto *tabs = new QTabWidget(this);
    layout->addWidget(tabs);

    auto *number = new QWidget(tabs);
    auto *nf = new QFormLayout(number);
    FormatType = new QComboBox(number);
    FormatType->addItems({QStringLiteral("常规"), QStringLiteral("数值"), QStringLiteral("货币"),
                          QStringLiteral("百分比"), QStringLiteral("科学计数"), QStringLiteral("日期"),
                          QStringLiteral("时间"), QStringLiteral("文本"), QStringLiteral("千分位")});
    // Out-of-range format types are clamped into the nine entries, so -2 shows as entry 0 and 12
    // shows as entry 8; format() then writes the clamped index back.
    FormatType->setCurrentIndex(std::clamp(format.formatType, 0, 8));
    Decimals = new QSpinBox(number);
    // -1 is the lowest value and is displayed as the special text, and format() turns it back into
    // cell::DefaultDecimals.
    Decimals->setRange(-1, 30);
    Decimals->setSpecialValueText(QStringLiteral("缺省"));
    // Stored decimals of 31 or more show as the special -1 entry instead of a number.
    Decimals->setValue(format.decimals >= 31 ? -1 : format.decimals);
    nf->addRow(QStringLiteral("分类："), FormatType);
    nf->addRow(QStringLiteral("小数位数："), Decimals);
    tabs->addTab(number, QStringLiteral("数字"));

    auto *align = new QWidget(tabs);
    auto *af = new QFormLayout(align);
    HAlign = new QComboBox(align);
    HAlign->addItems({QStringLiteral("常规"), QStringLiteral("居左"), QStringLiteral("居中"), QStringLiteral("居右")});
    HAlign->setCurrentIndex(indexOfBit(HorizontalBits, format.align));
    VAlign = new QComboBox(align);
    VAlign->addItems({QStringLiteral("常规"), QStringLiteral("居上"), QStringLiteral("居中"), QStringLiteral("居下")});
    VAlign->setCurrentIndex(indexOfBit(VerticalBits, format.align));
    Layout = new QComboBox(align);
    Layout->addItems({QStringLiteral("单行"), QStringLiteral("多行"), QStringLiteral("省略")});
    // Layouts 0 and 1 both show as entry 0, and higher layouts show at layout minus 1, so layout 3
    // shows as entry 2; format() reverses this mapping.
    Layout->setCurrentIndex(std::clamp(format.textLayout <= 1 ? 0 : format.textLayout - 1, 0, 2));
    af->addRow(QStringLiteral("水平对齐："), HAlign);
    af->addRow(QStringLiteral("垂直对齐："), VAlign);
    af->addRow(QStringLiteral("文本控制："), Layout);
    tabs->addTab(align, QStringLiteral("对齐"));

    auto *font = new QWidget(tabs);
    auto *ff = new QFormLayout(font);
    Font = new QFontComboBox(font);
    Font->setCurrentFont(QFont(fontName));
    // Setting the edit text as well makes the shown text exactly fontName, which fontName()
    // returns and applyChanges() compares with m_initialFont.
    Font->setEditText(fontName);
    FontSize = new QDoubleSpinBox(font);
    FontSize->setRange(5, 2000);
    FontSize->setDecimals(1);
    // A size of 0 or less shows as 10, and applyChanges() compares against the same default of 10.
    FontSize->setValue(format.fontSize > 0 ? format.fontSize : 10);
    Bold = new QCheckBox(QStringLiteral("粗体"), font);
    Bold->setChecked(format.fontStyle & cell::StyleBold);
    Italic = new QCheckBox(QStringLiteral("斜体"), font);
    Italic->setChecked(format.fontStyle & cell::StyleItalic);
    Underline = new QCheckBox(QStringLiteral("下划线"), font);
    Underline->setChecked(format.fontStyle & cell::StyleUnderline);
    StrikeOut = new QCheckBox(QStringLiteral("删除线"), font);
    StrikeOut->setChecked(format.fontStyle & cell::StyleStrikeOut);
    ff->addRow(QStringLiteral("字体："), Font);
    ff->addRow(QStringLiteral("字号："), FontSize);
    ff->addRow(Bold);
    ff->addRow(Italic);
    ff->addRow(Underline);
    ff->addRow(StrikeOut);
    tabs->addTab(font, QStringLiteral("字体"));

    auto *protect = new QWidget(tabs);
    auto *pf = new QVBoxLayout(protect);
    ReadOnly = new QCheckBox(QStringLiteral("只读"), protect);
    // Only the exact ProtectionReadOnly value checks the box; format() then writes either that
    // value or 0.
    ReadOnly->setChecked(format.protection == cell::ProtectionReadOnly);
    HideZero = new QCheckBox(QStringLiteral("不显示零值"), protect);
    HideZero->setChecked(format.hideZero);
    pf->addWidget(ReadOnly);
    pf->addWidget(HideZero);
    pf->addStretch();
    tabs->addTab(protect, QStringLiteral("保护"));

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

cell::CellFormat CellFormatDialog::format() const
{
    // Starts from the initial format, so fields the dialog has no widget for keep their values,
    // and every shown field is then overwritten from its widget.
    cell::CellFormat f = m_initial;
    f.formatType = FormatType->currentIndex();
    f.decimals = Decimals->value() < 0 ? cell::DefaultDecimals : Decimals->value();
    // Rebuilt only from the two tables, so any align bits outside them are absent from f;
    // applyChanges() copies only the masked bits into target.
    f.align = HorizontalBits[HAlign->currentIndex()] | VerticalBits[VAlign->currentIndex()];
    // Entry 0 stands for both layouts 0 and 1, so it keeps an initial 0 or 1 and otherwise gives
    // 1; entries 1 and 2 give 2 and 3. For example, an initial 0 left on entry 0 stays 0 and
    // counts as unchanged.
    f.textLayout = Layout->currentIndex() == 0 ? (m_initial.textLayout <= 1 ? m_initial.textLayout : 1)
                                               : Layout->currentIndex() + 1;
    f.fontSize = float(FontSize->value());
    f.fontStyle = (Bold->isChecked() ? cell::StyleBold : 0) | (Italic->isChecked() ? cell::StyleItalic : 0)
                  | (Underline->isChecked() ? cell::StyleUnderline : 0)
                  | (StrikeOut->isChecked() ? cell::StyleStrikeOut : 0);
    f.protection = ReadOnly->isChecked() ? cell::ProtectionReadOnly : 0;
    f.hideZero = HideZero->isChecked() ? 1 : 0;
    return f;
}

QString CellFormatDialog::fontName() const
{
    return Font->currentText();
}

// Compares format() with the initial format field by field and writes only the differences into
// target, so one dialog result can be applied to several formats without overwriting the fields
// the user left alone.
void CellFormatDialog::applyChanges(cell::CellFormat &target, int fontIndex) const
{
    const cell::CellFormat f = format();
    const cell::CellFormat &i = m_initial;
    if (f.formatType != i.formatType)
        target.formatType = f.formatType;
    if (f.decimals != i.decimals)
        target.decimals = f.decimals;
    // Horizontal and vertical bits are compared and merged separately, so changing only the
    // horizontal alignment keeps target's own vertical bits.
    if ((f.align & cell::AlignHorizontalMask) != (i.align & cell::AlignHorizontalMask))
        target.align = (target.align & ~cell::AlignHorizontalMask) | (f.align & cell::AlignHorizontalMask);
    if ((f.align & cell::AlignVerticalMask) != (i.align & cell::AlignVerticalMask))
        target.align = (target.align & ~cell::AlignVerticalMask) | (f.align & cell::AlignVerticalMask);
    if (f.textLayout != i.textLayout)
        target.textLayout = f.textLayout;
    // Uses the same default of 10 that the constructor showed, so an initial size of 0 left at 10
    // is not taken as a change.
    if (f.fontSize != (i.fontSize > 0 ? i.fontSize : 10.0f))
        target.fontSize = f.fontSize;
    // Each style bit is copied on its own, so toggling bold leaves target's italic, underline and
    // strike-out as they were.
    for (int bit : {int(cell::StyleBold), int(cell::StyleItalic), int(cell::StyleUnderline), int(cell::StyleStrikeOut)})
        if ((f.fontStyle & bit) != (i.fontStyle & bit))
            target.fontStyle = (target.fontStyle & ~bit) | (f.fontStyle & bit);
    if (f.protection != i.protection)
        target.protection = f.protection;
    if (f.hideZero != i.hideZero)
        target.hideZero = f.hideZero;
    // The font counts as changed only when its text differs from the initial name, and a negative
    // fontIndex leaves target's font index as it is.
    if (fontName() != m_initialFont && fontIndex >= 0)
        target.fontIndex = fontIndex;
}
