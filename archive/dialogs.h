#pragma once

// The dialogs the archive component shows (message boxes, overwrite and
// continue questions) and their headless stand-in.

#include <QDateTime>
#include <QList>
#include <QString>

#include <deque>
#include <functional>

namespace archive {

// Kinds of message box.
enum TMsgKind { mkWarning = 0, mkError = 1, mkInformation = 2, mkConfirmation = 3 };

// Button set of a message box, bit order Yes, No, OK, Cancel, Abort, Retry, Ignore.
enum TMsgButton {
    mbYes = 0x01,
    mbNo = 0x02,
    mbOK = 0x04,
    mbCancel = 0x08,
    mbAbort = 0x10,
    mbRetry = 0x20,
    mbIgnore = 0x40,
};
using TMsgButtons = int;

// Button identifiers returned by the dialogs.
enum TDialogResult {
    idNone = 0,
    idOk = 1,
    idCancel = 2,
    idAbort = 3,
    idRetry = 4,
    idIgnore = 5,
    idYes = 6,
    idNo = 7,
    idNoDialog = 101,     // "No" of the replace dialog
    idYesToAll = 102,
};

// The button set a message box actually offers for a requested set.
TMsgButtons effectiveButtons(TMsgButtons requested);

struct TQueryOverwriteParams
{
    QString ExistingName;
    QString NewName;
    qint64 ExistingSize = 0;
    qint64 NewSize = 0;
    double ExistingDate = 0;
    double NewDate = 0;
};

struct TQueryContinueParams
{
    QString ErrorText;
    QString FileName;
    qint64 Size = 0;
    double Date = 0;
};

// "%.0n bytes  %s": a size and a day-count date as the dialogs show them.
QString sizeAndDateText(qint64 size, double date);

// The dialogs the archive component shows.  The Qt implementation lives in
// the archive_ui library; HeadlessArchiveDialogs answers without a display.
class ArchiveDialogs
{
public:
    virtual ~ArchiveDialogs();

    // Returns the identifier of the button pressed.
    virtual int messageBox(const QString &text, TMsgKind kind, TMsgButtons buttons) = 0;
    // False when cancelled; value keeps its old content then.
    virtual bool inputQuery(const QString &caption, const QString &prompt, QString &value) = 0;
    virtual bool inputPassword(const QString &caption, const QString &prompt, QString &value) = 0;
    // idYes, idYesToAll, idNoDialog, idCancel, or idNone when closed.
    virtual int queryOverwrite(const TQueryOverwriteParams &params) = 0;
    // idYes, idYesToAll, idNo, or idNone when closed.
    virtual int queryContinue(const TQueryContinueParams &params) = 0;
    virtual bool selectDirectory(const QString &caption, QString &folder) = 0;
    virtual bool askFileName(const QString &prompt, QString &fileName) = 0;

    // The process-wide dialogs: a HeadlessArchiveDialogs unless one was installed.
    static ArchiveDialogs &instance();
    // Installs dialogs (nullptr restores the default); the caller keeps ownership.
    static void setInstance(ArchiveDialogs *dialogs);
};

// Dialogs without a display: each call is recorded and answered from a
// queue of scripted answers, or with the cancelling answer when the queue is
// empty (so an unattended run never blocks).
class HeadlessArchiveDialogs : public ArchiveDialogs
{
public:
    struct Call
    {
        QString kind;      // "message", "input", "password", "overwrite", "continue", "folder", "file"
        QString caption;
        QString text;      // text or prompt
        int msgKind = -1;
        TMsgButtons buttons = 0;
        TQueryOverwriteParams overwrite;
        TQueryContinueParams cont;
    };
    struct Answer
    {
        int button = idNone;  // message box, overwrite, continue
        bool accepted = false; // input, password, folder, file
        QString value;
    };

    QList<Call> calls;
    std::deque<Answer> answers;

    void answerButton(int button) { answers.push_back({button, false, {}}); }
    void answerText(const QString &value) { answers.push_back({idNone, true, value}); }
    void answerCancel() { answers.push_back({idCancel, false, {}}); }

    int messageBox(const QString &text, TMsgKind kind, TMsgButtons buttons) override;
    bool inputQuery(const QString &caption, const QString &prompt, QString &value) override;
    bool inputPassword(const QString &caption, const QString &prompt, QString &value) override;
    int queryOverwrite(const TQueryOverwriteParams &params) override;
    int queryContinue(const TQueryContinueParams &params) override;
    bool selectDirectory(const QString &caption, QString &folder) override;
    bool askFileName(const QString &prompt, QString &fileName) override;

private:
    bool takeAnswer(Answer &a);
};

// The dialog routines under their component names, over ArchiveDialogs::instance().
int ShowArchiveMessage(const QString &text, TMsgKind kind, TMsgButtons buttons);
bool ArchiveInputQuery(const QString &caption, const QString &prompt, QString &value);
bool ArchiveInputPassword(const QString &caption, const QString &prompt, QString &value);
int QueryOverwriteDialog(const TQueryOverwriteParams &params);
int QueryContinueDialog(const TQueryContinueParams &params);

} // namespace archive
