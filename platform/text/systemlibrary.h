#pragma once

// A library of the system (a Debian package) opened on first use by its
// SONAME instead of being linked: the program starts without loading it and
// the libraries it pulls in, and a feature whose library is missing reports
// that in Chinese instead of the program failing to start.
//
// Each user keeps one table of the functions it calls, typed by the
// library's own header.  The functions are listed once, as a list macro,
// which makes both the table's members and their look-ups:
//
//   #define ZIP_FUNCTIONS(X) X(zip_open) X(zip_close) ...
//   struct ZipApi { ZIP_FUNCTIONS(TEXT_SYSTEM_FUNCTION) };
//   const ZipApi &zipApi()
//   {
//       static const text::SystemLibrary<ZipApi> lib(
//           "libzip.so.4", QStringLiteral("读写 zip 文件"),
//           [](text::SymbolResolver &r, ZipApi &api) { ZIP_FUNCTIONS(TEXT_RESOLVE_SYSTEM_FUNCTION) });
//       return lib.api();
//   }
//
// The function-local static is filled once, under the lock the language
// keeps for it, and is seen complete by every thread that gets past it: two
// threads needing the library at once both wait for the one load.  The
// library is never closed, so the pointers stay valid to the end.

#include <QString>

#include <stdexcept>
#include <string>

// A member of an API table: the function name, typed from its declaration.
#define TEXT_SYSTEM_FUNCTION(name) decltype(&::name) name = nullptr;
// Its look-up, inside the fill function (a SymbolResolver r, a table api).
#define TEXT_RESOLVE_SYSTEM_FUNCTION(name) r(api.name, #name);

namespace text {

// Opens a library and resolves names in it; remembers the first failure.
class SymbolResolver
{
public:
    explicit SymbolResolver(const char *soname);
    SymbolResolver(const SymbolResolver &) = delete;
    SymbolResolver &operator=(const SymbolResolver &) = delete;

    template <class F>
    void operator()(F &function, const char *name)
    {
        function = reinterpret_cast<F>(symbol(name));
    }
    // Empty when the library and every name resolved so far were found.
    const QString &failure() const { return m_failure; }

private:
    void *symbol(const char *name);
    void *m_handle = nullptr;
    QString m_failure;
};

// The error a feature reports when its library cannot be used.
class SystemLibraryMissing : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The Chinese message for a missing library: what cannot be done, the
// library's name and the loader's own text.
QString systemLibraryMissingText(const char *soname, const QString &purpose, const QString &failure);

template <class Api>
class SystemLibrary
{
public:
    SystemLibrary(const char *soname, const QString &purpose, void (*fill)(SymbolResolver &, Api &))
    {
        SymbolResolver resolver(soname);
        if (resolver.failure().isEmpty())
            fill(resolver, m_api);
        if (!resolver.failure().isEmpty())
            m_error = systemLibraryMissingText(soname, purpose, resolver.failure()).toStdString();
    }
    bool available() const { return m_error.empty(); }
    // The message of a missing library or function (UTF-8), else empty.
    const std::string &error() const { return m_error; }
    // The functions; throws SystemLibraryMissing when the library or one of
    // them was not found.
    const Api &api() const
    {
        if (!m_error.empty())
            throw SystemLibraryMissing(m_error);
        return m_api;
    }
    // The same, throwing the caller's own error type (made from the
    // message as a QString).
    template <class Error>
    const Api &apiOr() const
    {
        if (!m_error.empty())
            throw Error(QString::fromStdString(m_error));
        return m_api;
    }

private:
    Api m_api{};
    std::string m_error;
};

} // namespace text
