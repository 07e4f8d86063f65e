// Copying and pasting blocks of cells within and between workbooks and with
// other programs.

#include "cell/clipboard.h"

#include "cell/formulabridge.h"
#include "cell/undostack.h"
#include "cell/workbook.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QGuiApplication>
#include <QMimeData>

namespace cell {

// A snapshot of a block that no longer depends on its source sheet. cells, formats and controls
// are parallel vectors of width x height entries, and entry y * width + x is the cell at column x,
// row y of the block.
struct ClipData {
    bool published = false;        // put on the system clipboard as well
    QByteArray token;              // names this copy on the system clipboard
    QSize size;                    // columns x rows
    QRect sourceRange;
    int sourceSheet = 0;
    // A QPointer turns null when the source workbook is destroyed, so a later paste of a cut no
    // longer tries to clear the source.
    QPointer<Workbook> source;
    bool cut = false;
    std::vector<Cell> cells;       // row-major; format ids of the source workbook
    std::vector<CellFormat> formats; // resolved format of each cell
    std::vector<CellControl> controls;
    QVector<QRect> merges;         // relative to the block's top left
    QVector<QRgb> palette;         // source palette and fonts, to re-intern formats
    QStringList fonts;
};

// A single clipboard per process, created on first use.
Clipboard &Clipboard::instance()
{
    static Clipboard clipboard;
    return clipboard;
}

Clipboard::Clipboard() = default;
Clipboard::~Clipboard() = default;

bool Clipboard::isEmpty() const
{
    return !m_data;
}

QSize Clipboard::size() const
{
    return m_data ? m_data->size : QSize();
}

QRect Clipboard::sourceRange() const
{
    return m_data ? m_data->sourceRange : QRect();
}

int Clipboard::sourceSheet() const
{
    return m_data ? m_data->sourceSheet : -1;
}

const Workbook *Clipboard::sourceWorkbook() const
{
    return m_data ? m_data->source.data() : nullptr;
}

bool Clipboard::isCut() const
{
    return m_data && m_data->cut;
}

namespace {

// Null when the application is not a QGuiApplication, as in a console run; the in-memory clipboard
// then works without the system one.
QClipboard *systemClipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

constexpr quint32 ClipMagic = 0x514C4331; // "QLC1"

// The token at the head of our private type's data (empty when none).
QByteArray tokenOf(const QMimeData *mime)
{
    // Any stream error or a wrong magic number yields an empty token, which matches no copy of
    // ours.
    if (!mime || !mime->hasFormat(QString::fromLatin1(ClipboardMimeType)))
        return QByteArray();
    QDataStream in(mime->data(QString::fromLatin1(ClipboardMimeType)));
    // The stream version must be the same as the one serialize writes with.
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    QByteArray token;
    in >> magic >> token;
    return in.status() == QDataStream::Ok && magic == ClipMagic ? token : QByteArray();
}

// Empties the system clipboard when it still holds the copy named token.
void dropFromSystem(const QByteArray &token)
{
    QClipboard *system = systemClipboard();
    // The system clipboard is cleared only while it still holds this very copy, so a newer copy
    // made by another program or by a later publish survives.
    if (system && !token.isEmpty() && tokenOf(system->mimeData()) == token)
        system->clear();
}

// Where a block of size lands: at (col, row) once, or with sizeMode 1 as
// many whole copies as fit the target selection, from its top left.
struct Placement {
    QPoint origin;
    int tilesX = 1;
    int tilesY = 1;
};

// Example with sizeMode 1: a block 2 wide and 3 tall over a selection 5 wide and 7 tall gives 2 x
// 2 copies, and the leftover cells are left alone. A selection smaller than the block still gets
// one copy.
Placement placement(QSize size, int col, int row, const PasteOptions &options, const QRect &targetSelection)
{
    Placement p{QPoint(col, row)};
    if (options.sizeMode == 1 && targetSelection.isValid()) {
        const QRect sel = targetSelection.normalized();
        p.origin = sel.topLeft();
        p.tilesX = std::max(1, sel.width() / size.width());
        p.tilesY = std::max(1, sel.height() / size.height());
    }
    return p;
}

// Whether a paste leaves target cell (c, r) as it is.
bool keptByPaste(const Workbook &target, int sheet, int c, int r, const PasteOptions &options)
{
    // Cells are kept only when keepProtected is set. A read-only cell is always kept then; a
    // formula cell is kept unless only formats are pasted.
    return options.keepProtected
           && (target.format(c, r, sheet).protection == ProtectionReadOnly
               || (options.kind != PasteFormats && target.hasFormula(c, r, sheet)));
}

// Why the target's text entry check refuses a text the block would leave
// in a cell; empty when none is refused.  Told through options.refusal.
QString refusedBlock(const Workbook &target, const ClipData &clip, int sheet, const Placement &at,
                     const PasteOptions &options)
{
    // A formats-only paste changes no text, so nothing can be refused.
    if (options.kind == PasteFormats)
        return QString();
    const int w = clip.size.width(), h = clip.size.height();
    for (int ty = 0; ty < at.tilesY; ++ty)
        for (int tx = 0; tx < at.tilesX; ++tx)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Cell &src = clip.cells[size_t(y) * size_t(w) + size_t(x)];
                    // Only error-free text is checked, and only when pasting values or when the
                    // source cell has no formula.
                    const bool text = src.type == CellType::Text && !src.error
                                      && (options.kind == PasteValues || src.formula.isEmpty());
                    // Target positions are computed the same way apply places the tiles.
                    const int c = at.origin.x() + tx * w + x, r = at.origin.y() + ty * h + y;
                    if (!text || keptByPaste(target, sheet, c, r, options))
                        continue;
                    const QString why = target.refusedText(c, r, sheet, src.text);
                    // The first refused text stops the scan, and its reason is the one reported.
                    if (!why.isEmpty()) {
                        if (options.refusal)
                            *options.refusal = why;
                        return why;
                    }
                }
    return QString();
}

} // namespace

