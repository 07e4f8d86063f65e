// Tests of .cel files: everything a workbook holds survives a save and a load;
// passwords and damaged files.

#include "cell/celfile.h"
#include "cell/workbook.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace cell;

namespace {

// A workbook that uses every attribute the file keeps.
void populate(Workbook &wb)
{
    wb.insertSheets(1, 2);
    wb.setSheetLabel(0, QStringLiteral("参数"));
    wb.setSheetLabel(1, QStringLiteral("表一"));
    wb.setRowCount(1, 120);
    wb.setColCount(1, 30);
    CellFormat f;
    f.fontIndex = wb.fontIndex(QStringLiteral("黑体"));
    f.fontSize = 14.5f;
    f.fontStyle = StyleBold | StyleItalic | StyleUnderline | StyleStrikeOut;
    f.textColor = wb.colorIndex(qRgb(200, 10, 10));
    f.backColor = wb.colorIndex(qRgb(250, 250, 200));
    for (int side = 0; side < BorderSideCount; ++side)
        f.borders[size_t(side)] = BorderLine{LineThin + side, wb.colorIndex(qRgb(side * 30, 0, 0))};
    f.align = AlignHCenter | AlignBottom;
    f.textLayout = LayoutWrap;
    f.formatType = FormatFixed;
    f.decimals = 2;
    f.hideZero = 1;
    f.protection = ProtectionReadOnly;
    for (int i = 0; i < 9; ++i)
        f.extra[size_t(i)] = 100 + i;
    wb.setFormat(2, 3, 1, f);
    wb.setCellDouble(2, 3, 1, 1234.5);
    wb.setNote(2, 3, 1, QStringLiteral("--FIELD=备注"));
    wb.setCellText(1, 1, 1, QStringLiteral("填报单位：某单位"));
    wb.setCellText(0, 5, 1, QStringLiteral("行标"));
    wb.setFormula(3, 3, 1, QStringLiteral("B3*2"));
    wb.setFormula(4, 3, 1, QStringLiteral("1/0"));
    wb.setCellControl(1, 7, 1, QStringLiteral("选中"), 2);
    wb.setCellDouble(1, 7, 1, 1);
    wb.mergeCells(1, cellRect(5, 5, 7, 6));
    const int img = wb.addImageData(QByteArray("\x89PNG fake image bytes", 21), QStringLiteral("logo.png"));
    wb.setCellImage(8, 8, 1, img, 1, 2, 3);
    wb.setRangeImage(2, cellRect(1, 1, 3, 4), img);
    wb.setRowHeight(4, 1, 0);
    wb.setRowHeight(5, 1, 44);
    wb.setColWidth(3, 1, 0);
    wb.setColWidth(4, 1, 120);
    wb.setFrozenRows(1, 1, 2);
    wb.setFrozenCols(1, 1, 1);
    wb.setHorzPageBreak(1, 40, true);
    wb.setVertPageBreak(1, 10, true);
    wb.setPageBreaksVisible(true);
    wb.setGridLinesVisible(2, false);
    wb.setZoom(1, 0.75);
    wb.setSheetFlag(1, 0, false);
    wb.setSheetFlag(1, 4, true);
    PrintSettings p;
    p.orientation = 1;
    p.paperSize = 8;
    p.margins = QMarginsF(10, 11, 12, 13);
    p.scale = 0.9;
    p.fitPagesWide = 1;
    p.centerHorizontally = true;
    p.printGridLines = true;
    p.header = QStringLiteral("左|中|右");
    p.footer = QStringLiteral("第&P页");
    p.printText = QStringLiteral("说明");
    p.titleRowFirst = 1;
    p.titleRowLast = 3;
    p.titleColFirst = 1;
    p.titleColLast = 1;
    p.printArea = cellRect(1, 1, 20, 100);
    p.engineValues[0] = 7;
    p.engineValues[31] = -3;
    wb.setPrintSettings(1, p);
    wb.addRowOutline(1, 10, 20);
    wb.addColOutline(1, 2, 4);
    wb.setName(QStringLiteral("数据区"), 1, cellRect(2, 3, 10, 30));
    wb.setDefinedValue(QStringLiteral("SetName"), QStringLiteral("示例报表"));
    wb.setSelection(1, cellRect(2, 2, 4, 5));
    wb.setCurrentCell(1, 3, 4);
    wb.setCurrentSheet(1);
}

void expectPopulated(const Workbook &wb)
{
    ASSERT_EQ(wb.sheetCount(), 3);
    EXPECT_EQ(wb.sheetLabel(0), QStringLiteral("参数"));
    EXPECT_EQ(wb.currentSheet(), 1);
    EXPECT_EQ(wb.rowCount(1), 120);
    EXPECT_EQ(wb.colCount(1), 30);
    const CellFormat &f = wb.format(2, 3, 1);
    EXPECT_EQ(wb.fontName(f.fontIndex), QStringLiteral("黑体"));
    EXPECT_FLOAT_EQ(f.fontSize, 14.5f);
    EXPECT_EQ(f.fontStyle, StyleBold | StyleItalic | StyleUnderline | StyleStrikeOut);
    EXPECT_EQ(wb.color(f.backColor), qRgb(250, 250, 200));
    EXPECT_EQ(f.borders[BorderDiagonalDown].style, LineThin + 5);
    EXPECT_EQ(f.extra[8], 108);
    EXPECT_EQ(wb.cellText(2, 3, 1), QStringLiteral("1234.50"));
    EXPECT_EQ(wb.note(2, 3, 1), QStringLiteral("--FIELD=备注"));
    EXPECT_EQ(wb.cellText(0, 5, 1), QStringLiteral("行标"));
    EXPECT_EQ(wb.formula(3, 3, 1), QStringLiteral("B3*2"));
    EXPECT_EQ(wb.cellText(4, 3, 1), QStringLiteral("#Error"));
    EXPECT_EQ(wb.cellControl(1, 7, 1), (CellControl{2, QStringLiteral("选中")}));
    EXPECT_EQ(wb.mergeRange(6, 6, 1), cellRect(5, 5, 7, 6));
    ASSERT_EQ(wb.imageCount(), 1);
    EXPECT_EQ(wb.image(0).name, QStringLiteral("logo.png"));
    EXPECT_EQ(wb.sheet(1).pictures().at(0), (PicturePlacement{0, QRect(8, 8, 1, 1), 1, 2, 3}));
    EXPECT_EQ(wb.cellImage(3, 4, 2), 0);
    EXPECT_EQ(wb.rowHeight(4, 1), 0);
    EXPECT_EQ(wb.rowHeight(5, 1), 44);
    EXPECT_EQ(wb.colWidth(3, 1), 0);
    EXPECT_EQ(wb.colWidth(4, 1), 120);
    EXPECT_EQ(wb.sheet(1).frozenRowLast(), 2);
    EXPECT_EQ(wb.sheet(1).frozenColLast(), 1);
    EXPECT_TRUE(wb.sheet(1).hasHorzPageBreak(40));
    EXPECT_TRUE(wb.sheet(1).hasVertPageBreak(10));
    EXPECT_TRUE(wb.pageBreaksVisible());
    EXPECT_FALSE(wb.sheet(2).gridLinesVisible());
    EXPECT_DOUBLE_EQ(wb.sheet(1).zoom(), 0.75);
    EXPECT_FALSE(wb.sheet(1).flag(0));
    EXPECT_TRUE(wb.sheet(1).flag(4));
    const PrintSettings &p = wb.sheet(1).printSettings();
    EXPECT_EQ(p.header, QStringLiteral("左|中|右"));
    EXPECT_EQ(p.margins, QMarginsF(10, 11, 12, 13));
    EXPECT_EQ(p.printArea, cellRect(1, 1, 20, 100));
    EXPECT_EQ(p.engineValues[31], -3);
    EXPECT_EQ(wb.sheet(1).rowOutlines().at(0), (Outline{10, 20}));
    EXPECT_EQ(wb.nameAt(wb.findName(QStringLiteral("数据区"))).range, cellRect(2, 3, 10, 30));
    EXPECT_EQ(wb.definedValue(QStringLiteral("setname")).value_or(QString()), QStringLiteral("示例报表"));
    EXPECT_EQ(wb.selection(1), cellRect(2, 2, 4, 5));
    EXPECT_EQ(wb.currentCell(1), QPoint(3, 4));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(CelFile, SaveAndReopenKeepsEverything)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("报表.cel"));
    Workbook wb;
    populate(wb);
    CellFormat passing;
    passing.fontStyle = StyleItalic;
    wb.setFormat(9, 9, 1, passing); // leaves a format nothing uses
    wb.setFormat(9, 9, 1, CellFormat());
    wb.calculateIfNeeded();
    QString error;
    ASSERT_TRUE(wb.save(path, QString(), &error)) << error.toStdString();
    EXPECT_FALSE(wb.isModified());
    EXPECT_EQ(wb.fileName(), path);

