#pragma once

// The backup window of the backup program.

#include "tools/backupform.h"
#include "ui/prompter.h"

namespace stowe {

// The backup window: packs "zorazud.ini", "unitdata.mdf" and the whole
// report-set folder "报表" of the program folder into one solid archive.
class TForm1 : public tools::BackupFormBase
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    // 备份 (button Button1)
    void RunCommand() override;

    // True when a backup target lies in the report-set folder being saved.
    static bool isInsideReportFolder(const QString &file);

    ui::FileDialogOptions SaveDialog;

private:
    // Finishes (or undoes) a restore interrupted in its swap and tells the
    // user how it ended; false (the user told why) when one is still
    // unfinished, so the program folder holds no whole state to pack.
    bool finishInterruptedRestore(const QString &programFolder);
    // Plays back the journals of databases left half written by a killed
    // program; false (the user told which) when a running program is
    // writing one.
    bool playBackHotJournals(const QString &programFolder);
    // Writes the archive of the program folder's data to target (through
    // a link); false on failure (the text in failure) or when the user
    // stopped it (aborted).  True with a warning when the backup is in
    // place but its folder could not be synced.
    bool pack(const QString &target, bool &aborted, QString &failure, QString &warning);
};

} // namespace stowe
