#pragma once

// The spreadsheet clipboard: copied blocks of cells and the kinds and options
// of pasting them.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

namespace cell {

class Workbook;
struct ClipData;

// Paste kinds of PasteCells.
enum PasteKind : int {
    PasteAll = 0,       // values, texts, formulas, formats, notes, merges
    PasteFormulas = 1,  // formulas (cells without one: their values)
    PasteValues = 2,    // texts and values only
    PasteFormats = 3,   // formats only
};

struct PasteOptions {
    int kind = PasteAll;
    bool pasteBlanks = true; // false: blank source cells leave the target as it is
    // 0: the copied block once, same size.  1: the block repeated over the
    // target selection when that is larger (whole copies only).
    int sizeMode = 0;
    // As for typing: read-only cells are left as they are, and so are the
    // contents of formula cells.
    bool keepProtected = false;
    // Set to why the paste was refused when the target's text entry check
    // (Workbook::setTextEntryCheck) refused a text it would leave in a
    // cell; nothing is pasted then.
    QString *refusal = nullptr;
};

// The private clipboard type that carries a copied block between programs
// of this system: cells with formulas, formats and merges.
inline constexpr char ClipboardMimeType[] = "application/x-quillon-cells";

// The one clipboard of the process: a range copied in one workbook pastes
// into any other.  Formats travel with their colours and font names and are
// re-interned in the target's palette and font list.
class Clipboard : public QObject
{
    Q_OBJECT

public:
    static Clipboard &instance();

    bool isEmpty() const;
    // Columns x rows of the copied block.
    QSize size() const;
    QRect sourceRange() const;
    int sourceSheet() const;
    const Workbook *sourceWorkbook() const;
    bool isCut() const;

    void copy(const Workbook &workbook, int sheet, const QRect &range);
    // A cut pastes once: the source cells are emptied at the paste and the
    // clipboard is cleared.
    void cut(Workbook &workbook, int sheet, const QRect &range);
    // Pastes at (col, row) of sheet; targetSelection is used by sizeMode 1.
    // One undo step.  False, changing nothing (a cut keeps its source),
    // when the clipboard is empty, the target does not fit the sheet or the
    // target's text entry check refuses a text of the block.
    bool paste(Workbook &target, int sheet, int col, int row, const PasteOptions &options = {},
               const QRect &targetSelection = QRect());
    void clear();

    // The user's copy and paste go through the system clipboard as well, so
    // other programs give and take figures.  publish() puts the block last
    // copied or cut there: tab-separated text (rows by line), an HTML table
    // and the block itself in ClipboardMimeType.
    void publish();
    // Pastes what the system clipboard holds: a block of this system (this
    // process's own copy, with a cut's moving, or one from another program
    // of this system), else tab/line separated text from any program, its
    // numbers read as typed ones (formula::readEnteredNumber).  Read-only
    // and formula cells keep what they hold.  False, changing nothing, when
    // there is nothing usable to paste or the text entry check refuses a
    // text.  Without a GUI application there is no system clipboard and
    // the process's own is pasted.
    bool pasteFromSystem(Workbook &target, int sheet, int col, int row, const PasteOptions &options = {},
                         const QRect &targetSelection = QRect());
    // The text paste on its own: rows of fields written at (col, row).
    static bool pasteText(Workbook &target, int sheet, int col, int row, const QString &text,
                          const PasteOptions &options);

signals:
    void changed();

private:
    friend class Workbook;
    // Captures a range; applies captured cells at a position (one undo step).
    static std::unique_ptr<ClipData> capture(const Workbook &workbook, int sheet, const QRect &range);
    static bool apply(Workbook &target, const ClipData &data, int sheet, int col, int row,
                      const PasteOptions &options, const QRect &targetSelection);

    static QByteArray serialize(const ClipData &data, const QByteArray &token);
    static std::unique_ptr<ClipData> deserialize(const QByteArray &bytes, QByteArray *token);

    Clipboard();
    ~Clipboard() override;
    std::unique_ptr<ClipData> m_data;
    quint64 m_serial = 0;
};

} // namespace cell
