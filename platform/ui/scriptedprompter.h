#pragma once

// A prompter for tests: answers queued in the order the dialogs are expected,
// every call recorded.

#include "ui/prompter.h"

#include <QList>

#include <deque>
#include <functional>
#include <optional>

namespace ui {

// A prompter for tests.  Answers are queued in the order the dialogs are
// expected; every call is recorded.  A call that was not expected (none
// queued, another kind queued, or its text does not match) goes to the
// failure handler and gets the safe answer: Cancel/No for a message box,
// nothing for input and file dialogs, false for shellOpen().
class ScriptedPrompter : public Prompter
{
public:
    enum class Kind { Message, Input, Password, OpenFile, SaveFile, Folder, ShellOpen };

    struct Call {
        Kind kind = Kind::Message;
        QString text;        // message text, input prompt, file dialog directory, shell target
        QString caption;
        Icon icon = Icon::None;
        Buttons buttons;
        Button defaultButton = Button::NoButton;
        QString initial;     // input: initial text
        FileDialogOptions fileOptions;
    };

    using FailureHandler = std::function<void(const QString &message)>;

    ScriptedPrompter();
    ~ScriptedPrompter() override;

    // Queue the answers.  `match`, when not empty, must occur in the call's
    // text (the message text, the input prompt, the file dialog caption or
    // the shell target).
    ScriptedPrompter &expectMessage(Button answer, const QString &match = QString());
    ScriptedPrompter &expectInput(std::optional<QString> answer, const QString &match = QString());
    ScriptedPrompter &expectPassword(std::optional<QString> answer, const QString &match = QString());
    ScriptedPrompter &expectOpenFile(const QString &answer, const QString &match = QString());
    ScriptedPrompter &expectSaveFile(const QString &answer, const QString &match = QString());
    ScriptedPrompter &expectFolder(const QString &answer, const QString &match = QString());
    ScriptedPrompter &expectShellOpen(bool answer = true, const QString &match = QString());

    // Default: throws std::logic_error.  Tests usually pass a handler that
    // records a test failure.
    void setFailureHandler(FailureHandler handler);

    const QList<Call> &calls() const { return m_calls; }
    // Texts of the recorded message boxes, in order.
    QStringList messages() const;
    int pendingCount() const { return int(m_queue.size()); }
    // Reports every expectation that was never used; true when none was left.
    bool verifyAllUsed();
    void clear();

    Button message(const QString &text, const QString &caption, Icon icon,
                   Buttons buttons = Button::Ok,
                   Button defaultButton = Button::NoButton) override;
    std::optional<QString> input(const QString &caption, const QString &prompt,
                                 const QString &initial = QString()) override;
    std::optional<QString> password(const QString &caption, const QString &prompt) override;
    QString openFile(const FileDialogOptions &options) override;
    QString saveFile(const FileDialogOptions &options) override;
    QString folder(const QString &caption, const QString &directory) override;
    bool shellOpen(const QString &fileOrUrl) override;

    static QString kindName(Kind kind);

private:
    struct Expectation {
        Kind kind;
        QString match;
        Button button = Button::NoButton;
        std::optional<QString> text;
        bool flag = false;
    };

    ScriptedPrompter &push(Expectation expectation);
    // Records the call and hands out the matching expectation, or reports it.
    bool take(const Call &call, const QString &matchText, Expectation &out);
    void fail(const QString &message);
    // An open or save dialog: its directory as the text, its caption to match.
    QString fileDialog(Kind kind, const FileDialogOptions &options);

    std::deque<Expectation> m_queue;
    QList<Call> m_calls;
    FailureHandler m_handler;
    bool m_customHandler = false;
};

} // namespace ui
