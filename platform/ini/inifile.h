#pragma once

// Profile (INI) files with the semantics of the Windows profile functions.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace ini {

// A profile (INI) file with the semantics of the Windows profile functions
// the system was written against:
//  - every write goes straight to the file and every read sees the file as
//    it is, so several IniFile objects on one file (or programs) see each
//    other's writes: a file's contents are kept between reads only while
//    its inode, size and times stay the same, and only when it had been
//    left alone for a while before it was read;
//  - sections and keys are matched without regard to case, names and values
//    are trimmed, and a value enclosed in matching quotes ('...' or "...")
//    is read without them;
//  - the first of duplicate sections or keys wins; lines starting with ';'
//    are comments; a line without '=' is not a key;
//  - reading never creates the file; a missing file reads as defaults.
//
// Files are read as UTF-8 (with or without BOM) when the bytes are valid
// UTF-8, otherwise as code page 936 (GBK).  A write keeps the file's own
// encoding, BOM and line ending, and leaves every untouched line
// byte-identical.  New files are UTF-8 with CRLF line endings.
//
// Writes replace the file atomically (temporary file + rename).  A file that
// exists but cannot be read, a write-protected file and a UTF-16 file are
// never written; a write that cannot be carried out returns false and leaves
// the file as it was.
class IniFile
{
public:
    // Utf16: a file with a UTF-16 byte-order mark; read, never written.
    enum class Encoding { Utf8, Gbk, Utf16 };

    // fileName must be absolute.
    explicit IniFile(const QString &fileName);

    QString fileName() const { return m_fileName; }

    // Readers take the Delphi TIniFile rules:
    //  readInteger: the value as Delphi integer text ("12", "-3", "$1F",
    //    "0x1F"); anything else (empty, "abc", "1.5", out of range) gives
    //    the default.
    //  readBool: readInteger(..., default ? 1 : 0) != 0, so "1", "-1", "$10"
    //    are true, "0" is false and "true"/"abc" give the default.
    //  readFloat: the value as a decimal number ('.' separator, optional
    //    exponent); anything else gives the default.
    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue = QString()) const;
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;
    double readFloat(const QString &section, const QString &key, double defaultValue) const;

    // Writers: replace the first matching key, or add the key at the end of
    // the first matching section, or add the section at the end of the file.
    // Writing the value a key already has leaves the file untouched.
    // Empty names, names and values holding a line break, and keys holding
    // '=' or starting with ';' or '[' are refused (false).
    // Under a GBK file, text without a code page 936 form is refused.
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool writeBool(const QString &section, const QString &key, bool value); // "1" / "0"
    bool writeFloat(const QString &section, const QString &key, double value); // as FloatToStr

    // Section names in file order, each once (first spelling).
    QStringList readSections() const;
    // Key names of the first matching section, in file order, each once.
    QStringList readSection(const QString &section) const;
    // "key=value" lines of the first matching section (values read as by
    // readString), in file order, each key once.
    QStringList readSectionValues(const QString &section) const;
    // The same as pairs (key, value).
    QList<QPair<QString, QString>> readSectionPairs(const QString &section) const;

    bool sectionExists(const QString &section) const;
    bool valueExists(const QString &section, const QString &key) const;

    // Removes every line of the key in the first matching section.  A key or
    // section that does not exist is not an error (true).
    bool deleteKey(const QString &section, const QString &key);
    // Removes every section of that name with all its lines.
    bool eraseSection(const QString &section);

    // Writes go straight to the file, so there is nothing to flush; kept for
    // callers that flush at the end of their work.  Always true.
    bool updateFile() { return true; }

    // Encoding of the file as it is now (Utf8 for a missing file).
    Encoding encoding() const;
    // Text of the last failed write (empty after a successful one).
    QString lastError() const { return m_lastError; }
    // The warning of the last write when it saved the file but could not
    // make sure the save survives a power cut (the folder's sync failed);
    // empty otherwise.
    QString lastWarning() const { return m_lastWarning; }

private:
    QString m_fileName;
    mutable QString m_lastError;
    QString m_lastWarning;
};

} // namespace ini
