#pragma once

// The login settings file PLURM.INI beside the program and the login helpers
// that read it.

#include <QString>

#include <functional>

namespace ini { class IniFile; }

namespace dblib {

// The login settings file "PLURM.INI" beside the program.  Every [LOGIN] key
// other than Provider, the recent lists and CAUseFileToken reads with the
// default ".".

// The settings object on the program directory's "PLURM.INI".
ini::IniFile &GetPlurmIniFile();

QString ReadLoginProvider();                        // [LOGIN] Provider, "SQLOLEDB.1"
QString ReadLoginKey(const QString &Key);           // [LOGIN] Key, "."
bool WriteLoginKey(const QString &Key, const QString &Value);
bool SetLoginSetting(const QString &Key, const QString &Value);   // = WriteLoginKey
// Tells the user that the login settings could not be saved (the reason of
// the last failed write, naming the file).
void TellLoginSettingsNotSaved();

// Comma texts of the servers, databases and users logged in to: sorted
// without regard to case, each name once.
QString GetRecentServers();
QString GetRecentDatabases();
QString GetRecentUsers();
bool AddRecentServer(const QString &Name);
bool AddRecentDatabase(const QString &Name);
bool AddRecentUser(const QString &Name);
// The comma text `commaText` with `name` added (the rule above); an empty
// name adds nothing.
QString AddToRecentList(const QString &commaText, const QString &name);

// "Server Name", "Database Name" and "User Name" (any case) give the current
// login's names while a login is connected; otherwise, or when that is
// empty, [LOGIN] Key with the default ".".
QString GetLoginSetting(const QString &Key);

// The computer's name: the host name without its domain, at most 15
// characters (the length of a Windows computer name).
QString GetComputerNameText();
QString ComputerNameFromHostName(const QString &hostName);

// The password of the service account "admin" with which the certificate
// login and the server setup connect: [LOGIN] ServicePassword.
QString ReadServicePassword();
QString ServiceAccountName();

// Ends the program with an exit code (tests install a handler that
// records it instead); an empty handler restores exiting.
void EndProgram(int exitCode);
void SetEndProgramHandler(std::function<void(int)> handler);
// The first non-loopback IPv4 address of the computer; empty when none.
QString GetLocalIPAddress();

// A server given as empty, "." or "localhost" stands for this computer.
QString ResolveServerName(const QString &server);

} // namespace dblib
