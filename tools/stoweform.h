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
    // Finishes an interrupted restore and plays back hot journals; false
    // (the user told why) when the data cannot be packed whole now.
    bool dataComplete(const QString &programFolder);
    // Writes the archive of the program folder's data to target; false on
    // failure (the text in failure) or when the user stopped it (aborted).
    bool pack(const QString &target, bool &aborted, QString &failure);
};

} // namespace stowe
