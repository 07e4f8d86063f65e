// Rolls a database's hot journal back before it is backed up or replaced.

#include "tools/hotjournal.h"

#include "ado/sqliteopen.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace tools {

namespace {

const QString kJournalSuffix = QStringLiteral("-journal");

// Opening a database and reading it plays a hot journal back; a journal that
// another connection is still writing is left alone by the engine.
void openOnce(const QString &file)
{
    sqlite3 *db = nullptr;
    if (ado::openSqliteFile(file, SQLITE_OPEN_READWRITE, &db) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

} // namespace

bool HasLiveJournal(const QString &file)
{
    // An empty journal, or one whose header has been zeroed, holds nothing.
    QFile journal(file + kJournalSuffix);
    if (!journal.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = journal.read(1);
    return !head.isEmpty() && head.at(0) != 0;
}

QStringList RecoverHotJournals(const QStringList &files, const QStringList &folders)
{
    QStringList candidates;
    for (const QString &f : files)
        if (HasLiveJournal(f))
            candidates << f;
    for (const QString &folder : folders) {
        QDirIterator it(folder, {QLatin1Char('*') + kJournalSuffix}, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString journal = it.next();
            const QString db = journal.chopped(kJournalSuffix.size());
            if (QFileInfo(db).isFile() && HasLiveJournal(db))
                candidates << db;
        }
    }
    QStringList live;
    for (const QString &db : candidates) {
        openOnce(db);
        if (HasLiveJournal(db))
            live << db;
    }
    return live;
}

} // namespace tools
