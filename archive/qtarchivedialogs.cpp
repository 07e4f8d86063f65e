// The Qt dialogs of the archive component: replace-file and continue questions
// laid out in dialog units.

#include "archive/qtarchivedialogs.h"
#include "archive/fileutils.h"
#include "archive/messages.h"

#include "ui/prompter.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace archive {

namespace {

// Places widgets by dialog units, as the dialog templates give them.
class DialogUnits
{
public:
    // The units follow the font set here: x steps are a quarter of the average character width and
    // y steps an eighth of the line height, each at least 1 pixel.
    explicit DialogUnits(QWidget *dialog) : m_dialog(dialog)
    {
        QFont font(QStringLiteral("宋体"), 9);
        dialog->setFont(font);
        const QFontMetrics fm(dialog->font());
        m_x = std::max(1, fm.averageCharWidth());
        m_y = std::max(1, fm.height());
    }
    QRect rect(int x, int y, int w, int h) const
    {
        // With an average width of 6 and a height of 12, x = 50 becomes 75 pixels and y = 68
        // becomes 102.
        return QRect(x * m_x / 4, y * m_y / 8, w * m_x / 4, h * m_y / 8);
    }
    void resize(int w, int h) const { m_dialog->setFixedSize(w * m_x / 4, h * m_y / 8); }

    QLabel *label(int id, int x, int y, int w, int h, const QString &text) const
    {
        auto *l = new QLabel(text, m_dialog);
        l->setObjectName(QStringLiteral("label%1").arg(id));
        l->setGeometry(rect(x, y, w, h));
        // Only labels taller than 10 units wrap; the 8-unit ones stay on one line.
        l->setWordWrap(h > 10);
        return l;
    }
    QPushButton *button(int id, int x, int y, int w, int h, const QString &text, bool isDefault) const
    {
        auto *b = new QPushButton(text, m_dialog);
        b->setObjectName(QStringLiteral("button%1").arg(id));
        b->setGeometry(rect(x, y, w, h));
        b->setDefault(isDefault);
        b->setAutoDefault(isDefault);
        // Each button closes the dialog with its own id, so exec() returns that id.
        QObject::connect(b, &QPushButton::clicked, m_dialog, [d = static_cast<QDialog *>(m_dialog), id]() { d->done(id); });
        return b;
    }
    void questionIcon(int x, int y) const
    {
        auto *icon = new QLabel(m_dialog);
        icon->setObjectName(QStringLiteral("icon"));
        const int size = m_dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
        icon->setPixmap(m_dialog->style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(size, size));
        // Only the position comes from dialog units; the size is the style's message-box icon
        // size.
        icon->setGeometry(rect(x, y, 0, 0).x(), rect(x, y, 0, 0).y(), size, size);
    }

private:
    QWidget *m_dialog;
    int m_x;
    int m_y;
};

void centreOnDesktop(QWidget *w)
{
    // With no primary screen the dialog keeps its position.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        w->move(screen->availableGeometry().center() - w->rect().center());
}


} // namespace

TQueryOverwriteDialog::TQueryOverwriteDialog(const TQueryOverwriteParams &p, QWidget *parent)
    : QDialog(parent ? parent : QApplication::activeWindow())
{
    const DialogTexts &t = dialogTexts();
    setWindowTitle(t.ConfirmFileOverwrite);
    setModal(true);
    DialogUnits du(this);
    du.resize(296, 88);
    du.button(idYes, 12, 68, 50, 14, t.Yes, true);
    du.button(idYesToAll, 84, 68, 60, 14, t.YesToAll, false);
    du.button(idNoDialog, 166, 68, 50, 14, t.No, false);
    du.button(idCancel, 238, 68, 50, 14, t.Cancel, false);
    du.label(103, 30, 5, 55, 8, t.ReplaceFile);
    du.label(104, 88, 5, 203, 8, p.ExistingName);
    du.label(105, 88, 18, 199, 8, sizeAndDateText(p.ExistingSize, p.ExistingDate));
    du.label(106, 30, 36, 52, 8, t.WithFile);
    du.label(107, 88, 36, 203, 8, p.NewName);
    du.label(108, 88, 49, 199, 8, sizeAndDateText(p.NewSize, p.NewDate));
    du.questionIcon(5, 14);
    centreOnDesktop(this);
}

