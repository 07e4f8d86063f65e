// Built-in functions of SQLite whose one call can outlast every limit of a
// guarded connection, bounded there: the engine's own, run after a look at
// what the arguments ask for.

#include "ado/private.h"
#include "ado/sqliteopen.h"

#include <sqlite3.h>

#include <QHash>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ado::detail {

namespace {

// What one call of instr() or replace() (bytes compared as a block), or of
// trim() (one character with another), may compare: each compares every
// place of one text with the whole of the other.  About a tenth of a
// second each.
constexpr qint64 kComparedBytes = qint64(1) << 30;
constexpr qint64 kComparedCharacters = qint64(1) << 26;

// The engine's functions on an in-memory connection of its own, one
// prepared "SELECT f(?1, ..., ?n)" for each function and number of
// arguments.
struct Engine
{
    sqlite3 *db = nullptr;
    QHash<QByteArray, sqlite3_stmt *> statements;
    int limit = 0;

    ~Engine()
    {
        for (sqlite3_stmt *stmt : std::as_const(statements))
            sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
    }

    sqlite3_stmt *statement(const char *name, int count)
    {
        QByteArray sql = QByteArray("SELECT ") + name + "(?1";
        for (int i = 2; i <= count; ++i)
            sql += ",?" + QByteArray::number(i);
        sql += ')';
        if (sqlite3_stmt *kept = statements.value(sql))
            return kept;
        if (!db) {
            if (openSqliteFile(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, &db)
                != SQLITE_OK)
                return nullptr;
            sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limit);
        }
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
            != SQLITE_OK)
            return nullptr;
        statements.insert(sql, stmt);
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

// Whether a call asks for more than the engine does within the limits.
using TooMuch = bool (*)(sqlite3_value **argv, int argc, qint64 limit);

bool formatTooLong(sqlite3_value **argv, int argc, qint64 limit)
{
    return formatCost(argv, argc) > limit;
}

// instr(X, Y), replace(X, Y, Z): Y compared with X at each place.
bool tooManyComparisons(sqlite3_value **argv, int, qint64)
{
    return qint64(sqlite3_value_bytes(argv[0])) * sqlite3_value_bytes(argv[1]) > kComparedBytes;
}

// trim(X, Y): each character of X trimmed compared with each of Y.
bool tooManyTrims(sqlite3_value **argv, int, qint64)
{
    return qint64(sqlite3_value_bytes(argv[0])) * sqlite3_value_bytes(argv[1]) > kComparedCharacters;
}

// Whether the engine's printf() or format() gave its NULL (stmt, just
// stepped) for a result longer than the limit: it gives NULL too for a
// format that writes nothing or stops at a letter it does not know.  The
// format with one character before it then writes that character, while
// a result too long stays too long.
bool madeTooLong(sqlite3_stmt *stmt, sqlite3_value *format)
{
    const QByteArray longer = 'x' + QByteArray(reinterpret_cast<const char *>(sqlite3_value_text(format)),
                                               sqlite3_value_bytes(format));
    sqlite3_reset(stmt);
    if (sqlite3_bind_text64(stmt, 1, longer.constData(), sqlite3_uint64(longer.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8)
        != SQLITE_OK)
        return true;
    return sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_type(stmt, 0) == SQLITE_NULL;
}

struct Bounded
{
    std::shared_ptr<Engine> engine;
    const char *name;
    TooMuch tooMuch;
};

void callBounded(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    const auto *f = static_cast<const Bounded *>(sqlite3_user_data(ctx));
    Engine &engine = *f->engine;
    if (argc < 1)
        return;   // printf() gives NULL
    if (f->tooMuch(argv, argc, engine.limit)) {
        sqlite3_result_error_toobig(ctx);
        return;
    }
    sqlite3_stmt *stmt = engine.statement(f->name, argc);
    if (!stmt) {
        sqlite3_result_error(ctx, engine.db ? sqlite3_errmsg(engine.db) : "out of memory", -1);
        return;
    }
    for (int i = 0; i < argc; ++i)
        sqlite3_bind_value(stmt, i + 1, argv[i]);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        if (f->tooMuch != formatTooLong || sqlite3_column_type(stmt, 0) != SQLITE_NULL
            || sqlite3_value_type(argv[0]) == SQLITE_NULL)
            sqlite3_result_value(ctx, sqlite3_column_value(stmt, 0));
        else if (madeTooLong(stmt, argv[0]))
            sqlite3_result_error_toobig(ctx);
        else
            sqlite3_result_null(ctx);
    } else
        sqlite3_result_error_code(ctx, sqlite3_errcode(engine.db));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

} // namespace

void boundFunctions(sqlite3 *db, int limit)
{
    auto engine = std::make_shared<Engine>();
    engine->limit = limit;
    static const struct
    {
        const char *name;
        int argc;
        TooMuch tooMuch;
    } functions[] = {
        {"printf", -1, formatTooLong},    {"format", -1, formatTooLong}, {"instr", 2, tooManyComparisons},
        {"replace", 3, tooManyComparisons}, {"trim", 2, tooManyTrims},   {"ltrim", 2, tooManyTrims},
        {"rtrim", 2, tooManyTrims},
    };
    for (const auto &f : functions)
        // Innocuous as the engine's own: views and triggers of a file whose
        // schema is not trusted call them as they call those.
        sqlite3_create_function_v2(db, f.name, f.argc, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   new Bounded{engine, f.name, f.tooMuch}, callBounded, nullptr, nullptr,
                                   [](void *p) { delete static_cast<Bounded *>(p); });
}

} // namespace ado::detail
