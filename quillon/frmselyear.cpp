// The statistics-year dialog shown at start-up.

#include "quillon/frmselyear.h"

#include "text/paths.h"
#include "ui/prompter.h"
#include "ini/inifile.h"

#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace workbook {

QString &CurrentYearText()
{
    // A function-local static, so every caller shares one string that is created on first use; it
    // is returned by reference so that BtnOKClick can assign the chosen year through it.
    static QString text;
    return text;
}

QStringList TFrmSelYear::SplitYearRange(const QString &range)
{
    QStringList years;
    QString rest = range;
    qsizetype comma;
    // Traced example: "2022, 2023,,2024 " yields "2022", " 2023", "" and then "2024 ". Each piece
    // is cut at the next comma and the text after that comma is carried forward.
    while ((comma = rest.indexOf(QLatin1Char(','))) >= 0) {
        years.append(rest.left(comma));
        rest = rest.mid(comma + 1);
    }
    // A tail that is empty or only blanks is dropped, so "2022," gives one year and an empty range
    // gives none.
    if (!rest.trimmed().isEmpty())
        years.append(rest);
    return years;
}

TFrmSelYear::TFrmSelYear(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog)
{
    setObjectName(QStringLiteral("FrmSelYear"));
    setWindowTitle(QStringLiteral("选择年份"));
    auto *layout = new QVBoxLayout(this);
    m_picture = new QLabel(this);
    m_picture->setScaledContents(true);
    m_picture->setMinimumSize(360, 200);
    m_picture->setStyleSheet(QStringLiteral("background: #2f5d8a;"));
    layout->addWidget(m_picture);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("选择年份："), this));
    ComboBoxYear = new QComboBox(this);
    ComboBoxYear->setEditable(false);
    // Typed keys in the list are filtered by eventFilter below.
    ComboBoxYear->installEventFilter(this);
    row->addWidget(ComboBoxYear, 1);
    BtnOK = new QPushButton(QStringLiteral("确    定"), this);
    BtnOK->setDefault(true);
    row->addWidget(BtnOK);
    BtnQuit = new QPushButton(QStringLiteral("退    出"), this);
    BtnQuit->setObjectName(QStringLiteral("BtnQuit"));
    BtnQuit->hide();
    row->addWidget(BtnQuit);
    layout->addLayout(row);
    LabelNoYears = new QLabel(this);
    LabelNoYears->setWordWrap(true);
    LabelNoYears->hide();
    layout->addWidget(LabelNoYears);
    connect(BtnOK, &QPushButton::clicked, this, &TFrmSelYear::BtnOKClick);
    connect(BtnQuit, &QPushButton::clicked, this, &QDialog::reject);

    // The picture is optional; without the file, the label shows only its background colour.
    const QString picture = paths::programPath(QStringLiteral("prenvald.JPG"));
    if (QFileInfo::exists(picture))
        m_picture->setPixmap(QPixmap(picture));

    const QString ini = paths::programPath(QStringLiteral("zorazud.ini"));
    if (QFileInfo::exists(ini)) {
        ini::IniFile settings(ini);
        // "2009" is passed as the default for a missing 统计时间范围 entry.
        const QString range = settings.readString(QStringLiteral("COMMON"), QStringLiteral("统计时间范围"),
                                                  QStringLiteral("2009"));
        const QString current = settings.readString(QStringLiteral("COMMON"), QStringLiteral("统计时间"));
        ComboBoxYear->addItems(SplitYearRange(range));
        if (ComboBoxYear->count() > 0) {
            // The saved year is preselected only when it matches an item exactly. Items are not
            // trimmed, so a saved "2023" does not match " 2023", and the first item is chosen
            // instead.
            int index = current.isEmpty() ? -1 : ComboBoxYear->findText(current);
            ComboBoxYear->setCurrentIndex(index >= 0 ? index : 0);
        }
    }
    // This also covers a missing settings file, since the list is filled only from it.
    if (ComboBoxYear->count() == 0) {
        LabelNoYears->setText(QStringLiteral("没有可以选择的统计年份：请在程序目录的“zorazud.ini”中设置"
                                             "[COMMON] 统计时间范围（例如 2022,2023,2024）。"));
        LabelNoYears->show();
        BtnQuit->show();
    }
    if (QScreen *screen = this->screen()) {
        // The size is fixed before centring so that rect() has its final extent.
        adjustSize();
        move(screen->geometry().center() - rect().center());
    }
}

void TFrmSelYear::BtnOKClick()
{
    // Trimmed, so a " 2023" item is stored as "2023". An empty piece from ",," is refused here.
    const QString choice = ComboBoxYear->currentText().trimmed();
    if (choice.isEmpty()) {
        ui::prompter().message(QStringLiteral("请选择年份！"), QStringLiteral("提示"), ui::Icon::Information);
        return;
    }
    const QString ini = paths::programPath(QStringLiteral("zorazud.ini"));
    if (QFileInfo::exists(ini)) {
        ini::IniFile settings(ini);
        // On a failed write the year is still set below for this run; a write that succeeds can
        // still report a warning.
        if (!settings.writeString(QStringLiteral("COMMON"), QStringLiteral("统计时间"), choice))
            ui::prompter().error(QStringLiteral("所选年份只用于这次运行，无法保存到设置中。\r\n%1").arg(settings.lastError()),
                                 QStringLiteral("提示"));
        else if (!settings.lastWarning().isEmpty())
            ui::prompter().message(settings.lastWarning(), QStringLiteral("提示"), ui::Icon::Warning);
        // Only reached with the settings file present. The list is not editable and is filled only
        // from that file, so a non-empty choice implies the file exists.
        CurrentYearText() = choice;
    }
    accept();
}

void TFrmSelYear::keyPressEvent(QKeyEvent *event)
{
    // The window has no border or close box; Escape does not close it
    // either, so a year is always chosen.
    if (event->key() == Qt::Key_Escape)
        return;
    // Other keys keep their default handling, such as Enter pressing the default button 确    定.
    QDialog::keyPressEvent(event);
}

bool TFrmSelYear::eventFilter(QObject *watched, QEvent *event)
{
    // Every key typed into the list is discarded except navigation, so a
    // year can only be chosen from the list.
    if (watched == ComboBoxYear && event->type() == QEvent::KeyPress) {
        // The static_cast is valid because the event type was checked as KeyPress.
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
        case Qt::Key_Home: case Qt::Key_End: case Qt::Key_Return: case Qt::Key_Enter:
        case Qt::Key_Tab: case Qt::Key_Space: case Qt::Key_F4:
            // Returning false passes navigation keys on to the list; true swallows every other
            // key.
            return false;
        default:
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace workbook
