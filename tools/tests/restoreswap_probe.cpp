// Puts a prepared restore in place: restoreswap_probe <program folder>
// <staging folder>.  Run under strace by the tests, which read the order of
// the system calls of one whole swap.

#include "tools/restoreswap.h"

#include <QString>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: restoreswap_probe <program folder> <staging folder>\n");
        return 2;
    }
    try {
        tools::CommitRestore(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
