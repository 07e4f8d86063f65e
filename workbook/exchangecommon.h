#pragma once

// Exchange between levels: what submission, receipt of submissions and
// receipt of distributed report sets share.  The main window hands each
// command an ExchangeContext: the set it works on, the selected unit, and
// hooks for what only the main window can do (select a unit, save it, run
// its checks, show the receive preview, rebuild the report-set menu).

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
class TSheetBase;
namespace ado {
class Connection;
}

namespace workbook {

// Rows first .. last (row ids of a received table) all belong to unit.
struct ReceivedUnitRun
{
    qint64 unit = 0;
    qint64 first = 0;
    qint64 last = 0;

    friend bool operator==(const ReceivedUnitRun &, const ReceivedUnitRun &) = default;
};

// What the receive preview needs to know about the unpacked submission.
struct ReceivePreviewInfo
{
    int rootObjid = 0;            // smallest objid of tempa01
    bool notesReceived = false;   // a NoteTb recordset was in the file
    // Received data sheets: sheet number -> column count of that sheet in the
    // current set's parameter sheet (0 when the set has no such sheet).
    QMap<int, int> sheetColumns;
    // The received root unit, trimmed, for the preview's fields.
    QString forder;
    QString objjc;
    QString FuZeRen;
    QString TianBaoRen;
    QString Phone;
    // The temporary tables this receipt created (dropped at its end).
    QStringList tempTables;
    // For the received data tables (upper-case name) whose rows were copied
    // in as runs of one unit each: the runs in row order, covering row ids
    // 1 .. the table's row count.  The merge reads a unit's rows by these
    // ranges; the other tables have an index on statunit.
    QMap<QString, QList<ReceivedUnitRun>> unitRuns;
};

struct ExchangeContext
{
    ado::Connection *connection = nullptr;   // the set database (ADOConnection)
    QString setName;                         // ReportSetName
    QString setDirectory;                    // the set directory, trailing '/'
    int objid = 0;                           // unit selected in the main window
    QString year;                            // statistics year
    TSheetBase *sheet = nullptr;             // the main window's workbook (sheet 0 = parameters)
    QWidget *window = nullptr;               // owner of the wait window and dialogs

    // Hooks into the main window.  A missing check hook counts as passed.
    // Selects a unit in the unit tree (which loads it).
    std::function<void(int objid)> selectUnit;
    // Saves the shown unit without a message and marks the sheet not modified.
    std::function<void()> saveCurrentUnit;
    // Allowance check of the selected unit; shows its own messages.
    std::function<bool()> checkAllowance;
    // 校核所有表 and 表间校核 of the selected unit, then hides the error
    // window; true when both passed.
    std::function<bool()> checkUnitSheets;
    // Marks the main window as a preview instance while a receipt runs.
    std::function<void(bool on)> setReceivePreview;
    // Shows the receive preview modally over the "temp" tables; true when the
    // user pressed 接收.  receivedUnitName gets the trimmed name field.
    std::function<bool(const ReceivePreviewInfo &info, QString &receivedUnitName)> showReceivePreview;
    // After a receipt: reopen the notes, re-read the unit tree and locate the
    // given unit again.
    std::function<void(int objid)> afterReceive;
    // Rebuilds the 统计报表 menu from the report-set root.
    std::function<void()> rebuildReportSetMenu;
};

// "Temp" in the program directory (absolute, no trailing separator).
QString TempDirectory();
// Deletes every file and sub-directory of directory (links are removed, never
// followed); with removeSelf the directory itself too.  False when the
// directory cannot be listed.
bool DeleteDirTree(const QString &directory, bool removeSelf);
// DeleteDirTree without removing the directory; false for an empty name.
bool ClearDirectory(const QString &directory);
// Empties the temporary directory, creating it when missing.
void ClearTempDir();
// ClearTempDir before an exchange writes into the temporary directory;
// raises std::runtime_error naming the directory, in Chinese, when it cannot
// be used (a file in its place, no permission, a full disk).
void PrepareTempDir();

// The unit's tree caption: its code and name separated by a blank.
QString UnitTreeCaption(ado::Connection &connection, int objid);

// A file of the directory whose name matches without regard to case; empty
// when there is none.
QString FindFileNoCase(const QString &directory, const QString &fileName);

// Extracts the files of a received archive into directory, each under its
// plain file name (folders are never rebuilt).  Entries stored with a folder
// part are reduced to their file name (reduceNested) or skipped.  False
// when the archive cannot be read or holds an unsafe name ("..", a NUL, a
// drive) or two entries of the same name; the directory may then hold part
// of the archive.  extracted, when given, hears the name of each file once
// it is completely written.  damaged, when given, is set when the archive
// reader found the file damaged (its data or its index do not hold
// together), as opposed to a file that is no archive of the system.
bool ExtractReceivedArchive(const QString &archiveFile, const QString &directory, bool reduceNested,
                            const std::function<void(const QString &fileName)> &extracted = {},
                            bool *damaged = nullptr);

// The wait window during an exchange: shown with its OK button hidden and
// hidden again when the guard ends, whatever way the work ends.
class ExchangeWait
{
public:
    explicit ExchangeWait(QWidget *owner);
    ~ExchangeWait();
    ExchangeWait(const ExchangeWait &) = delete;
    ExchangeWait &operator=(const ExchangeWait &) = delete;

    void setLabel(const QString &text);
    void setProgress(int position, int maximum, int step);
    void step();
    void hideProgress();
    void hide();

private:
    int m_position = 0;
    int m_maximum = 0;
    int m_step = 1;
};

} // namespace workbook
