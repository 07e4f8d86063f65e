// The statement program: runs guarded SQLite statements for the program
// that started it (ado/sqliteprocess.h).

#include "ado/sqliteprocess.h"

int main(int argc, char **argv)
{
    return ado::detail::runStatementProgram(argc, argv);
}