// A copy that was published is also taken off the system clipboard, but only while the system
// clipboard still holds it.
void Clipboard::clear()
{
    if (!m_data)
        return;
    if (m_data->published)
        dropFromSystem(m_data->token);
    m_data.reset();
    emit changed();
}

std::unique_ptr<ClipData> Clipboard::capture(const Workbook &workbook, int sheet, const QRect &range)
{
    // A negative sheet means the workbook's current sheet.
    if (sheet < 0)
        sheet = workbook.currentSheet();
    if (sheet >= workbook.sheetCount())
        return nullptr;
    const Sheet &s = workbook.sheet(sheet);
    const QRect r = s.clip(range);
    if (r.isEmpty())
        return nullptr;
    // Calculation comes first, so the copied cells carry current computed values.
    workbook.calculateIfNeeded();
    auto data = std::make_unique<ClipData>();
    data->size = r.size();
    data->sourceRange = r;
    data->sourceSheet = sheet;
    // The pointer is stored non-const because pasting a cut later clears the source through it.
    data->source = const_cast<Workbook *>(&workbook);
    data->palette = workbook.palette();
    data->fonts = workbook.fonts();
    data->cells.reserve(size_t(r.width()) * size_t(r.height()));
    for (int row = r.top(); row <= r.bottom(); ++row) {
        for (int col = r.left(); col <= r.right(); ++col) {
            const Cell *c = s.cellAt(col, row);
            data->cells.push_back(c ? *c : Cell());
            // Each format is resolved now, so a paste into another workbook needs nothing from the
            // source's format table.
            data->formats.push_back(workbook.formats().at(c ? c->format : 0));
            data->controls.push_back(s.control(col, row));
        }
    }
    // Only merges lying wholly inside the range are copied, as offsets from its top-left corner;
    // merges that cross its edge are left out.
    for (const QRect &m : s.merges())
        if (r.contains(m))
            data->merges.append(m.translated(-r.topLeft()));
    return data;
}

void Clipboard::copy(const Workbook &workbook, int sheet, const QRect &range)
{
    // A failed capture leaves the clipboard empty, and changed is still emitted.
    m_data = capture(workbook, sheet, range);
    emit changed();
}

void Clipboard::cut(Workbook &workbook, int sheet, const QRect &range)
{
    m_data = capture(workbook, sheet, range);
    // A cut is only marked here; the source cells stay until the cut is pasted.
    if (m_data)
        m_data->cut = true;
    emit changed();
}

