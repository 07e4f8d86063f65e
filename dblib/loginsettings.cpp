// The login settings of PLURM.INI, the recent login lists, the computer's name
// and address.

#include "dblib/loginsettings.h"

#include "dblib/qorlogindlg.h"

#include "ado/connection.h"

#include "ini/inifile.h"
#include "text/commatext.h"
#include "text/paths.h"
#include "ui/prompter.h"

#include <QSysInfo>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace dblib {

namespace {

const QString kLogin = QStringLiteral("LOGIN");

QString plurmPath()
{
    return paths::programPath(QStringLiteral("PLURM.INI"));
}

} // namespace

ini::IniFile &GetPlurmIniFile()
{
    static std::unique_ptr<ini::IniFile> file;
    // The file object is cheap (nothing cached); follow the program
    // directory should it change (tests point it elsewhere).
    const QString path = plurmPath();
    if (!file || file->fileName() != path)
        file = std::make_unique<ini::IniFile>(path);
    return *file;
}

QString ReadLoginProvider()
{
    // Without the key the provider reads as "SQLOLEDB.1", which CopyDialectFor treats as SQL
    // Server.
    return GetPlurmIniFile().readString(kLogin, QStringLiteral("Provider"),
                                        QStringLiteral("SQLOLEDB.1"));
}

QString ReadLoginKey(const QString &Key)
{
    // A missing key reads as ".", never as an empty string.
    return GetPlurmIniFile().readString(kLogin, Key, QStringLiteral("."));
}

bool WriteLoginKey(const QString &Key, const QString &Value)
{
    return GetPlurmIniFile().writeString(kLogin, Key, Value);
}

bool SetLoginSetting(const QString &Key, const QString &Value)
{
    return WriteLoginKey(Key, Value);
}

void TellLoginSettingsNotSaved()
{
    // The reason comes from the shared file object's lastError, so this must be called right after
    // the write that failed, before another write replaces it.
    ui::prompter().error(QStringLiteral("登录设置无法保存。\r\n") + GetPlurmIniFile().lastError());
}

QString GetRecentServers()
{
    return GetPlurmIniFile().readString(kLogin, QStringLiteral("Recent Servers"));
}

QString GetRecentDatabases()
{
    // The returned reference stays valid only until a later call sees a different program path,
    // which replaces the object it refers to.
    return GetPlurmIniFile().readString(kLogin, QStringLiteral("Recent Database"));
}

QString GetRecentUsers()
{
    return GetPlurmIniFile().readString(kLogin, QStringLiteral("Recent Users"));
}

// Worked example: commaText "b,A" with name "a" gives items b, A, a; b goes in, A sorts before it,
// and a matches A without case and is dropped, so the result is "A,b".
QString AddToRecentList(const QString &commaText, const QString &name)
{
    QStringList items = text::parseCommaText(commaText);
    if (!name.isEmpty())
        items.append(name);
    // A sorted list that ignores duplicates, names compared without case;
    // the first spelling of a name stays.
    QStringList sorted;
    for (const QString &item : std::as_const(items)) {
        // Empty entries from the parsed text are dropped rather than kept as blank names.
        if (item.isEmpty())
            continue;
        auto less = [](const QString &a, const QString &b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        };
        // Binary search on the case-blind order keeps `sorted` ordered after every insert, so the
        // duplicate test only needs the element at the insertion point.
        auto it = std::lower_bound(sorted.begin(), sorted.end(), item, less);
        if (it != sorted.end() && QString::compare(*it, item, Qt::CaseInsensitive) == 0)
            continue;
        sorted.insert(it, item);
    }
    return text::commaText(sorted);
}

bool AddRecentServer(const QString &Name)
{
    // Each Add reads the whole stored list, merges the name in and writes the list back; the
    // result is the write's success.
    return WriteLoginKey(QStringLiteral("Recent Servers"), AddToRecentList(GetRecentServers(), Name));
}

