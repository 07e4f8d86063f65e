// Writes unitdata.mdf of the demo installation: the master unit list A01 and
// the unit-code dictionary B01.

#include "databasewriter.h"

#include "ado/connection.h"

#include <QFile>

namespace demo {

namespace {

// A01 is the master unit list. writeUnits fills all 14 of its columns, with searchflag and visible
// fixed to 1 for every unit.
const char *const kA01 =
    "create table A01 (objid int not null primary key, parentid int, objjc varchar(100), "
    "forder varchar(30), searchflag smallint, visible bit, FuZeRen varchar(50), TianBaoRen varchar(50), "
    "Phone varchar(30), Address varchar(100), ZipCode varchar(10), EMail varchar(60), "
    "DWXZ varchar(50), HYFL varchar(50))";
// B01 carries the same unit fields as A01 except searchflag and visible. Some column names differ
// in case, and the columns come in another order: Forder before OBJJC, and hyfl before dwxz.
const char *const kB01 =
    "create table B01 (OBJID int not null primary key, PARENTID int, Forder varchar(30), OBJJC varchar(100), "
    "FuZeRen varchar(50), TianBaoRen varchar(50), Phone varchar(30), Address varchar(100), "
    "ZipCode varchar(10), EMail varchar(60), hyfl varchar(50), dwxz varchar(50))";
// NOTETB is keyed by sheet, column, row, unit and year text. writeSetDatabase adds one row per
// unit for each sheet that has remark text.
const char *const kNoteTb =
    "Create Table NOTETB (Sheet int,Col int,Row int,statUnit int,stattime varchar(4),valueStr varchar(200),"
    "PRIMARY KEY (Sheet,Col,Row,statunit,stattime))";
// A02 gets one row for each allowance item in a unit's figures. statunit holds the figures map
// key.
const char *const kA02 =
    "create table A02 (statunit int, X002 varchar(50), X003 varchar(100), X004 varchar(20), "
    "statsum float, statavg float, statpernum int, statmonnum int)";
// A04 gets one row for each recruitment plan in a unit's figures.
const char *const kA04 =
    "create table A04 (statunit int, X002 varchar(50), X003 varchar(100), X004 varchar(200), "
    "X005 varchar(50), X006 varchar(100), X007 varchar(50), X008 varchar(50), X009 int, X010 int, "
    "X011 int, X012 varchar(100), X013 varchar(200))";
// A05 is only created. No statement in this file inserts into it.
const char *const kA05 =
    "create table A05 (X001 varchar(100), X002 varchar(100), X003 varchar(255), X004 memo)";

// Deletes the file at path and its "-journal" companion, has ado create a new database there, and
// returns a connection to it. Both writers start with this call, so each run begins with an empty
// file and every create table below finds no existing table.
ado::Connection createDatabase(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
    ado::Connection::createDatabase(path);
    return ado::Connection(ado::Connection::jetConnectionString(path));
}

// Creates A01 and B01 and inserts one row per unit into each, in the order of units.units. A
// repeated objid would violate the primary key of both tables.
void writeUnits(ado::Connection &db, const UnitTree &units)
{
    db.execute(QString::fromLatin1(kA01));
    db.execute(QString::fromLatin1(kB01));
    for (const Unit &u : units.units) {
        // The twelve Params fill the question marks in order. The two literal 1s cover searchflag
        // and visible, so the column list and Params must change together.
        db.execute(QStringLiteral(
                       "insert into A01 (objid,parentid,objjc,forder,searchflag,visible,FuZeRen,TianBaoRen,"
                       "Phone,Address,ZipCode,EMail,DWXZ,HYFL) values (?,?,?,?,1,1,?,?,?,?,?,?,?,?)"),
                   ado::Params{u.objid, u.parentid, u.objjc, u.forder, u.fuzeren, u.tianbaoren, u.phone,
                               u.address, u.zipcode, u.email, u.dwxz, u.hyfl});
        // B01's column order differs from A01's, and Params follows it: forder before objjc, hyfl
        // before dwxz. Swapping either pair in only one place would put values into the wrong
        // columns.
        db.execute(QStringLiteral(
                       "insert into B01 (OBJID,PARENTID,Forder,OBJJC,FuZeRen,TianBaoRen,Phone,Address,"
                       "ZipCode,EMail,hyfl,dwxz) values (?,?,?,?,?,?,?,?,?,?,?,?)"),
                   ado::Params{u.objid, u.parentid, u.forder, u.objjc, u.fuzeren, u.tianbaoren, u.phone,
                               u.address, u.zipcode, u.email, u.hyfl, u.dwxz});
    }
}

// Builds 'X' plus the number padded to at least three digits. For example, 1 gives X001 and 12
// gives X012. The width is a minimum, so 1000 gives X1000.
QString valueColumn(int column)
{
    return QStringLiteral("X%1").arg(column, 3, 10, QLatin1Char('0'));
}

// Uses the same scheme for sheet tables: sheet 2 gives T002.
QString dataTableName(int sheet)
{
    return QStringLiteral("T%1").arg(sheet, 3, 10, QLatin1Char('0'));
}

} // namespace

// Each column appends "Xnnn FLOAT,", and chop drops the last comma. With columnCount 2 the result
// ends in "rowno int,X001 FLOAT,X002 FLOAT)". With 0 the chop removes the comma after rowno int.
QString dataTableStatement(int sheet, int columnCount)
{
    QString sql = QStringLiteral("create table ") + dataTableName(sheet)
                  + QStringLiteral(" (statunit int , StatTime CHAR(4), rowno int,");
    for (int c = 1; c <= columnCount; ++c)
        sql += valueColumn(c) + QStringLiteral(" FLOAT,");
    sql.chop(1);
    return sql + QLatin1Char(')');
}

// Writes only A01 and B01, inside one transaction that is committed before the connection is
// closed.
void writeUnitDatabase(const UnitTree &units, const QString &path)
{
    ado::Connection db = createDatabase(path);
    ado::Transaction tx(db);
    writeUnits(db, units);
    tx.commit();
    db.close();
}

// Inside one transaction, writes the unit tables, creates the side tables, then creates and fills
// one T table per sheet. Finally it writes A02 and A04 from the figures.
void writeSetDatabase(const ReportSet &set, const UnitTree &units, const QMap<int, UnitFigures> &figures,
                      const QString &path)
{
    ado::Connection db = createDatabase(path);
    ado::Transaction tx(db);
    writeUnits(db, units);
    db.execute(QString::fromLatin1(kNoteTb));
    db.execute(QString::fromLatin1(kA02));
    db.execute(QString::fromLatin1(kA04));
    db.execute(QString::fromLatin1(kA05));

    // Sheet numbers are 1-based: sheet 1 is set.sheets[0], table T001 and NOTETB Sheet 1.
    for (int sheet = 1; sheet <= set.sheets.size(); ++sheet) {
        const SheetDef &s = set.sheets.at(sheet - 1);
        const int columns = int(s.columns.size());
        db.execute(dataTableStatement(sheet, columns));
        // The insert statement is built once per sheet, with one placeholder per column. For 3
        // columns it is "insert into T001 (statunit,StatTime,rowno,X001,X002,X003) values
        // (?,?,?,?,?,?)".
        QString insert = QStringLiteral("insert into ") + dataTableName(sheet) + QStringLiteral(" (statunit,StatTime,rowno");
        QString marks = QStringLiteral("?,?,?");
        for (int c = 1; c <= columns; ++c) {
            insert += QLatin1Char(',') + valueColumn(c);
            marks += QStringLiteral(",?");
        }
        insert += QStringLiteral(") values (") + marks + QLatin1Char(')');

        for (const Unit &u : units.units) {
            // QMap::value and QVector::value return default values when something is missing. A
            // unit without figures, or a table shorter than the sheet, therefore still yields one
            // row per sheet row, filled with 0.
            const Table &table = figures.value(u.objid).sheets.value(sheet - 1);
            for (int r = 1; r <= s.rows.size(); ++r) {
                // rowno counts from 1, and StatTime receives set.year.
                QVariantList values{u.objid, set.year, r};
                for (int c = 1; c <= columns; ++c)
                    values << table.value(r - 1).value(c - 1);
                db.execute(insert, ado::Params(values));
            }
            // The remark goes into the fixed remark cell once per unit and sheet, only when the
            // sheet has remark text.
            if (!s.remarkText.isEmpty())
                db.execute(QStringLiteral("insert into NOTETB (Sheet,Col,Row,statUnit,stattime,valueStr) "
                                          "values (?,?,?,?,?,?)"),
                           ado::Params{sheet, SheetGeometry::RemarkColumn, SheetGeometry::RemarkRow, u.objid,
                                       set.year, s.remarkText});
        }
    }

    // A02 and A04 follow the figures map in key order, so only units present in figures get rows
    // here.
    for (auto it = figures.begin(); it != figures.end(); ++it) {
        for (const AllowanceItem &item : it->allowances)
            db.execute(QStringLiteral("insert into A02 (statunit,X002,X003,X004,statsum,statavg,statpernum,statmonnum) "
                                      "values (?,?,?,?,?,?,?,?)"),
                       ado::Params{it.key(), item.sheet, item.name, item.kind, item.total, item.standard,
                                   item.persons, item.months});
        // X008 is the literal '' in the statement. The twelve Params fill the other columns, with
        // X009 set to graduates plus others.
        for (const RecruitmentPlan &p : it->recruitment)
            db.execute(QStringLiteral("insert into A04 (statunit,X002,X003,X004,X005,X006,X007,X008,X009,X010,X011,"
                                      "X012,X013) values (?,?,?,?,?,?,?,'',?,?,?,?,?)"),
                       ado::Params{it.key(), p.time, p.post, p.duties, p.education, p.speciality, p.political,
                                   p.graduates + p.others, p.graduates, p.others, p.method, p.conditions});
    }
    tx.commit();
    db.close();
}

} // namespace demo
