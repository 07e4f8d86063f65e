// Reads and writes the cells of .xlsx workbooks, with row insertion for
// filling templates.

#include "office/xlsxbook.h"

#include "office/zipfile.h"

#include "cell/formula/formula.h"
#include "cell/xlsxwriterlib.h"
#include "text/savefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <pugixml.hpp>

#include <algorithm>

namespace office {

// ---------------------------------------------------------------- sheet

QVariant XlsxSheet::value(int row, int col) const
{
    // A cell that was never set gives an invalid QVariant.
    const auto it = m_cells.find({row, col});
    return it == m_cells.end() ? QVariant() : it->second.value;
}

void XlsxSheet::setValue(int row, int col, const QVariant &value)
{
    // Negative positions are ignored. Setting a value keeps any borders the cell already has.
    if (row < 0 || col < 0)
        return;
    m_cells[{row, col}].value = value;
}

unsigned char XlsxSheet::borders(int row, int col) const
{
    const auto it = m_cells.find({row, col});
    return it == m_cells.end() ? 0 : it->second.borders;
}

void XlsxSheet::setBorders(int row, int col, unsigned char sides)
{
    if (row < 0 || col < 0)
        return;
    m_cells[{row, col}].borders = sides;
}

void XlsxSheet::insertRows(int row, int count)
{
    if (count <= 0)
        return;
    // Map keys cannot change in place, so the cells move into a new map. Example: insertRows(1, 2)
    // moves row 1 to 3 and row 2 to 4, while row 0 stays. The shift keeps row order, so no two
    // keys collide.
    std::map<std::pair<int, int>, Cell> moved;
    for (auto &[key, cell] : m_cells)
        moved.emplace(std::pair(key.first >= row ? key.first + count : key.first, key.second), std::move(cell));
    m_cells = std::move(moved);
}

void XlsxSheet::setInsideBorders(int firstRow, int firstCol, int lastRow, int lastCol)
{
    // Adds a line on each side that faces another cell of the range and keeps the cell's existing
    // sides. Outer edges get nothing, so a one-cell range changes nothing, and cells left with no
    // sides are not created.
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstCol; c <= lastCol; ++c) {
            unsigned char sides = borders(r, c);
            if (c > firstCol)
                sides |= Left;
            if (c < lastCol)
                sides |= Right;
            if (r > firstRow)
                sides |= Top;
            if (r < lastRow)
                sides |= Bottom;
            if (sides)
                setBorders(r, c, sides);
        }
    }
}

int XlsxSheet::rowCount() const
{
    // One past the highest row of any stored cell, counting cells that hold only borders. An empty
    // sheet gives 0.
    int n = 0;
    for (const auto &entry : m_cells)
        n = std::max(n, entry.first.first + 1);
    return n;
}

int XlsxSheet::columnCount() const
{
    int n = 0;
    for (const auto &entry : m_cells)
        n = std::max(n, entry.first.second + 1);
    return n;
}

// ---------------------------------------------------------------- reading

namespace {

// "BC12" -> (row 11, column 54); false for anything else.
bool parseCellRef(const char *ref, int *row, int *col)
{
    int c = 0;
    int r = 0;
    // parseCellName gives a 1-based column and row, which are turned here into 0-based positions.
    if (!cell::formula::parseCellName(QString::fromLatin1(ref), &c, &r))
        return false;
    *row = r - 1;
    *col = c - 1;
    return true;
}

// The text of a shared string or inline string: <t> directly or the runs' <t>s.
QString stringItemText(const pugi::xml_node &item)
{
    // A direct t wins. Otherwise the t of each run is joined in order.
    if (const pugi::xml_node t = item.child("t"))
        return QString::fromUtf8(t.text().get());
    QString text;
    for (const pugi::xml_node run : item.children("r"))
        text += QString::fromUtf8(run.child("t").text().get());
    return text;
}

pugi::xml_document parseMember(const ZipReader &zip, const QString &member, bool required)
{
    pugi::xml_document doc;
    // A missing optional member gives an empty document. Its lookups return null nodes, so loops
    // over it run zero times.
    if (!zip.contains(member)) {
        if (required)
            throw Error(QStringLiteral("Excel文件缺少%1。").arg(member));
        return doc;
    }
    const QByteArray data = zip.read(member);
    // A member that is not well-formed XML makes the whole read fail.
    if (!doc.load_buffer(data.constData(), size_t(data.size())))
        throw Error(QStringLiteral("Excel文件的%1无法读取。").arg(member));
    return doc;
}

// Resolves a relationship target of the workbook ("worksheets/sheet1.xml" or
// "/xl/worksheets/sheet1.xml") to a member name of the container.
QString memberOfTarget(const QString &target)
{
    // Example: "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml". cleanPath also folds
    // "../" steps, so "../x.xml" becomes "x.xml".
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    return QDir::cleanPath(QStringLiteral("xl/") + target);
}

} // namespace

