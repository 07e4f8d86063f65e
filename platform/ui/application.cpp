// The application object: title, Chinese standard buttons, icon theme, and
// exceptions nothing caught shown as messages.

#include "ui/application.h"

#include "ui/prompter.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <functional>
#include <utility>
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

namespace {

// An icon made when it is first drawn or measured.
class LazyIconEngine : public QIconEngine
{
public:
    LazyIconEngine(std::function<QIcon()> make, const QString &name) : m_make(std::move(make)), m_name(name) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return m_name; }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("QuillonLazyIcon"); }
    QIconEngine *clone() const override { return new LazyIconEngine(*this); }

private:
    QIcon &icon()
    {
        if (m_make)
            m_icon = std::exchange(m_make, nullptr)();
        return m_icon;
    }

    std::function<QIcon()> m_make;
    QString m_name;
    QIcon m_icon;
};

} // namespace

QIcon lazyIcon(std::function<QIcon()> make)
{
    return QIcon(new LazyIconEngine(std::move(make), QString()));
}

// Looked up when first drawn or measured: a window builds many commands
// (menus, hidden toolbars) whose icons are never shown during a run, and
// each lookup searches the theme's folders.
QIcon themeIcon(const QString &name)
{
    return QIcon(new LazyIconEngine([name] { return QIcon::fromTheme(name); }, name));
}

void prepareThemeIcons(const QStringList &names)
{
    // QIcon keeps each theme icon it made by name: themeIcon's later
    // lookup gets this one, already searched.
    for (const QString &name : names)
        (void)QIcon::fromTheme(name).isNull();
}

} // namespace ui
