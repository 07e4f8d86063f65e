/*
 * Builds a throwaway program directory for command tests. Program writes the ini, points the
 * program path at a temporary directory and creates the master database with the given units.
 * addSet then adds a set directory holding a workbook and a database of tables filled with fixed
 * figures. HeldDatabase opens a set's database file directly through SQLite and keeps a
 * transaction open, so a test sees the database held by another program.
 */
#pragma once

// A program directory for the command tests: zorazud.ini, the master unit
// list and report sets (each with a two-sheet workbook, its tables and
// figures), built from the exchange tests' pieces.

#include "workbook/tests/exchange_fixture.h"

#include <sqlite3.h>

#include <map>

namespace commandstest {

using exchangetest::UnitRow;
using exchangetest::count;

class Program
{
public:
    explicit Program(const QList<UnitRow> &master, const QString &ini = QString())
    {
        // tmp is declared before dir, so tmp already exists by the time the body sets dir.
        dir = tmp.path();
        QFile file(dir + QStringLiteral("/zorazud.ini"));
        file.open(QIODevice::WriteOnly);
        // The caller's ini text follows the COMMON lines, so it can add keys or further sections.
        file.write((QStringLiteral("[COMMON]\r\nRecent=A\r\n统计时间=2024\r\nConnectionString=Provider=Microsoft.Jet.OLEDB.4.0;"
                                  "Data Source=[?]data.mdf;Persist Security Info=False\r\n")
                   + ini)
                      .toUtf8());
        file.close();
        paths::setProgramDir(dir);
        workbook::ResetGlobalSettings();
        ado::Connection::createDatabase(dir + QStringLiteral("/unitdata.mdf"));
        ado::Connection db = this->master();
        db.execute(QString::fromLatin1(exchangetest::kA01));
        exchangetest::insertUnits(db, master);
    }
    // The body clears the program directory before the members go. sets, declared after tmp, is
    // destroyed before tmp removes the directory.
    ~Program() { paths::setProgramDir(QString()); }

    ado::Connection master()
    {
        // Each call builds a new connection object to the master database.
        return ado::Connection(ado::Connection::jetConnectionString(dir + QStringLiteral("/unitdata.mdf")));
    }

    // A set with its units; every unit gets figures for 2023 and 2024.
    ado::Connection &addSet(const QString &name, const QList<UnitRow> &units)
    {
        const QString setDir = dir + QStringLiteral("/报表/") + name + QLatin1Char('/');
        QDir().mkpath(setDir);
        TCell5 control;
        TCellSheet sheet(&control);
        exchangetest::buildWorkbook(sheet);
        sheet.SaveFile(setDir + QStringLiteral("Reports.cel"), 0);
        ado::Connection::createDatabase(setDir + QStringLiteral("data.mdf"));
        // operator[] creates the map entry in place, and std::map keeps the returned reference
        // valid when more sets are added.
        ado::Connection &db = sets[name];
        db.open(ado::Connection::jetConnectionString(setDir + QStringLiteral("data.mdf")));
        db.execute(QString::fromLatin1(exchangetest::kA01));
        exchangetest::insertUnits(db, units);
        db.execute(QStringLiteral("create table T001 (statunit int, StatTime CHAR(4), rowno int, X001 FLOAT, X002 FLOAT)"));
        db.execute(QStringLiteral("create table T002 (statunit int, StatTime CHAR(4), rowno int, X001 FLOAT, x9z1 FLOAT, "
                                  "X0003 FLOAT, Note varchar(20))"));
        db.execute(QStringLiteral("Create Table NOTETB (Sheet int, Col int, Row int, statUnit int, stattime varchar(4), "
                                  "valueStr varchar(200))"));
        db.execute(QStringLiteral("create table A02 (statunit int, X002 varchar(50))"));
        db.execute(QStringLiteral("create table A04 (statunit int, X002 varchar(50))"));
        db.execute(QStringLiteral("create table B01 (OBJID int, PARENTID int, Forder varchar(20), OBJJC varchar(60), "
                                  "FuZeRen varchar(20), TianBaoRen varchar(20), Phone varchar(20), Address varchar(60), "
                                  "ZipCode varchar(10), EMail varchar(30), dwxz varchar(30), hyfl varchar(30))"));
        // Each unit and year gets three T001 rows, one T002 row, one NOTETB note and one A02 row;
        // A04 and B01 stay empty.
        for (const UnitRow &u : units)
            for (const char *year : {"2023", "2024"}) {
                for (int r = 1; r <= 3; ++r)
                    db.execute(QStringLiteral("insert into T001 values (?,?,?,?,?)"),
                               {u.objid, QString::fromLatin1(year), r, u.objid * 10.0 + r, 1.0});
                db.execute(QStringLiteral("insert into T002 values (?,?,1,5,6,7,'keep')"), {u.objid, QString::fromLatin1(year)});
                db.execute(QStringLiteral("insert into NOTETB values (1,3,1,?,?,'n')"), {u.objid, QString::fromLatin1(year)});
                db.execute(QStringLiteral("insert into A02 values (?, 'a')"), {u.objid});
            }
        return db;
    }

    QString setFile(const QString &name, const QString &file) const
    {
        return dir + QStringLiteral("/报表/") + name + QLatin1Char('/') + file;
    }

    QTemporaryDir tmp;
    QString dir;
    std::map<QString, ado::Connection> sets;
};

using Prompter = exchangetest::Prompter;

// Another program holding a set's database: exclusively (nobody else reads
// or writes it) or as a reader (a writer cannot commit).
class HeldDatabase
{
public:
    enum class Hold { Exclusive, Reading };
    HeldDatabase(const QString &file, Hold hold)
    {
        workbook::UnmaskDataFile(file);
        // BEGIN EXCLUSIVE locks the file at once. A plain BEGIN is deferred, and the SELECT takes
        // the shared lock that the open transaction then keeps.
        const char *sql = hold == Hold::Exclusive ? "BEGIN EXCLUSIVE" : "BEGIN; SELECT count(*) FROM a01;";
        // locked() is true only when both the open and the statement succeed.
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            m_locked = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~HeldDatabase() { release(); }
    HeldDatabase(const HeldDatabase &) = delete;
    HeldDatabase &operator=(const HeldDatabase &) = delete;
    bool locked() const { return m_locked; }
    // release can be called more than once, since later calls find m_db null. It also closes a
    // handle that sqlite3_open_v2 left behind after a failed open.
    void release()
    {
        if (m_db)
            sqlite3_close_v2(m_db);   // rolls the transaction back
        m_db = nullptr;
        m_locked = false;
    }

private:
    sqlite3 *m_db = nullptr;
    bool m_locked = false;
};

} // namespace commandstest
