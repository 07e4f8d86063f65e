// Tests of profile files: defaults, shared files, Windows parsing rules and
// encodings.

#include "ini/inifile.h"
#include "text/gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Turns a UTF-8 literal into a QString so that Chinese text in the sources compares as text.
QString u8(const char *s)
{
    return QString::fromUtf8(s);
}

// value() throws when the text has no GBK form, so the test fails instead of writing partial
// bytes.
QByteArray gbk(const char *utf8)
{
    return text::toGbk(QString::fromUtf8(utf8)).value();
}

class IniFileTest : public ::testing::Test
{
protected:
    // Each test gets a fresh temporary directory, which is removed along with the fixture.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name = QStringLiteral("test.ini")) const { return m_dir.filePath(name); }

    // WriteOnly truncates, so put replaces the whole contents of an existing file in place.
    void put(const QByteArray &bytes, const QString &name = QStringLiteral("test.ini"))
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Returns empty when the file is missing or unreadable, so a vanished file matches no expected
    // content.
    QByteArray get(const QString &name = QStringLiteral("test.ini")) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(IniFileTest, MissingFileReadsDefaultsAndIsNotCreated)
{
    ini::IniFile ini(path());
    EXPECT_EQ(ini.readString("COMMON", "Recent", "none"), "none");
    EXPECT_EQ(ini.readInteger("COMMON", "x", 5), 5);
    EXPECT_TRUE(ini.readBool("COMMON", "x", true));
    EXPECT_TRUE(ini.readSections().isEmpty());
    EXPECT_FALSE(ini.sectionExists("COMMON"));
    // Deleting from a missing file succeeds with nothing to do, and still creates no file.
    EXPECT_TRUE(ini.deleteKey("COMMON", "x"));
    EXPECT_TRUE(ini.eraseSection("COMMON"));
    EXPECT_FALSE(QFileInfo::exists(path()));

    // The first write creates a UTF-8 file with CRLF lines.
    EXPECT_TRUE(ini.writeString(u8("COMMON"), u8("统计时间"), "2024"));
    EXPECT_EQ(get(), u8("[COMMON]\r\n统计时间=2024\r\n").toUtf8());
    EXPECT_EQ(ini.encoding(), ini::IniFile::Encoding::Utf8);
}

TEST_F(IniFileTest, TwoObjectsOnOneFileSeeEachOthersWrites)
{
    ini::IniFile a(path());
    ini::IniFile b(path());
    ASSERT_TRUE(a.writeString("COMMON", "Recent", u8("工资统计")));
    // Case-insensitive lookup finds the names the other object wrote.
    EXPECT_EQ(b.readString("common", "RECENT"), u8("工资统计"));
    ASSERT_TRUE(b.writeString("Common", "recent", u8("另一套")));
    EXPECT_EQ(a.readString("COMMON", "Recent"), u8("另一套"));
    ASSERT_TRUE(b.writeInteger("COMMON", "Count", 3));
    EXPECT_EQ(a.readInteger("COMMON", "count", 0), 3);
    // The file kept the first spelling of section and key.
    EXPECT_EQ(get(), u8("[COMMON]\r\nRecent=另一套\r\nCount=3\r\n").toUtf8());
}

// What was read is kept between reads, yet every read sees the file as
// another program left it: rewritten whole or in place, with a text of the
// same length, right after the read or a while later.
TEST_F(IniFileTest, ReadsSeeEveryChangeOfTheFile)
{
    ini::IniFile ini(path());
    // Removing the file first gives a new file instead of a change in place.
    auto rewrite = [&](const char *year) {   // a new file in its place
        QFile::remove(path());
        put(QByteArray("[COMMON]\r\nYear=") + year + "\r\n");
    };
    // ReadWrite does not truncate. With text of the same length only the content and the times
    // change, while the size stays the same.
    auto overwrite = [&](const char *year) {   // the same file, written in place
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(QByteArray("[COMMON]\r\nYear=") + year + "\r\n");
    };
    rewrite("2021");
    EXPECT_EQ(ini.readString("COMMON", "Year"), "2021");
    overwrite("2022");
    // This read falls within the 200 ms settle window, so the file is read again rather than
    // reused.
    EXPECT_EQ(ini.readString("COMMON", "Year"), "2022");
    // Left alone long enough for its contents to be kept.
    usleep(300000);
    // The first read after the pause stores the document; the second is served from it because the
    // stamp still matches.
    EXPECT_EQ(ini.readString("COMMON", "Year"), "2022");
    EXPECT_EQ(ini.readString("COMMON", "Year"), "2022");
    overwrite("2023");
    // A new object on the same path sees the change: kept documents are shared by file name, and
    // the stamp now differs.
    EXPECT_EQ(ini::IniFile(path()).readString("COMMON", "Year"), "2023");
    usleep(300000);
    EXPECT_EQ(ini.readInteger("COMMON", "Year", 0), 2023);
    rewrite("2024");
    EXPECT_EQ(ini.readSectionPairs("COMMON").value(0).second, "2024");
    usleep(300000);
    EXPECT_TRUE(ini.valueExists("COMMON", "Year"));
    // A write by another object replaces the file, so the stamp changes and the next read sees the
    // new value.
    ASSERT_TRUE(ini::IniFile(path()).writeString("COMMON", "Year", "2025"));
    EXPECT_EQ(ini.readString("COMMON", "Year"), "2025");
    QFile::remove(path());
    // Missing files are never kept, so the removal shows up at once as the default.
    EXPECT_EQ(ini.readString("COMMON", "Year", "none"), "none");
}

TEST_F(IniFileTest, WindowsParsingRules)
{
    put("; leading comment\n"
        "orphan=before any section\n"
        "[ COMMON ]\n"
        "[Common]\n"
        "  Name  =   spaced value   \n"
        "Quoted=\"  in quotes  \"\n"
        "Single='x'\n"
        "Unmatched=\"abc\n"
        "OneQuote=\"\n"
        "Empty=\n"
        "NoEquals line\n"
        ";Commented=1\n"
        "Dup=first\n"
        "dup=second\n"
        "Eq=a=b\n"
        "\n"
        "[Other]\n"
        "Name=other\n"
        "[COMMON]\n"
        "Late=hidden by the first section\n");
    ini::IniFile ini(path());
    // Traced cases: " Common " trims to "Common", which matches "[Common]" but not "[ COMMON ]".
    // "Late" sits under a second [COMMON] after the first matching header, so it is never reached.
    // "orphan" lies above every header.
    const struct { const char *section, *key, *value; } cases[] = {
        {"Common", "name", "spaced value"}, {" Common ", " Name ", "spaced value"},
        {"Common", "Quoted", "  in quotes  "}, {"Common", "Single", "x"},
        {"Common", "Unmatched", "\"abc"}, {"Common", "OneQuote", "\""}, {"Common", "Empty", ""},
        {"Common", "NoEquals line", "<default>"}, {"Common", "Commented", "<default>"},
        {"Common", ";Commented", "<default>"}, {"Common", "DUP", "first"}, {"Common", "Eq", "a=b"},
        {"Common", "Late", "<default>"}, {"Other", "Name", "other"}, {" COMMON ", "x", "<default>"},
        {"", "orphan", "<default>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.value) << c.section << "/" << c.key;
    // The final [COMMON] repeats "Common" apart from case and is listed once; " COMMON " keeps its
    // inner spaces and counts as a separate name.
    EXPECT_EQ(ini.readSections(), QStringList({" COMMON ", "Common", "Other"}));
    // Dup appears once with its first spelling. "NoEquals line" has no '=' and ";Commented" is a
    // comment, so neither is a key.
    EXPECT_EQ(ini.readSection("common"),
              QStringList({"Name", "Quoted", "Single", "Unmatched", "OneQuote", "Empty", "Dup", "Eq"}));
    EXPECT_EQ(ini.readSectionValues("OTHER"), QStringList({"Name=other"}));
    EXPECT_EQ(ini.readSectionValues("common").at(1), "Quoted=  in quotes  ");
    EXPECT_TRUE(ini.valueExists("COMMON", "empty"));
    EXPECT_FALSE(ini.valueExists("COMMON", "NoEquals line"));
    EXPECT_TRUE(ini.sectionExists("other"));
    EXPECT_FALSE(ini.sectionExists("missing"));
}

TEST_F(IniFileTest, DelphiIntegerBoolAndFloatReaders)
{
    put("[S]\n"
        "one= 1 \n" "abc=abc\n" "minus=-1\n" "empty=\n" "hex=$10\n" "chex=0x1F\n" "quoted=\"1\"\n"
        "qzero='0'\n" "zero=0\n" "true=true\n" "float=1.5\n" "big=99999999999\n" "plus=+7\n"
        "expo=2.5E3\n" "comma=1,5\n");
    ini::IniFile ini(path());
    // Traced: "one= 1 " trims to "1", and "quoted" loses its quotes. "big" is out of int range and
    // "float" is not integer text, so both give the default, which readBool then maps to false or
    // true.
    const struct { const char *key; int asInt; bool asBoolDefFalse; bool asBoolDefTrue; } cases[] = {
        {"one", 1, true, true},        {"abc", -9, false, true},   {"minus", -1, true, true},
        {"empty", -9, false, true},    {"hex", 16, true, true},    {"chex", 31, true, true},
        {"quoted", 1, true, true},     {"qzero", 0, false, false}, {"zero", 0, false, false},
        {"true", -9, false, true},     {"float", -9, false, true}, {"big", -9, false, true},
        {"plus", 7, true, true},       {"missing", -9, false, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ini.readInteger("S", c.key, -9), c.asInt) << c.key;
        EXPECT_EQ(ini.readBool("S", c.key, false), c.asBoolDefFalse) << c.key;
        EXPECT_EQ(ini.readBool("S", c.key, true), c.asBoolDefTrue) << c.key;
    }
    EXPECT_DOUBLE_EQ(ini.readFloat("S", "float", 0), 1.5);
    EXPECT_DOUBLE_EQ(ini.readFloat("S", "expo", 0), 2500);
    EXPECT_DOUBLE_EQ(ini.readFloat("S", "one", 0), 1);
    // A comma is not a decimal separator here, so the default comes back.
    EXPECT_DOUBLE_EQ(ini.readFloat("S", "comma", -1), -1);
    EXPECT_DOUBLE_EQ(ini.readFloat("S", "abc", -1), -1);

    ASSERT_TRUE(ini.writeBool("S", "flag", true));
    EXPECT_EQ(ini.readString("S", "flag"), "1");
    ASSERT_TRUE(ini.writeBool("S", "flag", false));
    EXPECT_EQ(ini.readString("S", "flag"), "0");
    ASSERT_TRUE(ini.writeFloat("S", "ratio", 0.1));
    EXPECT_EQ(ini.readString("S", "ratio"), "0.1");
}

TEST_F(IniFileTest, GbkFileKeepsItsBytesAndEncoding)
{
    // A legacy file: code page 936, CRLF, a comment and odd spacing.
    const QByteArray original = gbk("[格子颜色]\r\n数据背景=RGB(255,0,0)\r\n; 注释\r\n数据前景 = RGB(0,0,0)\r\n"
                                    "\r\n[COMMON]\r\nRecent=工资统计\r\n");
    put(original);
    ini::IniFile ini(path());
    // The bytes are not valid UTF-8, so the whole file is read as GBK.
    EXPECT_EQ(ini.encoding(), ini::IniFile::Encoding::Gbk);
    EXPECT_EQ(ini.readString(u8("格子颜色"), u8("数据前景")), "RGB(0,0,0)");
    EXPECT_EQ(ini.readString("common", "recent"), u8("工资统计"));

    // Writing the value a key already has does not touch the file.
    ASSERT_TRUE(ini.writeString("COMMON", "Recent", u8("工资统计")));
    EXPECT_EQ(get(), original);
    // Nothing to delete: untouched too.
    ASSERT_TRUE(ini.deleteKey("COMMON", "nothing"));
    EXPECT_EQ(get(), original);

    // A changed key is written in GBK; every other line stays byte-identical,
    // and the spacing before the value is kept.
    ASSERT_TRUE(ini.writeString(u8("格子颜色"), u8("数据前景"), u8("蓝")));
    EXPECT_EQ(get(), gbk("[格子颜色]\r\n数据背景=RGB(255,0,0)\r\n; 注释\r\n数据前景 = 蓝\r\n"
                         "\r\n[COMMON]\r\nRecent=工资统计\r\n"));
    // A new key goes after the section's last line (before the blank line),
    // a new section at the end.
    ASSERT_TRUE(ini.writeString(u8("格子颜色"), u8("错误背景"), "RGB(1,2,3)"));
    // The file's last line is not blank, so a blank line goes before the new section.
    ASSERT_TRUE(ini.writeString(u8("其他"), u8("单位名册CELL文件名"), u8("单位名册.cel")));
    EXPECT_EQ(get(), gbk("[格子颜色]\r\n数据背景=RGB(255,0,0)\r\n; 注释\r\n数据前景 = 蓝\r\n错误背景=RGB(1,2,3)\r\n"
                         "\r\n[COMMON]\r\nRecent=工资统计\r\n\r\n[其他]\r\n单位名册CELL文件名=单位名册.cel\r\n"));
    EXPECT_EQ(ini.encoding(), ini::IniFile::Encoding::Gbk);

    // Text without a code page 936 form is refused; the file is unchanged.
    const QByteArray before = get();
    // Encoding fails before anything is saved, and lastError names the text that failed.
    EXPECT_FALSE(ini.writeString("COMMON", "Recent", u8("😀")));
    EXPECT_FALSE(ini.lastError().isEmpty());
    EXPECT_EQ(get(), before);
}

TEST_F(IniFileTest, Utf8FileKeepsBomAndLineEnds)
{
    // LF ends the first line, so every added line ends in LF. The last line has no line end at
    // all.
    put("\xEF\xBB\xBF[A]\nk=v\n[B]\nx=1");
    ini::IniFile ini(path());
    EXPECT_EQ(ini.readSections(), QStringList({"A", "B"}));
    EXPECT_EQ(ini.readString("a", "k"), "v");
    ASSERT_TRUE(ini.writeString("A", "k", u8("值")));
    ASSERT_TRUE(ini.writeString("B", "y", "2")); // after a last line without line end
    EXPECT_EQ(get(), QByteArray("\xEF\xBB\xBF") + u8("[A]\nk=值\n[B]\nx=1\ny=2\n").toUtf8());
    ASSERT_TRUE(ini.writeString("C", "z", "3"));
    // A blank line precedes [C] because the last line was y=2.
    EXPECT_EQ(get(), QByteArray("\xEF\xBB\xBF") + u8("[A]\nk=值\n[B]\nx=1\ny=2\n\n[C]\nz=3\n").toUtf8());
}

TEST_F(IniFileTest, DeleteKeyAndEraseSection)
{
    put("[A]\r\nk=1\r\nK=2\r\nm=3\r\n\r\n[B]\r\nk=1\r\n[a]\r\nk=9\r\n");
    ini::IniFile ini(path());
    // The first section matching "a" is [A]: both k and K are removed there, and the later [a]
    // keeps its k.
    ASSERT_TRUE(ini.deleteKey("a", "K"));
    EXPECT_EQ(get(), "[A]\r\nm=3\r\n\r\n[B]\r\nk=1\r\n[a]\r\nk=9\r\n");
    // The first section wins: the later [a] stays unseen while [A] exists.
    EXPECT_FALSE(ini.valueExists("A", "k"));
    // Erases [A] together with its blank line, and also the later [a].
    ASSERT_TRUE(ini.eraseSection("A"));
    EXPECT_EQ(get(), "[B]\r\nk=1\r\n");
    EXPECT_FALSE(ini.sectionExists("a"));
}

TEST_F(IniFileTest, RefusesWritesThatWouldBreakTheFile)
{
    put("[S]\nk=v\n");
    ini::IniFile ini(path());
    // Each of these is refused from the names and value alone, before the file is read, so the
    // file keeps its bytes.
    EXPECT_FALSE(ini.writeString("S", "k", "two\nlines"));
    EXPECT_FALSE(ini.writeString("S", "k", "cr\rhere"));
    EXPECT_FALSE(ini.writeString("S", "a=b", "v"));
    EXPECT_FALSE(ini.writeString("S\n[T]", "k", "v"));
    EXPECT_FALSE(ini.writeString("S", ";k", "v"));
    EXPECT_FALSE(ini.writeString("S", "[k]", "v"));
    EXPECT_FALSE(ini.writeString("", "k", "v"));
    // A key made only of spaces trims to empty.
    EXPECT_FALSE(ini.writeString("S", " ", "v"));
    EXPECT_EQ(get(), "[S]\nk=v\n");
}

TEST_F(IniFileTest, MalformedFileIsReadAsFarAsItGoesAndNeverTruncated)
{
    // Binary noise, a NUL, invalid GBK sequences and a section without ']'.
    QByteArray bytes("\x00\x01\xff\xfe garbage\r\n[Broken\r\n[S]\r\nk=v\r\n\x81\x20\xff=\xfe\r\n", 37);
    bytes += QByteArray(300, '\xA0');
    bytes += "\r\n[T]\r\nt=1\r\ntail-without-eol\x80";
    put(bytes);
    ini::IniFile ini(path());
    // Invalid UTF-8 anywhere makes the file GBK. Lines are decoded one by one, so the noise cannot
    // hide the keys after it.
    EXPECT_EQ(ini.encoding(), ini::IniFile::Encoding::Gbk);
    EXPECT_EQ(ini.readString("S", "k"), "v");
    EXPECT_EQ(ini.readInteger("T", "t", 0), 1);
    ASSERT_TRUE(ini.writeString("T", "t", "2"));
    QByteArray expected = bytes;
    // Only the changed line differs; the noise is kept byte for byte.
    expected.replace("t=1", "t=2");
    EXPECT_EQ(get(), expected);
    ASSERT_TRUE(ini.writeString("S", "new", "x"));
    // Seven more bytes: "new=x" plus CRLF, inserted into [S] after its last non-blank line, beyond
    // the first 337 bytes.
    EXPECT_EQ(get().size(), expected.size() + 7);
    EXPECT_TRUE(get().startsWith(bytes.left(37 + 300)));
}

TEST_F(IniFileTest, UnreadableOrUnwritableFileIsNeverReplaced)
{
    // A directory in place of the file cannot be read: writes fail, nothing changes.
    QDir(m_dir.path()).mkdir("dir.ini");
    ini::IniFile dirIni(path("dir.ini"));
    EXPECT_EQ(dirIni.readString("S", "k", "d"), "d");
    // Opening or reading the directory fails while the path exists, so the state is Unreadable and
    // the write is refused.
    EXPECT_FALSE(dirIni.writeString("S", "k", "v"));
    EXPECT_TRUE(QFileInfo(path("dir.ini")).isDir());

    // A file in a missing directory cannot be created: false, not a crash.
    ini::IniFile nowhere(path("missing/x.ini"));
    EXPECT_FALSE(nowhere.writeString("S", "k", "v"));
    EXPECT_FALSE(nowhere.lastError().isEmpty());

    // A write-protected file is refused, also for root, and says so.
    put("[S]\nk=v\n", "readonly.ini");
    QFile::setPermissions(path("readonly.ini"), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ini::IniFile readOnly(path("readonly.ini"));
    EXPECT_FALSE(readOnly.writeString("S", "k", "w"));
    EXPECT_TRUE(readOnly.lastError().contains(u8("文件是只读的"))) << readOnly.lastError().toStdString();
    EXPECT_EQ(get("readonly.ini"), "[S]\nk=v\n");

    // Root can read a file without read permission, so this case runs only for other users.
    if (::geteuid() != 0) {
        put("[S]\nk=v\n", "locked.ini");
        // Write-only permission makes the file unreadable, and an unreadable file is never
        // replaced.
        QFile::setPermissions(path("locked.ini"), QFileDevice::WriteOwner);
        ini::IniFile locked(path("locked.ini"));
        EXPECT_FALSE(locked.writeString("S", "k", "w"));
        // Read permission is restored so that get() can check the contents.
        QFile::setPermissions(path("locked.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(get("locked.ini"), "[S]\nk=v\n");
    }
}

TEST_F(IniFileTest, Utf16FileIsReadButNotRewritten)
{
    const QString text = u8("[COMMON]\r\nRecent=工资统计\r\n");
    QByteArray bytes("\xFF\xFE");
    bytes += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    put(bytes);
    ini::IniFile ini(path());
    EXPECT_EQ(ini.encoding(), ini::IniFile::Encoding::Utf16);
    EXPECT_EQ(ini.readString("common", "recent"), u8("工资统计"));
    // The UTF-16 mark makes the document ReadOnly, so writable() refuses both calls and the bytes
    // stay as they were.
    EXPECT_FALSE(ini.writeString("COMMON", "Recent", "x"));
    EXPECT_FALSE(ini.eraseSection("COMMON"));
    EXPECT_EQ(get(), bytes);
}
