// Persisted recordsets against small files built by hand in the shape
// Windows ADO writes: pending changes, tolerant reading, every column type,
// limits, and output that a strict XML reader accepts.

#include "ado/connection.h"
#include "ado/persist.h"
#include "ado/private.h"
#include "strictxml.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ado;

namespace {

// The root element declares the four prefixes s, dt, rs and z that every fixture and every
// expected output uses.
const char *kRoot = "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
                    "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
                    "\txmlns:rs='urn:schemas-microsoft-com:rowset'\n"
                    "\txmlns:z='#RowsetSchema'>\n";

// Wraps fixture text into a complete file. The schema must be AttributeType elements, and they end
// up before rs:extends inside an updatable row ElementType. The data rows go inside rs:data.
QByteArray rowset(const char *schema, const char *data)
{
    return QByteArray(kRoot) + "<s:Schema id='RowsetSchema'>\n\t<s:ElementType name='row' content='eltOnly' rs:updatable='true'>\n"
           + schema + "\t\t<s:extends type='rs:rowbase'/>\n\t</s:ElementType>\n</s:Schema>\n<rs:data>\n" + data
           + "</rs:data>\n</xml>";
}

// A unit list with one row of each pending kind.
const char *kUnitSchema =
    "\t\t<s:AttributeType name='objid' rs:number='1' rs:writeunknown='true' rs:basetable='A01' rs:basecolumn='objid' rs:keycolumn='true'>\n"
    "\t\t\t<s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true' rs:maybenull='false'/>\n"
    "\t\t</s:AttributeType>\n"
    "\t\t<s:AttributeType name='objjc' rs:number='2' rs:nullable='true' rs:writeunknown='true' rs:basetable='A01' rs:basecolumn='objjc'>\n"
    "\t\t\t<s:datatype dt:type='string' dt:maxLength='50'/>\n"
    "\t\t</s:AttributeType>\n"
    "\t\t<s:AttributeType name='phone' rs:number='3' rs:nullable='true' rs:writeunknown='true' rs:basetable='A01' rs:basecolumn='phone'>\n"
    "\t\t\t<s:datatype dt:type='string' dt:maxLength='20'/>\n"
    "\t\t</s:AttributeType>\n";

// Row 1 is plain. Row 2 is an update: its original holds all three values, and its new row carries
// only the changed objjc plus a forcenull for phone, with objid left out. Rows 3 and 4 are
// inserts, and row 4's phone is forced NULL. Row 5 is deleted.
const char *kUnitData =
    "\t<z:row objid='1' objjc='总部' phone='010-1'/>\n"
    "\t<rs:update>\n\t\t<rs:original>\n\t\t\t<z:row objid='2' objjc='分部' phone='020-2'/>\n\t\t</rs:original>\n"
    "\t\t<z:row objjc='分部二' rs:forcenull='phone'/>\n\t</rs:update>\n"
    "\t<rs:insert>\n\t\t<z:row objid='3' objjc='新单位' phone='030-3'/>\n"
    "\t\t<z:row objid='4' objjc='空电话' rs:forcenull='phone'/>\n\t</rs:insert>\n"
    "\t<rs:delete>\n\t\t<z:row objid='5' objjc='撤销' phone='050-5'/>\n\t</rs:delete>\n";

// Every visible record as text, NULL as "<null>".
QStringList rows(Recordset &rs)
{
    QStringList out;
    // This leaves the cursor at eof, so callers reposition it before reading values.
    for (rs.first(); !rs.eof(); rs.next()) {
        QStringList cells;
        for (int c = 0; c < rs.fieldCount(); ++c) {
            const QVariant v = rs.value(c);
            // Only an invalid QVariant prints as <null>, so an empty string and NULL stay distinct
            // in the comparisons.
            cells << (v.isValid() ? v.toString() : QStringLiteral("<null>"));
        }
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Every s:datatype element of a schema fixture is written again as it was.
void expectSameColumnTypes(const char *schema, const QByteArray &saved)
{
    // The pattern is compiled once and matches self-closed s:datatype elements. Each match must
    // appear byte for byte in the saved text, so attribute order and quoting count.
    static const QRegularExpression datatype(QStringLiteral("<s:datatype [^>]*/>"));
    for (auto it = datatype.globalMatch(QString::fromUtf8(schema)); it.hasNext();) {
        const QByteArray element = it.next().captured(0).toUtf8();
        EXPECT_TRUE(saved.contains(element)) << element.constData();
    }
}

// Saves, checks the text with xmllint, loads again, and checks that the
// second save writes the same bytes (values and pending state kept).
Recordset roundTrip(const Recordset &rs, QByteArray *saved = nullptr)
{
    const QByteArray first = saveRecordsetXml(rs);
    EXPECT_TRUE(strictXml(first));
    Recordset back = loadRecordsetXml(first);
    // Saving the reloaded recordset must give the first bytes back. This fails if loading drops
    // any value, any pending kind or any original row.
    EXPECT_EQ(saveRecordsetXml(back), first);
    if (saved)
        *saved = first;
    return back;
}

} // namespace

TEST(PersistFormat, PendingChangesShowAsAdoShowsThemAndSaveAgain)
{
    Recordset rs = loadRecordsetXml(rowset(kUnitSchema, kUnitData));
    // Updated rows show their new values, inserted rows are there, deleted
    // rows are not; forcenull makes a value NULL.
    EXPECT_EQ(rows(rs), (QStringList{QStringLiteral("1|总部|010-1"), QStringLiteral("2|分部二|<null>"),
                                     QStringLiteral("3|新单位|030-3"), QStringLiteral("4|空电话|<null>")}));

    QByteArray xml;
    Recordset back = roundTrip(rs, &xml);
    EXPECT_EQ(rows(back), rows(rs));
    // In the update, a left-out attribute means "unchanged", so the forced NULL of phone has to be
    // written as rs:forcenull. In the insert, a left-out attribute already means NULL, so row 4 is
    // written without it.
    const QByteArray expected =
        "<rs:data>\n\t<z:row objid='1' objjc='总部' phone='010-1'/>\n"
        "\t<rs:update>\n\t\t<rs:original>\n\t\t\t<z:row objid='2' objjc='分部' phone='020-2'/>\n\t\t</rs:original>\n"
        "\t\t<z:row objjc='分部二' rs:forcenull='phone'/>\n\t</rs:update>\n"
        "\t<rs:insert>\n\t\t<z:row objid='3' objjc='新单位' phone='030-3'/>\n\t\t<z:row objid='4' objjc='空电话'/>\n\t</rs:insert>\n"
        "\t<rs:delete>\n\t\t<z:row objid='5' objjc='撤销' phone='050-5'/>\n\t</rs:delete>\n</rs:data>\n</xml>";
    // endsWith compares only the data part; the schema is not checked here.
    EXPECT_TRUE(xml.endsWith(expected)) << xml.constData();
}

TEST(PersistFormat, EditsOfALoadedRecordsetBecomePendingChanges)
{
    Recordset rs = loadRecordsetXml(rowset(kUnitSchema, kUnitData));
    ASSERT_TRUE(rs.locate("objid", 1));
    // Editing plain row 1 turns it into a pending update. Its original keeps phone 010-1.
    rs.edit();
    rs.setValue("phone", QStringLiteral("010-9"));
    rs.post();
    ASSERT_TRUE(rs.locate("objid", 3));
    rs.deleteRecord();   // a pending insert just goes
    ASSERT_TRUE(rs.locate("objid", 2));
    rs.deleteRecord();   // a pending update is deleted with its original values
    // The appended row sets only objid, so the other columns are NULL and the row saves as <z:row
    // objid='6'/>.
    rs.append();
    rs.setValue("objid", 6);
    rs.post();

    QByteArray xml;
    Recordset back = roundTrip(rs, &xml);
    EXPECT_EQ(rows(back), (QStringList{QStringLiteral("1|总部|010-9"), QStringLiteral("4|空电话|<null>"),
                                       QStringLiteral("6|<null>|<null>")}));
    // The changed row of row 1's update carries only phone, the one column that differs from its
    // original.
    EXPECT_TRUE(xml.contains("\t\t\t<z:row objid='1' objjc='总部' phone='010-1'/>\n\t\t</rs:original>\n"
                             "\t\t<z:row phone='010-9'/>\n"));
    // Row 4 is still a pending insert, written without forcenull, and row 6 follows it.
    EXPECT_TRUE(xml.contains("\t<rs:insert>\n\t\t<z:row objid='4' objjc='空电话'/>\n\t\t<z:row objid='6'/>\n\t</rs:insert>\n"));
    // Row 2 goes into the delete section with its original values, not its pending objjc 分部二, and
    // it comes before row 5.
    EXPECT_TRUE(xml.contains("\t<rs:delete>\n\t\t<z:row objid='2' objjc='分部' phone='020-2'/>\n"
                             "\t\t<z:row objid='5' objjc='撤销' phone='050-5'/>\n\t</rs:delete>\n"));
    // Row 3 was only a pending insert, so it leaves no trace in any section.
    EXPECT_FALSE(xml.contains("objid='3'"));
}

TEST(PersistFormat, ReadsWhatAdoReadsAndIgnoresWhatItIgnores)
{
    // Other prefixes, the row namespace as default namespace, an attribute
    // type declared in the schema and referenced by s:attribute, one never
    // declared (a text column), a type on the attribute type itself, an
    // attribute the schema does not declare, forcenull.
    const QByteArray xml =
        "<root xmlns:a='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:b='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'"
        " xmlns:c='urn:schemas-microsoft-com:rowset' xmlns='#RowsetSchema'>"
        "<a:Schema id='RowsetSchema'>"
        "<a:AttributeType name='name'><a:datatype b:type='string' b:maxLength='10'/></a:AttributeType>"
        "<a:ElementType name='row' content='eltOnly'>"
        "<a:attribute type='code'/><a:attribute type='name'/>"
        "<a:AttributeType name='n' b:type='int'/>"
        "</a:ElementType></a:Schema>"
        "<c:data><row code='A1' name='x' n='5' extra='skipped' c:extra='also skipped'/>"
        "<c:insert><row code='B2' name='y' n='6' c:forcenull='n name'/></c:insert></c:data></root>";
    // Each element is recognised by its namespace, not its prefix: a, b, c and the default
    // namespace here stand where s, dt, rs and z stand elsewhere.
    Recordset rs = loadRecordsetXml(xml);
    // There are three fields: code, which is never declared and so becomes a string; name; and n.
    // Neither the extra attribute nor c:extra becomes a field.
    ASSERT_EQ(rs.fieldCount(), 3);
    EXPECT_EQ(rs.fieldDef(0).name, QStringLiteral("code"));
    EXPECT_EQ(rs.fieldDef(0).type, DataType::String);
    // The size of name comes from its datatype's b:maxLength.
    EXPECT_EQ(rs.fieldDef(1).size, 10);
    // The type of n comes from b:type on its AttributeType, which has no datatype child.
    EXPECT_EQ(rs.fieldDef(2).type, DataType::Integer);
    // forcenull lists two space-separated columns, and both read NULL even though the row gives
    // them values.
    EXPECT_EQ(rows(rs), (QStringList{QStringLiteral("A1|x|5"), QStringLiteral("B2|<null>|<null>")}));
    Recordset back = roundTrip(rs);
    EXPECT_EQ(rows(back), rows(rs));
}

TEST(PersistFormat, EveryTypeAdoWritesLoadsAndSavesAsItWas)
{
    // One column for each datatype form. The last column, ROWID, is hidden.
    const char *schema =
        "\t\t<s:AttributeType name='t' rs:number='1' rs:nullable='true'><s:datatype dt:type='time' dt:maxLength='6'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='d' rs:number='2' rs:nullable='true'><s:datatype dt:type='date' dt:maxLength='6'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='ts' rs:number='3' rs:nullable='true'><s:datatype dt:type='dateTime' rs:dbtype='timestamp' dt:maxLength='16' rs:scale='3' rs:precision='23' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='tz' rs:number='4' rs:nullable='true'><s:datatype dt:type='dateTime.tz' dt:maxLength='16'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='big' rs:number='5' rs:nullable='true'><s:datatype dt:type='i8' dt:maxLength='8' rs:precision='19' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='u1' rs:number='6' rs:nullable='true'><s:datatype dt:type='ui1' dt:maxLength='1' rs:precision='3' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='u2' rs:number='7' rs:nullable='true'><s:datatype dt:type='ui2' dt:maxLength='2' rs:precision='5' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='u4' rs:number='8' rs:nullable='true'><s:datatype dt:type='ui4' dt:maxLength='4' rs:precision='10' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='r4' rs:number='9' rs:nullable='true'><s:datatype dt:type='r4' dt:maxLength='4' rs:precision='7' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='r8' rs:number='10' rs:nullable='true'><s:datatype dt:type='float' dt:maxLength='8' rs:precision='15' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='flag' rs:number='11' rs:nullable='true'><s:datatype dt:type='boolean' dt:maxLength='2' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='bin' rs:number='12' rs:nullable='true'><s:datatype dt:type='bin.hex' dt:maxLength='8'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='g' rs:number='13' rs:nullable='true'><s:datatype dt:type='uuid' dt:maxLength='16' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='fx' rs:number='14' rs:nullable='true'><s:datatype dt:type='string' rs:dbtype='str' dt:maxLength='5' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='memo' rs:number='15' rs:nullable='true'><s:datatype dt:type='string' dt:maxLength='2147483647' rs:long='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='ROWID' rs:number='16' rs:hidden='true' rs:basetable='A01' rs:basecolumn='ROWID'><s:datatype dt:type='string' dt:maxLength='18' rs:fixedlength='true' rs:maybenull='false'/></s:AttributeType>\n";
    // The first row sets every column, most at a limit of its type. The second row sets only flag
    // and ROWID, so every other column there is NULL.
    const char *data =
        "\t<z:row t='00:00:01' d='2009-01-02' ts='2009-01-02T03:04:05.250' tz='2008-01-25T13:04:00Z' big='-9223372036854775808'"
        " u1='255' u2='65535' u4='4294967295' r4='0.1' r8='-0.0001' flag='True' bin='00ff10' g='{8AC68D3D-8A09-4403-8860-D0E494BBE894}'"
        " fx='ab   ' memo='长文本' ROWID='AAAHZvAABAAALHqAAA'/>\n"
        "\t<z:row flag='False' ROWID='AAAHZvAABAAALHqAAB'/>\n";
    Recordset rs = loadRecordsetXml(rowset(schema, data));
    ASSERT_EQ(rs.fieldCount(), 15);   // the hidden column is not shown
    EXPECT_EQ(rs.fieldIndex(QStringLiteral("ROWID")), -1);
    // A time-only value lands on the date 1899-12-30.
    EXPECT_EQ(rs.value("t").toDateTime(), ado::dateTime(QDate(1899, 12, 30), QTime(0, 0, 1)));
    EXPECT_EQ(rs.value("d").toDateTime(), ado::dateTime(QDate(2009, 1, 2)));
    EXPECT_EQ(rs.value("ts").toDateTime(), ado::dateTime(QDate(2009, 1, 2), QTime(3, 4, 5, 250)));
    EXPECT_EQ(rs.value("tz").toDateTime(), ado::dateTime(QDate(2008, 1, 25), QTime(13, 4)));
    // The smallest i8 value loads exactly, with no loss through double.
    EXPECT_EQ(rs.value("big").toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(rs.value("u1").toInt(), 255);
    EXPECT_EQ(rs.value("u2").toInt(), 65535);
    // The ui4 maximum is above the int range, so it is read as a long long.
    EXPECT_EQ(rs.value("u4").toLongLong(), 4294967295LL);
    // This equals the double 0.1, which the float nearest 0.1 would not, so the r4 column holds a
    // double.
    EXPECT_EQ(rs.value("r4").toDouble(), 0.1);
    EXPECT_EQ(rs.value("r8").toDouble(), -0.0001);
    EXPECT_EQ(rs.value("flag").toBool(), true);
    EXPECT_EQ(rs.value("bin").toByteArray(), QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(rs.value("g").toString(), QStringLiteral("{8AC68D3D-8A09-4403-8860-D0E494BBE894}"));
    // Index 13 is fx. A fixed-length string with rs:dbtype 'str' becomes FixedChar, and its
    // trailing spaces are kept.
    EXPECT_EQ(rs.fieldDef(13).type, DataType::FixedChar);
    EXPECT_EQ(rs.value("fx").toString(), QStringLiteral("ab   "));
    EXPECT_EQ(rs.fieldDef(14).type, DataType::Memo);

    QByteArray xml;
    Recordset back = roundTrip(rs, &xml);
    EXPECT_EQ(rows(back), rows(rs));
    expectSameColumnTypes(schema, xml);
    // The hidden ROWID of the second row is written too. Its attributes come out as rs:basecolumn
    // then rs:hidden, an order that differs from the fixture's.
    for (const char *text : {"t='00:00:01'", "d='2009-01-02'", "ts='2009-01-02T03:04:05.250'", "r4='0.1'",
                             "r8='-0.0001'", "dt:type='time'", "dt:type='date'", "rs:dbtype='timestamp'",
                             "dt:type='ui1'", "dt:type='r4'", "dt:type='uuid'", "dt:type='dateTime.tz'",
                             "dt:maxLength='2147483647' rs:long='true'",
                             "ROWID='AAAHZvAABAAALHqAAB'", "rs:basecolumn='ROWID' rs:hidden='true'"})
        EXPECT_TRUE(xml.contains(text)) << text;
}

TEST(PersistFormat, ValuesBeyondTheirColumnAndOversizedFilesAreRefused)
{
    // code allows 4 characters. huge declares a length far beyond anything that could be
    // allocated.
    const char *schema =
        "\t\t<s:AttributeType name='code' rs:number='1' rs:nullable='true'><s:datatype dt:type='string' dt:maxLength='4'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='huge' rs:number='2' rs:nullable='true'><s:datatype dt:type='string' dt:maxLength='99999999999999'/></s:AttributeType>\n";
    try {
        // The first row fits with exactly 4 characters. The second row has 5, so the error names
        // record 2, counting from 1.
        loadRecordsetXml(rowset(schema, "\t<z:row code='1234'/>\n\t<z:row code='12345'/>\n"));
        FAIL() << "a value longer than its column loaded";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("record 2, column 'code'"))) << e.message().toStdString();
    }
    // A declared size is only a number: nothing is allocated for it.
    Recordset rs = loadRecordsetXml(rowset(schema, "\t<z:row huge='x'/>\n"));
    EXPECT_EQ(rs.value("huge").toString(), QStringLiteral("x"));
    // Nor can such a value be set into the loaded recordset.
    rs.edit();
    // setValue checks the same limit: 5 characters throw, and exactly 4 are accepted.
    EXPECT_THROW(rs.setValue("code", QStringLiteral("12345")), Error);
    rs.setValue("code", QStringLiteral("1234"));
    rs.post();

    // A small file whose rows would need more cell storage than the bound
    // (1,100 columns by 130,000 empty rows) is refused before allocating.
    QByteArray wide;
    // 1,100 attribute types with no datatype, times 130,000 empty rows, make 143,000,000 cells
    // from a file of little more than a megabyte.
    for (int c = 0; c < 1100; ++c)
        wide += "<s:AttributeType name='c" + QByteArray::number(c) + "'/>";
    try {
        loadRecordsetXml(rowset(wide.constData(), QByteArray("<z:row/>\n").repeated(130000).constData()));
        FAIL() << "an oversized rowset loaded";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("too large"))) << e.message().toStdString();
    }

