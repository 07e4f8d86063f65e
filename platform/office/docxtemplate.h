#pragma once

// Word documents (.docx) made from templates whose bookmarks receive texts.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

namespace office {

// A Word document (.docx) made from a template whose bookmarks receive
// texts.  Only the main document part is filled; every other part of the
// template is copied as it is.
class DocxDocument
{
public:
    // Reads a .docx file; raises office::Error when it is not one.
    explicit DocxDocument(const QString &templatePath);
    ~DocxDocument();
    DocxDocument(const DocxDocument &) = delete;
    DocxDocument &operator=(const DocxDocument &) = delete;

    // The bookmark names of the document, in document order.
    QStringList bookmarks() const;
    // True when a bookmark has this name, compared without regard to case.
    bool hasBookmark(const QString &name) const;
    // Replaces the content of every bookmark of that name (case ignored),
    // the last first, with text; line breaks become breaks.  The bookmark
    // stays around the new text, which takes the format of the first run it
    // replaces.  Returns how many bookmarks were filled.
    int setBookmarkText(const QString &name, const QString &text);
    // The document's text, paragraphs separated by "\n" (tests, checks).
    QString text() const;

    // Writes the document through a temporary file renamed over path.
    void save(const QString &path) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace office
