#pragma once

// Word documents from the report set's templates: the .docx files of the
// set's "doc" folder, whose bookmarks receive the texts that the set table
// A05 names for the document (a fixed text, or the first field of a
// statement's first row).  No Word here: the filled document is written as
// a new file and opened with the desktop's default program.

#include <QString>
#include <QStringList>

namespace ado {
class Connection;
}

namespace workbook {

// The template files of a folder ("*.doc" and "*.docx", name order).
QStringList DocumentTemplates(const QString &folder);

// Fills the template's bookmarks from the A05 rows of document docName
// (X001 compared without regard to case) and writes the result as target.
// The A05 statements run read-only.  Raises office::Error for a template
// that is not a .docx file; a failing statement raises ado::Error after
// what was filled so far has been written.
void FillWordDocument(ado::Connection &connection, const QString &templatePath, const QString &docName,
                      const QString &target);

// The document command: fills the template into a new file in the user's
// private temporary folder and opens it.  The template that is no .docx file and a
// desktop without a program for it get the messages of the command, and so
// does a statement the user cancelled (nothing is opened for it).
// Returns the new file's path (empty when nothing was made).
QString DocMenuItemClick(ado::Connection &connection, const QString &folder, const QString &docName);

} // namespace workbook
