// Reads members of zip containers through libzip, within a limit on what is
// expanded.

#include "office/zipfile.h"

#include "office/xlsxbook.h"

#include "text/savefile.h"
#include "text/systemlibrary.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <zip.h>

#include <cstdio>

namespace office {

namespace {

// Both the struct below and the resolver in libzip() expand this one list, so each libzip function
// named here gets a member and its lookup, and the two cannot disagree.
#define ZIP_FUNCTIONS(X) \
    X(zip_open) \
    X(zip_discard) \
    X(zip_get_num_entries) \
    X(zip_get_name) \
    X(zip_name_locate) \
    X(zip_stat_init) \
    X(zip_stat) \
    X(zip_fopen) \
    X(zip_fread) \
    X(zip_fclose) \
    X(zip_source_buffer) \
    X(zip_file_add) \
    X(zip_source_free) \
    X(zip_close)

struct ZipApi
{
    ZIP_FUNCTIONS(TEXT_SYSTEM_FUNCTION)
};

// libzip is opened on first use: the program starts without it.
const ZipApi &libzip()
{
    // A function-local static, so the library is loaded and its symbols resolved once, on the
    // first call, and every later call reuses it.
    static const text::SystemLibrary<ZipApi> lib(
        "libzip.so.4", QStringLiteral("读写 zip 文件"), [](text::SymbolResolver &r, ZipApi &api) {
            ZIP_FUNCTIONS(TEXT_RESOLVE_SYSTEM_FUNCTION)
        });
    return lib.apiOr<Error>();
}

} // namespace

ZipReader::ZipReader(const QString &path)
    : m_path(path)
{
    int err = 0;
    // On failure m_zip stays null: isOpen() reports it, and members, contains and read then answer
    // empty or false rather than throwing.
    m_zip = libzip().zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
}

ZipReader::~ZipReader()
{
    // The open may have failed, hence the check; zip_discard closes the archive without writing
    // anything back.
    if (m_zip)
        libzip().zip_discard(m_zip);
}

QStringList ZipReader::members() const
{
    QStringList names;
    if (!m_zip)
        return names;
    // libzip returns -1 on error, and the loop then runs zero times.
    const zip_int64_t n = libzip().zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        // ZIP_FL_ENC_GUESS has libzip convert names to UTF-8, hence fromUtf8. An entry whose name
        // cannot be got is skipped, so the list can be shorter than n.
        if (const char *name = libzip().zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS))
            names << QString::fromUtf8(name);
    }
    return names;
}

bool ZipReader::contains(const QString &member) const
{
    // zip_name_locate gives the index or -1.
    return m_zip && libzip().zip_name_locate(m_zip, member.toUtf8().constData(), 0) >= 0;
}

QByteArray ZipReader::read(const QString &member) const
{
    QByteArray out;
    if (!m_zip)
        return out;
    const QByteArray name = member.toUtf8();
    zip_stat_t st;
    libzip().zip_stat_init(&st);
    // Without a known size the member cannot be checked against the limit, so it counts as
    // unreadable.
    if (libzip().zip_stat(m_zip, name.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return out;
    // The size is checked against what is left of the budget, not the whole limit. For example,
    // with 200 MB already expanded, a 60 MB member exceeds the 56 MB left and throws, although on
    // its own it would fit.
    if (st.size > zip_uint64_t(kMaxExpandedBytes - m_expanded))
        throw Error(QStringLiteral("文件“%1”中的“%2”解压后过大（共超过%3 MB），不能读取。")
                        .arg(QFileInfo(m_path).fileName(), member, QString::number(kMaxExpandedBytes >> 20)));
    zip_file_t *f = libzip().zip_fopen(m_zip, name.constData(), 0);
    if (!f)
        return out;
    // The stated size is charged before reading, so a member that reads short still uses its full
    // size of the budget.
    m_expanded += qint64(st.size);
    out.resize(qsizetype(st.size));
    const zip_int64_t got = libzip().zip_fread(f, out.data(), st.size);
    libzip().zip_fclose(f);
    // A short read shrinks the result to what arrived, and a read error leaves it empty.
    out.resize(got < 0 ? 0 : qsizetype(got));
    return out;
}

namespace {

Error cannotWrite(const QString &path)
{
    return Error(QStringLiteral("无法写入文件“%1”。").arg(QFileInfo(path).absoluteFilePath()));
}

} // namespace

void writeZip(const QString &path, const QList<std::pair<QString, QByteArray>> &members)
{
    // An empty path means the save target could not be prepared; its errorString() is raised.
    text::SaveFilePath target(path);
    if (target.path().isEmpty())
        throw Error(target.errorString());
    int err = 0;
    // ZIP_TRUNCATE replaces whatever is already at the temporary path.
    zip_t *z = libzip().zip_open(QFile::encodeName(target.path()).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        throw cannotWrite(path);
    for (const auto &[name, bytes] : members) {
        // The source keeps a pointer to the bytes until libzip().zip_close(): the list
        // outlives it.
        zip_source_t *src = libzip().zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        // With ZIP_FL_OVERWRITE a later pair of the same name replaces an earlier one. A source
        // that zip_file_add refused is still owned here and is freed.
        if (!src || libzip().zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (src)
                libzip().zip_source_free(src);
            // Discarding drops the archive unwritten, so nothing reaches path.
            libzip().zip_discard(z);
            throw cannotWrite(path);
        }
    }
    // zip_close writes every member; when it fails the handle stays open and must still be
    // discarded.
    if (libzip().zip_close(z) != 0) {
        libzip().zip_discard(z);
        throw cannotWrite(path);
    }
    // Installed with only the folder's sync failed is saved.
    if (!target.install() && !target.installed())
        throw Error(target.errorString());
}

} // namespace office
