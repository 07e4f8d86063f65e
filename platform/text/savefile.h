#pragma once

// The one way a kept file is written: whole or not at all.
//
// The new content goes to a temporary file in the target's folder; commit()
// writes it out with every write checked (short writes and EINTR retried),
// syncs the temporary file, renames it over the target and syncs the folder.
// Any failure removes the temporary file, leaves the old file byte for byte
// and says why, naming the file ("无法写入文件“/x/zorazud.ini”：磁盘空间不足
// （No space left on device）").  The new file keeps the old file's mode; a
// new file gets 0666 less the umask.  A target that is a symbolic link is
// written through the link.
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
    // True once commit() has renamed the new content over the target.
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
// file and reason) when the old file was left as it was.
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
    bool install();
    // Removes what was written; the target stays.
    void cancel();

    QString errorString() const { return m_error; }
    int systemError() const { return m_errno; }

private:
    void fail(int err, const QString &reason = QString());

    QString m_fileName;
    QString m_target;
    QString m_tempPath;
    QString m_error;
    int m_errno = 0;
};

// The message for a file that could not be written: "无法写入文件“<file>”：
// <reason>".
QString writeFailureText(const QString &fileName, const QString &reason);

// Syncs a folder so that renames and removals in it survive a power cut;
// false with errno set on failure.  A file system that cannot sync folders
// (EINVAL) counts as done.
bool syncFolder(const QString &folder);

} // namespace text
