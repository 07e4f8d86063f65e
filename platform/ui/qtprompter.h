#pragma once

// The prompter of the running program, showing real Qt dialogs.

#include "ui/prompter.h"

#include <QUrl>

namespace ui {

// The prompter of the running program: real Qt dialogs, parented to the
// active window so they stay on top of it and centre over it.
class QtPrompter : public Prompter
{
public:
    Button message(const QString &text, const QString &caption, Icon icon,
                   Buttons buttons = Button::Ok,
                   Button defaultButton = Button::NoButton) override;
    std::optional<QString> input(const QString &caption, const QString &prompt,
                                 const QString &initial = QString()) override;
    std::optional<QString> password(const QString &caption, const QString &prompt) override;
    QString openFile(const FileDialogOptions &options) override;
    QString saveFile(const FileDialogOptions &options) override;
    QString saveFileAndFilter(const FileDialogOptions &options, int &filterIndex) override;
    QString folder(const QString &caption, const QString &directory) override;
    bool shellOpen(const QString &fileOrUrl) override;

    // How shellOpen() turns its argument into a URL: a text with a URL scheme
    // is taken as it is; anything else is a local path, and a fragment after
    // "#" (a help topic anchor) is kept as the URL's fragment.
    static QUrl urlFor(const QString &fileOrUrl);
};

} // namespace ui