    Workbook back;
    ASSERT_TRUE(back.open(path, QStringLiteral("any password"), &error)) << error.toStdString();
    expectPopulated(back);
    EXPECT_FALSE(back.isModified());
    // Everything the file keeps survives: saving again gives the same bytes.
    EXPECT_EQ(back.toBytes(), wb.toBytes());
    // Formats no cell uses any more are not written.
    EXPECT_LT(back.formats().size(), wb.formats().size());
    // Formulas still work after reopening.
    back.setCellDouble(2, 3, 1, 1);
    EXPECT_EQ(back.cellDouble(3, 3, 1), 2);
}

// Many formats, most left unused by later edits, and texts repeated from
// sheet to sheet, some of them not ASCII and some merely alike.
TEST(CelFile, UnusedFormatsAndRepeatedTextsSurviveTheMemoryImage)
{
    for (const int formatCount : {5, 100, 300}) {
        Workbook wb;
        wb.setUndoEnabled(false);
        wb.insertSheets(1, 3);
        for (int i = 0; i < formatCount; ++i) {
            CellFormat f;
            f.decimals = i % 7;
            f.fontSize = 9.0f + float(i);
            wb.setFormat(1 + i % 20, 1 + i / 20, i % 4, f);
        }
        for (int i = 0; i < formatCount; i += 3)
            wb.setFormat(1 + i % 20, 1 + i / 20, i % 4, CellFormat());
        const QString alike[] = {QStringLiteral("Ã©"), QStringLiteral("é"), QStringLiteral("填报单位：某单位，其后还有几个字"),
                                 QStringLiteral("A1+B1"), QStringLiteral("A1+B2")};
        for (int s = 0; s < 4; ++s) {
            for (int r = 1; r < 30; ++r) {
                for (int c = 1; c < 12; ++c) {
                    const int k = (r * 7 + c * 3 + s) % 6;
                    if (k < 3)
                        wb.setCellText(c, r, s, alike[k]);
                    else if (k < 5)
                        wb.setFormula(c, r, s, alike[k]);
                    else
                        wb.setNote(c, r, s, alike[(r + s) % 3]);
                }
            }
        }
        wb.recalcAll();
        const QByteArray image = wb.toBytes();
        Workbook back;
        ASSERT_TRUE(back.fromBytes(image)) << formatCount;
        EXPECT_LT(back.formats().size(), wb.formats().size());
        for (int s = 0; s < 4; ++s) {
            for (int r = 1; r < 30; ++r) {
                for (int c = 1; c < 12; ++c) {
                    ASSERT_EQ(back.cellText(c, r, s), wb.cellText(c, r, s)) << s << ' ' << r << ' ' << c;
                    ASSERT_EQ(back.formula(c, r, s), wb.formula(c, r, s)) << s << ' ' << r << ' ' << c;
                    ASSERT_EQ(back.note(c, r, s), wb.note(c, r, s)) << s << ' ' << r << ' ' << c;
                    ASSERT_TRUE(back.format(c, r, s) == wb.format(c, r, s)) << s << ' ' << r << ' ' << c;
                }
            }
        }
        // Written again from what was read (every format used now): the same bytes.
        EXPECT_EQ(back.toBytes(), image) << formatCount;
    }
}

