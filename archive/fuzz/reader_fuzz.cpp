// libFuzzer target for the archive reader: every input is written as an
// archive and extracted; any crash, sanitizer report or file written outside
// the extraction folder fails the run.

#include "archive/archiver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace archive;

namespace {

// Root of the per-process temporary folder, set once at initialisation. Each run uses only in.exd,
// out and tmp beneath it.
QString g_root;

// Aborts when the file cannot be opened, so a broken setup fails loudly instead of fuzzing a
// missing input.
void writeBytes(const QString &path, const char *data, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(data, size);
}

// Seeds: small valid archives of every kind the format has.
void makeSeeds(const QString &seedDir)
{
    QDir().mkpath(seedDir);
    // The source tree has a non-ASCII folder holding an empty subfolder, repetitive text,
    // incompressible noise and a zero-length file. Together they cover names, empty folders,
    // compressible and stored data, and empty entries.
    QTemporaryDir src;
    QDir(src.path()).mkpath(QStringLiteral("报表/空"));
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += "line " + QByteArray::number(i * 7919 % 1000) + " 统计\n";
    QByteArray noise(3000, '\0');
    std::uint32_t x = 12345;
    for (char &c : noise) {
        // Noise comes from the top byte of a linear congruential generator. The fixed start value
        // 12345 makes the seeds identical on every run.
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    writeBytes(src.path() + QStringLiteral("/报表/数据.txt"), text.constData(), text.size());
    writeBytes(src.path() + "/noise.bin", noise.constData(), noise.size());
    writeBytes(src.path() + "/zero.dat", "", 0);
    struct Kind
    {
        const char *name;
        TOptions options;
        int maxSegment;
    };
    // One archive is made per option set: default, stored without compression, encrypted, solid,
    // and spanned at 3 KiB segments. A maxSegment of 0 leaves spanning off.
    const Kind kinds[] = {
        {"plain.exd", kDefaultOptions, 0},
        {"stored.exd", kDefaultOptions & ~TOptions(oCompress), 0},
        {"crypt.exd", kDefaultOptions | oCrypt, 0},
        {"solid.exd", kDefaultOptions | oCreateSolidArchives, 0},
        {"span.exd", kDefaultOptions, 3 * 1024},
    };
    for (const Kind &k : kinds) {
        TArchiver a;
        a.setBlockSize(1024);
        a.Options = k.options;
        a.ErrorAction = TErrorAction::eaAbort;
        // This is the same key the reader's OnRequestCryptKey supplies, so the encrypted seed
        // decrypts during fuzzing.
        a.OnEnterCryptKey = [](TArchiverRoot &, QString &key) { key = QStringLiteral("fuzzing-key"); };
        a.setFileName(seedDir + u'/' + QLatin1String(k.name));
        if (k.maxSegment)
            a.setMaxSegmentSize(k.maxSegment);
        a.AddDirectory(src.path());
        a.Close();
    }
    // Spanned segments beyond the first are seeds of their own.
}

bool onlyInside(const QString &root)
{
    const QStringList allowed{QStringLiteral("in.exd"), QStringLiteral("out"), QStringLiteral("tmp")};
    // Any entry besides in.exd, out and tmp means the reader wrote outside its folder. Hidden and
    // system entries are listed too, so they cannot slip past.
    for (const QString &name : QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (!allowed.contains(name))
            return false;
    // Temporary files the archiver leaves behind in the redirected TMPDIR also count as escapes.
    return QDir(root + "/tmp").isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The folder is static, so it lives for the whole process. TMPDIR points into it, so temporary
    // files the archiver makes are seen by onlyInside.
    static QTemporaryDir root;
    g_root = root.path();
    QDir().mkpath(g_root + "/tmp");
    qputenv("TMPDIR", QFile::encodeName(g_root + "/tmp"));
    const QByteArray seeds = qgetenv("ARCHIVE_FUZZ_SEEDS");
    if (!seeds.isEmpty()) {
        // Seed mode: with ARCHIVE_FUZZ_SEEDS set, the process writes the seed archives into that
        // folder and exits without fuzzing.
        makeSeeds(QString::fromLocal8Bit(seeds));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString archiveName = g_root + "/in.exd";
    writeBytes(archiveName, reinterpret_cast<const char *>(data), qint64(size));
    // The component's exceptions are the normal rejection of bad input. Only crashes, sanitizer
    // reports or the escape check fail a run.
    try {
        TArchiver a;
        // Continuing past errors and overwriting existing files keeps extraction going, so more of
        // the reader runs per input.
        a.ErrorAction = TErrorAction::eaContinue;
        a.RestoreAction = TRestoreAction::raOverwrite;
        a.OnRequestCryptKey = [](TArchiverRoot &, QString &key) { key = QStringLiteral("fuzzing-key"); };
        a.setFileName(archiveName);
        a.ExtractPath = g_root + "/out";
        a.ExtractFiles();
        a.Close();
    } catch (const Exception &) {
    }
    if (!onlyInside(g_root)) {
        std::fprintf(stderr, "archive reader wrote outside its extraction folder\n");
        std::abort();
    }
    // Cleared after the check, so the next input starts with an empty extraction folder and
    // earlier output cannot trip the check.
    QDir(g_root + "/out").removeRecursively();
    QFile::remove(archiveName);
    return 0;
}
