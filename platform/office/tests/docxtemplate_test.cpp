// Tests of filling Word templates and of the limits of the zip reader.

#include "office/docxtemplate.h"
#include "office/xlsxbook.h"
#include "office/zipfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <zip.h>

using namespace office;

namespace {

// A template with an in-line bookmark, one spanning two paragraphs, an
// empty one and one around a formatted run.
void writeTemplate(const QString &path)
{
    const QByteArray document =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
        R"(<w:p><w:r><w:t xml:space="preserve">单位：</w:t></w:r><w:bookmarkStart w:id="0" w:name="UnitName"/>)"
        R"(<w:r><w:rPr><w:b/></w:rPr><w:t>旧名称</w:t></w:r><w:r><w:t>尾</w:t></w:r><w:bookmarkEnd w:id="0"/>)"
        R"(<w:r><w:t>。</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t>前</w:t></w:r><w:bookmarkStart w:id="1" w:name="Span"/><w:r><w:t>甲</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t>乙</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t>丙</w:t></w:r><w:bookmarkEnd w:id="1"/><w:r><w:t>后</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t>年份</w:t></w:r><w:bookmarkStart w:id="2" w:name="Year"/><w:bookmarkEnd w:id="2"/></w:p>)"
        R"(<w:sectPr/></w:body></w:document>)";
    // The container has three members; styles.xml is there only to check that untouched parts are
    // written back byte for byte.
    writeZip(path, {{QStringLiteral("[Content_Types].xml"), QByteArray("<Types/>")},
                    {QStringLiteral("word/document.xml"), document},
                    {QStringLiteral("word/styles.xml"), QByteArray("<w:styles/>")}});
}

} // namespace

