// The prompter of the tests: queued answers checked against each call, every
// call recorded.

#include "ui/scriptedprompter.h"

#include <QDebug>

#include <stdexcept>

namespace ui {

namespace {

// Names a scripted answer in the "not a button" failure of message(); a value that is none of the
// listed enumerators falls through to "?".
QString buttonName(Button b)
{
    switch (b) {
    case Button::NoButton: return QStringLiteral("NoButton");
    case Button::Ok: return QStringLiteral("Ok");
    case Button::Cancel: return QStringLiteral("Cancel");
    case Button::Yes: return QStringLiteral("Yes");
    case Button::No: return QStringLiteral("No");
    case Button::Abort: return QStringLiteral("Abort");
    case Button::Retry: return QStringLiteral("Retry");
    case Button::Ignore: return QStringLiteral("Ignore");
    case Button::YesToAll: return QStringLiteral("YesToAll");
    case Button::NoToAll: return QStringLiteral("NoToAll");
    }
    return QStringLiteral("?");
}

// Picks the answer a message box gets when the script refuses the call: the first of Cancel, No,
// NoToAll, Abort, Ok that the box offers, in that order. For example, Yes|No|Cancel gives Cancel,
// Yes|No gives No and Ok alone gives Ok. A box with none of them, such as Yes|Retry, gets
// NoButton.
Button safeAnswer(Buttons buttons)
{
    for (Button b : {Button::Cancel, Button::No, Button::NoToAll, Button::Abort, Button::Ok})
        if (buttons.testFlag(b))
            return b;
    return Button::NoButton;
}

} // namespace

// The default handler throws, so an unscripted dialog ends the test code at the call.
// m_customHandler stays false until setFailureHandler() replaces the handler.
ScriptedPrompter::ScriptedPrompter()
    : m_handler([](const QString &message) { throw std::logic_error(message.toStdString()); })
{
}

ScriptedPrompter::~ScriptedPrompter()
{
    // Uninstalls itself only while it is still the installed prompter, so a destroyed scripted
    // prompter is never left as the instance, and one nested below another does not knock the
    // outer one out.
    if (Prompter::installedInstance() == this)
        Prompter::setInstance(nullptr);
    // A destructor must not throw: only a handler the test installed hears
    // of answers that were never asked for.
    if (!m_queue.empty()) {
        if (m_customHandler)
            verifyAllUsed();
        else
            qWarning("ScriptedPrompter: %d expected dialog(s) never shown", int(m_queue.size()));
    }
}

// These names appear in every failure message and in the leftover list of verifyAllUsed(). Tests
// match the exact words, for example "unexpected openFile".
QString ScriptedPrompter::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Message: return QStringLiteral("message");
    case Kind::Input: return QStringLiteral("input");
    case Kind::Password: return QStringLiteral("password");
    case Kind::OpenFile: return QStringLiteral("openFile");
    case Kind::SaveFile: return QStringLiteral("saveFile");
    case Kind::Folder: return QStringLiteral("folder");
    case Kind::ShellOpen: return QStringLiteral("shellOpen");
    }
    return QStringLiteral("?");
}

// Appends at the back while take() reads from the front, so expectations are used in the order
// they were queued. Returning *this lets expect* calls chain.
ScriptedPrompter &ScriptedPrompter::push(Expectation expectation)
{
    m_queue.push_back(std::move(expectation));
    return *this;
}

ScriptedPrompter &ScriptedPrompter::expectMessage(Button answer, const QString &match)
{
    // For a message, only the button field carries the answer; the text stays empty and the flag
    // stays false.
    return push({Kind::Message, match, answer, std::nullopt, false});
}

ScriptedPrompter &ScriptedPrompter::expectInput(std::optional<QString> answer, const QString &match)
{
    // A std::nullopt answer scripts a cancelled input box; any string, empty included, is returned
    // as typed text.
    return push({Kind::Input, match, Button::NoButton, std::move(answer), false});
}

