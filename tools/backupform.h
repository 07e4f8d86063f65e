#pragma once

// The window both the backup and the restore program show.

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace tools {

// The window both the backup and the restore program show: an explanatory
// text from the settings file, the command button, 关闭 and a status bar
// whose one panel is a percentage gauge.  The programs derive their TForm1
// from it and supply the command.
class BackupFormBase : public QDialog
{
    Q_OBJECT
public:
    // caption: window caption; command: text of Button1; noteKey: the key of
    // [注释文字] in "zorazud.ini" whose text the label shows.
    BackupFormBase(const QString &caption, const QString &command, const QString &noteKey,
                   QWidget *parent = nullptr);

    // The archive's progress handler: sets the gauge and repaints the window.
    void ShowProgress(QObject *Sender, int Percent);
    // 关闭 (button Button2)
    void CloseWindow();
    // The command button (Button1): the backup or the restore.
    virtual void RunCommand() = 0;

    // The program's folder with a trailing separator.
    static QString programFolder();
    // The settings file beside the program.
    static QString settingsFile();
    // The folder the file dialog starts in: the 备份 folder of the program
    // folder when it exists, the program folder otherwise.
    static QString initialDialogFolder();

    QLabel *Label1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QStatusBar *dfsStatusBar = nullptr;
    QProgressBar *gauge = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    // The window stays open while an operation runs.
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    // Disables both buttons while an operation runs.
    void setBusy(bool busy);
    // Shows a failure the way the application reports an error.
    void reportError(const QString &text);

private:
    void FormCreate(const QString &noteKey);
    bool m_centred = false;
    bool m_busy = false;
};

// The file dialog filter of backup files.
QString backupFileFilter();
// Renames from over to in one step (replacing a file there); raises
// std::runtime_error with "无法写入文件 ..." and the reason when it fails,
// naming shownName (the file as the user knows it) or else to.
void renameOver(const QString &from, const QString &to, const QString &shownName = QString());

} // namespace tools
