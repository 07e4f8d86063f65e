// Writing and reading a 200 MB mixed folder (text-like and random data) at
// the default level, against zlib's own compress2/uncompress over the same
// blocks in the same run.  Reports the two ratios as counters.

#include "archive/archiver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

using namespace archive;

namespace {

// Matches kDefaultBlockSize, which these archivers keep, so zlib compresses the same 65,536-byte
// slices the archiver works on.
constexpr int kBlock = 65536;

// Builds 40 files of 5 MiB each (200 MiB) in a temporary folder and keeps their bytes in memory
// for the zlib pass.
struct Fixture
{
    QTemporaryDir dir;
    QString source;
    std::vector<QByteArray> files;

    Fixture()
    {
        source = dir.path() + "/src";
        QDir().mkpath(source + "/text");
        QDir().mkpath(source + "/random");
        // Xorshift state with a fixed seed, so every run generates the same data; it must be
        // nonzero, since a zero state stays zero.
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        auto next = [&x]() {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        // Sixteen words, matching the next() % 16 pick below; the repeated words keep the text
        // compressible.
        const char *words[] = {"统计", "报表", "单位", "工资", "年度", "人员", "合计", "the", "report",
                               "unit", "total", "wage", "2024", "sheet", "value", "row"};
        const int fileSize = 5 * 1024 * 1024;
        for (int i = 0; i < 20; ++i) {
            QByteArray t;
            t.reserve(fileSize + 64);
            while (t.size() < fileSize) {
                t += words[next() % 16];
                // On average one separator in nine is a line break, and one word in five is
                // followed by a number below 100,000.
                t += (next() % 9 == 0) ? '\n' : ' ';
                if (next() % 5 == 0)
                    t += QByteArray::number(qulonglong(next() % 100000));
            }
            // The last word may overshoot, so trimming keeps each file at exactly 5 MiB.
            t.resize(fileSize);
            QFile f(source + QStringLiteral("/text/t%1.txt").arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(t);
            files.push_back(t);
        }
        for (int i = 0; i < 20; ++i) {
            QByteArray r(fileSize, '\0');
            // Filled 8 bytes at a time, 655,360 values per file, leaving nothing for compression
            // to exploit.
            auto *p = reinterpret_cast<std::uint64_t *>(r.data());
            for (int k = 0; k < fileSize / 8; ++k)
                p[k] = next();
            QFile f(source + QStringLiteral("/random/r%1.bin").arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(r);
            files.push_back(r);
        }
    }
};

Fixture &fixture()
{
    // Built once on first use and shared by both benchmarks; the temporary folder is deleted at
    // program exit.
    static Fixture f;
    return f;
}

double seconds(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e9; }

void BM_ArchiveAgainstZlib(benchmark::State &state)
{
    Fixture &f = fixture();
    // zlib over the same blocks, in memory.
    std::vector<QByteArray> compressed;
    // compressBound gives the worst-case output size, so compress2 never runs out of room, even on
    // random blocks.
    QByteArray out(compressBound(kBlock), '\0');
    QByteArray back(kBlock, '\0');
    double zWrite = 0, zRead = 0, ourWrite = 0, ourRead = 0;
    for (auto _ : state) {
        compressed.clear();
        QElapsedTimer t;
        t.start();
        for (const QByteArray &file : f.files)
            for (int off = 0; off < file.size(); off += kBlock) {
                // compress2 writes the compressed length back into len, so len is reset to the
                // buffer capacity for every block.
                uLongf len = uLongf(out.size());
                // 5 MiB divides into 80 whole blocks, so n is always 65,536 here; the min keeps
                // other file sizes correct.
                const int n = std::min(kBlock, int(file.size()) - off);
                compress2(reinterpret_cast<Bytef *>(out.data()), &len,
                          reinterpret_cast<const Bytef *>(file.constData() + off), uLong(n), Z_DEFAULT_COMPRESSION);
                compressed.emplace_back(out.constData(), int(len));
            }
        zWrite = seconds(t);
        t.start();
        for (const QByteArray &z : compressed) {
            // Capacity for the decompressed block; no block here expands beyond kBlock bytes.
            uLongf len = kBlock;
            uncompress(reinterpret_cast<Bytef *>(back.data()), &len, reinterpret_cast<const Bytef *>(z.constData()),
                       uLong(z.size()));
        }
        zRead = seconds(t);

        const QString name = f.dir.path() + "/bench.exd";
        // Removed first so each pass creates a new archive rather than opening the previous one.
        QFile::remove(name);
        t.start();
        {
            TArchiver a;
            // eaAbort makes a failure stop the operation instead of asking the user.
            a.ErrorAction = TErrorAction::eaAbort;
            a.setFileName(name);
            a.AddDirectory(f.source);
            // The braces end the archiver's lifetime inside the timed span, so its destruction is
            // measured too.
            a.Close();
        }
        ourWrite = seconds(t);
        const QString dest = f.dir.path() + "/out";
        // Emptied so every file is written anew rather than meeting existing copies.
        QDir(dest).removeRecursively();
        t.start();
        {
            TArchiver a;
            a.ErrorAction = TErrorAction::eaAbort;
            a.RestoreAction = TRestoreAction::raOverwrite;
            a.setFileName(name);
            a.ExtractPath = dest;
            a.ExtractFiles();
            a.Close();
        }
        ourRead = seconds(t);
    }
    // The counters hold the last iteration's times; a write_ratio of 1.5 means the archiver took
    // 1.5 times as long as zlib.
    state.counters["zlib_write_s"] = zWrite;
    state.counters["archive_write_s"] = ourWrite;
    state.counters["write_ratio"] = ourWrite / zWrite;
    state.counters["zlib_read_s"] = zRead;
    state.counters["archive_read_s"] = ourRead;
    state.counters["read_ratio"] = ourRead / zRead;
}

// Reading alone (for profiling): extracts the archive the fixture writes once.
void BM_ArchiveRead(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString name = f.dir.path() + "/read.exd";
    // The fixture folder lasts for the whole process, so the archive is written only on the first
    // call, outside the timed loop.
    if (!QFile::exists(name)) {
        TArchiver a;
        a.setFileName(name);
        a.AddDirectory(f.source);
        a.Close();
    }
    for (auto _ : state) {
        const QString dest = f.dir.path() + "/out-read";
        QDir(dest).removeRecursively();
        TArchiver a;
        a.RestoreAction = TRestoreAction::raOverwrite;
        a.setFileName(name);
        a.ExtractPath = dest;
        a.ExtractFiles();
        a.Close();
    }
}

} // namespace

BENCHMARK(BM_ArchiveRead)->Unit(benchmark::kMillisecond)->Iterations(5);
// One pass per repetition and three repetitions, since each pass compresses and extracts 200 MiB
// twice.
BENCHMARK(BM_ArchiveAgainstZlib)->Iterations(1)->Unit(benchmark::kSecond)->Repetitions(3);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