ScriptedPrompter &ScriptedPrompter::expectPassword(std::optional<QString> answer,
                                                   const QString &match)
{
    return push({Kind::Password, match, Button::NoButton, std::move(answer), false});
}

ScriptedPrompter &ScriptedPrompter::expectOpenFile(const QString &answer, const QString &match)
{
    // File and folder answers are kept as text. An empty answer reads like a cancelled dialog,
    // because the caller receives an empty string either way.
    return push({Kind::OpenFile, match, Button::NoButton, answer, false});
}

ScriptedPrompter &ScriptedPrompter::expectSaveFile(const QString &answer, const QString &match)
{
    return push({Kind::SaveFile, match, Button::NoButton, answer, false});
}

ScriptedPrompter &ScriptedPrompter::expectFolder(const QString &answer, const QString &match)
{
    return push({Kind::Folder, match, Button::NoButton, answer, false});
}

ScriptedPrompter &ScriptedPrompter::expectShellOpen(bool answer, const QString &match)
{
    // Only the flag carries the answer, so expectShellOpen(false) scripts an open that failed.
    return push({Kind::ShellOpen, match, Button::NoButton, std::nullopt, answer});
}

void ScriptedPrompter::setFailureHandler(FailureHandler handler)
{
    m_handler = std::move(handler);
    // This flag stays set from then on, and it makes the destructor report leftover expectations
    // through this handler instead of only logging a warning.
    m_customHandler = true;
}

QStringList ScriptedPrompter::messages() const
{
    // Built from the call record, so it also lists message boxes that failed the script: take()
    // records each call before checking it.
    QStringList result;
    for (const Call &call : m_calls)
        if (call.kind == Kind::Message)
            result << call.text;
    return result;
}

bool ScriptedPrompter::verifyAllUsed()
{
    // On success the queue is already empty and the handler is not called. Otherwise one message
    // lists each leftover; for example, leftovers Message "never" and an Input with no match give:
    // message "never", input.
    if (m_queue.empty())
        return true;
    QStringList left;
    for (const Expectation &e : m_queue)
        left << kindName(e.kind) + (e.match.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(e.match));
    // Emptied before fail(), so a handler that throws leaves nothing behind for the destructor to
    // report a second time.
    m_queue.clear();
    fail(QStringLiteral("expected dialog(s) never shown: %1").arg(left.join(QStringLiteral(", "))));
    return false;
}

void ScriptedPrompter::clear()
{
    // The failure handler is kept; only the expectations and the call record are dropped.
    m_queue.clear();
    m_calls.clear();
}

void ScriptedPrompter::fail(const QString &message)
{
    m_handler(QStringLiteral("ScriptedPrompter: ") + message);
}

// Checks, in order, that the queue is not empty, that the kind is the same and that the match text
// occurs. A failure leaves the front expectation in the queue, so the next correct call can still
// use it, and leaves out untouched.
bool ScriptedPrompter::take(const Call &call, const QString &matchText, Expectation &out)
{
    // Recorded before any check, so calls() also shows the calls that were refused.
    m_calls.append(call);
    const QString what = QStringLiteral("%1 \"%2\" (caption \"%3\")")
                             .arg(kindName(call.kind), call.text, call.caption);
    if (m_queue.empty()) {
        fail(QStringLiteral("unexpected %1").arg(what));
        return false;
    }
    const Expectation &next = m_queue.front();
    if (next.kind != call.kind) {
        fail(QStringLiteral("expected a %1 dialog, got %2").arg(kindName(next.kind), what));
        return false;
    }
    // A case-sensitive substring test, and an empty match accepts any text. For example, match
    // "完成" accepts "操作完成" but refuses "失败".
    if (!next.match.isEmpty() && !matchText.contains(next.match)) {
        fail(QStringLiteral("expected a %1 containing \"%2\", got %3")
                 .arg(kindName(next.kind), next.match, what));
        return false;
    }
    // Copied out before pop_front(), which would otherwise destroy the element that next refers
    // to.
    out = next;
    m_queue.pop_front();
    return true;
}

