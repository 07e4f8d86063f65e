// A library preloaded into a child process of a test (LD_PRELOAD) that makes
// chosen system calls fail, on files whose path matches a pattern (fnmatch,
// "*" also across "/"), read from the environment at every call so that the
// test can lift it:
// - QUILLON_FAIL_OPEN: open, open64, openat and openat64 fail with the
//   error number in QUILLON_FAIL_OPEN_ERRNO (EIO when unset); with
//   QUILLON_FAIL_OPEN_CREATE set only opens that may create the file fail,
//   as in a folder the user cannot write.
// - QUILLON_EINTR_FLOCK: flock is interrupted by a signal, every time.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The path a call names: relative names are taken from the folder of dirFd
// (or the working folder).
bool fullPath(int dirFd, const char *name, char *out, size_t size)
{
    if (!name)
        return false;
    if (name[0] == '/') {
        snprintf(out, size, "%s", name);
        return true;
    }
    char folder[4096];
    if (dirFd == AT_FDCWD) {
        if (!getcwd(folder, sizeof folder))
            return false;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
        const ssize_t n = readlink(link, folder, sizeof folder - 1);
        if (n <= 0)
            return false;
        folder[n] = '\0';
    }
    snprintf(out, size, "%s/%s", folder, name);
    return true;
}

bool matches(const char *variable, const char *path)
{
    const char *pattern = getenv(variable);
    return pattern && *pattern && fnmatch(pattern, path, 0) == 0;
}

// The error an open of name must fail with, 0 for none.
int openFailure(int dirFd, const char *name, int flags)
{
    char path[8192];
    if (!fullPath(dirFd, name, path, sizeof path) || !matches("QUILLON_FAIL_OPEN", path))
        return 0;
    if (getenv("QUILLON_FAIL_OPEN_CREATE") && !(flags & O_CREAT))
        return 0;
    const char *number = getenv("QUILLON_FAIL_OPEN_ERRNO");
    return number ? atoi(number) : EIO;
}

template <class F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

#define QUILLON_OPEN(fn)                                                                                      \
    extern "C" int fn(const char *name, int flags, ...)                                                       \
    {                                                                                                         \
        va_list args;                                                                                         \
        va_start(args, flags);                                                                                \
        const mode_t mode = modeOf(flags, args);                                                              \
        va_end(args);                                                                                         \
        if (const int err = openFailure(AT_FDCWD, name, flags)) {                                             \
            errno = err;                                                                                      \
            return -1;                                                                                        \
        }                                                                                                     \
        static const auto real = next<int (*)(const char *, int, ...)>(#fn);                                  \
        return real(name, flags, mode);                                                                       \
    }

#define QUILLON_OPENAT(fn)                                                                                    \
    extern "C" int fn(int dirFd, const char *name, int flags, ...)                                            \
    {                                                                                                         \
        va_list args;                                                                                         \
        va_start(args, flags);                                                                                \
        const mode_t mode = modeOf(flags, args);                                                              \
        va_end(args);                                                                                         \
        if (const int err = openFailure(dirFd, name, flags)) {                                                \
            errno = err;                                                                                      \
            return -1;                                                                                        \
        }                                                                                                     \
        static const auto real = next<int (*)(int, const char *, int, ...)>(#fn);                             \
        return real(dirFd, name, flags, mode);                                                                \
    }

QUILLON_OPEN(open)
QUILLON_OPEN(open64)
QUILLON_OPENAT(openat)
QUILLON_OPENAT(openat64)

extern "C" int flock(int fd, int operation)
{
    static const auto real = next<int (*)(int, int)>("flock");
    char path[8192];
    if (fullPath(fd, ".", path, sizeof path)) {
        // fullPath of "." gives "<file>/.": the file's own path is wanted.
        path[strlen(path) - 2] = '\0';
        if (matches("QUILLON_EINTR_FLOCK", path)) {
            errno = EINTR;
            return -1;
        }
    }
    return real(fd, operation);
}

// The checked forms a fortified build calls.
extern "C" int __open_2(const char *name, int flags) { return open(name, flags); }
extern "C" int __open64_2(const char *name, int flags) { return open64(name, flags); }
extern "C" int __openat_2(int dirFd, const char *name, int flags) { return openat(dirFd, name, flags); }
extern "C" int __openat64_2(int dirFd, const char *name, int flags) { return openat64(dirFd, name, flags); }
