/* A library preloaded into the test programs (LD_PRELOAD) that records every
 * call that can change a file by name: opens for writing (open, openat,
 * creat, fopen, freopen and their 64-bit and checked forms), truncation,
 * rename, link and unlink.  scripts/check-write-audit.py reads the records
 * and finds the kept files written other than whole.
 *
 * QUILLON_WRITE_AUDIT names a folder; each program started appends one line
 * per call to <folder>/<pid>.log:
 *   op pid result flags before before2 path path2 frames   (tab-separated)
 * result is 0 when the call succeeded, else its errno; before and before2
 * say what each path was before the call: "none", "file", "dir" or "other".
 * frames are the return addresses of the call's stack that lie in the
 * build's own modules (files under QUILLON_WRITE_AUDIT_ROOT), innermost
 * first, as "module@offset" separated by ";" (the module's path inside that
 * folder, the offset inside the module); "sqlite" stands for the frames
 * of SQLite's library, which writes its files in place by design.
 *
 * Silent in programs that are not the build's (LibreOffice, shells) and in
 * traced ones: tests that inject faults under strace count calls, and each
 * record is a call of its own. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// backtrace() is asked for MAX_FRAMES frames, and at most MAX_KEPT_FRAMES of the build's own are
// written; LINE_SIZE bounds one whole record, newline included.
#define MAX_FRAMES 64
#define MAX_KEPT_FRAMES 32
#define LINE_SIZE 16384

// Descriptor of this process's log. It stays -1 when the audit is off, and every wrapper then
// calls straight through.
static int g_log = -1;
// Holds the root with a trailing slash, so the prefix compare does not match a sibling folder:
// root "/b" gives "/b/", which "/b2/x" fails.
static char g_root[PATH_MAX];
static size_t g_rootLength;
static char g_exe[PATH_MAX];
static void *g_self; /* this library's load address: its frames are left out */
// Per-thread guard, set while a wrapper records. Any wrapped function that the recording itself
// reaches then passes through, so records never nest or recurse.
static __thread int t_busy;

/* The next definition of a function (the C library's). */
#define REAL(type, name) ((type)dlsym(RTLD_NEXT, name))

typedef int (*OpenFn)(const char *, int, ...);
typedef int (*OpenatFn)(int, const char *, int, ...);
typedef int (*Open2Fn)(const char *, int);
typedef int (*Openat2Fn)(int, const char *, int);
typedef int (*CreatFn)(const char *, mode_t);
typedef FILE *(*FopenFn)(const char *, const char *);
typedef FILE *(*FreopenFn)(const char *, const char *, FILE *);
typedef int (*TruncateFn)(const char *, off_t);
typedef int (*FtruncateFn)(int, off_t);
typedef int (*RenameFn)(const char *, const char *);
typedef int (*RenameatFn)(int, const char *, int, const char *);
typedef int (*Renameat2Fn)(int, const char *, int, const char *, unsigned int);
typedef int (*UnlinkFn)(const char *);
typedef int (*UnlinkatFn)(int, const char *, int);
typedef int (*LinkFn)(const char *, const char *);
typedef int (*LinkatFn)(int, const char *, int, const char *, int);

// True when the open can change the file: any access mode but read-only, or O_CREAT/O_TRUNC even
// with O_RDONLY, which can still create or empty a file.
static int writes(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

// Maps a stdio mode to open flags. "w+x" gives O_RDWR|O_CREAT|O_TRUNC|O_EXCL. "r", an unknown
// first letter or a null mode give read-only, which writes() rejects.
static int fopenFlags(const char *mode)
{
    if (!mode)
        return 0;
    const int plus = strchr(mode, '+') != NULL;
    switch (mode[0]) {
    case 'w':
        return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (strchr(mode, 'x') ? O_EXCL : 0);
    case 'a':
        return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
        return plus ? O_RDWR : O_RDONLY;
    }
}

/* The absolute form of path as seen from dirfd (lexical, links kept). */
static void absolute(int dirfd, const char *path, char *out, size_t size)
{
    // "-" marks an absent path, the same placeholder secondState uses.
    if (!path) {
        snprintf(out, size, "-");
        return;
    }
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    // base stays empty when getcwd or readlink fails, so the record then carries "/name" as its
    // path.
    char base[PATH_MAX] = "";
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            base[0] = '\0';
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        // readlink does not terminate its output, and it returns -1 on failure; both cases are
        // handled by terminating at n or at 0.
        const ssize_t n = readlink(link, base, sizeof base - 1);
        base[n > 0 ? n : 0] = '\0';
    }
    snprintf(out, size, "%s/%s", base, path);
}