TEST(CelFile, PasswordProtection)
{
    Workbook wb;
    wb.setCellText(1, 1, 0, QStringLiteral("机密"));
    const QByteArray bytes = wb.toBytes(QStringLiteral("s3cret-Pw"));
    EXPECT_TRUE(celfile::isProtected(bytes));
    EXPECT_FALSE(bytes.contains(QByteArray("s3cret-Pw")));

    Workbook other;
    other.setCellText(1, 1, 0, QStringLiteral("keep"));
    QString error;
    EXPECT_FALSE(other.fromBytes(bytes, QStringLiteral("wrong"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("密码")));
    EXPECT_FALSE(other.fromBytes(bytes, QString(), &error));
    EXPECT_EQ(other.cellText(1, 1, 0), QStringLiteral("keep"));
    ASSERT_TRUE(other.fromBytes(bytes, QStringLiteral("s3cret-Pw"), &error));
    EXPECT_EQ(other.cellText(1, 1, 0), QStringLiteral("机密"));
    // The same password gives a different file each time (random salt).
    EXPECT_NE(wb.toBytes(QStringLiteral("s3cret-Pw")), bytes);

    // The verifier stays cheap enough to open files quickly (a bound that
    // holds on a busy machine; the figure itself belongs in a benchmark).
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(other.fromBytes(bytes, QStringLiteral("s3cret-Pw")));
    EXPECT_LT(t.elapsed(), 10000);
}

// A check prepared ahead on another thread answers like one made at the
// open: only for the password it was prepared with.
TEST(CelFile, PasswordCheckPreparedAheadDecidesLikeAnOpen)
{
    QTemporaryDir dir;
    Workbook wb;
    wb.setCellText(1, 1, 0, QStringLiteral("机密"));
    const QString protectedPath = dir.filePath(QStringLiteral("p.cel"));
    const QString plainPath = dir.filePath(QStringLiteral("plain.cel"));
    ASSERT_TRUE(wb.save(protectedPath, QStringLiteral("kilbent")));
    ASSERT_TRUE(wb.save(plainPath, QString()));
    // Missing, unprotected and protected files: only the last starts work.
    celfile::prepareOpen(dir.filePath(QStringLiteral("missing.cel")), QStringLiteral("kilbent"));
    celfile::prepareOpen(plainPath, QStringLiteral("kilbent"));
    celfile::prepareOpen(protectedPath, QStringLiteral("kilbent"));

    Workbook back;
    QString error;
    EXPECT_FALSE(back.open(protectedPath, QStringLiteral("Kilbent"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("密码")));
    ASSERT_TRUE(back.open(protectedPath, QStringLiteral("kilbent"), &error)) << error.toStdString();
    EXPECT_EQ(back.cellText(1, 1, 0), QStringLiteral("机密"));
    ASSERT_TRUE(back.open(plainPath, QString(), &error)) << error.toStdString();
}

namespace {
// The file with another iteration count in its header (header CRC fixed up,
// so only the count is wrong).
QByteArray withIterations(QByteArray bytes, quint32 iterations)
{
    for (int i = 0; i < 4; ++i)
        bytes[16 + i] = char(iterations >> (8 * i));
    const quint32 c = quint32(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.constData()), 80));
    for (int i = 0; i < 4; ++i)
        bytes[80 + i] = char(c >> (8 * i));
    return bytes;
}
} // namespace

