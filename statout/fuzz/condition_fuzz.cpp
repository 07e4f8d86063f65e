// libFuzzer target for the condition language of the statistics
// definitions: every input is turned into an SQL condition and its table
// names are collected.  Any crash or sanitizer report fails the run; a
// refused text (ado::Error) is the normal answer to garbage.  Expansion is
// bounded, so the result never outgrows the limit.

#include "ado/error.h"
#include "statout/statcondition.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QStringList dictionary{QStringLiteral("A01"), QStringLiteral("A02"), QStringLiteral("B09")};
    try {
        const QString sql = ConditionToSQL(text);
        if (sql.size() > kMaxConditionLength)
            std::abort();
        (void)GetSQLTableNames(QStringLiteral("SELECT\r\n") + text + QStringLiteral("\r\nWHERE\r\n") + sql, dictionary);
    } catch (const ado::Error &) {
    }
    return 0;
}
