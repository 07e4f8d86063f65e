#include "cell/clipboard.h"

#include "cell/formulabridge.h"
#include "cell/undostack.h"
#include "cell/workbook.h"

namespace cell {

struct ClipData {
    QSize size;                    // columns x rows
    QRect sourceRange;
    int sourceSheet = 0;
    QPointer<Workbook> source;
    bool cut = false;
    std::vector<Cell> cells;       // row-major; format ids of the source workbook
    std::vector<CellFormat> formats; // resolved format of each cell
    std::vector<CellControl> controls;
    QVector<QRect> merges;         // relative to the block's top left
    QVector<QRgb> palette;         // source palette and fonts, to re-intern formats
    QStringList fonts;
};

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

void Clipboard::clear()
{
    if (!m_data)
        return;
    m_data.reset();
    emit changed();
}

std::unique_ptr<ClipData> Clipboard::capture(const Workbook &workbook, int sheet, const QRect &range)
{
    if (sheet < 0)
        sheet = workbook.currentSheet();
    if (sheet >= workbook.sheetCount())
        return nullptr;
    const Sheet &s = workbook.sheet(sheet);
    const QRect r = s.clip(range);
    if (r.isEmpty())
        return nullptr;
    workbook.calculateIfNeeded();
    auto data = std::make_unique<ClipData>();
    data->size = r.size();
    data->sourceRange = r;
    data->sourceSheet = sheet;
    data->source = const_cast<Workbook *>(&workbook);
    data->palette = workbook.palette();
    data->fonts = workbook.fonts();
    data->cells.reserve(size_t(r.width()) * size_t(r.height()));
    for (int row = r.top(); row <= r.bottom(); ++row) {
        for (int col = r.left(); col <= r.right(); ++col) {
            const Cell *c = s.cellAt(col, row);
            data->cells.push_back(c ? *c : Cell());
            data->formats.push_back(workbook.formats().at(c ? c->format : 0));
            data->controls.push_back(s.control(col, row));
        }
    }
    for (const QRect &m : s.merges())
        if (r.contains(m))
            data->merges.append(m.translated(-r.topLeft()));
    return data;
}

void Clipboard::copy(const Workbook &workbook, int sheet, const QRect &range)
{
    m_data = capture(workbook, sheet, range);
    emit changed();
}

void Clipboard::cut(Workbook &workbook, int sheet, const QRect &range)
{
    m_data = capture(workbook, sheet, range);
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
        const int s = sheet < 0 ? target.currentSheet() : sheet;
        QPoint origin(col, row);
        int tilesX = 1, tilesY = 1;
        if (options.sizeMode == 1 && targetSelection.isValid()) {
            const QRect sel = targetSelection.normalized();
            origin = sel.topLeft();
            tilesX = std::max(1, sel.width() / m_data->size.width());
            tilesY = std::max(1, sel.height() / m_data->size.height());
        }
        if (s >= target.sheetCount() || origin.x() < 0 || origin.y() < 0
            || origin.x() + qint64(m_data->size.width()) * tilesX > Workbook::MaxColCount
            || origin.y() + qint64(m_data->size.height()) * tilesY > Workbook::MaxRowCount)
            return false;
    }
    // Keep the data alive across a cut's clearing of the source.
    std::unique_ptr<ClipData> data = m_data->cut ? std::move(m_data) : nullptr;
    const ClipData &clip = data ? *data : *m_data;
    if (clip.cut && clip.source) {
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
    if (data)
        emit changed();
    return ok;
}

bool Clipboard::apply(Workbook &target, const ClipData &clip, int sheet, int col, int row,
                      const PasteOptions &options, const QRect &targetSelection)
{
    if (sheet < 0)
        sheet = target.currentSheet();
    if (sheet >= target.sheetCount() || col < 0 || row < 0)
        return false;
    const int w = clip.size.width(), h = clip.size.height();
    int tilesX = 1, tilesY = 1;
    QPoint origin(col, row);
    if (options.sizeMode == 1 && targetSelection.isValid()) {
        const QRect sel = targetSelection.normalized();
        tilesX = std::max(1, sel.width() / w);
        tilesY = std::max(1, sel.height() / h);
        origin = sel.topLeft();
    }
    UndoScope scope(*target.m_undo, QObject::tr("Paste"));
    // The sheet grows to take the whole block.
    const int needCols = origin.x() + w * tilesX, needRows = origin.y() + h * tilesY;
    if (needCols > target.colCount(sheet) && needCols <= Workbook::MaxColCount)
        target.setColCount(sheet, needCols);
    if (needRows > target.rowCount(sheet) && needRows <= Workbook::MaxRowCount)
        target.setRowCount(sheet, needRows);
    if (needCols > target.colCount(sheet) || needRows > target.rowCount(sheet))
        return false;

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
    target.recordLargeRange(sheet, whole);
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
            const int dCols = base.x() - clip.sourceRange.left();
            const int dRows = base.y() - clip.sourceRange.top();
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    const Cell &src = clip.cells[i];
                    if (!options.pasteBlanks && !src.hasContent())
                        continue;
                    const int c = base.x() + x, r = base.y() + y;
                    target.recordCell(sheet, c, r);
                    Cell now = s.cellAt(c, r) ? *s.cellAt(c, r) : Cell();
                    auto relocated = [&] {
                        if (src.formula.isEmpty() || clip.cut)
                            return src.formula;
                        return formula::relocate(target.m_formulas->parsed(src.formula), dCols, dRows).toString();
                    };
                    switch (options.kind) {
                    case PasteAll:
                        now = src;
                        now.formula = relocated();
                        now.format = mapFormat(i);
                        if (clip.controls[i].kind)
                            s.m_controls.insert(Sheet::key(c, r), clip.controls[i]);
                        else
                            s.m_controls.remove(Sheet::key(c, r));
                        break;
                    case PasteFormulas:
                        now.type = src.type;
                        now.number = src.number;
                        now.text = src.text;
                        now.error = src.error;
                        now.formula = relocated();
                        break;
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
            if (options.kind == PasteAll || options.kind == PasteFormats)
                for (const QRect &m : clip.merges)
                    s.m_merges.append(m.translated(base));
        }
    }
    target.formulasChanged();
    target.layoutTouched(sheet);
    target.contentChanged(sheet, whole);
    return true;
}

void Workbook::copyRange(int sourceSheet, const QRect &source, int targetSheet, int targetCol, int targetRow)
{
    auto data = Clipboard::capture(*this, resolveSheet(sourceSheet), source);
    if (data)
        Clipboard::apply(*this, *data, resolveSheet(targetSheet), targetCol, targetRow, PasteOptions(), QRect());
}

} // namespace cell
