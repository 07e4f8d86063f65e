// Tests of report sets: colours, connection strings, in-use markers and the
// list of sets.

#include "workbook/globalsettings.h"
#include "workbook/reportset.h"

#include "ado/connection.h"
#include "text/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace workbook;

namespace {

// Points the program directory at a fresh temporary directory and resets the global settings both
// before and after each test.
class ReportSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        paths::setProgramDir(dir.path());
        ResetGlobalSettings();
    }
    void TearDown() override
    {
        paths::setProgramDir(QString());
        ResetGlobalSettings();
    }
    void writeFile(const QString &rel, const QByteArray &bytes)
    {
        QString p = dir.filePath(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(ReportSetTest, ColoursFromSettings)
{
    // Colours are packed as r + g*256 + b*65536 with each part cut to its low byte: RGB(256,1,2)
    // gives 0 + 256 + 131072. Empty or incomplete text gives 0.
    struct Case { const char *text; int expected; } cases[] = {
        {"RGB(255,0,0)", 0x0000ff},
        {"RGB(0,128,255)", 0 + 128 * 256 + 255 * 65536},
        {"RGB(256,1,2)", 0 + 256 + 2 * 65536},
        {"", 0},
        {"RGB(", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseRgbColour(QString::fromUtf8(c.text)), c.expected) << c.text;

    // A missing section gives black everywhere.
    CellColours none = LoadCellColours(GlobalSettings());
    EXPECT_EQ(none.DataBackColor, 0);
    EXPECT_EQ(none.ReadOnlyFontColor, 0);
    GlobalSettings().writeString(QStringLiteral("格子颜色"), QStringLiteral("错误背景"),
                                 QStringLiteral("RGB(255,0,0)"));
    // Red in "错误背景" gives 0xff, the red byte in the lowest place.
    EXPECT_EQ(LoadCellColours(GlobalSettings()).ErrorBackColor, 0xff);
}

TEST_F(ReportSetTest, ConnectionStringReplacesOnlyTheFirstPlaceholder)
{
    GlobalSettings().writeString(QStringLiteral("COMMON"), QStringLiteral("ConnectionString"),
                                 QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=[?]data.mdf;X=[?]"));
    // Only the first [?] takes the folder; the second stays as written, and extra options are
    // added at the end.
    QString s = GetConnectionString(QStringLiteral("/sets/甲/"));
    EXPECT_EQ(s, QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/sets/甲/data.mdf;X=[?]"
                                ";Jet OLEDB:Database Password=kilbent;Jet OLEDB:New Database Password=kilbent"));
    // The master list is "unitdata.mdf" on disk; the template names "Unitdata.mdf".
    writeFile(QStringLiteral("unitdata.mdf"), "x");
    EXPECT_TRUE(GetUnitDataConnectionString().contains(dir.filePath(QStringLiteral("unitdata.mdf"))));
}

TEST_F(ReportSetTest, MarkerIsPutOnAndTakenOffOnlyWhenSafe)
{
    const QString file = dir.filePath(QStringLiteral("data.mdf"));
    ado::Connection::createDatabase(file);
    {
        ado::Connection c(ado::Connection::jetConnectionString(file));
        c.execute(QStringLiteral("create table A01 (objid int)"));
    }
    // A freshly created database starts with the SQLite signature.
    ASSERT_EQ(ReadFileHeader(file), kSqliteSignature);
    QByteArray before;
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        before = f.readAll();
    }

    MaskDataFile(file);
    EXPECT_EQ(ReadFileHeader(file), kHeaderMarker);
    // Marking twice changes nothing; only the 15 header bytes ever change.
    MaskDataFile(file);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray after = f.readAll();
        EXPECT_EQ(after.size(), before.size());
        // Size and every byte from offset 15 on are unchanged, so masking twice only ever touches
        // the header.
        EXPECT_EQ(after.mid(15), before.mid(15));
    }
    UnmaskDataFile(file);
    EXPECT_EQ(ReadFileHeader(file), kSqliteSignature);
    ado::Connection reopened(ado::Connection::jetConnectionString(file));
    // After unmasking, the database opens and its table is found again.
    EXPECT_TRUE(TableExists(reopened, QStringLiteral("a01")));
    reopened.close();

    // A database with a journal beside it is left alone.
    writeFile(QStringLiteral("data.mdf-journal"), "j");
    MaskDataFile(file);
    EXPECT_EQ(ReadFileHeader(file), kSqliteSignature);

    // Errors of marking are swallowed; taking the marker off a missing file raises.
    MaskDataFile(dir.filePath(QStringLiteral("missing.mdf")));
    // Masking a missing file does nothing visible, but unmasking one throws std::runtime_error.
    EXPECT_THROW(UnmaskDataFile(dir.filePath(QStringLiteral("missing.mdf"))), std::runtime_error);
}

TEST_F(ReportSetTest, ListsSetsAndTheirUsability)
{
    // 甲 has both Reports.cel and data.mdf; 乙 has only Reports.cel. Both are listed, but only one
    // counts as usable.
    writeFile(QStringLiteral("报表/甲/Reports.cel"), "x");
    writeFile(QStringLiteral("报表/甲/data.mdf"), "x");
    writeFile(QStringLiteral("报表/乙/Reports.cel"), "x");
    QList<ReportSetEntry> sets = ListReportSets();
    ASSERT_EQ(sets.size(), 2);
    int usable = 0;
    for (const ReportSetEntry &e : sets)
        usable += e.usable ? 1 : 0;
    EXPECT_EQ(usable, 1);
    // The number is zero-padded to three digits, as in T001 and X012.
    EXPECT_EQ(DataTableName(1), QStringLiteral("T001"));
    EXPECT_EQ(ValueColumnName(12), QStringLiteral("X012"));
}
