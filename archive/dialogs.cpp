// The archive's message boxes and their button sets, and the headless dialogs
// that answer without a display.

#include "archive/dialogs.h"
#include "archive/fileutils.h"

#include <QLocale>

namespace archive {

namespace {
// Installed dialogs, not owned here; while null, instance() hands out the headless fallback.
ArchiveDialogs *g_installed = nullptr;
}

ArchiveDialogs::~ArchiveDialogs() = default;

ArchiveDialogs &ArchiveDialogs::instance()
{
    // Function-local static, built on first use and shared by the whole process.
    static HeadlessArchiveDialogs fallback;
    return g_installed ? *g_installed : fallback;
}

void ArchiveDialogs::setInstance(ArchiveDialogs *dialogs) { g_installed = dialogs; }

// Matches the largest standard set first and drops any extra bits. For example, mbYes|mbNo|mbOK
// fails the Abort/Retry/Ignore and Yes/No/Cancel tests and yields mbYes|mbNo. A set that matches
// nothing, such as mbCancel alone, becomes mbOK.
TMsgButtons effectiveButtons(TMsgButtons b)
{
    if ((b & (mbAbort | mbRetry | mbIgnore)) == (mbAbort | mbRetry | mbIgnore))
        return mbAbort | mbRetry | mbIgnore;
    if ((b & (mbYes | mbNo | mbCancel)) == (mbYes | mbNo | mbCancel))
        return mbYes | mbNo | mbCancel;
    if ((b & (mbYes | mbNo)) == (mbYes | mbNo))
        return mbYes | mbNo;
    if ((b & (mbRetry | mbCancel)) == (mbRetry | mbCancel))
        return mbRetry | mbCancel;
    if ((b & (mbOK | mbCancel)) == (mbOK | mbCancel))
        return mbOK | mbCancel;
    return mbOK;
}

QString sizeAndDateText(qint64 size, double date)
{
    // The en-US locale groups thousands whatever the system locale is (1234567 shows as
    // "1,234,567"); only the date follows the system's short format.
    QLocale grouped(QLocale::English, QLocale::UnitedStates);
    const QDateTime dt = dateTimeFromDays(date);
    return QStringLiteral("%1 bytes  %2")
        .arg(grouped.toString(size), QLocale::system().toString(dt, QLocale::ShortFormat));
}

// ------------------------------------------------------------ headless

bool HeadlessArchiveDialogs::takeAnswer(Answer &a)
{
    // Answers are used first in, first out, one per dialog call of any kind, so a script must
    // follow the order in which the calls happen.
    if (answers.empty())
        return false;
    a = answers.front();
    answers.pop_front();
    return true;
}

int HeadlessArchiveDialogs::messageBox(const QString &text, TMsgKind kind, TMsgButtons buttons)
{
    Call c;
    c.kind = QStringLiteral("message");
    c.text = text;
    c.msgKind = kind;
    // The call is recorded with the button set as it would really be shown, before any answer is
    // taken.
    c.buttons = effectiveButtons(buttons);
    calls.append(c);
    Answer a;
    // A scripted button is returned as given, even one the effective set lacks.
    if (takeAnswer(a))
        return a.button;
    // Unscripted: the cancelling answer the box offers.
    if (c.buttons & mbCancel)
        return idCancel;
    // Cancel wins over No: mbYes|mbNo gives idNo, and mbRetry|mbCancel gives idCancel.
    if (c.buttons & mbNo)
        return idNo;
    return idOk;
}

bool HeadlessArchiveDialogs::inputQuery(const QString &caption, const QString &prompt, QString &value)
{
    // Records the kind, caption and prompt; msgKind -1, no buttons, and empty overwrite and
    // continue parameters.
    calls.append({QStringLiteral("input"), caption, prompt, -1, 0, {}, {}});
    Answer a;
    // An answer queued by answerButton or answerCancel is not accepted, so it counts as a cancel
    // and value is left as it was.
    if (!takeAnswer(a) || !a.accepted)
        return false;
    // Accepted text is cut to its first 511 characters.
    value = a.value.left(511);
    return true;
}

bool HeadlessArchiveDialogs::inputPassword(const QString &caption, const QString &prompt, QString &value)
{
    calls.append({QStringLiteral("password"), caption, prompt, -1, 0, {}, {}});
    Answer a;
    if (!takeAnswer(a) || !a.accepted)
        return false;
    value = a.value.left(511);
    return true;
}

int HeadlessArchiveDialogs::queryOverwrite(const TQueryOverwriteParams &params)
{
    Call c;
    c.kind = QStringLiteral("overwrite");
    c.overwrite = params;
    calls.append(c);
    Answer a;
    // Unscripted, this is idCancel, which AskOverwrite in the extractor turns into EAbort.
    return takeAnswer(a) ? a.button : idCancel;
}

int HeadlessArchiveDialogs::queryContinue(const TQueryContinueParams &params)
{
    Call c;
    c.kind = QStringLiteral("continue");
    c.text = params.ErrorText;
    c.cont = params;
    calls.append(c);
    Answer a;
    // Unscripted, this is idNo.
    return takeAnswer(a) ? a.button : idNo;
}

bool HeadlessArchiveDialogs::selectDirectory(const QString &caption, QString &folder)
{
    // The starting folder is recorded as the call's text.
    calls.append({QStringLiteral("folder"), caption, folder, -1, 0, {}, {}});
    Answer a;
    if (!takeAnswer(a) || !a.accepted)
        return false;
    // Unlike the input queries, a chosen folder is not shortened.
    folder = a.value;
    return true;
}

bool HeadlessArchiveDialogs::askFileName(const QString &prompt, QString &fileName)
{
    calls.append({QStringLiteral("file"), QString(), prompt, -1, 0, {}, {}});
    Answer a;
    if (!takeAnswer(a) || !a.accepted)
        return false;
    fileName = a.value;
    return true;
}

// ------------------------------------------------------------ routines

int ShowArchiveMessage(const QString &text, TMsgKind kind, TMsgButtons buttons)
{
    // Each routine looks up instance() on every call, so a later setInstance takes effect at once.
    return ArchiveDialogs::instance().messageBox(text, kind, buttons);
}

bool ArchiveInputQuery(const QString &caption, const QString &prompt, QString &value)
{
    return ArchiveDialogs::instance().inputQuery(caption, prompt, value);
}

bool ArchiveInputPassword(const QString &caption, const QString &prompt, QString &value)
{
    return ArchiveDialogs::instance().inputPassword(caption, prompt, value);
}

int QueryOverwriteDialog(const TQueryOverwriteParams &params)
{
    return ArchiveDialogs::instance().queryOverwrite(params);
}

int QueryContinueDialog(const TQueryContinueParams &params)
{
    return ArchiveDialogs::instance().queryContinue(params);
}

} // namespace archive
