#pragma once

// Reads the members of zip containers (.xlsx, .docx), with a limit against
// hostile files.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

typedef struct zip zip_t;

namespace office {

// Reads the members of a zip container (.xlsx, .docx).  What one reader
// expands is limited to kMaxExpandedBytes in all: a small hostile file can
// claim gigabytes.
class ZipReader
{
public:
    static constexpr qint64 kMaxExpandedBytes = qint64(256) << 20;

    explicit ZipReader(const QString &path);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool isOpen() const { return m_zip != nullptr; }
    QStringList members() const;   // in the container's order
    bool contains(const QString &member) const;
    // The member's bytes; empty when it is missing or cannot be read.
    // Raises office::Error when it would take the bytes expanded by this
    // reader beyond kMaxExpandedBytes.
    QByteArray read(const QString &member) const;

private:
    zip_t *m_zip = nullptr;
    QString m_path;
    mutable qint64 m_expanded = 0;
};

// Writes a zip container from (member name, bytes) pairs, in order, whole
// (text/savefile.h): a failure leaves the old file.  Raises office::Error.
void writeZip(const QString &path, const QList<std::pair<QString, QByteArray>> &members);

} // namespace office
