/*
 * Builds throwaway installations on disk for the exchange tests. An Installation writes
 * zorazud.ini, which names the set and the year 2024. It then creates unitdata.mdf with the master
 * A01 and saves the three-sheet workbook as Reports.cel. Last it creates the set's data.mdf with
 * A01, T001, T002, NOTETB, A02 and A04, and keeps that connection open in db for addFigures,
 * context and the tests. use() points the program directory at the installation and resets the
 * global settings; the constructor calls it, and a test must call it again when it switches
 * installations. makeLowerLevel fills a five-unit hierarchy with two years of figures.
 */
#pragma once

// Small installations for the exchange tests: a program directory with
// zorazud.ini, unitdata.mdf and one report set whose workbook has two data
// sheets (表一: 2 columns x 3 rows, 表二: 3 columns x 2 rows).

#include "workbook/exchangecommon.h"
#include "workbook/globalsettings.h"
#include "workbook/reportset.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "archive/archiver.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace exchangetest {

// One A01 row; forder and objjc are UTF-8 literals, converted with fromUtf8 in insertUnits.
struct UnitRow
{
    int objid;
    int parentid;
    const char *forder;
    const char *objjc;
};

// Shared by the unit database and the set database, so both A01 tables have the same columns; the
// text is ASCII, so fromLatin1 reads it unchanged.
inline const char *kA01 =
    "create table A01 (objid int not null primary key, parentid int, objjc varchar(100), "
    "forder varchar(30), searchflag smallint, visible bit, FuZeRen varchar(50), TianBaoRen varchar(50), "
    "Phone varchar(30), Address varchar(100), ZipCode varchar(10), EMail varchar(60), "
    "DWXZ varchar(50), HYFL varchar(50))";

inline void insertUnits(ado::Connection &db, const QList<UnitRow> &units)
{
    // Each row gets searchflag and visible 1, FuZeRen "负责人" plus the objid (objid 3 gives 负责人3)
    // and a fixed phone; the other columns stay NULL. Any transaction is the caller's.
    for (const UnitRow &u : units)
        db.execute(QStringLiteral("insert into A01 (objid,parentid,objjc,forder,searchflag,visible,FuZeRen,Phone) "
                                  "values (?,?,?,?,1,1,?,?)"),
                   {u.objid, u.parentid, QString::fromUtf8(u.objjc), QString::fromUtf8(u.forder),
                    QStringLiteral("负责人") + QString::number(u.objid), QStringLiteral("010-1234")});
}

// The parameter sheet and two data sheets.
inline void buildWorkbook(TCellSheet &sheet)
{
    // Adds sheets 1 and 2 after the parameter sheet 0, so the loop below sizes all three sheets to
    // 12 columns x 8 rows.
    sheet.InsertSheet(1, 2);
    for (int s = 0; s < 3; ++s) {
        sheet.SetColCount(s, 12);
        sheet.SetRowCount(s, 8);
    }
    sheet.RenameSheet(1, QStringLiteral("表一"));
    sheet.RenameSheet(2, QStringLiteral("表二"));
    // Indexed by data sheet number; entry 0 is not read.
    const int columns[] = {0, 2, 3};
    const int rows[] = {0, 3, 2};
    for (int s = 1; s <= 2; ++s) {
        // Row s+1 of the parameter sheet describes data sheet s. For s = 1 (表一), row 2 gets its
        // title in column 1, the numbers 1 and 2 in columns 2 and 3, column count 2 in column 4
        // and row count 3 in column 5.
        sheet.SetCellText(1, s + 1, 0, s == 1 ? QStringLiteral("基本情况") : QStringLiteral("工资"), true, true);
        sheet.SetCellDouble(2, s + 1, 0, 1, true);
        sheet.SetCellDouble(3, s + 1, 0, 2, true);
        sheet.SetCellDouble(4, s + 1, 0, columns[s], true);
        sheet.SetCellDouble(5, s + 1, 0, rows[s], true);
    }
}

// One program directory (a level of the hierarchy).
class Installation
{
public:
    // units: the master unit list; setUnits: A01 of the set database.
    Installation(const QString &root, const QList<UnitRow> &units, const QList<UnitRow> &setUnits,
                 const QString &setName = QStringLiteral("年报"))
        : dir(root), setName(setName)
    {
        QDir().mkpath(dir);
        QFile ini(dir + QStringLiteral("/zorazud.ini"));
        ini.open(QIODevice::WriteOnly);
        // The ini is written as UTF-8 with CRLF line ends, and is complete before use() resets the
        // global settings.
        ini.write(QStringLiteral("[COMMON]\r\nRecent=%1\r\n统计时间=2024\r\n").arg(setName).toUtf8());
        ini.close();
        use();

        const QString unitFile = dir + QStringLiteral("/unitdata.mdf");
        ado::Connection::createDatabase(unitFile);
        {
            // Scoped so the unit database's connection and transaction end before the set database
            // is built; the table and its rows commit together.
            ado::Connection db(ado::Connection::jetConnectionString(unitFile));
            ado::Transaction tx(db);
            db.execute(QString::fromLatin1(kA01));
            insertUnits(db, units);
            tx.commit();
        }

        // Ends in '/', so file names below are appended to it directly.
        setDirectory = dir + QStringLiteral("/报表/") + setName + QLatin1Char('/');
        QDir().mkpath(setDirectory);
        // The sheet is bound to its control before any sheet call.
        sheet.CellControl = &control;
        buildWorkbook(sheet);
        sheet.SaveFile(setDirectory + QStringLiteral("Reports.cel"), 0);

        const QString dataFile = setDirectory + QStringLiteral("data.mdf");
        ado::Connection::createDatabase(dataFile);
        // Opened on the member db, which stays open for the Installation's lifetime.
        db.open(ado::Connection::jetConnectionString(dataFile));
        ado::Transaction tx(db);
        db.execute(QString::fromLatin1(kA01));
        insertUnits(db, setUnits);
        // T001 has X001 and X002 for 表一's 2 columns; T002 has X001 to X003 for 表二's 3 columns.
        db.execute(QStringLiteral("create table T001 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT,X002 FLOAT)"));
        db.execute(QStringLiteral(
            "create table T002 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT,X002 FLOAT,X003 FLOAT)"));
        // The primary key allows one note per cell, unit and year, so a second addFigures for the
        // same unit and year fails on the NOTETB insert.
        db.execute(QStringLiteral("Create Table NOTETB (Sheet int,Col int,Row int,statUnit int,stattime varchar(4),"
                                  "valueStr varchar(200),PRIMARY KEY (Sheet,Col,Row,statunit,stattime))"));
        db.execute(QStringLiteral("create table A02 (statunit int, X002 varchar(50), X003 varchar(100), X004 varchar(20), "
                                  "statsum float, statavg float, statpernum int, statmonnum int)"));
        db.execute(QStringLiteral(
            "create table A04 (statunit int, X002 varchar(50), X003 varchar(100), X004 varchar(200), "
            "X005 varchar(50), X006 varchar(100), X007 varchar(50), X008 varchar(50), X009 int, X010 int, "
            "X011 int, X012 varchar(100), X013 varchar(200))"));
        tx.commit();
    }

