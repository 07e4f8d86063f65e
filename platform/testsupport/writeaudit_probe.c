/* Makes one call of each kind the write audit records, in the folder given,
 * and one it leaves out (an open for reading), for the audit's own test. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2 || chdir(argv[1]) != 0)
        return 2;
    const int dir = open(".", O_RDONLY | O_DIRECTORY);
    FILE *f = fopen("a", "w");
    f = freopen("a", "a", f);
    fclose(f);
    close(open("a", O_WRONLY | O_TRUNC));
    close(openat(dir, "b", O_RDWR | O_CREAT | O_EXCL, 0600));
    close(creat("c", 0600));
    close(open("a", O_RDONLY));
    truncate("a", 0);
    const int fd = open("c", O_RDWR);
    ftruncate(fd, 0);
    close(fd);
    rename("b", "a");
    renameat2(dir, "c", dir, "d", RENAME_NOREPLACE);
    link("a", "e");
    unlink("e");
    unlinkat(dir, "d", 0);
    remove("a");
    close(dir);
    return 0;
}