TEST(DocxTemplate, BookmarksFilledWithoutRegardToCase)
{
    QTemporaryDir dir;
    // A non-ASCII file name, which goes through the zip helpers for both reading and writing.
    const QString templ = dir.filePath(QStringLiteral("模板.docx"));
    writeTemplate(templ);
    DocxDocument doc(templ);
    // Names come back in document order and with their written case, whatever case the lookups
    // use.
    EXPECT_EQ(doc.bookmarks(), (QStringList{QStringLiteral("UnitName"), QStringLiteral("Span"), QStringLiteral("Year")}));
    EXPECT_TRUE(doc.hasBookmark(QStringLiteral("unitname")));
    EXPECT_FALSE(doc.hasBookmark(QStringLiteral("Missing")));

    // Mixed case still matches. The angle brackets and the ampersand must come out escaped in the
    // XML but plain in the text.
    EXPECT_EQ(doc.setBookmarkText(QStringLiteral("UNITNAME"), QStringLiteral("临江市<教育局>&")), 1);
    // CRLF becomes a single w:br. This bookmark spans three paragraphs, so the middle paragraph
    // and the runs between start and end are removed.
    EXPECT_EQ(doc.setBookmarkText(QStringLiteral("span"), QStringLiteral("一\r\n二")), 1);
    // Start and end sit side by side, so nothing is removed and the new run lands between them.
    EXPECT_EQ(doc.setBookmarkText(QStringLiteral("year"), QStringLiteral("2024")), 1);
    // A name with no match returns zero and leaves the document unchanged.
    EXPECT_EQ(doc.setBookmarkText(QStringLiteral("Missing"), QStringLiteral("x")), 0);
    const QString out = dir.filePath(QStringLiteral("out.docx"));
    doc.save(out);

    // Read back from the written file: the other parts are kept.
    ZipReader zip(out);
    EXPECT_EQ(zip.read(QStringLiteral("word/styles.xml")), QByteArray("<w:styles/>"));
    const QString xml = QString::fromUtf8(zip.read(QStringLiteral("word/document.xml")));
    // The new run copies the bold w:rPr of the first replaced run and carries a single preserved
    // w:t.
    EXPECT_TRUE(xml.contains(QStringLiteral("<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">临江市&lt;教育局&gt;&amp;</w:t></w:r>")))
        << xml.toStdString();
    EXPECT_FALSE(xml.contains(QStringLiteral("旧名称")));
    // The bookmark itself stays around the new text.
    EXPECT_TRUE(xml.contains(QStringLiteral("w:name=\"UnitName\"")));
    const QString text = DocxDocument(out).text();
    // Trace: the first paragraph keeps its text on both sides of the new run. The second gets 一, a
    // break and 二 after 前. The third paragraph is gone, the fourth keeps only 后, and the last
    // gains 2024 after 年份. Every paragraph ends with a newline.
    EXPECT_EQ(text, QStringLiteral("单位：临江市<教育局>&。\n前一\n二\n后\n年份2024\n"));
}

TEST(DocxTemplate, NotADocxIsRefused)
{
    QTemporaryDir dir;
    const QString legacy = dir.filePath(QStringLiteral("old.doc"));
    QFile f(legacy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A file that is not a zip container at all.
    f.write("\xD0\xCF\x11\xE0 legacy word");
    f.close();
    // Refused because the reader cannot open it.
    EXPECT_THROW(DocxDocument{legacy}, Error);
    const QString other = dir.filePath(QStringLiteral("other.docx"));
    // A valid zip that lacks word/document.xml is refused as well.
    writeZip(other, {{QStringLiteral("word/other.xml"), QByteArray("<x/>")}});
    EXPECT_THROW(DocxDocument{other}, Error);
}

// Element nesting deeper than the readers' walks may recurse is refused when
// the document is read; a document nested as deep as real ones reads.
TEST(DocxTemplate, DeeplyNestedDocumentIsRefused)
{
    QTemporaryDir dir;
    // Builds a document whose paragraph lies depth levels of w:sdt below the body.
    auto nestedDocument = [&](int depth) {
        QByteArray body;
        for (int i = 0; i < depth; ++i)
            body += "<w:sdt>";
        body += R"(<w:p><w:bookmarkStart w:id="0" w:name="Deep"/><w:bookmarkEnd w:id="0"/></w:p>)";
        for (int i = 0; i < depth; ++i)
            body += "</w:sdt>";
        const QString path = dir.filePath(QStringLiteral("nested%1.docx").arg(depth));
        writeZip(path, {{QStringLiteral("word/document.xml"),
                         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
                             + body + "</w:body></w:document>"}});
        return path;
    };
    // 200 wrapper levels plus document, body, paragraph and bookmark stay under kMaxDepth of 256,
    // and the recursive walks handle them.
    DocxDocument fine(nestedDocument(200));
    EXPECT_EQ(fine.bookmarks(), QStringList{QStringLiteral("Deep")});
    EXPECT_EQ(fine.setBookmarkText(QStringLiteral("deep"), QStringLiteral("x")), 1);
    try {
        // This document parses but fails the constructor's depth check, whose message the catch
        // below looks for.
        DocxDocument deep(nestedDocument(100000));
        FAIL() << "a document nested 100,000 deep was read";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("嵌套"))) << e.message().toStdString();
    }
}

// A small container whose members expand past the readers' limit is refused
// before the bytes are expanded (here 300 MB of zeros, packed to well under
// a megabyte).
TEST(ZipReader, ExpandedSizeIsLimited)
{
    QTemporaryDir dir;
    const QString zeros = dir.filePath(QStringLiteral("zeros"));
    {
        QFile f(zeros);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(ZipReader::kMaxExpandedBytes + 1));   // sparse: costs no disk
    }
    const QString bomb = dir.filePath(QStringLiteral("bomb.docx"));
    int err = 0;
    // libzip compresses the member of zeros into a small container.
    zip_t *z = zip_open(QFile::encodeName(bomb).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    const QByteArray document = "<w:document><w:body/></w:document>";
    // The last argument 0 means libzip does not free the buffer; document keeps it alive until
    // zip_close below.
    zip_source_t *doc = zip_source_buffer(z, document.constData(), zip_uint64_t(document.size()), 0);
    ASSERT_GE(zip_file_add(z, "word/document.xml", doc, 0), 0);
    // A start of 0 and a length of -1 take the whole file.
    zip_source_t *big = zip_source_file(z, QFile::encodeName(zeros).constData(), 0, -1);
    ASSERT_GE(zip_file_add(z, "word/media/zeros.bin", big, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
    // 2 << 20 is 2 MiB. The container must be small so the test shows that the limit applies to
    // expanded size.
    ASSERT_LT(QFileInfo(bomb).size(), 2 << 20);

    ZipReader reader(bomb);
    // Members under the limit still read from the same container.
    EXPECT_EQ(reader.read(QStringLiteral("word/document.xml")), document);
    EXPECT_THROW(reader.read(QStringLiteral("word/media/zeros.bin")), Error);
    try {
        // The constructor reads every member, so it fails on the oversized one and names it in the
        // message.
        DocxDocument doc(bomb);
        FAIL() << "a container expanding past the limit was read";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("zeros.bin"))) << e.message().toStdString();
    }
}