Button ScriptedPrompter::message(const QString &text, const QString &caption, Icon icon,
                                 Buttons buttons, Button defaultButton)
{
    // An empty button set counts as Ok alone, both in the record and when the answer is checked.
    if (buttons == Buttons())
        buttons = Button::Ok;
    Call call;
    call.kind = Kind::Message;
    call.text = text;
    call.caption = caption;
    call.icon = icon;
    call.buttons = buttons;
    call.defaultButton = defaultButton;
    Expectation e{call.kind, {}, Button::NoButton, std::nullopt, false};
    const bool ok = take(call, text, e);
    if (!ok)
        return safeAnswer(buttons);
    // The scripted button must be one the box offers. For example, expectMessage(Ok) against a
    // Yes|No question is reported here after it has been used up, and the call gets No.
    if (!buttons.testFlag(e.button)) {
        fail(QStringLiteral("scripted answer %1 is not a button of the message \"%2\"")
                 .arg(buttonName(e.button), text));
        return safeAnswer(buttons);
    }
    return e.button;
}

std::optional<QString> ScriptedPrompter::input(const QString &caption, const QString &prompt,
                                               const QString &initial)
{
    Call call;
    call.kind = Kind::Input;
    call.text = prompt;
    call.caption = caption;
    call.initial = initial;
    Expectation e{call.kind, {}, Button::NoButton, std::nullopt, false};
    const bool ok = take(call, prompt, e);
    // On success the scripted value is returned as it is, and it may itself be nullopt for a
    // cancelled box; a refused call also gets nullopt.
    return ok ? e.text : std::nullopt;
}

std::optional<QString> ScriptedPrompter::password(const QString &caption, const QString &prompt)
{
    Call call;
    call.kind = Kind::Password;
    call.text = prompt;
    call.caption = caption;
    Expectation e{call.kind, {}, Button::NoButton, std::nullopt, false};
    const bool ok = take(call, prompt, e);
    return ok ? e.text : std::nullopt;
}

QString ScriptedPrompter::fileDialog(Kind kind, const FileDialogOptions &options)
{
    Call call;
    call.kind = kind;
    call.text = options.directory;
    call.caption = options.caption;
    call.fileOptions = options;
    Expectation e{call.kind, {}, Button::NoButton, std::nullopt, false};
    // Records the directory as the text but matches against the caption, so expectSaveFile(path,
    // "保存") picks the dialog by its title.
    const bool ok = take(call, options.caption, e);
    return ok ? e.text.value_or(QString()) : QString();
}

QString ScriptedPrompter::openFile(const FileDialogOptions &options)
{
    return fileDialog(Kind::OpenFile, options);
}

QString ScriptedPrompter::saveFile(const FileDialogOptions &options)
{
    return fileDialog(Kind::SaveFile, options);
}

QString ScriptedPrompter::folder(const QString &caption, const QString &directory)
{
    Call call;
    call.kind = Kind::Folder;
    call.text = directory;
    call.caption = caption;
    Expectation e{call.kind, {}, Button::NoButton, std::nullopt, false};
    // Like fileDialog(): the directory is recorded and the caption is matched.
    const bool ok = take(call, caption, e);
    return ok ? e.text.value_or(QString()) : QString();
}

bool ScriptedPrompter::shellOpen(const QString &fileOrUrl)
{
    Call call;
    call.kind = Kind::ShellOpen;
    call.text = fileOrUrl;
    Expectation e{call.kind, {}, Button::NoButton, std::nullopt, false};
    const bool ok = take(call, fileOrUrl, e);
    // True only when the call was accepted and the scripted flag is set. The whole target,
    // fragment included, is the text matched.
    return ok && e.flag;
}

} // namespace ui