bool Clipboard::paste(Workbook &target, int sheet, int col, int row, const PasteOptions &options,
                      const QRect &targetSelection)
{
    if (!m_data)
        return false;
    // Refuse before a cut empties its source: the cells must not be lost.
    {
        // These checks repeat apply's own checks but run before a cut clears its source, so a
        // paste that would fail loses no cells. The sums use qint64 so that a large tile count
        // cannot overflow.
        const int s = sheet < 0 ? target.currentSheet() : sheet;
        const Placement at = placement(m_data->size, col, row, options, targetSelection);
        if (s >= target.sheetCount() || at.origin.x() < 0 || at.origin.y() < 0
            || at.origin.x() + qint64(m_data->size.width()) * at.tilesX > Workbook::MaxColCount
            || at.origin.y() + qint64(m_data->size.height()) * at.tilesY > Workbook::MaxRowCount)
            return false;
        if (!refusedBlock(target, *m_data, s, at, options).isEmpty())
            return false;
    }
    // A cut into cells that keep their content would lose the cells that
    // do not arrive: it is refused as a whole.
    if (m_data->cut && options.keepProtected) {
        const int s = sheet < 0 ? target.currentSheet() : sheet;
        for (int y = 0; y < m_data->size.height(); ++y)
            for (int x = 0; x < m_data->size.width(); ++x)
                if (col + x < target.colCount(s) && row + y < target.rowCount(s)
                    && keptByPaste(target, s, col + x, row + y, options))
                    return false;
    }
    // Keep the data alive across a cut's clearing of the source.
    std::unique_ptr<ClipData> data = m_data->cut ? std::move(m_data) : nullptr;
    // A copy stays in m_data and can be pasted again; a cut is moved out, so it pastes only once
    // and leaves the clipboard empty.
    const ClipData &clip = data ? *data : *m_data;
    // The system copy of a cut is dropped, so it cannot be pasted a second time from there.
    if (data && data->published)
        dropFromSystem(data->token);
    if (clip.cut && clip.source) {
        // Within one workbook, the clearing and the paste are wrapped in one macro, so a single
        // undo reverses the whole move. Clearing another workbook's source goes into that
        // workbook's own history.
        if (clip.source == &target) {
            target.beginMacro(QObject::tr("Move"));
            target.clearRange(clip.sourceSheet, clip.sourceRange, ClearAll);
        } else {
            clip.source->clearRange(clip.sourceSheet, clip.sourceRange, ClearAll);
        }
    }
    const bool ok = apply(target, clip, sheet, col, row, options, targetSelection);
    if (clip.cut && clip.source == &target)
        target.endMacro();
    // changed is emitted only when a cut was consumed; after a plain copy the clipboard is
    // unchanged.
    if (data)
        emit changed();
    return ok;
}

