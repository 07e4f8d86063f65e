// The window the backup and the restore programs share: text, command button,
// close button and gauge.

#include "tools/backupform.h"

#include "ini/inifile.h"
#include "text/oserror.h"
#include "text/paths.h"
#include "ui/prompter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace tools {

namespace {
// The client area's size; the window adds kBorder on every side, so it is fixed at 311+2*7=325 by
// 154+2*7=168.
constexpr int kClientWidth = 311;
constexpr int kClientHeight = 154;
constexpr int kBorder = 7;
// The status bar sits along the client area's bottom, so the label gets 154-19=135 of height.
constexpr int kStatusHeight = 19;
} // namespace

// POSIX rename replaces an existing target in one step, so `to` never goes missing in between; on
// failure the message names shownName when given, else `to`, with the system's reason for errno.
void renameOver(const QString &from, const QString &to, const QString &shownName)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw std::runtime_error(QStringLiteral("无法写入文件 \"%1\"：%2")
                                     .arg(shownName.isEmpty() ? to : shownName,
                                          text::withoutSystemWords(text::systemErrorText(errno)))
                                     .toStdString());
}

QString backupFileFilter()
{
    // Names here are case-sensitive, so both spellings of the extension match.
    return QStringLiteral("备份文件(*.EXD) (*.exd *.EXD);;所有文件(*.*) (*)");
}

BackupFormBase::BackupFormBase(const QString &caption, const QString &command, const QString &noteKey,
                               QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(caption);
    setFont(QFont(QStringLiteral("宋体"), 9));
    setFixedSize(kClientWidth + 2 * kBorder, kClientHeight + 2 * kBorder);

    auto *client = new QWidget(this);
    client->setGeometry(kBorder, kBorder, kClientWidth, kClientHeight);

    // The text fills the area left of the buttons, above the status bar.
    Label1 = new QLabel(client);
    // The width of 228 leaves a gap before the buttons, which start at x=232.
    Label1->setGeometry(0, 0, 228, kClientHeight - kStatusHeight);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setWordWrap(true);
    Label1->setTextFormat(Qt::PlainText);

    Button1 = new QPushButton(command, client);
    Button1->setGeometry(232, 0, 76, 23);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    // The lambda calls the pure virtual RunCommand, so the derived window's command runs.
    connect(Button1, &QPushButton::clicked, this, [this] { RunCommand(); });

    Button2 = new QPushButton(QStringLiteral("关闭"), client);
    Button2->setGeometry(232, 28, 76, 23);
    // Without auto-default, Button1 stays the default button even while Button2 has focus, so
    // Enter still runs the command.
    Button2->setAutoDefault(false);
    connect(Button2, &QPushButton::clicked, this, [this] { CloseWindow(); });

    dfsStatusBar = new QStatusBar(client);
    dfsStatusBar->setSizeGripEnabled(false);
    dfsStatusBar->setGeometry(0, kClientHeight - kStatusHeight, kClientWidth, kStatusHeight);
    // The stretches on both sides of the gauge centre it in the status bar's one panel.
    auto *panel = new QWidget(dfsStatusBar);
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    gauge = new QProgressBar(panel);
    gauge->setRange(0, 100);
    gauge->setValue(0);
    gauge->setFixedWidth(50);
    gauge->setAlignment(Qt::AlignCenter);
    gauge->setFormat(QStringLiteral("%p%"));
    row->addStretch(1);
    row->addWidget(gauge);
    row->addStretch(1);
    dfsStatusBar->addWidget(panel, 1);

    // It runs last because it fills Label1, which must exist by then.
    FormCreate(noteKey);
}

void BackupFormBase::FormCreate(const QString &noteKey)
{
    const ini::IniFile settings(settingsFile());
    QString note = settings.readString(QStringLiteral("注释文字"), noteKey);
    // The settings text marks a line break as the literal "#13#10"; the label shows plain text, so
    // it becomes a real newline.
    note.replace(QStringLiteral("#13#10"), QStringLiteral("\n"));
    Label1->setText(note);
}

QString BackupFormBase::programFolder()
{
    QString dir = paths::programDir();
    // The trailing separator lets callers append a file name directly, as settingsFile does.
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

QString BackupFormBase::settingsFile() { return programFolder() + QStringLiteral("zorazud.ini"); }

QString BackupFormBase::initialDialogFolder()
{
    const QString backups = programFolder() + QStringLiteral("备份");
    // A file named 备份 fails isDir, so the dialog then starts in the program folder.
    if (QFileInfo(backups).isDir())
        return backups;
    return programFolder();
}

void BackupFormBase::ShowProgress(QObject *, int Percent)
{
    // Out-of-range values are clamped, e.g. 120 shows 100 and -5 shows 0; repaint paints at once
    // instead of waiting for an event loop that a long operation on this thread may not return to.
    gauge->setValue(std::clamp(Percent, 0, 100));
    repaint();
}

void BackupFormBase::CloseWindow() { close(); }

void BackupFormBase::setBusy(bool busy)
{
    // closeEvent and reject read m_busy too, so while it is set neither button nor the window can
    // end the dialog.
    m_busy = busy;
    Button1->setEnabled(!busy);
    Button2->setEnabled(!busy);
}

void BackupFormBase::reportError(const QString &text)
{
    ui::prompter().message(text, windowTitle(), ui::Icon::Critical);
}

void BackupFormBase::closeEvent(QCloseEvent *event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void BackupFormBase::reject()
{
    // Escape reaches QDialog through reject(), so without this check it would close the window
    // during an operation.
    if (!m_busy)
        QDialog::reject();
}

void BackupFormBase::showEvent(QShowEvent *event)
{
    // Centring happens only on the first show, so a later show keeps the position the window has
    // then.
    if (!m_centred) {
        m_centred = true;
        // With no primary screen the window keeps the position it already has.
        if (QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}

} // namespace tools