bool AddRecentDatabase(const QString &Name)
{
    return WriteLoginKey(QStringLiteral("Recent Database"), AddToRecentList(GetRecentDatabases(), Name));
}

bool AddRecentUser(const QString &Name)
{
    return WriteLoginKey(QStringLiteral("Recent Users"), AddToRecentList(GetRecentUsers(), Name));
}

QString GetLoginSetting(const QString &Key)
{
    QString value;
    // CurrentLoginDlg is set by CertificateLogin once a login succeeds; before that, every key
    // falls through to the file.
    TQORLoginDlg *dlg = CurrentLoginDlg;
    // The dialog's names count only while its connection is open; other keys never consult the
    // dialog.
    if (dlg && dlg->GetConnection() && dlg->GetConnection()->isOpen()) {
        if (Key.compare(QLatin1String("Server Name"), Qt::CaseInsensitive) == 0)
            value = dlg->GetServerName();
        else if (Key.compare(QLatin1String("Database Name"), Qt::CaseInsensitive) == 0)
            value = dlg->GetDatabaseName();
        else if (Key.compare(QLatin1String("User Name"), Qt::CaseInsensitive) == 0)
            value = dlg->GetUserName();
    }
    // An empty name from the dialog also falls back to the file, so a missing key still yields
    // ".".
    if (value.isEmpty())
        value = ReadLoginKey(Key);
    return value;
}

QString ComputerNameFromHostName(const QString &hostName)
{
    // Example: "pc01.corp.local" gives "pc01"; a host name of 20 characters without a dot keeps
    // its first 15.
    return hostName.section(QLatin1Char('.'), 0, 0).left(15);
}

QString GetComputerNameText()
{
    return ComputerNameFromHostName(QSysInfo::machineHostName());
}

QString ServiceAccountName()
{
    return QStringLiteral("admin");
}

QString ReadServicePassword()
{
    // The deployments' service password is the default; a site changes it
    // here and on the server together.
    return GetPlurmIniFile().readString(kLogin, QStringLiteral("ServicePassword"),
                                        QStringLiteral("vemtrul"));
}

namespace {
std::function<void(int)> &endProgramHandler()
{
    // Empty until SetEndProgramHandler installs one; a function-local static so it exists before
    // any caller uses it.
    static std::function<void(int)> handler;
    return handler;
}
} // namespace

void EndProgram(int exitCode)
{
    // With no handler std::exit ends the process: static objects are destroyed, but the stack is
    // not unwound.
    if (endProgramHandler())
        endProgramHandler()(exitCode);
    else
        std::exit(exitCode);
}

void SetEndProgramHandler(std::function<void(int)> handler)
{
    // Moving in an empty function makes EndProgram exit again.
    endProgramHandler() = std::move(handler);
}

QString GetLocalIPAddress()
{
    // The first IPv4 address outside 127.0.0.0/8, in the order the kernel
    // lists the interfaces (straight from the system: the program does not
    // load Qt's network library for this one address).
    ifaddrs *list = nullptr;
    // When the interface list cannot be read the result is empty, the same as having no address.
    if (getifaddrs(&list) != 0)
        return {};
    QString found;
    // The loop stops at the first address converted, so later interfaces are never examined.
    for (const ifaddrs *a = list; a && found.isEmpty(); a = a->ifa_next) {
        // Entries without an address or with a non-IPv4 address are skipped.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const in_addr address = reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr;
        if ((ntohl(address.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address, text, sizeof text))
            found = QString::fromLatin1(text);
    }
    // Freed on every path once getifaddrs has succeeded, whether or not an address was found.
    freeifaddrs(list);
    return found;
}

QString ResolveServerName(const QString &server)
{
    const QString s = server.trimmed();
    // The test uses the trimmed text, but a named server is returned as given: " . " becomes the
    // computer name while " srv " comes back unchanged.
    if (s.isEmpty() || s == QLatin1String(".")
        || s.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return GetComputerNameText();
    return server;
}

} // namespace dblib
