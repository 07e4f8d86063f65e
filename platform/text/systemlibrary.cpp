#include "text/systemlibrary.h"

#include <dlfcn.h>

namespace text {

SymbolResolver::SymbolResolver(const char *soname)
{
    m_handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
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
