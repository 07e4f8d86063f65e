#pragma once

// The prompter: every message box, input box, file dialog and shell call of
// the system goes through it.

#include <QFlags>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace ui {

// Every message box, input box, file dialog and shell call of the system goes
// through one injectable prompter.  The Qt implementation shows real dialogs;
// the scripted implementation (tests) records each call and returns queued
// answers, failing the test on a call nobody expected.

// A top-level window with this Boolean property set (wait windows, the start
// picture) is hidden while the Qt prompter shows a dialog, so a question is
// never covered by a window that stays on top.
inline constexpr char kHideDuringPromptProperty[] = "hideDuringPrompt";

enum class Icon { None, Information, Warning, Critical, Question };

enum class Button {
    NoButton = 0,
    Ok = 0x1,
    Cancel = 0x2,
    Yes = 0x4,
    No = 0x8,
    Abort = 0x10,
    Retry = 0x20,
    Ignore = 0x40,
    YesToAll = 0x80,
    NoToAll = 0x100,
};
Q_DECLARE_FLAGS(Buttons, Button)

struct FileDialogOptions {
    QString caption;
    QString directory;        // initial directory
    QString fileName;         // initial file name
    QString filter;           // Qt filter text, e.g. "归档文件 (*.exd);;所有文件 (*)"
    QString defaultSuffix;    // appended when the user typed none
    bool overwritePrompt = true;  // save dialogs: confirm replacing a file
    bool mustExist = true;        // open dialogs: file and path must exist
    // Save dialogs: the default suffix follows the filter the user chooses
    // (the extension of that filter's first pattern).
    bool suffixFollowsFilter = false;
};

// The patterns of one filter of a filter text: "CSV文件 (*.CSV *.csv)" gives
// "*.CSV" and "*.csv"; a filter without parentheses is all patterns.
QStringList filterPatterns(const QString &filter);
// The extension of a filter's first pattern ("CSV"), empty for "*".
QString filterSuffix(const QString &filter);
// The filter (index into options.filter split at ";;") whose patterns match
// the file name, -1 when none does.
int filterMatching(const QString &filterText, const QString &fileName);

class Prompter
{
public:
    virtual ~Prompter();

    // A message box; returns the button pressed (Cancel/No/Escape as the box allows).
    virtual Button message(const QString &text, const QString &caption, Icon icon,
                           Buttons buttons = Button::Ok,
                           Button defaultButton = Button::NoButton) = 0;
    // A line of text; std::nullopt when cancelled.
    virtual std::optional<QString> input(const QString &caption, const QString &prompt,
                                         const QString &initial = QString()) = 0;
    // Like input(), but the text is hidden while typed.
    virtual std::optional<QString> password(const QString &caption, const QString &prompt) = 0;
    // File dialogs; an empty result means cancelled.
    virtual QString openFile(const FileDialogOptions &options) = 0;
    virtual QString saveFile(const FileDialogOptions &options) = 0;
    // A save dialog that also tells which filter was chosen: filterIndex :=
    // its index in options.filter split at ";;".  A prompter that cannot tell
    // (scripted answers) gives the filter whose patterns match the file
    // name, else 0, the one a dialog starts with.
    virtual QString saveFileAndFilter(const FileDialogOptions &options, int &filterIndex);
    virtual QString folder(const QString &caption, const QString &directory) = 0;
    // Opens a file, folder or URL with the desktop's default program.
    virtual bool shellOpen(const QString &fileOrUrl) = 0;

    // Convenience wrappers over message().
    void information(const QString &text, const QString &caption = QStringLiteral("信息"));
    void warning(const QString &text, const QString &caption = QStringLiteral("信息"));
    void error(const QString &text, const QString &caption = QStringLiteral("信息"));
    // Yes/No question; true for Yes.
    bool question(const QString &text, const QString &caption = QStringLiteral("信息"),
                  Button defaultButton = Button::Yes);
    // shellOpen(); when no browser or desktop program takes it, says so and
    // names the file (or address) so that the user can open it by hand.
    bool shellOpenOrTell(const QString &fileOrUrl);

    // The process-wide prompter: a QtPrompter unless one was installed.
    static Prompter &instance();
    // Installs a prompter (tests); nullptr restores the default.  The caller
    // keeps ownership and must uninstall it before destroying it.
    static void setInstance(Prompter *prompter);
    // The prompter installed with setInstance(), or nullptr when none is.
    static Prompter *installedInstance();
};

// Installs a prompter for the lifetime of the guard and puts the previously
// installed one back afterwards (guards nest).
class ScopedPrompter
{
public:
    explicit ScopedPrompter(Prompter &prompter);
    ~ScopedPrompter();
    ScopedPrompter(const ScopedPrompter &) = delete;
    ScopedPrompter &operator=(const ScopedPrompter &) = delete;

private:
    Prompter *m_previous;
};

// Shorthand for Prompter::instance().
inline Prompter &prompter() { return Prompter::instance(); }

} // namespace ui

Q_DECLARE_OPERATORS_FOR_FLAGS(ui::Buttons)