TQueryContinueDialog::TQueryContinueDialog(const TQueryContinueParams &p, QWidget *parent)
    : QDialog(parent ? parent : QApplication::activeWindow())
{
    const DialogTexts &t = dialogTexts();
    setWindowTitle(t.Confirmation);
    setModal(true);
    DialogUnits du(this);
    du.resize(296, 93);
    du.button(idYes, 10, 75, 50, 14, t.Yes, true);
    du.button(idYesToAll, 82, 75, 60, 14, t.YesToAll, false);
    du.button(idCancel, 236, 75, 50, 14, t.No, false);
    du.label(103, 30, 5, 42, 8, t.Error + QStringLiteral(" :"));
    // The error text (with the system's own words and a path) is shown
    // whole: a path may break after each separator, and the dialog grows
    // by the lines the text needs beyond its place.
    QString errorText = p.ErrorText;
    // A zero-width space after each slash gives word wrap a place to break a long path.
    errorText.replace(u'/', QStringLiteral("/\u200B"));
    QLabel *error = du.label(104, 76, 5, 210, 20, errorText);
    du.label(106, 30, 28, 40, 8, t.AFile + QStringLiteral(" :"));
    du.label(105, 76, 28, 214, 8, p.FileName);
    du.label(107, 76, 41, 203, 8, sizeAndDateText(p.Size, p.Date));
    du.label(108, 30, 59, 199, 8, t.CanContinue);
    du.questionIcon(4, 6);
    // The wrapped height the label needs at its width, less the 20 units it was given: with a y
    // unit of 12 that place is 30 pixels, and a text needing 45 gives extra = 15.
    const int extra = error->heightForWidth(error->width()) - error->height();
    if (extra > 0) {
        // Only widgets starting below the error label move: the file, size, question and button
        // rows, but not the labels and icon beside it.
        const int below = error->geometry().bottom();
        for (QWidget *w : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w->y() > below)
                w->move(w->x(), w->y() + extra);
        error->resize(error->width(), error->height() + extra);
        // The fixed size grows by the same amount, so the moved buttons stay inside the dialog.
        setFixedSize(width(), height() + extra);
    }
    centreOnDesktop(this);
}

// ------------------------------------------------------------ QtArchiveDialogs

int QtArchiveDialogs::messageBox(const QString &text, TMsgKind kind, TMsgButtons requested)
{
    const DialogTexts &t = dialogTexts();
    // Information and its icon are kept for any kind the switch does not name.
    QString caption = t.Information;
    ui::Icon icon = ui::Icon::Information;
    switch (kind) {
    case mkWarning:
        caption = t.Warning;
        icon = ui::Icon::Warning;
        break;
    case mkError:
        caption = t.Error;
        icon = ui::Icon::Critical;
        break;
    case mkConfirmation:
        caption = t.Confirmation;
        icon = ui::Icon::Question;
        break;
    default:
        break;
    }
    const TMsgButtons b = effectiveButtons(requested);
    ui::Buttons buttons;
    // One table serves both ways: requested flags to prompter buttons, and the pressed prompter
    // button back to an id.
    const struct { TMsgButton ours; ui::Button theirs; int id; } map[] = {
        {mbYes, ui::Button::Yes, idYes},         {mbNo, ui::Button::No, idNo},
        {mbOK, ui::Button::Ok, idOk},            {mbCancel, ui::Button::Cancel, idCancel},
        {mbAbort, ui::Button::Abort, idAbort},   {mbRetry, ui::Button::Retry, idRetry},
        {mbIgnore, ui::Button::Ignore, idIgnore},
    };
    for (const auto &m : map)
        if (b & m.ours)
            buttons |= m.theirs;
    const ui::Button pressed = ui::prompter().message(text, caption, icon, buttons);
    for (const auto &m : map)
        if (pressed == m.theirs)
            return m.id;
    // A pressed button missing from the table counts as Cancel.
    return idCancel;
}

bool QtArchiveDialogs::inputQuery(const QString &caption, const QString &prompt, QString &value)
{
    const std::optional<QString> answer = ui::prompter().input(caption, prompt, value);
    if (!answer)
        return false;
    // The answer is cut to its first 511 characters; value is left unchanged when the input is
    // cancelled.
    value = answer->left(511);
    return true;
}

bool QtArchiveDialogs::inputPassword(const QString &caption, const QString &prompt, QString &value)
{
    const std::optional<QString> answer = ui::prompter().password(caption, prompt);
    if (!answer)
        return false;
    value = answer->left(511);
    return true;
}

int QtArchiveDialogs::queryOverwrite(const TQueryOverwriteParams &params)
{
    TQueryOverwriteDialog dialog(params);
    const int result = dialog.exec();
    // Closing the dialog without a button (Escape or the title bar) gives Rejected, reported as
    // idNone; a button gives its own id.
    return result == QDialog::Rejected ? idNone : result;
}

int QtArchiveDialogs::queryContinue(const TQueryContinueParams &params)
{
    TQueryContinueDialog dialog(params);
    const int result = dialog.exec();
    return result == QDialog::Rejected ? idNone : result;
}

bool QtArchiveDialogs::selectDirectory(const QString &caption, QString &folder)
{
    const QString chosen = ui::prompter().folder(caption, folder);
    // An empty answer counts as cancelled and leaves folder as it was.
    if (chosen.isEmpty())
        return false;
    folder = chosen;
    return true;
}

bool QtArchiveDialogs::askFileName(const QString &prompt, QString &fileName)
{
    ui::FileDialogOptions options;
    options.caption = prompt;
    options.fileName = fileName;
    // The dialog opens in the folder of the current name and accepts only an existing file.
    options.directory = folderPart(fileName);
    options.mustExist = true;
    const QString chosen = ui::prompter().openFile(options);
    if (chosen.isEmpty())
        return false;
    fileName = chosen;
    return true;
}

void installQtArchiveDialogs()
{
    // One static object serves for the whole process; calling this again installs the same object.
    static QtArchiveDialogs dialogs;
    ArchiveDialogs::setInstance(&dialogs);
}

} // namespace archive
