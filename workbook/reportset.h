#pragma once

// Report sets: each set is a sub-directory of the report-set root "报表" in
// the program directory, holding its workbook templates, its settings and
// its own database.  This module builds the paths and connection strings,
// lists the sets, and puts on and takes off the header marker that a set
// database carries while it is not in use.

#include <QList>
#include <QString>
#include <QStringList>

namespace ado {
class Connection;
}

namespace workbook {

// "报表" in the program directory (absolute, no trailing slash).
QString ReportSetRoot();
// The directory of a set, with a trailing '/'.
QString SetDirectory(const QString &setName);
// A file of a set ("Reports.cel", "Config.ini" ...), matched without regard
// to letter case; the returned path need not exist.
QString SetFile(const QString &setName, const QString &fileName);

struct ReportSetEntry
{
    QString name;
    bool usable = false;   // both Reports.cel and data.mdf exist
};
// The sub-directories of the report-set root in name order.
QList<ReportSetEntry> ListReportSets(const QString &root = ReportSetRoot());

// [COMMON] Recent.
QString GetRecentReportSet();

// The connection-string template ([COMMON] ConnectionString) followed by the
// Jet password parts.
QString GetBaseConnectionString();
// The base string with its first "[?]" replaced by directory (which carries
// its trailing separator).  The data source is then matched without regard
// to letter case, as the Windows file system did.  No file is touched.
QString GetConnectionString(const QString &directory);
// For the master unit list: the program directory followed by "Unit".
QString GetUnitDataConnectionString();
// Takes the marker off "data.mdf" of directory (main instance only), then
// returns GetConnectionString(directory).  Raises std::runtime_error when
// the file cannot be opened.
QString UnmaskConnectionString(const QString &directory, bool mainInstance = true);
QString UnmaskUnitDataConnectionString(bool mainInstance = true);

// The header marker.  A closed SQLite database begins with the 15 bytes
// "SQLite format 3"; while a set is not in use these bytes read
// "QORHEADERHEADER".
extern const QByteArray kSqliteSignature;
extern const QByteArray kHeaderMarker;
// Writes the marker; every error is swallowed.  A database with a rollback
// journal beside it (still in use, or with a transaction to recover) is
// left as it is.  Callers mark only a file whose connections are closed.
void MaskDataFile(const QString &fileName);
// Marks the data file of every report set (MaskDataFile): at the main
// instance's start no set is in use, and one a stopped program left
// unmarked (a unit-maintenance save killed before its plan) carries the
// marker again.
void MaskEveryReportSet();
// Takes the marker off when it is there; raises std::runtime_error when the
// file cannot be opened or written.
void UnmaskDataFile(const QString &fileName);
// The 15 header bytes as they stand (empty when unreadable).
QByteArray ReadFileHeader(const QString &fileName);

// A unit-maintenance save not yet finished: its plan ("unitdata.plan",
// written by the save beside the master unit list) is still there.  Until
// the save is finished the master list and the sets disagree, so nothing
// else may write the master list, a set's units or their figures in bulk.
// Anything standing under that name counts (a file, a folder, a link, an
// unreadable entry), as does an error other than "no such file" in looking.
bool UnitSavePending();
// The file beside the master list that holds the plan of a save in progress.
QString UnitSavePlanFile();
// The refusal of a command while such a save is pending; command names what
// was refused ("接收数据").
QString UnitSavePendingRefusal(const QString &command);

// True when the connection's user tables contain name, compared without
// regard to case.
bool TableExists(ado::Connection &connection, const QString &name);

// "T%0.3u" and "X%0.3u".
QString DataTableName(int sheet);
QString ValueColumnName(int column);

// Which columns of a data table hold figures.  Two rules, on purpose:
// zeroing recognises a value column as the set's own description says,
// by a name of exactly 4 characters beginning with "X" in either case
// (whatever the other three); a receipt without a column count takes the
// columns named as ValueColumnName names them, "X" and 3 or more digits.
bool IsZeroableValueColumn(const QString &name);
bool IsNumberedValueColumn(const QString &name);

} // namespace workbook