    // Points the program directory and the settings at this installation.
    void use()
    {
        paths::setProgramDir(dir);
        workbook::ResetGlobalSettings();
    }

    // Figures of a unit for a year: T001 value = objid*100 + row*10 + column.
    void addFigures(int objid, const QString &year, double offset = 0)
    {
        ado::Transaction tx(db);
        for (int r = 1; r <= 3; ++r)
            db.execute(QStringLiteral("insert into T001 values (?,?,?,?,?)"),
                       {objid, year, r, objid * 100 + r * 10 + 1 + offset, objid * 100 + r * 10 + 2 + offset});
        for (int r = 1; r <= 2; ++r)
            db.execute(QStringLiteral("insert into T002 values (?,?,?,?,?,?)"),
                       {objid, year, r, objid + 0.5 + offset, 2.0, 3.0});
        db.execute(QStringLiteral("insert into NOTETB (Sheet,Col,Row,statUnit,stattime,valueStr) values (1,3,1,?,?,?)"),
                   {objid, year, QStringLiteral("说明") + QString::number(objid) + year});
        tx.commit();
    }

    // The year is always 2024. The context holds pointers to db and sheet, so the Installation
    // must outlive it.
    workbook::ExchangeContext context(int objid)
    {
        workbook::ExchangeContext ctx;
        ctx.connection = &db;
        ctx.setName = setName;
        ctx.setDirectory = setDirectory;
        ctx.objid = objid;
        ctx.year = QStringLiteral("2024");
        ctx.sheet = &sheet;
        return ctx;
    }

    QString unitDataFile() const { return dir + QStringLiteral("/unitdata.mdf"); }

    QString dir;
    QString setName;
    QString setDirectory;
    // Declared before sheet, so the sheet is destroyed first while the control it points to still
    // exists.
    TCell5 control;
    TCellSheet sheet;
    ado::Connection db;
};

// A submitting level: 省厅 (1) > 市局 (2) > 学校 (3), 医院 (4); 县局 (5) under 1.
inline const QList<UnitRow> kLowerUnits = {
    {1, 0, "001", "省厅"}, {2, 1, "001001", "市局"}, {3, 2, "001001001", "学校"},
    {4, 2, "001001002", "医院"}, {5, 1, "001002", "县局"},
};

// The submitting level installed at root: figures of 2024 and (plus 1000)
// of 2023 for every unit, an allowance row of unit 3 and a person of unit 4.
inline std::unique_ptr<Installation> makeLowerLevel(const QString &root)
{
    // The same list fills both the master A01 and the set's A01.
    auto lower = std::make_unique<Installation>(root, kLowerUnits, kLowerUnits);
    for (int id = 1; id <= 5; ++id) {
        lower->addFigures(id, QStringLiteral("2024"));
        // For example, unit 5 row 1 of 2023 holds X001 = 500 + 10 + 1 + 1000 = 1511.
        lower->addFigures(id, QStringLiteral("2023"), 1000);
    }
    lower->db.execute(QStringLiteral("insert into A02 values (3,'表二','交通补贴','津补贴',1.5,100,10,12)"));
    lower->db.execute(QStringLiteral("insert into A04 (statunit,X003) values (4,'护士')"));
    return lower;
}

// Returns the first value of the query's result as an int.
inline int count(ado::Connection &db, const QString &sql, const ado::Params &params = {})
{
    return db.queryValue(sql, params).toInt();
}

// A scripted prompter that fails the test on an unexpected dialog.
class Prompter : public ui::ScriptedPrompter
{
public:
    // guard is constructed from *this before the body runs, so the prompter is installed before
    // unexpected calls are set to fail.
    Prompter() : guard(*this)
    {
        testsupport::failOnUnexpectedCalls(*this);
    }

private:
    ui::ScopedPrompter guard;
};

// Packs every file of a directory into an archive.
inline void packDirectory(const QString &directory, const QString &archiveFile)
{
    QFile::remove(archiveFile);
    archive::TArchiver archiver;
    archiver.setFileName(archiveFile);
    // ASSERT_TRUE returns from this void function when it fails, so Close is then not reached.
    ASSERT_TRUE(archiver.AddDirectory(directory));
    archiver.Close();
}

} // namespace exchangetest
