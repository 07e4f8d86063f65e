// A library preloaded into a child process of a test (LD_PRELOAD): flock
// fails with ENOLCK, as on network storage without lock service, for the
// files whose path matches the pattern in QUILLON_FAIL_FLOCK (fnmatch, "*"
// also across "/"); other files lock as usual.  With
// QUILLON_FAIL_FLOCK_EXCLUSIVE set only exclusive locks fail there.

#include <dlfcn.h>
#include <errno.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

extern "C" int flock(int fd, int operation)
{
    using Flock = int (*)(int, int);
    static const Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    const char *pattern = getenv("QUILLON_FAIL_FLOCK");
    if (getenv("QUILLON_FAIL_FLOCK_EXCLUSIVE") && (operation & LOCK_EX) == 0)
        pattern = nullptr;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (pattern && n > 0) {
        path[n] = '\0';
        if (fnmatch(pattern, path, 0) == 0) {
            errno = ENOLCK;
            return -1;
        }
    }
    return real(fd, operation);
}
