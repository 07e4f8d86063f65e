#include "text/systemlibrary.h"

#include <QByteArray>

#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace text {

namespace {

// A bare name is looked for beside this library first, as the run path
// ($ORIGIN) of the program's libraries says, then where the system looks.
// dlopen would take the run path of the object that calls it, which is not
// ours when a sanitizer's interceptor stands in between.
QByteArray besideThisLibrary(const char *soname)
{
    Dl_info info;
    if (std::strchr(soname, '/') || !dladdr(reinterpret_cast<void *>(&besideThisLibrary), &info) || !info.dli_fname)
        return soname;
    QByteArray path(info.dli_fname);
    path.truncate(path.lastIndexOf('/') + 1);
    path += soname;
    return path.startsWith('/') && ::access(path.constData(), F_OK) == 0 ? path : QByteArray(soname);
}

} // namespace

SymbolResolver::SymbolResolver(const char *soname)
{
    m_handle = dlopen(besideThisLibrary(soname).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        m_failure = QString::fromLocal8Bit(dlerror());
}

void *SymbolResolver::symbol(const char *name)
{
    if (!m_handle)
        return nullptr;
    dlerror();
    void *address = dlsym(m_handle, name);
    if (!address && m_failure.isEmpty()) {
        const char *why = dlerror();
        m_failure = why ? QString::fromLocal8Bit(why) : QString::fromLatin1(name);
    }
    return address;
}

QString systemLibraryMissingText(const char *soname, const QString &purpose, const QString &failure)
{
    return QStringLiteral("无法%1：系统库“%2”不能加载，请安装它（%3）。")
        .arg(purpose, QString::fromLatin1(soname), failure);
}

} // namespace text
