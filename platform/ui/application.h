#pragma once

// The application object of every program, where exceptions nothing else
// caught are shown.

#include <functional>

#include <QApplication>

namespace ui {

// The application object of every program of the system.  It is the one
// place where an exception that nothing else caught ends up: notify() shows it
// as a message box (caption: the application title, error icon) and the
// program goes on.  Constructing it also loads Qt's own Chinese translations
// and the bundled icon theme, so standard dialogs and toolbars look the same
// on every desktop.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Shows an error as the exception display does; never throws.
    static void showException(const QString &message) noexcept;
    // The caption of the exception display: the property "title" of the
    // application object when set, otherwise the application name.
    static QString title();
};

// Loads qtbase_zh_CN (and qt_zh_CN where present) into the application so
// Qt's own dialogs and standard buttons speak Chinese whatever the locale.
// Returns false when no translation file was found.
bool installChineseTranslations();

// Points QIcon's theme lookup at the freedesktop theme the install script
// provides (breeze), independent of the user's desktop.
void installIconTheme();

// A toolbar or menu icon of the bundled theme by its freedesktop name; an
// empty icon when the theme lacks it.
QIcon themeIcon(const QString &name);
// Looks the theme icons `names` up (the theme's folders searched, the files
// found), so that a window measuring or drawing them later finds them
// ready.  May run on another thread before any window is built, provided
// the program waits for it before it builds one: icons are not to be used
// by two threads at a time.
void prepareThemeIcons(const QStringList &names);
// An icon that `make` makes when it is first drawn or measured.
QIcon lazyIcon(std::function<QIcon()> make);

} // namespace ui
