#pragma once

// The Qt dialogs of the archive component: the replace-file and continue-to-
// next-segment questions.

#include "archive/dialogs.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace archive {

// The replace-file dialog: the existing file and the one from the archive,
// with Yes, Yes to all, No and Cancel.  exec() returns idYes, idYesToAll,
// idNoDialog, idCancel, or idNone when closed.
class TQueryOverwriteDialog : public QDialog
{
public:
    explicit TQueryOverwriteDialog(const TQueryOverwriteParams &params, QWidget *parent = nullptr);
};

// The continue-after-an-error dialog: the error, the file, its size and
// date, with Yes, Yes to all and No.  exec() returns idYes, idYesToAll,
// idCancel (the No button), or idNone when closed.
class TQueryContinueDialog : public QDialog
{
public:
    explicit TQueryContinueDialog(const TQueryContinueParams &params, QWidget *parent = nullptr);
};

// The archive dialogs over the system's prompter (message, input, password,
// file and folder dialogs) and the two dialogs above.
class QtArchiveDialogs : public ArchiveDialogs
{
public:
    int messageBox(const QString &text, TMsgKind kind, TMsgButtons buttons) override;
    bool inputQuery(const QString &caption, const QString &prompt, QString &value) override;
    bool inputPassword(const QString &caption, const QString &prompt, QString &value) override;
    int queryOverwrite(const TQueryOverwriteParams &params) override;
    int queryContinue(const TQueryContinueParams &params) override;
    bool selectDirectory(const QString &caption, QString &folder) override;
    bool askFileName(const QString &prompt, QString &fileName) override;
};

// Installs one QtArchiveDialogs as the process-wide archive dialogs.
void installQtArchiveDialogs();

} // namespace archive
