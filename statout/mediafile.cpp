// Binding of the outside media library that finds picture files for image
// fields, loaded on first use.

#include "statout/mediafile.h"

#include "text/paths.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dlfcn.h>

namespace {

using GetOneMediaFilePathFn = int (*)(char *, int, const char *, const char *, const char *);

// Two cached handles: the default library and any other one.  They are
// released at program end.
struct LibraryCache
{
    void *defaultLib = nullptr;
    void *otherLib = nullptr;
    ~LibraryCache()
    {
        if (defaultLib)
            dlclose(defaultLib);
        if (otherLib)
            dlclose(otherLib);
    }
};

LibraryCache &cache()
{
    static LibraryCache c;
    return c;
}

// "Sarnet.dll" -> "<program dir>/libSarnet.so".  Only a plain name of
// [A-Za-z0-9_] characters is accepted; anything else names no library.
QString libraryPath(const QString &DllName)
{
    QString base = DllName;
    if (base.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        base.chop(4);
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (!plain.match(base).hasMatch())
        return {};
    return paths::programDir() + QStringLiteral("/lib") + base + QStringLiteral(".so");
}

} // namespace

void GetMediaFilePath(const QString &IniFile, const QString &FieldValues, const QString &Kind,
                      QString &FileName, const QString &DllName)
{
    const bool isDefault = DllName.compare(QLatin1String("Sarnet.dll"), Qt::CaseInsensitive) == 0;
    void *&handle = isDefault ? cache().defaultLib : cache().otherLib;
    if (!handle) {
        const QString path = libraryPath(DllName);
        if (!path.isEmpty() && QFileInfo::exists(path))
            handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle)
        return;
    auto fn = reinterpret_cast<GetOneMediaFilePathFn>(dlsym(handle, "GetOneMediaFilePath"));
    if (!fn)
        return;
    const QByteArray ini = IniFile.toUtf8();
    const QByteArray values = FieldValues.toUtf8();
    const QByteArray kind = Kind.toUtf8();
    QByteArray buffer(4096, '\0');
    int length = fn(buffer.data(), int(buffer.size()), ini.constData(), values.constData(),
                    kind.constData());
    if (length >= buffer.size()) {
        buffer = QByteArray(length + 1, '\0');
        length = fn(buffer.data(), int(buffer.size()), ini.constData(), values.constData(),
                    kind.constData());
    }
    if (length < 0 || length >= buffer.size())
        FileName = QString();
    else
        FileName = QString::fromUtf8(buffer.constData(), length);
}