XlsxBook XlsxBook::read(const QString &path)
{
    ZipReader zip(path);
    if (!zip.isOpen())
        throw Error(QStringLiteral("文件“%1”不是有效的Excel文件（.xlsx）。").arg(QFileInfo(path).fileName()));

    const pugi::xml_document workbook = parseMember(zip, QStringLiteral("xl/workbook.xml"), true);
    const pugi::xml_document rels = parseMember(zip, QStringLiteral("xl/_rels/workbook.xml.rels"), true);
    QHash<QString, QString> targets;
    // Maps relationship ids to targets. A repeated id keeps its last target.
    for (const pugi::xml_node rel : rels.child("Relationships").children("Relationship"))
        targets.insert(QString::fromUtf8(rel.attribute("Id").value()), QString::fromUtf8(rel.attribute("Target").value()));

    QStringList shared;
    const pugi::xml_document sst = parseMember(zip, QStringLiteral("xl/sharedStrings.xml"), false);
    // Shared strings are indexed by position, which is what the s cells' values refer to.
    for (const pugi::xml_node si : sst.child("sst").children("si"))
        shared << stringItemText(si);

    XlsxBook book;
    for (const pugi::xml_node s : workbook.child("workbook").child("sheets").children("sheet")) {
        XlsxSheet sheet;
        sheet.name = QString::fromUtf8(s.attribute("name").value());
        // A sheet whose r:id has no relationship is left out entirely. A sheet whose target member
        // is missing is kept, with no cells.
        const QString target = targets.value(QString::fromUtf8(s.attribute("r:id").value()));
        if (target.isEmpty())
            continue;
        const pugi::xml_document doc = parseMember(zip, memberOfTarget(target), false);
        // Row elements only group cells. Each cell's position comes from its own r attribute, and
        // a cell without a parsable one is skipped.
        for (const pugi::xml_node row : doc.child("worksheet").child("sheetData").children("row")) {
            for (const pugi::xml_node c : row.children("c")) {
                int r = 0;
                int k = 0;
                if (!parseCellRef(c.attribute("r").value(), &r, &k))
                    continue;
                const QString type = QString::fromUtf8(c.attribute("t").value());
                const char *v = c.child("v").text().get();
                QVariant value;
                if (type == QLatin1String("s")) {
                    // An index that is missing, negative or past the shared strings leaves the
                    // value invalid, so the cell is not stored.
                    const int index = c.child("v").text().as_int(-1);
                    if (index >= 0 && index < shared.size())
                        value = shared.at(index);
                } else if (type == QLatin1String("inlineStr")) {
                    value = stringItemText(c.child("is"));
                } else if (type == QLatin1String("b")) {
                    // Only "1" counts as true.
                    value = QString::fromUtf8(v) == QLatin1String("1");
                } else if (type == QLatin1String("str") || type == QLatin1String("e")) {
                    value = QString::fromUtf8(v);
                } else if (*v) {
                    bool ok = false;
                    const double d = QString::fromUtf8(v).toDouble(&ok);
                    value = ok ? QVariant(d) : QVariant(QString::fromUtf8(v));
                }
                if (value.isValid())
                    sheet.setValue(r, k, value);
            }
        }
        book.sheets << sheet;
    }
    // A workbook with no usable sheet is refused.
    if (book.sheets.isEmpty())
        throw Error(QStringLiteral("文件“%1”中没有工作表。").arg(QFileInfo(path).fileName()));
    return book;
}

// ---------------------------------------------------------------- writing

