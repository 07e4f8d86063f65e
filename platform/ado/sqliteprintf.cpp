// printf() and format() on a guarded SQLite connection: the engine's own,
// after a look at what the format asks for.

#include "ado/private.h"
#include "ado/sqliteopen.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace ado::detail {

namespace {

// The engine's printf on an in-memory connection of its own, one prepared
// "SELECT printf(?1, ..., ?n)" for each number of arguments.
struct EnginePrintf
{
    sqlite3 *db = nullptr;
    std::vector<sqlite3_stmt *> byCount;
    int limit = 0;

    ~EnginePrintf()
    {
        for (sqlite3_stmt *stmt : byCount)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
    }

    sqlite3_stmt *statement(int count)
    {
        if (size_t(count) < byCount.size() && byCount[size_t(count)])
            return byCount[size_t(count)];
        if (!db) {
            if (openSqliteFile(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, &db)
                != SQLITE_OK)
                return nullptr;
            sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limit);
        }
        QByteArray sql("SELECT printf(?1");
        for (int i = 2; i <= count; ++i)
            sql += ",?" + QByteArray::number(i);
        sql += ')';
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
            != SQLITE_OK)
            return nullptr;
        byCount.resize(std::max(byCount.size(), size_t(count) + 1), nullptr);
        byCount[size_t(count)] = stmt;
        return stmt;
    }
};

// The bytes the conversions of format write at the least, or walk through
// one by one (a "%.*c" repeats its character that often even once the
// result is too long): the sum of their widths and of the precisions that
// set a length rather than cut one.  It follows the engine's reading of a
// conversion (flags, width or *, . and precision or *, l or ll, letter) and
// of its arguments; a letter the engine does not know ends the format.
qint64 formatCost(sqlite3_value **argv, int argc)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    if (!p)
        return 0;
    int next = 1;
    qint64 cost = 0;
    // A width or precision from an argument, as the engine takes it: the
    // low 32 bits, negative for a left-justified width.
    const auto starValue = [&]() -> qint64 {
        const qint64 v = next < argc ? qint32(quint32(quint64(sqlite3_value_int64(argv[next])))) : 0;
        ++next;
        return v < 0 ? -v : v;
    };
    const auto digits = [&]() -> qint64 {
        qint64 v = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            v = std::min<qint64>(v * 10 + (*p - '0'), qint64(1) << 40);
        return v;
    };
    while ((p = std::strchr(p, '%'))) {
        ++p;
        while (*p && std::strchr("-+ #!0,", *p))
            ++p;
        qint64 width = 0;
        qint64 precision = 0;
        if (*p == '*') {
            ++p;
            width = starValue();
        } else {
            width = digits();
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                precision = starValue();
            } else {
                precision = digits();
            }
        }
        for (int l = 0; l < 2 && *p == 'l'; ++l)
            ++p;
        const char letter = *p;
        if (letter == 0 || !std::strchr("dsgzqQwcouxXfeEGipr%n", letter))
            break;
        ++p;
        if (letter == 'n')
            continue;
        if (letter != '%')
            ++next;
        cost += width + (std::strchr("szqQw%", letter) ? 0 : precision);
    }
    return cost;
}

void boundedPrintf(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    auto *engine = static_cast<EnginePrintf *>(sqlite3_user_data(ctx));
    if (argc < 1)
        return;   // printf() gives NULL
    if (formatCost(argv, argc) > engine->limit) {
        sqlite3_result_error_toobig(ctx);
        return;
    }
    sqlite3_stmt *stmt = engine->statement(argc);
    if (!stmt) {
        sqlite3_result_error(ctx, engine->db ? sqlite3_errmsg(engine->db) : "out of memory", -1);
        return;
    }
    for (int i = 0; i < argc; ++i)
        sqlite3_bind_value(stmt, i + 1, argv[i]);
    if (sqlite3_step(stmt) == SQLITE_ROW)
        sqlite3_result_value(ctx, sqlite3_column_value(stmt, 0));
    else
        sqlite3_result_error_code(ctx, sqlite3_errcode(engine->db));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

} // namespace

void boundPrintf(sqlite3 *db, int limit)
{
    for (const char *name : {"printf", "format"}) {
        auto *engine = new EnginePrintf;
        engine->limit = limit;
        sqlite3_create_function_v2(db, name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, engine, boundedPrintf, nullptr,
                                   nullptr, [](void *p) { delete static_cast<EnginePrintf *>(p); });
    }
}

} // namespace ado::detail
