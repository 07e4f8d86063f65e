// Reads members of zip containers through libzip, within a limit on what is
// expanded.

#include "office/zipfile.h"

#include "office/xlsxbook.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <zip.h>

#include <cstdio>

namespace office {

ZipReader::ZipReader(const QString &path)
    : m_path(path)
{
    int err = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
}

ZipReader::~ZipReader()
{
    if (m_zip)
        zip_discard(m_zip);
}

QStringList ZipReader::members() const
{
    QStringList names;
    if (!m_zip)
        return names;
    const zip_int64_t n = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        if (const char *name = zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS))
            names << QString::fromUtf8(name);
    }
    return names;
}

bool ZipReader::contains(const QString &member) const
{
    return m_zip && zip_name_locate(m_zip, member.toUtf8().constData(), 0) >= 0;
}

QByteArray ZipReader::read(const QString &member) const
{
    QByteArray out;
    if (!m_zip)
        return out;
    const QByteArray name = member.toUtf8();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(m_zip, name.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return out;
    if (st.size > zip_uint64_t(kMaxExpandedBytes - m_expanded))
        throw Error(QStringLiteral("文件“%1”中的“%2”解压后过大（共超过%3 MB），不能读取。")
                        .arg(QFileInfo(m_path).fileName(), member, QString::number(kMaxExpandedBytes >> 20)));
    zip_file_t *f = zip_fopen(m_zip, name.constData(), 0);
    if (!f)
        return out;
    m_expanded += qint64(st.size);
    out.resize(qsizetype(st.size));
    const zip_int64_t got = zip_fread(f, out.data(), st.size);
    zip_fclose(f);
    out.resize(got < 0 ? 0 : qsizetype(got));
    return out;
}

namespace {

Error cannotWrite(const QString &path)
{
    return Error(QStringLiteral("无法写入文件“%1”。").arg(QFileInfo(path).absoluteFilePath()));
}

} // namespace

QString temporaryPathBeside(const QString &path)
{
    QTemporaryFile tmp(QFileInfo(path).absoluteDir().filePath(QStringLiteral(".office-XXXXXX")));
    if (!tmp.open())
        throw cannotWrite(path);
    return tmp.fileName();   // removed again when tmp goes
}

void renameOver(const QString &tmpPath, const QString &path)
{
    if (std::rename(QFile::encodeName(tmpPath).constData(),
                    QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData()) != 0) {
        QFile::remove(tmpPath);
        throw cannotWrite(path);
    }
}

void writeZip(const QString &path, const QList<std::pair<QString, QByteArray>> &members)
{
    const QString tmpPath = temporaryPathBeside(path);
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(tmpPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        throw cannotWrite(path);
    for (const auto &[name, bytes] : members) {
        // The source keeps a pointer to the bytes until zip_close(): the list
        // outlives it.
        zip_source_t *src = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!src || zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (src)
                zip_source_free(src);
            zip_discard(z);
            QFile::remove(tmpPath);
            throw cannotWrite(path);
        }
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        QFile::remove(tmpPath);
        throw cannotWrite(path);
    }
    renameOver(tmpPath, path);
}

} // namespace office
