// The prompter of the running program: Qt message boxes and dialogs over the
// active window.

#include "ui/qtprompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace ui {

namespace {

QWidget *dialogParent()
{
    // May be null when no window of the program is active; the dialog is then top-level.
    return QApplication::activeWindow();
}

// Windows that mark themselves with this property (wait windows, the start
// picture) stay on top of everything; while a question or message is shown
// they are hidden so the user can see and answer it.
class HideTopWindows
{
public:
    HideTopWindows()
    {
        // Only windows that are visible and marked are hidden, so the destructor shows again
        // exactly those windows.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->property(kHideDuringPromptProperty).toBool()) {
                m_hidden.append(w);
                w->hide();
            }
    }
    ~HideTopWindows()
    {
        for (const QPointer<QWidget> &w : m_hidden)
            if (w)
                w->show();
    }

private:
    // QPointer lets a window deleted while the dialog is open be skipped instead of shown.
    QList<QPointer<QWidget>> m_hidden;
};

QMessageBox::Icon toQt(Icon icon)
{
    switch (icon) {
    case Icon::None: return QMessageBox::NoIcon;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Critical: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    }
    // Reached only for a value outside the enum's listed members.
    return QMessageBox::NoIcon;
}

// Each button with its Chinese text (as Qt's Chinese translation words it),
// set by the prompter itself so that a box reads the same in a host whose
// application object has no translation loaded.
struct ButtonPair {
    Button ours;
    QMessageBox::StandardButton qt;
    const char *text;
};

constexpr ButtonPair kButtons[] = {
    {Button::Ok, QMessageBox::Ok, "确定"},          {Button::Cancel, QMessageBox::Cancel, "取消"},
    {Button::Yes, QMessageBox::Yes, "是(&Y)"},      {Button::No, QMessageBox::No, "否(&N)"},
    {Button::Abort, QMessageBox::Abort, "中止"},    {Button::Retry, QMessageBox::Retry, "重试"},
    {Button::Ignore, QMessageBox::Ignore, "忽略"},  {Button::YesToAll, QMessageBox::YesToAll, "全是(&A)"},
    {Button::NoToAll, QMessageBox::NoToAll, "全否(&O)"},
};

QMessageBox::StandardButtons toQt(Buttons buttons)
{
    QMessageBox::StandardButtons result;
    for (const auto &pair : kButtons)
        if (buttons.testFlag(pair.ours))
            result |= pair.qt;
    return result;
}

QMessageBox::StandardButton toQt(Button button)
{
    for (const auto &pair : kButtons)
        if (pair.ours == button)
            return pair.qt;
    return QMessageBox::NoButton;
}

Button fromQt(int button)
{
    for (const auto &pair : kButtons)
        if (pair.qt == button)
            return pair.ours;
    // Covers NoButton, and also exec results that are not a listed button.
    return Button::NoButton;
}

// The answer of a box closed without a button (Escape, window close).
Button escapeAnswer(Buttons buttons)
{
    // Checked in order Cancel, No, Abort, Ok: Yes|No gives No, and Yes alone gives NoButton.
    for (Button b : {Button::Cancel, Button::No, Button::Abort, Button::Ok})
        if (buttons.testFlag(b))
            return b;
    return Button::NoButton;
}

QString runFileDialog(const FileDialogOptions &options, QFileDialog::AcceptMode mode, int *filterIndex = nullptr)
{
    // Declared before the dialog, so the dialog is destroyed first and the hidden windows reappear
    // only after it is gone.
    HideTopWindows keepVisible;
    QFileDialog dialog(dialogParent(), options.caption, options.directory, options.filter);
    dialog.setAcceptMode(mode);
    // mustExist applies to open dialogs only; save dialogs always accept any name.
    if (mode == QFileDialog::AcceptOpen)
        dialog.setFileMode(options.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    else
        dialog.setFileMode(QFileDialog::AnyFile);
    if (!options.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(options.defaultSuffix);
    // The first filter's suffix applies only when no defaultSuffix is given, but picking a filter
    // then replaces the suffix even over an explicit one; picking "(*)" clears it, so nothing is
    // appended.
    if (options.suffixFollowsFilter && mode == QFileDialog::AcceptSave) {
        const QString first = options.filter.section(QStringLiteral(";;"), 0, 0);
        if (options.defaultSuffix.isEmpty())
            dialog.setDefaultSuffix(filterSuffix(first));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog](const QString &filter) { dialog.setDefaultSuffix(filterSuffix(filter)); });
    }
    // The option is inverted: overwritePrompt true turns confirmation on.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.overwritePrompt);
    if (!options.fileName.isEmpty())
        dialog.selectFile(options.fileName);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    if (filterIndex)
        *filterIndex = std::max(0, int(options.filter.split(QStringLiteral(";;")).indexOf(dialog.selectedNameFilter())));
    const QStringList files = dialog.selectedFiles();
    // An accepted dialog with no selection returns empty, the same as cancelled.
    return files.isEmpty() ? QString() : QFileInfo(files.first()).absoluteFilePath();
}

} // namespace

