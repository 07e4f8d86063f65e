#pragma once

// The restore window of the restore program.

#include "tools/backupform.h"
#include "tools/programlocks.h"
#include "ui/prompter.h"

#include <QStringList>

#include <functional>

namespace rekka {

// The restore window: unpacks a backup archive into the program folder
// while the main program is not running.
class TForm1 : public tools::BackupFormBase
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    // 恢复 (button Button1)
    void RunCommand() override;

    // True for a stored name (with "/" separators) of a database or of a
    // journal file of one: such a file is never passed over.
    static bool IsDatabaseFile(const QString &name);

    ui::FileDialogOptions OpenDialog;
    // Called before each rename of the swap with the number done so far
    // (tests stop or pause a restore there).
    std::function<void(int)> BeforeSwapMove;

private:
    // With the locks of a restore held: finishes (or undoes) a restore
    // interrupted earlier and says how it ended; false (the user told why)
    // when it can be neither or its state cannot be read.
    bool finishPendingRestore(const QString &programFolder);
    // Tells the user what keeps the restore from starting; false when
    // nothing does.
    bool refused(tools::RestoreBlock block, const tools::RestoreLocks &locks);
};

} // namespace rekka