    // A file over the size bound is refused with an Error before anything
    // is read (a sparse file of that size costs no disk).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("T001"));
    QFile big(path);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte more than 2^30.
    ASSERT_TRUE(big.resize((qint64(1) << 30) + 1));
    big.close();
    EXPECT_THROW(loadRecordset(path), Error);
}

TEST(PersistFormat, ExactDecimalsKeepEveryDigitInFilesAndInSqlite)
{
    // Currency, decimal, numeric, varnumeric and ui8 columns, whose limits carry more digits than
    // a double holds.
    const char *schema =
        "\t\t<s:AttributeType name='cur' rs:number='1' rs:nullable='true'><s:datatype dt:type='number' rs:dbtype='currency' dt:maxLength='8' rs:precision='19' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='dec' rs:number='2' rs:nullable='true'><s:datatype dt:type='number' rs:dbtype='decimal' dt:maxLength='19' rs:scale='10' rs:precision='28' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='num' rs:number='3' rs:nullable='true'><s:datatype dt:type='number' rs:dbtype='numeric' dt:maxLength='19' rs:scale='0' rs:precision='20' rs:fixedlength='true'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='vn' rs:number='4' rs:nullable='true'><s:datatype dt:type='number' rs:dbtype='varnumeric' dt:maxLength='16' rs:scale='4' rs:precision='10'/></s:AttributeType>\n"
        "\t\t<s:AttributeType name='u8' rs:number='5' rs:nullable='true'><s:datatype dt:type='ui8' dt:maxLength='8' rs:precision='20' rs:fixedlength='true'/></s:AttributeType>\n";
    // Row 1 holds the currency maximum, a 28-digit decimal and the ui8 maximum
    // 18446744073709551615. Row 2 holds the currency minimum.
    const char *data =
        "\t<z:row cur='922337203685477.5807' dec='999999999999999999.9999999999' num='12345678901234567890' vn='-0.0001' u8='18446744073709551615'/>\n"
        "\t<z:row cur='-922337203685477.5808' dec='0.5' num='100000000000000000000' vn='12.5' u8='0'/>\n";
    Recordset rs = loadRecordsetXml(rowset(schema, data));
    const QStringList expected{
        QStringLiteral("922337203685477.5807|999999999999999999.9999999999|12345678901234567890|-0.0001|18446744073709551615"),
        QStringLiteral("-922337203685477.5808|0.5|100000000000000000000|12.5|0")};
    // Every digit survives toString, so these values are not held as doubles.
    EXPECT_EQ(rows(rs), expected);
    rs.first();
    EXPECT_EQ(rs.fieldByName("cur").asString(), QStringLiteral("922337203685477.5807"));
    // asFloat only approximates the value; EXPECT_DOUBLE_EQ allows a few units in the last place.
    EXPECT_DOUBLE_EQ(rs.fieldByName("cur").asFloat(), 922337203685477.5807);
    EXPECT_DOUBLE_EQ(rs.value("vn").toDouble(), -0.0001);   // arithmetic callers get a double
    QByteArray xml;
    Recordset back = roundTrip(rs, &xml);
    EXPECT_EQ(rows(back), expected);
    expectSameColumnTypes(schema, xml);

    // Sorted and compared as numbers, exactly.
    back.setSort(QStringLiteral("cur"));
    // Sorting by cur puts the currency minimum first, and that row's dec is 0.5.
    EXPECT_EQ(back.value("dec").toString(), QStringLiteral("0.5"));
    // The literal differs from the largest dec only in the last of its 28 digits. Only an exact
    // comparison separates them, which leaves one record.
    back.setFilter(QStringLiteral("dec > 999999999999999999.9999999998"));
    back.setFiltered(true);
    EXPECT_EQ(back.recordCount(), 1);

    // Through SQLite and back: no digit lost, ordinary values stay numbers.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("data.mdf"));
    Connection::createDatabase(file);
    Connection db(Connection::jetConnectionString(file));
    db.execute(QStringLiteral("CREATE TABLE t (cur money, dec numeric(28,10), num numeric(20,0), vn numeric(10,4), u8 numeric(20,0))"));
    // Each record's five values go in as statement parameters.
    for (rs.first(); !rs.eof(); rs.next())
        db.execute(QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?, ?)"),
                   {rs.value(0), rs.value(1), rs.value(2), rs.value(3), rs.value(4)});
    Recordset stored = db.query(QStringLiteral("SELECT * FROM t"));
    EXPECT_EQ(rows(stored), expected);
    // In the row whose dec is 0.5, vn is 12.5 and SQLite keeps it as real.
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT typeof(vn) FROM t WHERE dec = 0.5")).toString(), QStringLiteral("real"));
    // SQLite can still add the values: -0.0001 + 12.5 = 12.4999.
    EXPECT_DOUBLE_EQ(db.queryValue(QStringLiteral("SELECT sum(vn) FROM t")).toDouble(), 12.4999);
}

