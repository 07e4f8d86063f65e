// Writes a file whole: savefile_probe <file> <text>.  Run under strace by the
// tests, which fail or kill each step of the write.  A warning of a file
// saved all the same goes to the error output with exit code 0.

#include "text/savefile.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: savefile_probe <file> <text>\n");
        return 2;
    }
    QString error;
    const bool saved = text::writeFileWhole(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]), &error);
    if (!error.isEmpty())
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
    return saved ? 0 : 1;
}
