// The about box and the note viewer of the main window's help menu.

#include "quillon/formabout.h"

#include "ini/inifile.h"
#include "text/paths.h"
#include "workbook/globalsettings.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace workbook {

TFormAbout::TFormAbout(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormAbout"));
    setWindowTitle(QStringLiteral("关于Tessaro"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // SetFixedSize makes the dialog take its layout's size hint and keeps the user from resizing
    // it, so the box grows or shrinks to fit the picture and the version line.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    layout->addWidget(Image1);
    LabelVersion = new QLabel(ProgramVersionText(), this);
    LabelVersion->setObjectName(QStringLiteral("LabelVersion"));
    LabelVersion->setAlignment(Qt::AlignCenter);
    LabelVersion->setContentsMargins(12, 8, 12, 10);
    LabelVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(LabelVersion);
    // FormCreate runs last because it fills Image1 and may replace the caption set just above, so
    // both labels and the default title must exist first.
    FormCreate();
}

QString ProgramVersionText()
{
#ifndef QUILLON_VERSION
// If the build supplies no QUILLON_VERSION, the version line reads "版本 0".
#define QUILLON_VERSION "0"
#endif
    // The version string fills %1: a build with QUILLON_VERSION "3.2" shows "Tessaro 人事工资统计报表系统
    // 版本 3.2".
    return QStringLiteral("Tessaro 人事工资统计报表系统  版本 %1").arg(QStringLiteral(QUILLON_VERSION));
}

void TFormAbout::FormCreate()
{
    // Without the picture the box stays empty.
    const QPixmap picture(paths::programPath(QStringLiteral("prenvald.jpg")));
    // A missing or unreadable file gives a null pixmap, and the label then reserves 320 by 200 so
    // the fixed-size box does not shrink to the version line alone.
    if (!picture.isNull())
        Image1->setPixmap(picture);
    else
        Image1->setMinimumSize(320, 200);
    const QString config = paths::programPath(QStringLiteral("System\\KVQBTran\\TranConfig.ini"));
    // The caption is read only when TranConfig.ini exists, and a blank or whitespace-only value
    // keeps the default title "关于Tessaro".
    if (QFileInfo::exists(config)) {
        const QString caption = ini::IniFile(config).readString(QStringLiteral("SystemConfig"), QStringLiteral("关于标题"));
        if (!caption.trimmed().isEmpty())
            setWindowTitle(caption);
    }
}

TFormNote::TFormNote(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormNote"));
    setWindowTitle(QStringLiteral("查看备注内容"));
    auto *layout = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    layout->addWidget(Memo1, 1);
    auto *panel = new QHBoxLayout;
    panel->addStretch(1);
    Button1 = new QPushButton(QStringLiteral("关闭"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    panel->addWidget(Button1);
    layout->addLayout(panel);
    connect(Button1, &QPushButton::clicked, this, &QDialog::close);
    resize(420, 300);
}

QString HelpIndexFile()
{
    return paths::programPath(QStringLiteral("VNQPLS\\index.html"));
}

QString HomePageAddress()
{
    // The setting is read fresh on each call, and the default is the file URL of HelpIndexFile, so
    // callers always get a URL string rather than a plain path.
    return GlobalSettings().readString(QStringLiteral("帮助"), QStringLiteral("主页"),
                                       QUrl::fromLocalFile(HelpIndexFile()).toString());
}

QString SupportAddress()
{
    // Like HomePageAddress, but the fallback is the file URL of support.html in the same help
    // folder.
    return GlobalSettings().readString(
        QStringLiteral("帮助"), QStringLiteral("联机支持"),
        QUrl::fromLocalFile(paths::programPath(QStringLiteral("VNQPLS\\support.html"))).toString());
}

} // namespace workbook
