#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

typedef struct zip zip_t;

namespace office {

// Reads the members of a zip container (.xlsx, .docx).
class ZipReader
{
public:
    explicit ZipReader(const QString &path);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool isOpen() const { return m_zip != nullptr; }
    QStringList members() const;   // in the container's order
    bool contains(const QString &member) const;
    // The member's bytes; empty when it is missing or cannot be read.
    QByteArray read(const QString &member) const;

private:
    zip_t *m_zip = nullptr;
};

// A fresh temporary file name in the folder of path (nothing is left there);
// raises office::Error when the folder cannot be written.
QString temporaryPathBeside(const QString &path);
// Renames tmpPath over path in one step; removes tmpPath and raises on failure.
void renameOver(const QString &tmpPath, const QString &path);

// Writes a zip container from (member name, bytes) pairs, in order, through
// a temporary file renamed over path.  Raises office::Error.
void writeZip(const QString &path, const QList<std::pair<QString, QByteArray>> &members);

} // namespace office