bool Clipboard::apply(Workbook &target, const ClipData &clip, int sheet, int col, int row,
                      const PasteOptions &options, const QRect &targetSelection)
{
    // Also entered directly for deserialized blocks and copyRange, so the checks made in paste are
    // repeated here.
    if (sheet < 0)
        sheet = target.currentSheet();
    if (sheet >= target.sheetCount() || col < 0 || row < 0)
        return false;
    const int w = clip.size.width(), h = clip.size.height();
    const Placement at = placement(clip.size, col, row, options, targetSelection);
    const int tilesX = at.tilesX, tilesY = at.tilesY;
    const QPoint origin = at.origin;
    if (!refusedBlock(target, clip, sheet, at, options).isEmpty())
        return false;
    // The work from here on is done inside a Paste undo scope; the refusal checks above change
    // nothing.
    UndoScope scope(*target.m_undo, QObject::tr("Paste"));
    // The sheet grows to take the whole block.
    const int needCols = origin.x() + w * tilesX, needRows = origin.y() + h * tilesY;
    // The sheet grows only up to the workbook maximum. If the block still does not fit, the paste
    // stops before any cell is written.
    if (needCols > target.colCount(sheet) && needCols <= Workbook::MaxColCount)
        target.setColCount(sheet, needCols);
    if (needRows > target.rowCount(sheet) && needRows <= Workbook::MaxRowCount)
        target.setRowCount(sheet, needRows);
    if (needCols > target.colCount(sheet) || needRows > target.rowCount(sheet))
        return false;

    // Format ids of the same workbook are reused as they are. Otherwise each format is re-interned
    // in the target: palette colours are mapped by value, and an index outside the source palette
    // becomes automatic (-1). Fonts are mapped by name, and an unknown font index falls back to
    // the source's font 0. formatMap caches each source id, so a format is interned once per
    // paste.
    const bool sameWorkbook = clip.source == &target;
    QHash<FormatId, FormatId> formatMap;
    auto mapFormat = [&](size_t i) -> FormatId {
        const FormatId from = clip.cells[i].format;
        if (sameWorkbook)
            return from;
        auto it = formatMap.constFind(from);
        if (it != formatMap.constEnd())
            return it.value();
        CellFormat f = clip.formats[i];
        auto mapColor = [&](int &c) {
            if (c >= 0 && c < clip.palette.size())
                c = target.colorIndex(clip.palette.at(c));
            else
                c = -1;
        };
        mapColor(f.textColor);
        mapColor(f.backColor);
        for (BorderLine &b : f.borders)
            mapColor(b.color);
        f.fontIndex = target.fontIndex(clip.fonts.value(f.fontIndex, clip.fonts.value(0)));
        const FormatId to = target.m_formats.intern(f);
        formatMap.insert(from, to);
        return to;
    };

    Sheet &s = target.sheetRef(sheet);
    const QRect whole(origin, QSize(w * tilesX, h * tilesY));
    // The whole target area is recorded before any change, so the paste can be undone.
    target.recordLargeRange(sheet, whole);
    // Every merge touching the target area is removed, even one reaching outside it. The sheet is
    // recorded first, so undo can bring the merges back.
    if (options.kind == PasteAll || options.kind == PasteFormats) {
        if (!clip.merges.isEmpty() || std::any_of(s.merges().begin(), s.merges().end(),
                                                  [&](const QRect &m) { return m.intersects(whole); }))
            target.recordSheet(sheet);
        s.m_merges.erase(std::remove_if(s.m_merges.begin(), s.m_merges.end(),
                                        [&](const QRect &m) { return m.intersects(whole); }),
                         s.m_merges.end());
    }
    for (int ty = 0; ty < tilesY; ++ty) {
        for (int tx = 0; tx < tilesX; ++tx) {
            const QPoint base = origin + QPoint(tx * w, ty * h);
            // Offset from the source's top-left corner to this tile, used to shift relative
            // references. Copying from B2 to D5 gives dCols 2 and dRows 3.
            const int dCols = base.x() - clip.sourceRange.left();
            const int dRows = base.y() - clip.sourceRange.top();
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    const Cell &src = clip.cells[i];
                    // Without pasteBlanks, empty source cells leave the target cells beneath them
                    // untouched.
                    if (!options.pasteBlanks && !src.hasContent())
                        continue;
                    const int c = base.x() + x, r = base.y() + y;
                    if (keptByPaste(target, sheet, c, r, options))
                        continue;
                    target.recordCell(sheet, c, r);
                    Cell now = s.cellAt(c, r) ? *s.cellAt(c, r) : Cell();
                    auto relocated = [&] {
                        // A cut moves its formulas unchanged; only a copy shifts them by the
                        // tile's offset.
                        if (src.formula.isEmpty() || clip.cut)
                            return src.formula;
                        return formula::relocate(target.m_formulas->parsed(src.formula), dCols, dRows).toString();
                    };
                    switch (options.kind) {
                    case PasteAll:
                        now = src;
                        now.formula = relocated();
                        now.format = mapFormat(i);
                        // PasteAll also carries controls: the source's control is set, or the
                        // target's control is removed.
                        if (clip.controls[i].kind)
                            s.m_controls.insert(Sheet::key(c, r), clip.controls[i]);
                        else
                            s.m_controls.remove(Sheet::key(c, r));
                        break;
                    // Content and formula arrive, and the target cell keeps its own format.
                    case PasteFormulas:
                        now.type = src.type;
                        now.number = src.number;
                        now.text = src.text;
                        now.error = src.error;
                        now.formula = relocated();
                        break;
                    // The computed value arrives without its formula.
                    case PasteValues:
                        now.type = src.type;
                        now.number = src.number;
                        now.text = src.text;
                        now.error = src.error;
                        now.formula.clear();
                        break;
                    case PasteFormats:
                        now.format = mapFormat(i);
                        break;
                    default:
                        break;
                    }
                    s.putCell(c, r, now);
                }
            }
            // The copied merges are added once per tile, shifted to that tile's position.
            if (options.kind == PasteAll || options.kind == PasteFormats)
                for (const QRect &m : clip.merges)
                    s.m_merges.append(m.translated(base));
        }
    }
    // The notifications are sent once, after all tiles are written.
    target.formulasChanged();
    target.layoutTouched(sheet);
    target.contentChanged(sheet, whole);
    return true;
}

