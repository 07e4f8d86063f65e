// Tests of field captions from the data dictionary.

#include "previewfixture.h"

#include "preview/dataset.h"
#include "preview/fieldcaptions.h"

using namespace preview;

namespace {

class Captions : public PreviewFixture
{
protected:
    // Opens sql and applies the captions of style; returns label per field
    // ("-" for a hidden field).
    QStringList labels(const QString &sql, int labelMode, const QString &tables, bool hide = false)
    {
        DataStyle style;
        style.LabelMode = labelMode;
        style.TableNames = tables;
        style.HideUnlabeled = hide;
        PreviewTableList list;
        list.setTables(style.tables());
        list.load(db, [](int) {});
        DataSet ds;
        ds.open(&db, sql);
        EXPECT_TRUE(ApplyFieldCaptions(ds, style, list));
        QStringList out;
        for (int i = 0; i < ds.fieldCount(); ++i)
            out << (ds.isVisible(i) ? ds.displayLabel(i) : QStringLiteral("-"));
        return out;
    }
};

} // namespace

TEST_F(Captions, JoinedNamesGetCodeAndTextTitles)
{
    EXPECT_EQ(labels(QStringLiteral("select A0105 as A01_A0105, 'x' as A01_HA0105, A0101 as A01_A0101 from A01"), 1,
                     QStringLiteral("A01")),
              (QStringList{QStringLiteral("性别|代码"), QStringLiteral("性别|中文"), QStringLiteral("单位名称")}));
    // Field first, table second; without its text twin the code column gets the caption alone.
    EXPECT_EQ(labels(QStringLiteral("select A0105 as A0105_A01 from A01"), 2, QStringLiteral("A01")),
              (QStringList{QStringLiteral("性别")}));
    // A table that is not listed gives no caption.
    EXPECT_EQ(labels(QStringLiteral("select A0101 as B01_A0101 from A01"), 1, QStringLiteral("A01")),
              (QStringList{QStringLiteral("B01_A0101")}));
}

TEST_F(Captions, PlainNamesFromTheListedTablesLastWins)
{
    EXPECT_EQ(labels(QStringLiteral("select A0107, A0105, 'x' as HA0105 from A01"), 4, QStringLiteral("A01,B01")),
              (QStringList{QStringLiteral("职工人数"), QStringLiteral("性别|代码"), QStringLiteral("性别|中文")}));
    EXPECT_EQ(labels(QStringLiteral("select A0107 from A01"), 4, QStringLiteral("B01 \"A01\"")),
              (QStringList{QStringLiteral("人数")}));
    // Whole names only: A010 is no field although A0101 begins with it.
    EXPECT_EQ(labels(QStringLiteral("select 1 as A010, 2 as HYFL from A01"), 4, QStringLiteral("A01")),
              (QStringList{QStringLiteral("A010"), QStringLiteral("HYFL")}));
    // Field names compare without regard to case.
    EXPECT_EQ(labels(QStringLiteral("select a0101 from A01"), 4, QStringLiteral("A01")),
              (QStringList{QStringLiteral("单位名称")}));
}

TEST_F(Captions, HideUnlabeled)
{
    EXPECT_EQ(labels(QStringLiteral("select A0101, A0107 * 2 as calc from A01"), 5, QStringLiteral("A01"), true),
              (QStringList{QStringLiteral("单位名称"), QStringLiteral("-")}));
    EXPECT_EQ(labels(QStringLiteral("select A0101, A0107 from A01"), 0, QStringLiteral("A01"), false),
              (QStringList{QStringLiteral("A0101"), QStringLiteral("A0107")}));
    EXPECT_EQ(labels(QStringLiteral("select A0101, A0107 from A01"), 0, QStringLiteral("A01"), true),
              (QStringList{QStringLiteral("-"), QStringLiteral("-")}));
}

TEST_F(Captions, LookupFieldCaption)
{
    PreviewTableList list;
    list.setTables({QStringLiteral("A01")});
    list.load(db, [](int) {});
    QString c = QStringLiteral("unchanged");
    EXPECT_FALSE(list.LookupFieldCaption(QStringLiteral("X99"), QStringLiteral("F"), c));
    EXPECT_EQ(c, QStringLiteral("F"));
    c = QStringLiteral("unchanged");
    EXPECT_FALSE(list.LookupFieldCaption(QStringLiteral("A01"), QStringLiteral("NOPE"), c));
    EXPECT_EQ(c, QStringLiteral("unchanged"));
    EXPECT_TRUE(list.LookupFieldCaption(QStringLiteral("a01"), QStringLiteral("ha0105"), c));
    EXPECT_EQ(c, QStringLiteral("性别|中文"));
    EXPECT_TRUE(list.LookupFieldCaption(QStringLiteral("A01"), QStringLiteral("A0108"), c));
    EXPECT_EQ(c, QStringLiteral("工资 总额"));
}

// Table names compare without regard to case, as everywhere else in the
// system: a lower-case table list, lower-case joined names and a table file
// named in lower case get their captions.
TEST_F(Captions, TableNamesWithoutRegardToCase)
{
    EXPECT_EQ(labels(QStringLiteral("select A0101, A0105, 'x' as HA0105 from A01"), 4, QStringLiteral("a01")),
              (QStringList{QStringLiteral("单位名称"), QStringLiteral("性别|代码"), QStringLiteral("性别|中文")}));
    EXPECT_EQ(labels(QStringLiteral("select A0101 as a01_a0101, A0107 as a0107_b01 from A01"), 1,
                     QStringLiteral("a01 b01")),
              (QStringList{QStringLiteral("单位名称"), QStringLiteral("职工人数")}));
    db.execute(QStringLiteral("UPDATE uobj SET objname = 't01' WHERE objid = 1"));
    EXPECT_EQ(labels(QStringLiteral("select A0101, A0107 from A01"), 4, QStringLiteral("T01")),
              (QStringList{QStringLiteral("单位名称"), QStringLiteral("人数")}));
}