TEST(PersistFormat, OutputIsStrictXmlWithNumbersInFixedNotation)
{
    // A Float column of size 8 and a string column of size 20 with a non-ASCII name.
    FieldDef f;
    f.name = QStringLiteral("x");
    f.type = DataType::Float;
    f.size = 8;
    FieldDef t;
    t.name = QStringLiteral("名称");
    t.size = 20;
    Recordset rs(QList<FieldDef>{f, t});
    // Each double with the fixed-notation text it must save as. 1e20 is written as 21 digits
    // without an exponent, and 0.1 + 0.2 keeps the digits that tell it apart from 0.3.
    const struct { double value; const char *text; } numbers[] = {
        {-0.0001, "-0.0001"}, {1e20, "100000000000000000000"}, {1.5e-7, "0.00000015"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto &n : numbers) {
        rs.append();
        rs.setValue(0, n.value);
        // The tab, CR LF, ampersand, less-than sign and both quotes must be escaped in the
        // attribute and come back unchanged.
        rs.setValue(1, QStringLiteral("a\tb\r\nc&<'\""));
        rs.post();
    }
    QByteArray xml;
    Recordset back = roundTrip(rs, &xml);
    for (const auto &n : numbers)
        EXPECT_TRUE(xml.contains(QByteArray("x='") + n.text + "'")) << n.text;
    // No number anywhere is written with an exponent.
    EXPECT_FALSE(xml.contains("e-") || xml.contains("e+"));
    EXPECT_EQ(back.value(1).toString(), QStringLiteral("a\tb\r\nc&<'\""));

    // What XML 1.0 cannot carry is refused, naming the record and column.
    struct Bad { QVariant value; int column; const char *why; };
    // U+0001 and U+FFFF are not XML 1.0 characters, and NaN and infinity have no fixed-notation
    // form. Each error must name the record, the column and the why text.
    const Bad bad[] = {
        {QString(QChar(0x01)), 1, "control character"}, {QString(QChar(0xFFFF)), 1, "control character"},
        {std::numeric_limits<double>::quiet_NaN(), 0, "not a number"}, {std::numeric_limits<double>::infinity(), 0, "not a number"},
    };
    for (const Bad &b : bad) {
        // The last record is record 4, counting from 1.
        rs.last();
        rs.edit();
        rs.setValue(b.column, b.value);
        rs.post();
        try {
            saveRecordsetXml(rs);
            // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining cases.
            ADD_FAILURE() << b.why;
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("record 4, column '%1'").arg(rs.fieldDef(b.column).name)))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QLatin1String(b.why))) << e.message().toStdString();
        }
        // Good values are put back so the next case carries only its own bad value, and the final
        // save succeeds.
        rs.edit();
        rs.setValue(0, 1.0);
        rs.setValue(1, QStringLiteral("ok"));
        rs.post();
    }
    EXPECT_TRUE(strictXml(saveRecordsetXml(rs)));
}