// ---------------------------------------------------------------------------
// The system clipboard

namespace {

// A field as other programs read it: quoted when it holds a separator.
QString textField(const QString &text)
{
    // A field that starts with a quote is quoted too, so a reader does not take that quote as the
    // start of a quoted field. Example: a"b<tab>c becomes "a""b<tab>c".
    if (!text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))
        && !text.startsWith(QLatin1Char('"')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Rows of fields of a text from another program: lines split at tabs; a
// field in double quotes may hold tabs, line breaks and doubled quotes.
QList<QStringList> splitFields(const QString &text)
{
    // Example: a<tab>"x<tab>y"<tab>b followed by a newline gives one row with the fields a,
    // x<tab>y and b. A trailing newline adds no empty row.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool atFieldStart = true;
    auto endRow = [&] {
        row << field;
        field.clear();
        rows << row;
        row.clear();
        atFieldStart = true;
    };
    while (i < n) {
        const QChar ch = text.at(i);
        if (atFieldStart && ch == QLatin1Char('"')) {
            // A quoted field ends at a quote followed by a separator or the end.
            qsizetype j = i + 1;
            QString quoted;
            bool closed = false;
            while (j < n) {
                if (text.at(j) == QLatin1Char('"')) {
                    if (j + 1 < n && text.at(j + 1) == QLatin1Char('"')) {
                        quoted += QLatin1Char('"');
                        j += 2;
                        continue;
                    }
                    // The end of the text counts as a line end, so a closing quote at the very end
                    // still closes its field.
                    const QChar next = j + 1 < n ? text.at(j + 1) : QChar(QLatin1Char('\n'));
                    if (next == QLatin1Char('\t') || next == QLatin1Char('\n') || next == QLatin1Char('\r'))
                        closed = true;
                    break;
                }
                quoted += text.at(j++);
            }
            // A quote that is not followed by a separator leaves the field unquoted: the opening
            // quote is read as an ordinary character, and scanning resumes right after it.
            if (closed) {
                field = quoted;
                i = j + 1;
                atFieldStart = false;
                continue;
            }
        }
        atFieldStart = false;
        if (ch == QLatin1Char('\t')) {
            row << field;
            field.clear();
            atFieldStart = true;
        } else if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
            // CR LF counts as one line break.
            if (ch == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            endRow();
        } else {
            field += ch;
        }
        ++i;
    }
    // A last row without a closing line break is still added.
    if (!atFieldStart || !field.isEmpty() || !row.isEmpty())
        endRow();
    return rows;
}

} // namespace

// Identical formats are written once. Each cell writes the index of its format, and the order of
// the fields must match deserialize exactly.
QByteArray Clipboard::serialize(const ClipData &data, const QByteArray &token)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << ClipMagic << token << data.size << data.sourceRange << qint32(data.sourceSheet);
    QVector<CellFormat> formats;
    QHash<CellFormat, quint32> index;
    out << quint32(data.cells.size());
    for (size_t i = 0; i < data.cells.size(); ++i) {
        const Cell &c = data.cells[i];
        auto it = index.constFind(data.formats[i]);
        if (it == index.constEnd()) {
            it = index.insert(data.formats[i], quint32(formats.size()));
            formats.append(data.formats[i]);
        }
        out << qint32(c.type) << c.error << c.number << c.formula << c.text << c.note << it.value()
            << qint32(data.controls[i].kind) << data.controls[i].text;
    }
    out << quint32(formats.size());
    for (const CellFormat &f : formats)
        writeFormatFields(out, f);
    out << data.merges << data.palette << data.fonts;
    return bytes;
}

