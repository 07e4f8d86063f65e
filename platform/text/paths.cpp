// The program directory and Windows-style relative paths resolved without
// regard to case.

#include "text/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace paths {

namespace {

// A function-local static is built on first use, so the override lock and value exist before any
// caller touches them.
QMutex &overrideMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &overrideDir()
{
    static QString dir;
    return dir;
}

// Without an application object, the directory comes from the /proc/self/exe link, which is
// Linux-specific.
QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath();
}

// Stops at one character, so "/" stays a root while "/a//" becomes "/a".
QString withoutTrailingSlash(QString dir)
{
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    return dir;
}

// The entry of `dir` that matches `name` without regard to case: the exact
// name when it exists, else the first case-insensitive match in name order.
QString matchEntry(const QString &dir, const QString &name)
{
    // The exact-name check spares a directory listing. The listing includes hidden and system
    // entries sorted by name, so "ABC" wins over "abc" consistently.
    if (QFileInfo::exists(dir + u'/' + name))
        return name;
    const QStringList entries = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    return QString();
}

} // namespace

QString programDir()
{
    {
        // The lock covers only the override read; executableDir() runs unlocked.
        QMutexLocker lock(&overrideMutex());
        if (!overrideDir().isEmpty())
            return overrideDir();
    }
    return withoutTrailingSlash(QDir::cleanPath(executableDir()));
}

void setProgramDir(const QString &dir)
{
    QMutexLocker lock(&overrideMutex());
    // A relative dir is made absolute against the working directory at the time of this call.
    overrideDir() = dir.isEmpty() ? QString() : withoutTrailingSlash(QDir::cleanPath(QDir(dir).absolutePath()));
}

QString resolve(const QString &base, const QString &windowsRelativePath)
{
    if (base.isEmpty() || !QDir::isAbsolutePath(base) || base.contains(QChar(0))
        || windowsRelativePath.contains(QChar(0)))
        return QString();
    QString result = withoutTrailingSlash(QDir::cleanPath(base));
    // Backslashes become slashes and empty parts are dropped, so "\\a\\\\b" gives a and b, and a
    // leading separator never makes the path absolute.
    const QStringList parts = QString(windowsRelativePath).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
    // Once a component is missing, exists stays false, and later components keep their spelling
    // without further lookups.
    bool exists = QFileInfo(result).isDir();
    for (const QString &part : parts) {
        if (part == u"..")
            return QString();
        // The address comparison limits the drive check to the first component, so a later "C:" is
        // kept as an ordinary name.
        if (part.size() >= 2 && part.at(1) == u':' && part.at(0).isLetter() && &part == &parts.first())
            return QString(); // a drive: not relative
        if (part == u".")
            continue;
        QString name = part;
        if (exists) {
            const QString found = matchEntry(result, part);
            if (found.isEmpty())
                exists = false;
            else
                name = found;
        }
        // With base "/opt/app" and "System\\kvqbtran\\x.ini", where /opt/app/System/KVQBTran
        // exists, the result is "/opt/app/System/KVQBTran/x.ini". No slash is added after a root
        // base "/".
        result += (result.endsWith(u'/') ? QString() : QStringLiteral("/")) + name;
        if (exists)
            exists = QFileInfo(result).isDir();
    }
    return result;
}

QString programPath(const QString &windowsRelativePath)
{
    return resolve(programDir(), windowsRelativePath);
}

} // namespace paths
