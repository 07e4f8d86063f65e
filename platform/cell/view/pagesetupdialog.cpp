// The page set-up dialog of a sheet's print settings.

#include "cell/view/pagesetupdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace cell {

namespace {

// Paper codes of the workbook (Windows printer paper numbers).
const QList<QPair<int, QString>> &papers()
{
    static const QList<QPair<int, QString>> list = {
        {9, QStringLiteral("A4")},  {8, QStringLiteral("A3")},     {11, QStringLiteral("A5")},
        {12, QStringLiteral("B4")}, {13, QStringLiteral("B5")},    {1, QStringLiteral("Letter")},
        {5, QStringLiteral("Legal")}, {7, QStringLiteral("Executive")}, {66, QStringLiteral("A2")}};
    return list;
}

// Every margin box accepts 0 to 200 mm in tenths of a millimetre, and QDoubleSpinBox::setValue
// clamps a stored value outside that range, so 250 mm is shown as 200.
QDoubleSpinBox *millimetres(QWidget *parent, double value)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setRange(0, 200);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" mm"));
    box->setValue(value);
    return box;
}

} // namespace

// Builds four tabs (page, margins, header/footer, title rows), each control preset from the given
// settings. The settings are also kept whole so that settings() can return the fields no control
// shows unchanged.
PageSetupDialog::PageSetupDialog(const PrintSettings &settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setWindowTitle(QStringLiteral("页面设置"));
    auto *layout = new QVBoxLayout(this);
    auto *tabs = new QTabWidget(this);
    layout->addWidget(tabs);

    // Page.
    auto *page = new QWidget(tabs);
    auto *pf = new QFormLayout(page);
    Paper = new QComboBox(page);
    for (const auto &p : papers())
        Paper->addItem(p.second, p.first);
    // findData answers -1 for a paper code missing from papers(), and std::max turns that into
    // index 0, the first entry (code 9). Accepting the dialog then writes that code back rather
    // than the unknown one.
    Paper->setCurrentIndex(std::max(0, Paper->findData(settings.paperSize)));
    pf->addRow(QStringLiteral("纸张大小："), Paper);
    auto *orientation = new QHBoxLayout;
    Portrait = new QRadioButton(QStringLiteral("纵向"), page);
    Landscape = new QRadioButton(QStringLiteral("横向"), page);
    (settings.orientation == 1 ? Landscape : Portrait)->setChecked(true);
    orientation->addWidget(Portrait);
    orientation->addWidget(Landscape);
    pf->addRow(QStringLiteral("方向："), orientation);
    Scale = new QSpinBox(page);
    Scale->setRange(10, 400);
    Scale->setSuffix(QStringLiteral("%"));
    // The scale is stored as a fraction and shown as a percentage: 1.25 rounds to 125. A value
    // below the spin box range is clamped, so 0.05 gives 5, which shows as 10.
    Scale->setValue(int(std::lround(settings.scale * 100)));
    pf->addRow(QStringLiteral("缩放比例："), Scale);
    auto *fit = new QHBoxLayout;
    FitWide = new QSpinBox(page);
    // 0 is the minimum and appears as the special text instead of a number; it is written back as
    // 0 pages.
    FitWide->setRange(0, 100);
    FitWide->setSpecialValueText(QStringLiteral("不限"));
    FitWide->setValue(settings.fitPagesWide);
    FitTall = new QSpinBox(page);
    FitTall->setRange(0, 100);
    FitTall->setSpecialValueText(QStringLiteral("不限"));
    FitTall->setValue(settings.fitPagesTall);
    fit->addWidget(new QLabel(QStringLiteral("页宽"), page));
    fit->addWidget(FitWide);
    fit->addWidget(new QLabel(QStringLiteral("页高"), page));
    fit->addWidget(FitTall);
    pf->addRow(QStringLiteral("调整为："), fit);
    GridLines = new QCheckBox(QStringLiteral("打印网格线"), page);
    GridLines->setChecked(settings.printGridLines);
    pf->addRow(GridLines);
    tabs->addTab(page, QStringLiteral("页面"));

    // Margins.
    auto *margins = new QWidget(tabs);
    auto *mf = new QFormLayout(margins);
    MarginTop = millimetres(margins, settings.margins.top());
    MarginBottom = millimetres(margins, settings.margins.bottom());
    MarginLeft = millimetres(margins, settings.margins.left());
    MarginRight = millimetres(margins, settings.margins.right());
    HeaderMargin = millimetres(margins, settings.headerMargin);
    FooterMargin = millimetres(margins, settings.footerMargin);
    mf->addRow(QStringLiteral("上："), MarginTop);
    mf->addRow(QStringLiteral("下："), MarginBottom);
    mf->addRow(QStringLiteral("左："), MarginLeft);
    mf->addRow(QStringLiteral("右："), MarginRight);
    mf->addRow(QStringLiteral("页眉："), HeaderMargin);
    mf->addRow(QStringLiteral("页脚："), FooterMargin);
    CenterH = new QCheckBox(QStringLiteral("水平居中"), margins);
    CenterH->setChecked(settings.centerHorizontally);
    CenterV = new QCheckBox(QStringLiteral("垂直居中"), margins);
    CenterV->setChecked(settings.centerVertically);
    mf->addRow(CenterH);
    mf->addRow(CenterV);
    tabs->addTab(margins, QStringLiteral("页边距"));

    // Header and footer.
    auto *hf = new QWidget(tabs);
    auto *hg = new QGridLayout(hf);
    // headerFooterParts yields three strings, used in order as the left, centre and right parts.
    const std::array<QString, 3> header = headerFooterParts(settings.header);
    const std::array<QString, 3> footer = headerFooterParts(settings.footer);
    const QString parts[3] = {QStringLiteral("左"), QStringLiteral("中"), QStringLiteral("右")};
    hg->addWidget(new QLabel(QStringLiteral("页眉"), hf), 0, 1);
    hg->addWidget(new QLabel(QStringLiteral("页脚"), hf), 0, 2);
    // Row 0 holds the header and footer column titles, so part i goes in grid row i + 1: its
    // caption in column 0, its header edit in column 1 and its footer edit in column 2.
    for (int i = 0; i < 3; ++i) {
        hg->addWidget(new QLabel(parts[i], hf), i + 1, 0);
        Header[i] = new QLineEdit(header[size_t(i)], hf);
        Footer[i] = new QLineEdit(footer[size_t(i)], hf);
        hg->addWidget(Header[i], i + 1, 1);
        hg->addWidget(Footer[i], i + 1, 2);
    }
    // The legend spans all three columns of the row below the last part.
    hg->addWidget(new QLabel(QStringLiteral("&P 页码  &N 总页数  &D 日期  &T 时间  &A 表页名"), hf), 4, 0, 1, 3);
    tabs->addTab(hf, QStringLiteral("页眉/页脚"));

    // Title rows.
    auto *titles = new QWidget(tabs);
    auto *tf = new QFormLayout(titles);
    TitleFirst = new QSpinBox(titles);
    TitleFirst->setRange(0, 1 << 20);
    TitleFirst->setSpecialValueText(QStringLiteral("无"));
    // A negative row in the settings (settings() writes -1 for none) shows as 0, the spin box's
    // special text.
    TitleFirst->setValue(std::max(0, settings.titleRowFirst));
    TitleLast = new QSpinBox(titles);
    TitleLast->setRange(0, 1 << 20);
    TitleLast->setSpecialValueText(QStringLiteral("无"));
    TitleLast->setValue(std::max(0, settings.titleRowLast));
    tf->addRow(QStringLiteral("顶端标题行 从："), TitleFirst);
    tf->addRow(QStringLiteral("到："), TitleLast);
    tabs->addTab(titles, QStringLiteral("打印标题"));

    auto *buttons = new QDialogButtonBox(this);
    // The accept button is the default one, so Enter in a field accepts the dialog.
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

PrintSettings PageSetupDialog::settings() const
{
    // Starts from the copy taken at construction, so fields without a control keep their values.
    PrintSettings s = m_settings;
    s.paperSize = Paper->currentData().toInt();
    s.orientation = Landscape->isChecked() ? 1 : 0;
    s.scale = Scale->value() / 100.0;
    s.fitPagesWide = FitWide->value();
    s.fitPagesTall = FitTall->value();
    s.printGridLines = GridLines->isChecked();
    // QMarginsF takes left, top, right, bottom, which is not the order the boxes appear in the
    // form.
    s.margins = QMarginsF(MarginLeft->value(), MarginTop->value(), MarginRight->value(), MarginBottom->value());
    s.headerMargin = HeaderMargin->value();
    s.footerMargin = FooterMargin->value();
    s.centerHorizontally = CenterH->isChecked();
    s.centerVertically = CenterV->isChecked();
    // Each part as typed, a "|" in it included.
    auto join = [](QLineEdit *const (&edits)[3]) {
        return headerFooterText({edits[0]->text(), edits[1]->text(), edits[2]->text()});
    };
    s.header = join(Header);
    s.footer = join(Footer);
    const int first = TitleFirst->value(), last = TitleLast->value();
    // Title rows are kept only as a valid range starting at row 1 or later. For example, 2 to 5 is
    // kept, while 0 to 5 or 5 to 2 sets both ends to -1.
    if (first >= 1 && last >= first) {
        s.titleRowFirst = first;
        s.titleRowLast = last;
    } else {
        s.titleRowFirst = s.titleRowLast = -1;
    }
    return s;
}

} // namespace cell
