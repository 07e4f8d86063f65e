#pragma once

// Small SQLite databases and helpers shared by the statistics output tests.

#include "statout/adoquery.h"

#include "ado/connection.h"
#include "sheet/sheetbase.h"

#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class StatoutFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dbFile = dir.filePath(QStringLiteral("data.mdf"));
        ado::Connection::createDatabase(dbFile);
        db = std::make_unique<ado::Connection>(ado::Connection::jetConnectionString(dbFile));
    }

    // An open query over a statement (batches separated by ";").
    std::unique_ptr<TAdoQuery> open(const QString &sql, int tag = 0)
    {
        auto q = std::make_unique<TAdoQuery>(db.get());
        q->SQL = sql;
        q->Tag = tag;
        q->Open();
        return q;
    }

    // A table T(name TEXT, code TEXT, n INTEGER, x FLOAT) with the given rows.
    void makeTable(const QString &table, const QList<QVariantList> &rows)
    {
        db->execute(QStringLiteral("CREATE TABLE %1 (id INTEGER, name varchar(20), code varchar(20), "
                                   "n INTEGER, x FLOAT)").arg(table));
        int id = 0;
        for (const QVariantList &r : rows)
            db->execute(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?)").arg(table),
                        QVariantList{++id, r.value(0), r.value(1), r.value(2), r.value(3)});
    }

    QTemporaryDir dir;
    QString dbFile;
    std::unique_ptr<ado::Connection> db;
};

// The merged rectangle that holds a cell of the current sheet.
inline QRect mergedRange(TSheetBase &sheet, int col, int row)
{
    int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    sheet.GetMergeRange(col, row, c1, r1, c2, r2);
    return QRect(QPoint(c1, r1), QPoint(c2, r2));
}
