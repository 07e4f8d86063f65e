#pragma once

// The data-set writers of the preview (text, HTML, dBase) and the save dialog
// that picks one.

#include "ui/prompter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace preview {

class DataSet;

// Error of the text writer.
class TKDBToTextError : public std::runtime_error
{
public:
    explicit TKDBToTextError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Writes every record of a data set as delimited text (UTF-8, CR LF): every
// field in field order, each value in double quotes with inner quotes
// doubled; a BLOB or memo field is written as its length in bytes and its
// bytes go, one value after another, to a side file with the extension ".mem".
class TKDatasetToText
{
public:
    DataSet *Dataset = nullptr;
    QChar Delimiter = u'\t';
    // Raises TKDBToTextError for a missing or closed data set (nothing written).
    void SaveToFile(const QString &FileName) const;
};

// Writes the visible fields of every record as an HTML table.  Texts and
// labels are escaped; OnFormatCell may change any cell's attributes and text
// (what it writes is taken as HTML).
class TKDataSetToHTML
{
public:
    using TKHTMLFormatCellEvent = std::function<void(TKDataSetToHTML *Sender, int CellRow, int CellColumn,
                                                     const QString &FieldName, QString &CustomAttrs,
                                                     QString &CellData)>;
    DataSet *DataSet_ = nullptr;
    QStringList Header;
    QStringList Footer;
    TKHTMLFormatCellEvent OnFormatCell;
    // False without a data set or when the file cannot be written.
    bool SaveToFile(const QString &FileName, QString *error = nullptr);
};

// A value a dBase file holds otherwise than the data set: where it is and
// what the file holds instead.  A field renamed to fit the file's names is
// one too: its name the value, its dBase name what is written.
struct DbfLoss
{
    enum Kind { TextCut, CharactersReplaced, NumberRounded, NumberTooWide, FieldRenamed };
    Kind kind;
    int record;        // from 1 (0 for a field name)
    QString field;     // the field's display label
    QString value;     // the value as the data set holds it (numbers, field names)
    QString written;   // what the file holds
};

// What a dBase file could not hold as it stands.
struct DbfLosses
{
    bool textCut = false;              // a text longer than a dBase field was cut
    bool charactersReplaced = false;   // characters code page 936 lacks became "?"
    bool numbersRounded = false;       // a number had more decimals than a dBase field holds
    bool numbersTooWide = false;       // a number had more digits than a dBase field holds
    bool fieldsRenamed = false;        // a field name was cut or replaced to fit dBase's names
    QList<DbfLoss> places;             // the first few of each kind
    int count[5] = {0, 0, 0, 0, 0};    // all of each kind
    void add(DbfLoss loss);
    // One message per kind that occurred, naming its places.
    QStringList messages() const;
};

// Writes the records of a data set as a dBase (.dbf) file, texts in code
// page 936.  Field types: strings C (wide enough for every value), integers
// N(w,0) at least 11 wide and as wide as their values need (every 64-bit
// integer fits), numbers N as wide and with as many decimals as their values need
// (at least the declared scale; at most 20 characters, 15 decimals),
// date-times D (T-less dates) or C(19), Booleans L, memos C(254).  Field
// names are cut to 10 characters and made unique, names with other than
// ASCII letters, digits and '_' become "F" and the field's number; every
// renamed field is noted.  A null number is a blank
// field.  What does not fit is written as near as the format allows and
// noted in *losses: texts cut at the field's width, characters without a
// code page 936 form as "?", extra decimals rounded, numbers too wide for 20
// characters in exponent form.
bool ExportToDBF(DataSet &Query, const QString &FileName, QString *error = nullptr, DbfLosses *losses = nullptr);

// Grid exports of a block of texts under one title row.
bool writeDelimited(const QString &fileName, const QStringList &titles, const QList<QStringList> &rows,
                    QChar delimiter, bool csvQuoting, QString *error);
bool writeHtmlTable(const QString &fileName, const QStringList &titles, const QList<QStringList> &rows,
                    QString *error);
bool writeRtfTable(const QString &fileName, const QStringList &titles, const QList<QStringList> &rows,
                   QString *error);

QString htmlEscape(const QString &text);

// One file type a save dialog offers: its filter and the extensions that name
// it (the first is the one the dialog adds).
struct SaveFormat
{
    QString filter;
    QStringList suffixes;
};

// Asks for a file to write (the caption and folder from options) and the
// type to write it in: the type chosen in the dialog, whose extension is
// added when the user typed none; an extension the user typed that names
// another of the offered types wins.  format := that type's position in
// formats, from 1.  An empty result means cancelled.
QString chooseSaveFile(const ui::FileDialogOptions &options, const QList<SaveFormat> &formats, int &format);

} // namespace preview
