#pragma once

// Mending databases left with a hot rollback journal by a killed program.

#include <QString>
#include <QStringList>

namespace tools {

// A database whose program was killed in the middle of a write has a "hot"
// rollback journal beside it ("<file>-journal"): the database file alone
// holds half a transaction, and only the journal brings it back.  Before the
// data is copied such a journal is played back by opening the database once,
// as the database engine does at every open.

// True when file has a journal beside it that still holds a transaction:
// one not played back yet, or one that a running program is writing.
bool HasLiveJournal(const QString &file);

// Plays back the hot journals of the databases among files and below the
// folders given (every file with a live journal beside it counts as one).
// Returns the databases whose journal is still live afterwards: a running
// program is writing them, or they cannot be opened.
QStringList RecoverHotJournals(const QStringList &files, const QStringList &folders);

} // namespace tools