std::unique_ptr<ClipData> Clipboard::deserialize(const QByteArray &bytes, QByteArray *token)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    auto data = std::make_unique<ClipData>();
    quint32 magic = 0, cellCount = 0;
    qint32 sourceSheet = 0;
    in >> magic >> data->token >> data->size >> data->sourceRange >> sourceSheet >> cellCount;
    const qint64 w = data->size.width(), h = data->size.height();
    // The header must agree with itself before anything is allocated. A cell count larger than the
    // byte count is impossible, since each cell needs more than one byte, so a damaged count
    // cannot cause huge allocations.
    if (in.status() != QDataStream::Ok || magic != ClipMagic || w < 1 || h < 1 || w > Workbook::MaxColCount
        || h > Workbook::MaxRowCount || qint64(cellCount) != w * h || data->sourceRange.size() != data->size
        || qint64(cellCount) > bytes.size())
        return nullptr;
    data->sourceSheet = sourceSheet;
    std::vector<quint32> formatOf(cellCount);
    data->cells.resize(cellCount);
    data->controls.resize(cellCount);
    for (quint32 i = 0; i < cellCount; ++i) {
        Cell &c = data->cells[i];
        qint32 type = 0, kind = 0;
        in >> type >> c.error >> c.number >> c.formula >> c.text >> c.note >> formatOf[i] >> kind
            >> data->controls[i].text;
        // Types outside the range of CellType up to Number are refused.
        if (in.status() != QDataStream::Ok || type < 0 || type > int(CellType::Number))
            return nullptr;
        c.type = CellType(type);
        c.format = formatOf[i];
        data->controls[i].kind = kind;
    }
    quint32 formatCount = 0;
    in >> formatCount;
    // A block holds at most one distinct format per cell.
    if (in.status() != QDataStream::Ok || formatCount > cellCount)
        return nullptr;
    QVector<CellFormat> formats(formatCount);
    for (CellFormat &f : formats)
        readFormatFields(in, f);
    in >> data->merges >> data->palette >> data->fonts;
    if (in.status() != QDataStream::Ok)
        return nullptr;
    data->formats.reserve(cellCount);
    // Each cell's format index is checked against the table before it is resolved.
    for (const quint32 f : formatOf) {
        if (f >= formatCount)
            return nullptr;
        data->formats.push_back(formats.at(f));
    }
    if (token)
        *token = data->token;
    return data;
}

void Clipboard::publish()
{
    QClipboard *system = systemClipboard();
    if (!m_data || !system)
        return;
    const ClipData &d = *m_data;
    // The process id plus a per-process serial number gives each published copy its own token, so
    // tokenOf can tell our copy from any other.
    m_data->token = QByteArray::number(QCoreApplication::applicationPid()) + '-' + QByteArray::number(++m_serial);
    QString text;
    QString html = QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><table border=\"1\">");
    for (int y = 0; y < d.size.height(); ++y) {
        html += QStringLiteral("<tr>");
        for (int x = 0; x < d.size.width(); ++x) {
            const size_t i = size_t(y) * size_t(d.size.width()) + size_t(x);
            const QString shown = shownText(d.cells[i], d.formats[i]);
            if (x > 0)
                text += QLatin1Char('\t');
            text += textField(shown);
            // Numbers are right-aligned in the HTML, as a sheet shows them.
            html += (d.cells[i].type == CellType::Number ? QStringLiteral("<td align=\"right\">")
                                                         : QStringLiteral("<td>"))
                    + shown.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))
                    + QStringLiteral("</td>");
        }
        text += QLatin1Char('\n');
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table></body></html>");
    auto *mime = new QMimeData;
    mime->setText(text);
    mime->setHtml(html);
    // Plain text and HTML are for other programs. The private format carries the whole block, so
    // an instance of this code can restore it.
    mime->setData(QString::fromLatin1(ClipboardMimeType), serialize(d, d.token));
    system->setMimeData(mime);
    m_data->published = true;
}

// Pastes from the system clipboard always keep protected and formula cells.
bool Clipboard::pasteFromSystem(Workbook &target, int sheet, int col, int row, const PasteOptions &options,
                                const QRect &targetSelection)
{
    QClipboard *system = systemClipboard();
    if (!system)
        return paste(target, sheet, col, row, options, targetSelection);
    PasteOptions guarded = options;
    guarded.keepProtected = true;
    const QMimeData *mime = system->mimeData();
    if (!mime)
        return false;
    if (mime->hasFormat(QString::fromLatin1(ClipboardMimeType))) {
        const QByteArray token = tokenOf(mime);
        // When the system clipboard still holds our own published copy, the in-memory block is
        // pasted, so a cut still moves its cells.
        if (m_data && m_data->published && !token.isEmpty() && token == m_data->token)
            return paste(target, sheet, col, row, guarded, targetSelection);
        // A block from elsewhere has no live source and no cut mark, so it is applied as a copy
        // with its formats re-interned.
        std::unique_ptr<ClipData> data = deserialize(mime->data(QString::fromLatin1(ClipboardMimeType)), nullptr);
        if (data)
            return apply(target, *data, sheet, col, row, guarded, targetSelection);
    }
    if (!mime->hasText())
        return false;
    return pasteText(target, sheet, col, row, mime->text(), guarded);
}

