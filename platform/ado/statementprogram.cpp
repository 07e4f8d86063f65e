// The statement program: runs one guarded SQLite statement for the program
// that started it (ado/sqliteprocess.h).

#include "ado/sqliteprocess.h"

int main()
{
    return ado::detail::runStatementProgram();
}