TEST(PersistFormat, SchemaIsWrittenAsAdoWritesIt)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("data.mdf"));
    Connection::createDatabase(file);
    Connection db(Connection::jetConnectionString(file));
    // One column each of integer key, NOT NULL varchar, text, datetime, numeric and float, so the
    // schema derived from a SQLite query can be checked column by column.
    db.execute(QStringLiteral("CREATE TABLE A01 (objid integer PRIMARY KEY, objjc varchar(50) NOT NULL, note text, "
                              "born datetime, amount numeric(18,2), x float)"));
    // B exists only for the join at the end.
    db.execute(QStringLiteral("CREATE TABLE B (objid integer, y float)"));
    db.execute(QStringLiteral("INSERT INTO A01 VALUES (1, '单位', NULL, '2009-01-01 00:00:00', 12.5, 0.5)"));
    const QByteArray xml = saveRecordsetXml(db.query(QStringLiteral("SELECT * FROM A01")));
    EXPECT_TRUE(strictXml(xml));
    // The key gets rs:keycolumn and maybenull false. The NOT NULL objjc gets maybenull false
    // without rs:nullable. Text becomes a long string of 1073741823. Datetime becomes variantdate,
    // and numeric keeps its scale and precision. In the row, the NULL note is left out, amount is
    // written as 12.5 and born uses a 'T' separator.
    const char *expected[] = {
        "<s:Schema id='RowsetSchema'>\n\t<s:ElementType name='row' content='eltOnly' rs:updatable='true'>\n",
        "\t\t<s:AttributeType name='objid' rs:number='1' rs:writeunknown='true' rs:basetable='A01' rs:basecolumn='objid' rs:keycolumn='true'>\n"
        "\t\t\t<s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true' rs:maybenull='false'/>\n"
        "\t\t</s:AttributeType>\n",
        "\t\t<s:AttributeType name='objjc' rs:number='2' rs:writeunknown='true' rs:basetable='A01' rs:basecolumn='objjc'>\n"
        "\t\t\t<s:datatype dt:type='string' dt:maxLength='50' rs:maybenull='false'/>\n",
        "<s:AttributeType name='note' rs:number='3' rs:nullable='true' rs:writeunknown='true' rs:basetable='A01' rs:basecolumn='note'>\n"
        "\t\t\t<s:datatype dt:type='string' dt:maxLength='1073741823' rs:long='true'/>\n",
        "<s:datatype dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16' rs:precision='0' rs:fixedlength='true'/>",
        "<s:datatype dt:type='number' rs:dbtype='numeric' dt:maxLength='19' rs:scale='2' rs:precision='18' rs:fixedlength='true'/>",
        "<s:datatype dt:type='float' dt:maxLength='8' rs:precision='15' rs:fixedlength='true'/>",
        "\t\t<s:extends type='rs:rowbase'/>\n\t</s:ElementType>\n</s:Schema>\n<rs:data>\n"
        "\t<z:row objid='1' objjc='单位' born='2009-01-01T00:00:00' amount='12.5' x='0.5'/>\n</rs:data>\n</xml>",
    };
    for (const char *part : expected)
        EXPECT_TRUE(xml.contains(part)) << part << "\n---\n" << xml.constData();
    // Columns of two tables: not updatable as one.
    const QByteArray joined = saveRecordsetXml(db.query(QStringLiteral("SELECT A01.objid, y FROM A01 JOIN B ON A01.objid = B.objid")));
    // Columns from two tables give an ElementType without rs:updatable.
    EXPECT_TRUE(joined.contains("<s:ElementType name='row' content='eltOnly'>"));
}
