#pragma once

// Putting a received report set in place so that its files change together
// or not at all, and an interruption can always be mended.
//
// A set directory that does not exist yet is built whole in a hidden folder
// ".Quillon-receipt-XXXXXX" of the report-set root and renamed into place in
// one step.  An existing set directory gets a staging folder of that name
// inside it: the new files are written whole and synced into "new"; a
// journal there then lists every file the swap puts in place and every file
// it takes away (other letter cases of a replaced name, the journal files of
// a replaced database).  Each file moves in two renames: the current version
// into "old", the new one from "new" into the set.  Which renames a file has
// had shows in the three places, so the journal and the folders together
// tell how far a swap got: the next start of the program finishes it or,
// when that fails, undoes it.  Without a journal the swap never began and
// the staging folder only holds files that never reached the set.

#include <QString>

#include <stdexcept>

namespace workbook {

// A swap that failed and could not be undone either: its journal stays for
// the next start.
class ReceiptNotUndone : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class ReceiptStaging
{
public:
    // Makes the folder the new set is written into (for a set directory
    // that does not exist, the report-set root must); throws
    // std::runtime_error naming the folder and the reason.
    explicit ReceiptStaging(const QString &setDirectory);
    // Removes whatever was not put in place; a swap that could be neither
    // finished nor undone keeps its journal.  Never throws.
    ~ReceiptStaging();
    ReceiptStaging(const ReceiptStaging &) = delete;
    ReceiptStaging &operator=(const ReceiptStaging &) = delete;

    // Where the new set's files are written.
    QString folder() const { return m_folder; }
    // A text with the staging folder's paths given as the set directory's,
    // for messages about files written there.
    QString shown(const QString &text) const;

    // Puts every file of folder() in place.  On failure the set is as it
    // was and std::runtime_error says why; ReceiptNotUndone when putting it
    // back failed too.  Returns, when the new set is in place but a folder
    // could not be synced (the next start goes over the swap again), why;
    // empty otherwise.
    QString commit();

private:
    QString m_setDirectory;
    QString m_staging;
    QString m_folder;
    bool m_newSet = false;
    bool m_keep = false;
};

// True for a name a staging folder has; such a name is no set.
bool IsReceiptStagingName(const QString &name);

// The set directory holds a swap that still waits to be finished (a staging
// folder with a journal, or one that cannot be read); *what names it.
bool ReceiptPending(const QString &setDirectory, QString *what = nullptr);

// What the recovery did, for the user: empty text when there was nothing to
// tell; warning when something could not be mended or was undone.
struct ReceiptRecovery
{
    QString text;
    bool warning = false;
};

// Finishes (or, when that fails, undoes) every receipt interrupted in its
// swap under the report-set root and removes the staging folders of
// receipts stopped earlier.  A journal that cannot be read is left with
// everything beside it and named in the text with the reason.  Never throws.
ReceiptRecovery RecoverInterruptedReceipts(const QString &reportSetRoot);

// The program's start: the recovery above on the report-set root, told
// through the prompter.
void RecoverReceiptsAtStart();

} // namespace workbook
