#pragma once

// The one way a kept file is written: whole or not at all.
//
// The new content goes to a temporary file in the target's folder; commit()
// writes it out with every write checked (short writes and EINTR retried),
// syncs the temporary file, renames it over the target and syncs the folder.
// Any failure removes the temporary file, leaves the old file byte for byte
// and says why, naming the file ("无法写入文件“/x/zorazud.ini”：磁盘空间不足
// （No space left on device）").  A target that is a symbolic link is written
// through the link.
//
// The temporary file is made exclusively, never through a link, with the
// final mode before a byte is in it: the old file's mode, or 0666 less the
// umask for a new file.  Its name is short and of one known form
// (".~save-<pid>-<6 letters>[.<suffix>]"), whatever the length of the
// target's name, and the writer holds an flock on it while it exists, so
// that removeDeadSaveFileTemporaries() can tell what killed writers left.
//
// A write-protected target (no write permission for anyone, or none for
// this user) is refused ("文件是只读的"); a folder that takes no new file is
// named in the message.
//
// Writers that stream use SaveFile as a QIODevice; libraries that write a
// file by name themselves write to a SaveFilePath's path() and install() it.

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace text {

class SaveFile : public QIODevice
{
public:
    explicit SaveFile(const QString &fileName);
    // Uncommitted content is thrown away (the temporary file removed).
    ~SaveFile() override;
    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;

    QString fileName() const { return m_fileName; }

    // WriteOnly (Text allowed) only; creates the temporary file.
    bool open(OpenMode mode) override;
    // Writes, syncs and installs the content; false with errorString() set
    // when the old file was left as it was, or, with installed() true, when
    // only the folder's sync failed after the new file was put in place.
    bool commit();
    // True once commit() has renamed the new content over the target; a
    // commit() that failed with installed() true saved the file, and
    // errorString() then holds the warning (savedWithWarningText()).
    bool installed() const { return m_installed; }
    // Throws the content away; the old file stays.
    void cancelWriting();

    bool isSequential() const override { return true; }

    // The system's error number of the failure (0: none or not a system
    // error).
    int systemError() const { return m_errno; }
    // The Chinese reason alone ("磁盘空间不足（No space left on device）").
    QString reason() const { return m_reason; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool flushBuffer();
    void fail(int err, const QString &reason = QString());
    void discard();

    QString m_fileName;
    QString m_target; // the link's target when fileName is a symbolic link
    QString m_tempPath;
    QByteArray m_buffer;
    int m_fd = -1;
    int m_errno = 0;
    QString m_reason;
    bool m_installed = false;
};

// Writes bytes to fileName whole; false with *error (the message naming the
// file and reason) when the old file was left as it was.  True when the new
// content is in place; *error is then empty, or holds the warning when only
// the folder's sync failed (savedWithWarningText()).
bool writeFileWhole(const QString &fileName, const QByteArray &bytes, QString *error = nullptr);

// A temporary name in the target's folder for a library that writes a file
// by name itself (ending in the target's suffix or the one given, since some
// libraries choose the format or the name's ending by it).  install() syncs the file written there, renames it over
// the target and syncs the folder; the temporary file is removed whenever
// the target was not replaced.
class SaveFilePath
{
public:
    explicit SaveFilePath(const QString &fileName, const QString &suffix = QString());
    ~SaveFilePath();
    SaveFilePath(const SaveFilePath &) = delete;
    SaveFilePath &operator=(const SaveFilePath &) = delete;

    // Empty when no temporary file could be made (errorString() says why).
    QString path() const { return m_tempPath; }
    QString fileName() const { return m_fileName; }
    // False with errorString() when the target was left as it was, or, with
    // installed() true, when only the folder's sync failed afterwards
    // (errorString() is then the warning).
    bool install();
    bool installed() const { return m_installed; }
    // Removes what was written; the target stays.
    void cancel();

    QString errorString() const { return m_error; }
    int systemError() const { return m_errno; }

private:
    void fail(int err, const QString &reason = QString());
    void release();

    QString m_fileName;
    QString m_target;
    QString m_tempPath;
    QString m_error;
    int m_errno = 0;
    int m_lockFd = -1; // holds the flock that marks the temporary file as in use
    bool m_installed = false;
};

// The message for a file that could not be written: "无法写入文件“<file>”：
// <reason>".
QString writeFailureText(const QString &fileName, const QString &reason);

// Why fileName may not be replaced, as the message of a refused write
// ("无法写入文件“…”：文件是只读的"); empty when it may.
QString refusalText(const QString &fileName);

// The warning for a file that was saved but whose folder could not be
// synced: "文件“<file>”已保存，但……" with the reason.
QString savedWithWarningText(const QString &fileName, const QString &reason);

// Whether a file name (without folder) has the form of the temporary files
// of this home.
bool isSaveFileTemporary(const QString &name);

// Removes the temporary files that writers which no longer run left in
// folder (after a kill or a power cut) and, depth levels deep, in its
// subfolders that are neither hidden nor links.  A temporary file stays
// while its writer's process lives or anyone holds its lock, and when it is
// not a regular file of this user.  Returns how many were removed; never
// throws.
int removeDeadSaveFileTemporaries(const QString &folder, int depth = 0) noexcept;

// A folder only this user can reach, for files written to be opened by
// another program (an export shown in the spreadsheet program): "Quillon"
// under $XDG_RUNTIME_DIR, or under the user's cache folder (~/.cache) when
// that is not set or not the user's own.  Made with mode 0700 when missing;
// an existing one is used only when it is a real folder (not a link) of
// this user that neither group nor others may enter.  Empty with *error
// (Chinese, naming the folder) when no such folder can be had.
QString privateTempFolder(QString *error = nullptr);

// Syncs a folder so that renames and removals in it survive a power cut;
// false with errno set on failure.  A file system that cannot sync folders
// (EINVAL) counts as done.
bool syncFolder(const QString &folder);

} // namespace text