Button QtPrompter::message(const QString &text, const QString &caption, Icon icon,
                           Buttons buttons, Button defaultButton)
{
    // An empty button set becomes Ok, so the box always has a way to close.
    if (buttons == Buttons())
        buttons = Button::Ok;
    HideTopWindows keepVisible;
    QMessageBox box(toQt(icon), caption, text, toQt(buttons), dialogParent());
    // A default not among the buttons is ignored.
    if (defaultButton != Button::NoButton && buttons.testFlag(defaultButton))
        box.setDefaultButton(toQt(defaultButton));
    for (const auto &pair : kButtons)
        if (QAbstractButton *button = box.button(pair.qt))
            button->setText(QString::fromUtf8(pair.text));
    // Wide enough for its caption (the title bar also holds its buttons).
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        // A spacer row across all columns forces a minimum width of the caption's width plus 160
        // pixels; a caption 60 pixels wide gives 220.
        const int captionWidth = box.fontMetrics().horizontalAdvance(caption) + 160;
        grid->addItem(new QSpacerItem(captionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    const int result = box.exec();
    const Button answer = fromQt(result);
    // A result that maps to no button is replaced by escapeAnswer.
    return answer == Button::NoButton ? escapeAnswer(buttons) : answer;
}

std::optional<QString> QtPrompter::input(const QString &caption, const QString &prompt,
                                         const QString &initial)
{
    bool ok = false;
    HideTopWindows keepVisible;
    const QString text = QInputDialog::getText(dialogParent(), caption, prompt,
                                               QLineEdit::Normal, initial, &ok);
    // Only cancelling gives nullopt; accepting an empty field gives an empty string.
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> QtPrompter::password(const QString &caption, const QString &prompt)
{
    bool ok = false;
    HideTopWindows keepVisible;
    const QString text = QInputDialog::getText(dialogParent(), caption, prompt,
                                               QLineEdit::Password, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

QString QtPrompter::openFile(const FileDialogOptions &options)
{
    return runFileDialog(options, QFileDialog::AcceptOpen);
}

QString QtPrompter::saveFile(const FileDialogOptions &options)
{
    return runFileDialog(options, QFileDialog::AcceptSave);
}

QString QtPrompter::saveFileAndFilter(const FileDialogOptions &options, int &filterIndex)
{
    filterIndex = 0;
    return runFileDialog(options, QFileDialog::AcceptSave, &filterIndex);
}

QString QtPrompter::folder(const QString &caption, const QString &directory)
{
    const QString dir = QFileDialog::getExistingDirectory(dialogParent(), caption, directory);
    return dir.isEmpty() ? QString() : QFileInfo(dir).absoluteFilePath();
}

QUrl QtPrompter::urlFor(const QString &fileOrUrl)
{
    const QUrl asUrl(fileOrUrl, QUrl::StrictMode);
    // A one-letter scheme would be a drive letter; ours are absolute paths anyway.
    if (asUrl.isValid() && asUrl.scheme().size() > 1)
        return asUrl;
    QString path = fileOrUrl;
    QString fragment;
    const int hash = path.indexOf(QLatin1Char('#'));
    // Splits at the first "#" only when the whole text is not an existing file, so names that
    // really contain "#" survive. "/h/book030.htm#030020" gives the path "/h/book030.htm" and the
    // fragment "030020".
    if (hash >= 0 && !QFileInfo::exists(path)) {
        fragment = path.mid(hash + 1);
        path.truncate(hash);
    }
    QUrl url = QUrl::fromLocalFile(path);
    // A trailing "#" leaves an empty fragment, and none is set.
    if (!fragment.isEmpty())
        url.setFragment(fragment);
    return url;
}

bool QtPrompter::shellOpen(const QString &fileOrUrl)
{
    return QDesktopServices::openUrl(urlFor(fileOrUrl));
}

} // namespace ui
