#pragma once

// The C interface of libDorvix.so, the data-preview library.  The host passes
// its own window (the parent of every window the library shows), its own
// open connection (lent for the call; the library never closes it) and
// NUL-terminated UTF-16 texts.  The host and the library share one Qt and one
// C++ run-time, so the window, the connection, the string list and the result
// string are passed as they are.  No function throws: a failure is shown
// through the prompter and reported by the result.

#include <cstdint>

#include <QtContainerFwd>

class QWidget;
class QString;
namespace ado { class Connection; }

extern "C" {

// How the library labels and presents a result.  Plain C layout; the texts
// are the host's and are read during the call only (a browse window keeps its
// own copies).
struct TDataStyleRec
{
    int32_t Kind;                 // not read by the library
    int32_t LabelMode;            // bits 0/1: "table_field" columns; bit 2: plain columns from TableNames
    const char16_t *TableNames;   // tables the statement reads, items separated by commas or blanks
    bool ReadOnly;                // every result column read-only
    const char16_t *Caption;      // caption of the data window
    const char16_t *Title;        // text above the grid
    bool HideUnlabeled;           // hide the columns that keep their field name as caption
};

// Runs SQL on Connection and shows the result modally.  True once the window
// was shown and closed; false for an empty table list or a failing statement.
bool DataPreview(QWidget *AppHandle, ado::Connection *Connection, const char16_t *SQL,
                 TDataStyleRec Style);
typedef bool (*DataPreviewFunc)(QWidget *, ado::Connection *, const char16_t *, TDataStyleRec);

// Mode 0: browse window, left open (a later call re-fills it); Mode 1: pick
// window, *Value receives the KeyField text of the chosen row ("确定" or a
// double-click) or is emptied; any other Mode: the modal window with the two
// buttons, *Value untouched.  Value may be null.
bool DataPreview2(QWidget *AppHandle, ado::Connection *Connection, const char16_t *SQL,
                  const TDataStyleRec *Style, int32_t Mode, const char16_t *KeyField,
                  QString *Value);
typedef bool (*DataPreview2Func)(QWidget *, ado::Connection *, const char16_t *,
                                 const TDataStyleRec *, int32_t, const char16_t *, QString *);

// -1: no data window exists; 0: the first one is a browse window; 1: it is in another mode.
int32_t DataPreviewShowing();
typedef int32_t (*DataPreviewShowingFunc)();

// Shows persisted recordset files (ADO XML), one page per file, modally.
void FillTableFileNames(QWidget *AppHandle, ado::Connection *Connection,
                        const QStringList *FileNames);
typedef void (*FillTableFileNamesFunc)(QWidget *, ado::Connection *, const QStringList *);

} // extern "C"