bool Clipboard::pasteText(Workbook &target, int sheet, int col, int row, const QString &text,
                          const PasteOptions &options)
{
    if (sheet < 0)
        sheet = target.currentSheet();
    // Plain text has no formats, so a formats-only paste is refused.
    if (options.kind == PasteFormats || sheet >= target.sheetCount() || col < 0 || row < 0)
        return false;
    const QList<QStringList> rows = splitFields(text);
    qsizetype width = 0;
    for (const QStringList &r : rows)
        width = std::max(width, r.size());
    const bool anything = std::any_of(rows.begin(), rows.end(), [](const QStringList &r) {
        return std::any_of(r.begin(), r.end(), [](const QString &f) { return !f.trimmed().isEmpty(); });
    });
    // Text that is blank everywhere is refused, as is text that would reach past the workbook's
    // maximum size.
    if (!anything || col + width > Workbook::MaxColCount || row + rows.size() > Workbook::MaxRowCount)
        return false;
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < rows.at(y).size(); ++x) {
            const QString &field = rows.at(y).at(x);
            const int c = col + x, r = row + y;
            double v = 0;
            // Every field is checked before any change. Blank fields, kept cells and numbers
            // entered into cells without the Text format are never refused.
            if (field.trimmed().isEmpty() || keptByPaste(target, sheet, c, r, options)
                || (target.format(c, r, sheet).formatType != FormatText && formula::readEnteredNumber(field, &v)))
                continue;
            const QString why = target.refusedText(c, r, sheet, field);
            if (!why.isEmpty()) {
                if (options.refusal)
                    *options.refusal = why;
                return false;
            }
        }
    UndoScope scope(*target.m_undo, QObject::tr("Paste"));
    const int needCols = int(col + width), needRows = int(row + rows.size());
    // Growth needs no limit check here; the size was checked above.
    if (needCols > target.colCount(sheet))
        target.setColCount(sheet, needCols);
    if (needRows > target.rowCount(sheet))
        target.setRowCount(sheet, needRows);
    Sheet &s = target.sheetRef(sheet);
    const QRect whole(col, row, int(width), int(rows.size()));
    target.recordLargeRange(sheet, whole);
    bool formulaGone = false;
    for (int y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < rows.at(y).size(); ++x) {
            const QString &field = rows.at(y).at(x);
            const int c = col + x, r = row + y;
            if (!options.pasteBlanks && field.trimmed().isEmpty())
                continue;
            const CellFormat &format = target.format(c, r, sheet);
            const Cell *old = s.cellAt(c, r);
            if (options.keepProtected
                && (format.protection == ProtectionReadOnly || (old && !old->formula.isEmpty())))
                continue;
            target.recordCell(sheet, c, r);
            Cell now = old ? *old : Cell();
            // Overwriting a formula cell leaves its dependents to recalculate, so formulasChanged
            // is sent at the end.
            formulaGone |= !now.formula.isEmpty();
            now.formula.clear();
            now.error = false;
            double v = 0;
            // With pasteBlanks, a blank field empties the cell and leaves its format in place.
            if (field.trimmed().isEmpty()) {
                now.type = CellType::Empty;
                now.text.clear();
                now.number = 0;
            } else if (format.formatType != FormatText && formula::readEnteredNumber(field, &v)) {
                now.setNumber(v);
            } else {
                now.type = CellType::Text;
                now.text = field;
                now.number = 0;
            }
            s.putCell(c, r, now);
        }
    }
    if (formulaGone)
        target.formulasChanged();
    target.contentChanged(sheet, whole);
    return true;
}

// A copy within the workbook that goes through capture and apply without touching the clipboard,
// using default paste options.
void Workbook::copyRange(int sourceSheet, const QRect &source, int targetSheet, int targetCol, int targetRow)
{
    auto data = Clipboard::capture(*this, resolveSheet(sourceSheet), source);
    if (data)
        Clipboard::apply(*this, *data, resolveSheet(targetSheet), targetCol, targetRow, PasteOptions(), QRect());
}

} // namespace cell