// A file that declares millions of derivation iterations (a received report
// set can carry one) is refused as damaged at once, with a clear message,
// instead of spending many seconds on every attempt to open it.
TEST(CelFile, ExcessivePasswordIterationsAreRefusedAsDamaged)
{
    Workbook wb;
    wb.setCellText(1, 1, 0, QStringLiteral("机密"));
    const QByteArray good = wb.toBytes(QStringLiteral("kilbent"));
    ASSERT_EQ(quint32(uchar(good[16])) | (quint32(uchar(good[17])) << 8), quint32(celfile::PasswordIterations));
    // A refusal costs far less than deriving the declared iterations would
    // (thousands of ordinary opens): bounded by ordinary opens timed now, so
    // that a busy machine slows both alike.
    QElapsedTimer open;
    open.start();
    for (int i = 0; i < 3; ++i) {
        Workbook opened;
        ASSERT_TRUE(opened.fromBytes(good, QStringLiteral("kilbent")));
    }
    const qint64 refusalBoundMs = 1000 + 30 * open.elapsed();

    for (const quint32 n : {10'000'000u, celfile::MaxPasswordIterations + 1, 0xFFFFFFFFu, 0u}) {
        SCOPED_TRACE(n);
        Workbook target;
        target.setCellText(1, 1, 0, QStringLiteral("original"));
        QString error;
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(target.fromBytes(withIterations(good, n), QStringLiteral("kilbent"), &error));
        EXPECT_LT(t.elapsed(), refusalBoundMs);
        EXPECT_TRUE(error.contains(QStringLiteral("损坏"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("迭代次数"))) << error.toStdString();
        EXPECT_EQ(target.cellText(1, 1, 0), QStringLiteral("original"));
    }
    // An unprotected file claims no iterations.
    QString error;
    Workbook target;
    EXPECT_FALSE(target.fromBytes(withIterations(wb.toBytes(), 5), QString(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("迭代次数"))) << error.toStdString();

    // Within the bound (the writer's count and the margin) the file is
    // judged by its password as before: the verifier no longer matches a
    // changed count, so the answer is "wrong password", quickly.
    EXPECT_FALSE(target.fromBytes(withIterations(good, celfile::MaxPasswordIterations), QStringLiteral("kilbent"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("密码错误"))) << error.toStdString();
    ASSERT_TRUE(target.fromBytes(good, QStringLiteral("kilbent"), &error)) << error.toStdString();
    EXPECT_EQ(target.cellText(1, 1, 0), QStringLiteral("机密"));
}

TEST(CelFile, DamagedFilesAreRefusedAndTheModelIsUntouched)
{
    Workbook wb;
    populate(wb);
    const QByteArray good = wb.toBytes();
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    QByteArray flipped = good;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x5A);
    QByteArray header = good;
    header[9] = char(header[9] ^ 1);
    const Case cases[] = {
        {"empty", QByteArray()},
        {"not a workbook", QByteArray("PK\x03\x04 something else")},
        {"truncated header", good.left(30)},
        {"truncated body", good.left(good.size() - 10)},
        {"flipped payload byte", flipped},
        {"damaged header", header},
        {"trailing bytes", good + QByteArray("xx")},
    };
    for (const Case &c : cases) {
        Workbook target;
        target.setCellText(1, 1, 0, QStringLiteral("original"));
        QSignalSpy reset(&target, &Workbook::workbookReset);
        QString error;
        EXPECT_FALSE(target.fromBytes(c.bytes, QString(), &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_EQ(target.cellText(1, 1, 0), QStringLiteral("original")) << c.what;
        EXPECT_EQ(target.sheetCount(), 1) << c.what;
        EXPECT_EQ(reset.count(), 0) << c.what;
    }
    Workbook missing;
    QString error;
    EXPECT_FALSE(missing.open(QStringLiteral("/nonexistent/dir/x.cel"), QString(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(CelFile, MutatedBodiesNeverCrashTheReader)
{
    // Damage inside the body with valid checksums: the parser itself must
    // refuse or accept it cleanly.
    Workbook wb;
    populate(wb);
    const QByteArray good = wb.toBytes(); // memory image: body stored as it is
    constexpr int Header = 84;
    auto put = [](QByteArray &b, int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    auto crcOf = [](const char *p, qsizetype n) {
        return quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(p), uInt(n)));
    };
    quint32 seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray bad = good;
        const int flips = 1 + int(next() % 4);
        for (int i = 0; i < flips; ++i) {
            const int at = Header + int(next() % quint32(good.size() - Header));
            bad[at] = char(next() >> 8);
        }
        put(bad, 76, crcOf(bad.constData() + Header, bad.size() - Header));
        put(bad, 80, crcOf(bad.constData(), 80));
        Workbook target;
        target.setCellText(1, 1, 0, QStringLiteral("original"));
        QString error;
        if (!target.fromBytes(bad, QString(), &error)) {
            ++refused;
            EXPECT_FALSE(error.isEmpty());
            EXPECT_EQ(target.cellText(1, 1, 0), QStringLiteral("original"));
        } else {
            // Whatever was accepted is a usable workbook.
            for (int s = 0; s < target.sheetCount(); ++s)
                target.sheet(s).forEachCell([&](int c, int r, const Cell &) { target.cellText(c, r, s); });
            target.insertRows(1, 1, 0);
            target.toBytes();
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 300); // some damage lands in texts and numbers and is accepted
}

TEST(CelFile, AnySequenceOfEditsSavesAndReopens)
{
    // Random edits, undos and redos must always leave a workbook whose file
    // reopens to the same workbook.
    for (quint32 seed : {777u, 4242u, 99991u}) {
    auto rnd = [&](int n) { seed = seed * 1664525u + 1013904223u; return int((seed >> 8) % quint32(n)); };
    Workbook wb;
    qsizetype maxCells = 0;
    const int img = wb.addImageData(QByteArray("img"), QStringLiteral("i.png"));
    for (int step = 0; step < 600; ++step) {
        const int s = rnd(wb.sheetCount());
        const int rows = wb.rowCount(s), cols = wb.colCount(s);
        const int c = rnd(cols + 2), r = rnd(rows + 2); // sometimes out of range
        const QRect area = cellRect(c, r, c + rnd(4), r + rnd(4));
        switch (rnd(22)) {
        case 0: wb.setCellText(c, r, s, QStringLiteral("t%1").arg(step)); break;
        case 1: wb.setCellDouble(c, r, s, step * 0.5); break;
        case 2: wb.setFormula(c, r, s, QStringLiteral("SUM(A1:B3)+%1").arg(Workbook::cellReference(1 + rnd(5), 1 + rnd(5)))); break;
        case 3: wb.setNote(c, r, s, rnd(2) ? QStringLiteral("note") : QString()); break;
        case 4: wb.modifyFormat(s, area, [&](CellFormat &f) { f.fontStyle ^= StyleBold; f.textColor = wb.colorIndex(qRgb(rnd(256), 0, 0)); }); break;
        case 5: wb.insertRows(r, 1 + rnd(3), s); break;
        case 6: wb.deleteRows(r, 1 + rnd(3), s); break;
        case 7: wb.insertCols(c, 1 + rnd(2), s); break;
        case 8: wb.deleteCols(c, 1 + rnd(2), s); break;
        case 9: wb.mergeCells(s, area); break;
        case 10: wb.unmergeCells(s, area); break;
        case 11: wb.setRangeImage(s, area, rnd(3) ? img : -1); break;
        case 12: wb.setCellControl(c, r, s, QStringLiteral("cb"), rnd(2) * 2); break;
        case 13: wb.setName(QStringLiteral("N%1").arg(rnd(4)), rnd(wb.sheetCount() + 1), area); break;
        case 14: wb.insertSheets(rnd(wb.sheetCount() + 1), 1); break;
        case 15: wb.deleteSheets(s, 1); break;
        case 16: wb.undo(); break;
        case 17: wb.redo(); break;
        case 18: wb.fill(s, area, 1 << rnd(7)); break;
        case 19: wb.sortRange(s, area, rnd(2), area.left()); break;
        case 20: wb.clearRange(s, area, rnd(2) ? ClearAll : ClearContents); break;
        case 21: wb.setRowHeight(r, s, rnd(40)); wb.setFrozenRows(s, 1, rnd(5) - 1); break;
        }
        if (step % 100 == 99) {
            qsizetype cells = 0;
            for (int i = 0; i < wb.sheetCount(); ++i)
                cells += wb.sheet(i).storedCellCount();
            maxCells = std::max(maxCells, cells);
            const QByteArray bytes = wb.toBytes();
            Workbook back;
            QString error;
            ASSERT_TRUE(back.fromBytes(bytes, QString(), &error)) << "step " << step << ": " << error.toStdString();
            EXPECT_EQ(back.toBytes(), bytes) << "step " << step;
        }
    }
    EXPECT_GT(maxCells, 10); // the edits did land
    }
}

TEST(CelFile, FailedSaveLeavesTheFileOnDiskUntouched)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.cel"));
    Workbook small;
    small.setCellText(1, 1, 0, QStringLiteral("old"));
    ASSERT_TRUE(small.save(path));
    const QByteArray before = readAll(path);

    Workbook big;
    big.setRowCount(0, 3000);
    for (int r = 1; r < 3000; ++r)
        big.setCellText(1, r, 0, QStringLiteral("row %1 with some text that does not compress to nothing %2").arg(r).arg(r * 7919));
    big.setModified(true);
    // Make writing fail part way through: a file size limit below the new file's size.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    limited.rlim_cur = rlim_t(before.size() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString error;
    const bool saved = big.save(path, QString(), &error);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(big.isModified());
    EXPECT_EQ(readAll(path), before);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST(CelFile, MemoryImageAndSingleSheetCopy)
{
    Workbook wb;
    populate(wb);
    wb.setModified(false);
    const QByteArray image = wb.toBytes();
    EXPECT_FALSE(wb.isModified());
    Workbook copy;
    ASSERT_TRUE(copy.fromBytes(image));
    expectPopulated(copy);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one.cel"));
    ASSERT_TRUE(wb.saveSheetAs(path, 1));
    Workbook one;
    ASSERT_TRUE(one.open(path, QString()));
    EXPECT_EQ(one.sheetCount(), 1);
    EXPECT_EQ(one.sheetLabel(0), QStringLiteral("表一"));
    EXPECT_EQ(one.cellText(2, 3, 0), QStringLiteral("1234.50"));
    EXPECT_EQ(one.findName(QStringLiteral("数据区")), 0);
}

// A copy loaded over other content is the source exactly, whatever rows,
// cells and sheets the content replaced had (the replaced sheets' storage
// is reused), and the source is left as it was.
TEST(CelFile, CopyLoadedOverOtherContentIsTheSource)
{
    Workbook source;
    populate(source);
    source.setModified(false);
    const QByteArray image = source.toBytes();

    struct Before { const char *name; std::function<void(Workbook &)> make; };
    const Before cases[] = {
        {"new workbook", [](Workbook &) {}},
        {"the source edited",
         [&source](Workbook &wb) {
             wb.loadCopyOf(source);
             wb.setCellDouble(2, 3, 1, 99);                  // a cell changed
             wb.setCellText(9, 2, 1, QStringLiteral("多"));   // a row added before others
             wb.setCellText(29, 110, 1, QStringLiteral("尾")); // a row added after all
             wb.setCellText(1, 1, 1, QString());              // a cell emptied
             wb.setRowHeight(5, 1, 10);
             wb.setCellText(1, 1, 0, QStringLiteral("参"));
         }},
        {"more sheets and rows",
         [](Workbook &wb) {
             wb.insertSheets(1, 4);
             wb.setRowCount(2, 300);
             for (int s = 0; s < 5; ++s)
                 for (int r = 1; r < 90; r += 3)
                     wb.setCellDouble(1 + r % 7, r, s, r);
         }},
    };
    for (const Before &c : cases) {
        SCOPED_TRACE(c.name);
        Workbook wb;
        c.make(wb);
        wb.loadCopyOf(source);
        expectPopulated(wb);
        EXPECT_EQ(wb.toBytes(), image);
        EXPECT_FALSE(wb.isModified());
        // Loaded again after edits, it is still the source.
        wb.setCellDouble(3, 50, 1, 5);
        wb.loadCopyOf(source);
        EXPECT_EQ(wb.toBytes(), image);
        EXPECT_EQ(source.toBytes(), image);
    }
}

// A copy of a source loaded again keeps the recalculation plan of the copy
// before only while neither workbook's formulas changed: results always
// follow the formulas of the source as it is.
TEST(CelFile, CopiesOfOneSourceCalculateWithTheSourcesFormulas)
{
    Workbook source;
    source.setCellDouble(2, 1, 0, 1);
    source.setFormula(1, 1, 0, QStringLiteral("B1*2"));
    source.setFormula(1, 2, 0, QStringLiteral("A1+B1"));
    Workbook wb;
    auto loadAndSet = [&](double b1) {
        wb.loadCopyOf(source);
        wb.setCellDouble(2, 1, 0, b1);
        wb.calculateIfNeeded();
        return std::make_pair(wb.cellDouble(1, 1, 0), wb.cellDouble(1, 2, 0));
    };
    EXPECT_EQ(loadAndSet(3), std::make_pair(6.0, 9.0));
    EXPECT_EQ(loadAndSet(4), std::make_pair(8.0, 12.0));   // the plan kept
    wb.setFormula(1, 1, 0, QStringLiteral("B1*10"));        // the copy's formula changed
    wb.calculateIfNeeded();
    EXPECT_EQ(loadAndSet(5), std::make_pair(10.0, 15.0));
    source.setFormula(1, 2, 0, QStringLiteral("A1-B1"));    // the source's formula changed
    EXPECT_EQ(loadAndSet(5), std::make_pair(10.0, 5.0));
    EXPECT_EQ(loadAndSet(7), std::make_pair(14.0, 7.0));
    Workbook other;
    other.setFormula(1, 1, 0, QStringLiteral("B1+100"));
    wb.loadCopyOf(other);
    wb.calculateIfNeeded();
    EXPECT_EQ(loadAndSet(2), std::make_pair(4.0, 2.0));
}