void XlsxBook::write(const QString &path) const
{
    const QFileInfo info(path);
    QString missing;
    // missing receives the reason the library is not available.
    if (!cell::xlsxWriterAvailable(&missing))
        throw Error(missing);
    // libxlsxwriter writes the file itself: into a temporary name in the
    // target's folder, installed over the target once complete.
    text::SaveFilePath target(path);
    // An empty path means no temporary file could be prepared, and its error text is reported.
    if (target.path().isEmpty())
        throw Error(target.errorString());
    const QByteArray tmpName = QFile::encodeName(target.path());
    lxw_workbook_options options{};
    // Keeps whole sheets in memory rather than using the row-by-row mode, so cells need not arrive
    // in row order.
    options.constant_memory = LXW_FALSE;
    lxw_workbook *wb = cell::xlsxWriter().workbook_new_opt(tmpName.constData(), &options);
    if (!wb)
        throw Error(QStringLiteral("无法写入文件“%1”。").arg(info.absoluteFilePath()));

    lxw_format *dateFormat = cell::xlsxWriter().workbook_add_format(wb);
    cell::xlsxWriter().format_set_num_format(dateFormat, "yyyy-mm-dd hh:mm:ss");
    // One format per border combination, with and without the date format.
    lxw_format *formats[16][2] = {};
    auto formatFor = [&](unsigned char sides, bool date) -> lxw_format * {
        // With no sides, a date cell takes the plain date format and any other cell takes no
        // format.
        if (!sides)
            return date ? dateFormat : nullptr;
        lxw_format *&f = formats[sides & 15][date ? 1 : 0];
        if (!f) {
            f = cell::xlsxWriter().workbook_add_format(wb);
            if (date)
                cell::xlsxWriter().format_set_num_format(f, "yyyy-mm-dd hh:mm:ss");
            if (sides & XlsxSheet::Left)
                cell::xlsxWriter().format_set_left(f, LXW_BORDER_THIN);
            if (sides & XlsxSheet::Right)
                cell::xlsxWriter().format_set_right(f, LXW_BORDER_THIN);
            if (sides & XlsxSheet::Top)
                cell::xlsxWriter().format_set_top(f, LXW_BORDER_THIN);
            if (sides & XlsxSheet::Bottom)
                cell::xlsxWriter().format_set_bottom(f, LXW_BORDER_THIN);
        }
        return f;
    };

    QList<XlsxSheet> all = sheets;
    // An empty book is written with one empty Sheet1, so the file still has a sheet.
    if (all.isEmpty()) {
        XlsxSheet first;
        first.name = QStringLiteral("Sheet1");
        all << first;
    }
    for (const XlsxSheet &sheet : all) {
        const QByteArray name = sheet.name.toUtf8();
        // An empty name passes null, so the library names the sheet itself.
        lxw_worksheet *ws = cell::xlsxWriter().workbook_add_worksheet(wb, name.isEmpty() ? nullptr : name.constData());
        if (!ws) {
            // The workbook is closed before throwing so it is released; the target is not
            // installed.
            cell::xlsxWriter().workbook_close(wb);
            throw Error(QStringLiteral("工作表名称“%1”无效。").arg(sheet.name));
        }
        for (const auto &[key, cell] : sheet.cells()) {
            // Cells past Excel's row and column limits are skipped.
            if (key.first >= LXW_ROW_MAX || key.second >= LXW_COL_MAX)
                continue;
            const lxw_row_t r = lxw_row_t(key.first);
            const lxw_col_t c = lxw_col_t(key.second);
            const QVariant &v = cell.value;
            const bool isDate = v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate;
            lxw_format *fmt = formatFor(cell.borders, isDate);
            // An empty cell is written only when it carries borders or the date format; otherwise
            // nothing is written for it.
            if (!v.isValid() || v.isNull()) {
                if (fmt)
                    cell::xlsxWriter().worksheet_write_blank(ws, r, c, fmt);
            } else if (v.typeId() == QMetaType::Bool) {
                cell::xlsxWriter().worksheet_write_boolean(ws, r, c, v.toBool() ? 1 : 0, fmt);
            } else if (isDate) {
                const QDateTime dt = v.toDateTime();
                lxw_datetime x{dt.date().year(), dt.date().month(), dt.date().day(),
                               dt.time().hour(), dt.time().minute(), dt.time().second() + dt.time().msec() / 1000.0};
                cell::xlsxWriter().worksheet_write_datetime(ws, r, c, &x, fmt);
            } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double
                       || v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::ULongLong
                       || v.typeId() == QMetaType::Float) {
                // Every numeric type is written as a double.
                cell::xlsxWriter().worksheet_write_number(ws, r, c, v.toDouble(), fmt);
            } else {
                // Everything else, strings included, is written as its toString text.
                const QByteArray text = v.toString().toUtf8();
                cell::xlsxWriter().worksheet_write_string(ws, r, c, text.constData(), fmt);
            }
        }
    }
    // Closing writes the file under the temporary name. A failure is reported with the library's
    // own error text.
    const lxw_error rc = cell::xlsxWriter().workbook_close(wb);
    if (rc != LXW_NO_ERROR)
        throw Error(QStringLiteral("Excel文件写入失败：%1").arg(QString::fromUtf8(cell::xlsxWriter().lxw_strerror(rc))));
    // Installed with only the folder's sync failed is saved.
    if (!target.install() && !target.installed())
        throw Error(target.errorString());
}

} // namespace office