static const char *state(int dirfd, const char *path, int follow)
{
    struct stat st;
    // Any fstatat failure reads as "none", not only a missing path. With follow 0, a symbolic link
    // reports "other" and not what it points to.
    if (!path || fstatat(dirfd, path, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return "none";
    if (S_ISREG(st.st_mode))
        return "file";
    return S_ISDIR(st.st_mode) ? "dir" : "other";
}

static const char *secondState(int dirfd, const char *path)
{
    // The second path is never followed, because rename and link act on the link itself.
    return path ? state(dirfd, path, 0) : "-";
}

/* Files the audit never looks at: devices, the kernel's tables. */
static int ignored(const char *path)
{
    return !path || strncmp(path, "/dev/", 5) == 0 || strncmp(path, "/proc/", 6) == 0
           || strncmp(path, "/sys/", 5) == 0;
}

// Starts at frames[1] to skip appendFrames' own frame, and skips this library's frames by load
// base. All libsqlite3 frames collapse into a single "sqlite;" token at the place of the first.
// The loop stops while room remains for one more full entry, so no entry is cut.
static size_t appendFrames(char *line, size_t used)
{
    void *frames[MAX_FRAMES];
    const int n = backtrace(frames, MAX_FRAMES);
    int sqlite = 0;
    int kept = 0;
    for (int i = 1; i < n && kept < MAX_KEPT_FRAMES && used + PATH_MAX + 40 < LINE_SIZE; ++i) {
        Dl_info info;
        if (!dladdr(frames[i], &info) || !info.dli_fbase || info.dli_fbase == g_self)
            continue;
        // The main program may report an empty or relative name, so the executable's path read at
        // start-up is used instead.
        const char *module = info.dli_fname && info.dli_fname[0] == '/' ? info.dli_fname : g_exe;
        if (strstr(module, "libsqlite3")) {
            if (!sqlite)
                used += (size_t)snprintf(line + used, LINE_SIZE - used, "sqlite;");
            sqlite = 1;
            continue;
        }
        if (strncmp(module, g_root, g_rootLength) != 0)
            continue;
        ++kept;
        // The return address points after the call instruction, so subtracting one lands inside
        // the calling line. Taking it relative to the load base keeps it stable across runs.
        const uintptr_t offset = (uintptr_t)frames[i] - 1 - (uintptr_t)info.dli_fbase;
        // The module path is written relative to the root: with root "/src/build/" and module
        // "/src/build/bin/app", the entry is "bin/app@0x…;".
        used += (size_t)snprintf(line + used, LINE_SIZE - used, "%s@0x%lx;", module + g_rootLength,
                                 (unsigned long)offset);
    }
    return used;
}

static void record(const char *op, int result, int flags, const char *before, const char *before2, int dirfd,
                   const char *path, int dirfd2, const char *path2)
{
    char first[PATH_MAX + 256];
    char second[PATH_MAX + 256];
    absolute(dirfd, path, first, sizeof first);
    absolute(dirfd2, path2, second, sizeof second);
    // Tested on the absolute form, so a relative name opened from a current folder under /dev/ is
    // skipped as well.
    if (ignored(first))
        return;
    char line[LINE_SIZE];
    size_t used = (size_t)snprintf(line, sizeof line, "%s\t%d\t%d\t%x\t%s\t%s\t%s\t%s\t", op, (int)getpid(), result,
                                   (unsigned)flags, before, before2, first, second);
    // Paths close to PATH_MAX can fill the header. The record is then dropped rather than written
    // without room for its frames and newline.
    if (used >= sizeof line - 2)
        return;
    used = appendFrames(line, used);
    // snprintf returns the length it wanted, so used can pass the buffer end. Clamping keeps the
    // final newline inside the buffer.
    if (used >= sizeof line - 1)
        used = sizeof line - 2;
    line[used++] = '\n';
    // Retries partial writes and EINTR. Any other failure silently drops the rest of the line;
    // finish restores the caller's errno afterwards.
    for (size_t done = 0; done < used;) {
        const ssize_t w = write(g_log, line + done, used - done);
        if (w <= 0 && errno != EINTR)
            break;
        if (w > 0)
            done += (size_t)w;
    }
}

static void finish(const char *op, int ok, int flags, const char *before, const char *before2, int dirfd,
                   const char *path, int dirfd2, const char *path2)
{
    // Taken before record runs, because the calls inside record can change errno. The result
    // column is 0 on success, otherwise this value, and it is put back for the caller.
    const int err = errno;
    record(op, ok ? 0 : err, flags, before, before2, dirfd, path, dirfd2, path2);
    errno = err;
}

// Read-only opens and O_DIRECTORY opens pass through unrecorded. The before-state is read ahead of
// the call because after an O_CREAT it would always be "file". errno is saved around state() so
// that a failing fstatat does not change what the caller sees.
static int openCommon(const char *op, int dirfd, const char *path, int flags, mode_t mode, int (*call)(int, const char *, int, mode_t))
{
    if (g_log < 0 || t_busy || !writes(flags) || (flags & O_DIRECTORY))
        return call(dirfd, path, flags, mode);
    t_busy = 1;
    const int savedErrno = errno;
    const char *before = state(dirfd, path, !(flags & O_NOFOLLOW));
    errno = savedErrno;
    const int fd = call(dirfd, path, flags, mode);
    finish(op, fd >= 0, flags, before, "-", dirfd, path, AT_FDCWD, NULL);
    t_busy = 0;
    return fd;
}

// Every open form funnels into the real openat, with AT_FDCWD standing for open's current folder.
// The pointer is looked up on first use and kept.
static int callOpenat(int dirfd, const char *path, int flags, mode_t mode)
{
    static OpenatFn fn;
    if (!fn)
        fn = REAL(OpenatFn, "openat");
    return fn(dirfd, path, flags, mode);
}

static mode_t modeArgument(int flags, va_list ap)
{
    // The mode argument is read only when the flags create. Otherwise the caller need not have
    // passed one.
    return (flags & (O_CREAT | __O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

/* open and openat with their 64-bit names: the mode follows the flags when
 * they create. */
#define OPEN_WITH_MODE(name, parameters, dirfd)                                                              \
    int name parameters                                                                                       \
    {                                                                                                         \
        va_list ap;                                                                                           \
        va_start(ap, flags);                                                                                  \
        const mode_t mode = modeArgument(flags, ap);                                                          \
        va_end(ap);                                                                                           \
        return openCommon("open", dirfd, path, flags, mode, callOpenat);                                      \
    }

// All four entry points are logged under the single op name "open".
OPEN_WITH_MODE(open, (const char *path, int flags, ...), AT_FDCWD)
OPEN_WITH_MODE(open64, (const char *path, int flags, ...), AT_FDCWD)
OPEN_WITH_MODE(openat, (int dirfd, const char *path, int flags, ...), dirfd)
OPEN_WITH_MODE(openat64, (int dirfd, const char *path, int flags, ...), dirfd)

int __open_2(const char *path, int flags)
{
    // The checked forms take no mode argument, so 0 is passed on.
    return openCommon("open", AT_FDCWD, path, flags, 0, callOpenat);
}

int __open64_2(const char *path, int flags)
{
    return openCommon("open", AT_FDCWD, path, flags, 0, callOpenat);
}

int __openat_2(int dirfd, const char *path, int flags)
{
    return openCommon("open", dirfd, path, flags, 0, callOpenat);
}

int __openat64_2(int dirfd, const char *path, int flags)
{
    return openCommon("open", dirfd, path, flags, 0, callOpenat);
}

int creat(const char *path, mode_t mode)
{
    // creat is recorded as the open it is equivalent to, with O_WRONLY|O_CREAT|O_TRUNC.
    return openCommon("open", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode, callOpenat);
}

int creat64(const char *path, mode_t mode)
{
    return openCommon("open", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode, callOpenat);
}

// name picks the real symbol, so fopen64 reaches the real fopen64, and a non-null stream selects
// freopen. While watching, t_busy stays set across the real call, so an open the C library makes
// inside fopen is not recorded a second time.
static FILE *fopenCommon(const char *name, const char *path, const char *mode, FILE *stream)
{
    const int flags = fopenFlags(mode);
    const int watch = g_log >= 0 && !t_busy && writes(flags);
    const char *before = "-";
    if (watch) {
        t_busy = 1;
        const int savedErrno = errno;
        before = state(AT_FDCWD, path, 1);
        errno = savedErrno;
    }
    FILE *f;
    if (stream)
        f = REAL(FreopenFn, name)(path, mode, stream);
    else
        f = REAL(FopenFn, name)(path, mode);
    if (watch) {
        finish("open", f != NULL, flags, before, "-", AT_FDCWD, path, AT_FDCWD, NULL);
        t_busy = 0;
    }
    return f;
}

FILE *fopen(const char *path, const char *mode)
{
    return fopenCommon("fopen", path, mode, NULL);
}

FILE *fopen64(const char *path, const char *mode)
{
    return fopenCommon("fopen64", path, mode, NULL);
}

FILE *freopen(const char *path, const char *mode, FILE *stream)
{
    return fopenCommon("freopen", path, mode, stream);
}

FILE *freopen64(const char *path, const char *mode, FILE *stream)
{
    return fopenCommon("freopen64", path, mode, stream);
}

/* A call on paths: f runs it; the record names op and the paths. */
#define PATH_CALL(op, flags, dirfd, path, follow, dirfd2, path2, call)                                     \
    do {                                                                                                      \
        if (g_log < 0 || t_busy)                                                                              \
            return call;                                                                                      \
        t_busy = 1;                                                                                           \
        const int savedErrno = errno;                                                                         \
        const char *before = state(dirfd, path, follow);                                                      \
        const char *before2 = secondState(dirfd2, path2);                                                       \
        errno = savedErrno;                                                                                   \
        const int result = call;                                                                              \
        finish(op, result == 0, flags, before, before2, dirfd, path, dirfd2, path2);                          \
        t_busy = 0;                                                                                           \
        return result;                                                                                        \
    } while (0)

int truncate(const char *path, off_t length)
{
    // follow is 1 because truncate acts on the file a link points to.
    PATH_CALL("truncate", 0, AT_FDCWD, path, 1, AT_FDCWD, (const char *)NULL,
              REAL(TruncateFn, "truncate")(path, length));
}

int truncate64(const char *path, off_t length)
{
    PATH_CALL("truncate", 0, AT_FDCWD, path, 1, AT_FDCWD, (const char *)NULL,
              REAL(TruncateFn, "truncate64")(path, length));
}

// No path is given, so it is read from /proc/self/fd before the call. Descriptors that do not
// resolve to an absolute path, such as pipes, go unrecorded. The before-state is simply taken to
// be "file".
static int ftruncateCommon(const char *name, int fd, off_t length)
{
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (g_log < 0 || t_busy)
        return REAL(FtruncateFn, name)(fd, length);
    t_busy = 1;
    const int savedErrno = errno;
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    errno = savedErrno;
    const int result = REAL(FtruncateFn, name)(fd, length);
    if (n > 0 && path[0] == '/')
        finish("ftruncate", result == 0, 0, "file", "-", AT_FDCWD, path, AT_FDCWD, NULL);
    t_busy = 0;
    return result;
}

int ftruncate(int fd, off_t length)
{
    return ftruncateCommon("ftruncate", fd, length);
}

int ftruncate64(int fd, off_t length)
{
    return ftruncateCommon("ftruncate64", fd, length);
}

int rename(const char *from, const char *to)
{
    // before2 shows whether the rename replaced an existing file at the target.
    PATH_CALL("rename", 0, AT_FDCWD, from, 0, AT_FDCWD, to, REAL(RenameFn, "rename")(from, to));
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    PATH_CALL("rename", 0, fromDir, from, 0, toDir, to, REAL(RenameatFn, "renameat")(fromDir, from, toDir, to));
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    // The renameat2 flags, such as RENAME_NOREPLACE, appear in the flags column.
    PATH_CALL("rename", (int)flags, fromDir, from, 0, toDir, to,
              REAL(Renameat2Fn, "renameat2")(fromDir, from, toDir, to, flags));
}

int link(const char *from, const char *to)
{
    PATH_CALL("link", 0, AT_FDCWD, from, 0, AT_FDCWD, to, REAL(LinkFn, "link")(from, to));
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    PATH_CALL("link", flags, fromDir, from, 0, toDir, to, REAL(LinkatFn, "linkat")(fromDir, from, toDir, to, flags));
}

int unlink(const char *path)
{
    PATH_CALL("unlink", 0, AT_FDCWD, path, 0, AT_FDCWD, (const char *)NULL, REAL(UnlinkFn, "unlink")(path));
}

int unlinkat(int dirfd, const char *path, int flags)
{
    // Directory removal passes through unrecorded.
    if (flags & AT_REMOVEDIR)
        return REAL(UnlinkatFn, "unlinkat")(dirfd, path, flags);
    PATH_CALL("unlink", flags, dirfd, path, 0, AT_FDCWD, (const char *)NULL,
              REAL(UnlinkatFn, "unlinkat")(dirfd, path, flags));
}

int remove(const char *path)
{
    // Logged as "unlink". If the real remove deletes an empty directory, the record shows before
    // "dir".
    PATH_CALL("unlink", 0, AT_FDCWD, path, 0, AT_FDCWD, (const char *)NULL, REAL(UnlinkFn, "remove")(path));
}

// A non-zero TracerPid means a tracer such as strace is attached. atoi skips the 10-character
// label and the whitespace after it. The status file is opened through callOpenat, so the check is
// not routed through the open wrapper.
static int isTraced(void)
{
    char buffer[4096];
    const int fd = callOpenat(AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    buffer[n > 0 ? n : 0] = '\0';
    const char *tracer = strstr(buffer, "TracerPid:");
    return tracer && atoi(tracer + 10) != 0;
}

// Creates each prefix in turn, like mkdir -p, ignoring errors such as existing folders. Starting
// at path+1 keeps a leading '/' from becoming an empty name.
static void makeFolders(const char *folder)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s", folder);
    for (char *p = path + 1; *p; ++p)
        if (*p == '/') {
            *p = '\0';
            mkdir(path, 0755);
            *p = '/';
        }
    mkdir(path, 0755);
}

// Runs at load, before main. It needs both variables to be non-empty, and it logs only for
// executables under the root that are not traced. t_busy is held throughout.
__attribute__((constructor)) static void startAudit(void)
{
    const char *folder = getenv("QUILLON_WRITE_AUDIT");
    const char *root = getenv("QUILLON_WRITE_AUDIT_ROOT");
    if (!folder || !*folder || !root || !*root)
        return;
    t_busy = 1;
    Dl_info self;
    // The load base of this library, found through the constructor's own address. appendFrames
    // uses it to leave the wrappers' frames out.
    if (dladdr((void *)startAudit, &self))
        g_self = self.dli_fbase;
    const ssize_t n = readlink("/proc/self/exe", g_exe, sizeof g_exe - 1);
    g_exe[n > 0 ? n : 0] = '\0';
    snprintf(g_root, sizeof g_root, "%s/", root);
    g_rootLength = strlen(g_root);
    if (strncmp(g_exe, g_root, g_rootLength) == 0 && !isTraced()) {
        makeFolders(folder);
        char name[PATH_MAX];
        // A forked child runs no constructor and keeps writing to its parent's log. The pid column
        // then still tells its records apart.
        snprintf(name, sizeof name, "%s/%d.log", folder, (int)getpid());
        const int fd = callOpenat(AT_FDCWD, name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // Far above the descriptors a program reuses after closing its own,
        // so that no record lands in a file of the program's.
        g_log = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 900) : -1;
        // If duplicating the descriptor to 900 or above fails, the original descriptor is kept.
        if (g_log < 0)
            g_log = fd;
        else
            close(fd);
        // The unwinder is loaded on first use: load it now, not inside a call.
        void *frames[4];
        backtrace(frames, 4);
    }
    t_busy = 0;
}
