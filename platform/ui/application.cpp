// The application object: title, Chinese standard buttons, icon theme, and
// exceptions nothing caught shown as messages.

#include "ui/application.h"

#include "ui/prompter.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <exception>

namespace ui {

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    ui::installChineseTranslations();
    installIconTheme();
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showException(QString::fromUtf8(e.what()));
    } catch (...) {
        showException(QStringLiteral("未知错误。"));
    }
    return false;
}

QString Application::title()
{
    const QVariant t = qApp ? qApp->property("title") : QVariant();
    if (t.isValid() && !t.toString().isEmpty())
        return t.toString();
    return QCoreApplication::applicationName();
}

void Application::showException(const QString &message) noexcept
{
    try {
        prompter().message(message, title(), Icon::Critical, Button::Ok);
    } catch (...) {
        // The display itself failed (e.g. a scripted prompter refusing an
        // unexpected call): the message still reaches the terminal.
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

bool installChineseTranslations()
{
    bool any = false;
    const QStringList dirs{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                           QStringLiteral("/usr/share/qt6/translations")};
    for (const QString &base : {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qt_zh_CN")}) {
        for (const QString &dir : dirs) {
            auto *translator = new QTranslator(qApp);
            if (translator->load(base, dir)) {
                QCoreApplication::installTranslator(translator);
                any = true;
                break;
            }
            delete translator;
        }
    }
    return any;
}

void installIconTheme()
{
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString &p : {QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/local/share/icons")})
        if (!paths.contains(p) && QFileInfo(p).isDir())
            paths << p;
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("breeze"));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}

QIcon themeIcon(const QString &name)
{
    return QIcon::fromTheme(name);
}

} // namespace ui
