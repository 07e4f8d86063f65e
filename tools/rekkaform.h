#pragma once

#include "tools/backupform.h"
#include "ui/prompter.h"

#include <QStringList>

namespace rekka {

// The restore window: unpacks a backup archive into the program folder
// while the main program is not running.
class TForm1 : public tools::BackupFormBase
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    void Button1Click() override;

    // Moves the unpacked tree `from` into the folder `to`, replacing files of
    // the same names and keeping every other file.  The program's own files
    // at the top of `to` (executables, libraries, the instance lock) are never
    // replaced; their relative names are returned.  Throws std::runtime_error
    // when a file cannot be put in place.
    static QStringList moveTreeInto(const QString &from, const QString &to);
    // True for a file at the top of the program folder that belongs to the
    // program itself rather than to its data.
    static bool isProgramFile(const QString &path);

    ui::FileDialogOptions OpenDialog;
};

} // namespace rekka
