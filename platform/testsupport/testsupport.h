#pragma once

// Helpers the tests of every folder share: source, program and artefact
// folders, LibreOffice conversions, tree copies.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace testsupport {

// Root of the source tree (for fixtures kept in the repository).
QString sourceDir();
// The built program directory (executables, libraries, demo data).
QString programDir();
// Directory where tests may leave artefacts such as screenshots.
QString artefactDir();

// The first worksheet of a spreadsheet file as CSV lines (UTF-8, values as
// shown), converted by LibreOffice.  Empty when LibreOffice is not installed
// or the conversion failed; *available tells which.
QStringList spreadsheetCsv(const QString &path, bool *available = nullptr);
// A spreadsheet file printed to PDF by LibreOffice into outDir; the PDF's
// path, empty when LibreOffice is not installed or the conversion failed.
QString spreadsheetPdf(const QString &path, const QString &outDir, bool *available = nullptr);

// Runs the running test again in a child process in which flock fails with
// ENOLCK on the files whose path matches pattern (fnmatch, "*" also across
// "/"), through a library preloaded into the child; exclusiveOnly: shared
// locks of those files still work.  Returns true in the child, where the
// test's body then runs; in the parent it checks that the child ran the
// test and passed, and returns false.
bool inChildWhereFlockFails(const QString &pattern, bool exclusiveOnly = false);
// The same with any library preloaded into the child and the variables of
// env set there.
bool inChildWithPreload(const QString &library, const QMap<QString, QString> &env);

// Copies the folder tree `from` into `to` (made when missing); false when a
// file could not be copied.  A file that went between listing and copying
// (the temporary file of a program writing there meanwhile, such as the
// smoke run in the program folder) was never part of the tree.
// Header-only, so benchmarks can use it too.
inline bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dst = to + src.mid(from.size());
        if (it.fileInfo().isDir())
            QDir().mkpath(dst);
        else if (!QFile::copy(src, dst) && QFileInfo::exists(src))
            return false;
    }
    return true;
}

// n pseudo-random bytes, the same for the same seed.
inline QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(gen.bounded(256));
    return b;
}

// Everything below root as relative path -> content, folders ending in "/"
// with no content; the relative paths in skip are left out.  Two snapshots
// compare equal when the trees hold the same files and folders.
inline QMap<QString, QByteArray> folderSnapshot(const QString &root, const QStringList &skip = {})
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString rel = p.mid(root.size() + 1);
        if (skip.contains(rel))
            continue;
        if (QFileInfo(p).isDir()) {
            out[rel + u'/'] = QByteArray();
        } else {
            QFile f(p);
            out[rel] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        }
    }
    return out;
}

// For its lifetime XDG_RUNTIME_DIR is parent/run, a new folder of mode 0700,
// so that the user's private folder is privateFolder(); a folder elsewhere()
// is at hand as the target of a planted link.
class ScopedRuntimeFolder
{
public:
    explicit ScopedRuntimeFolder(const QString &parent)
        : m_runtime(parent + QStringLiteral("/run")), m_elsewhere(parent + QStringLiteral("/elsewhere")),
          m_old(qgetenv("XDG_RUNTIME_DIR"))
    {
        QDir().mkpath(m_runtime);
        QDir().mkpath(m_elsewhere);
        QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
    }
    ~ScopedRuntimeFolder() { m_old.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", m_old); }
    ScopedRuntimeFolder(const ScopedRuntimeFolder &) = delete;
    ScopedRuntimeFolder &operator=(const ScopedRuntimeFolder &) = delete;

    QString privateFolder() const { return m_runtime + QStringLiteral("/Quillon"); }
    QString elsewhere() const { return m_elsewhere; }
    // Puts a link to elsewhere() in the private folder's place.
    bool plantLink() const
    {
        QDir(privateFolder()).removeRecursively();
        return QFile::link(m_elsewhere, privateFolder());
    }

private:
    QString m_runtime;
    QString m_elsewhere;
    QByteArray m_old;
};

} // namespace testsupport
