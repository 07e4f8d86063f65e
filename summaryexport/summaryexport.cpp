// The wage-summary export: every data sheet of a unit written into the outside
// wage-summary database.

#include "summaryexport/summaryexport.h"

#include "ado/connection.h"
#include "ini/inifile.h"
#include "sheet/sheetbase.h"
#include "text/paths.h"
#include "ui/prompter.h"

#include <QRegularExpression>
#include <QStringList>

#include <exception>

namespace ulmark {

namespace {

const QString kCaption = QStringLiteral("信息");

// Only ASCII 0 to 9 count, and empty text is false. Signs, spaces and full-width digits are
// rejected.
bool isDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Digits too large for an int, such as "9999999999", fail toInt and give no value.
std::optional<int> digitsValue(const QString &text)
{
    if (!isDigits(text))
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<int> integerValue(const QString &text)
{
    // Allows a sign and surrounding whitespace, so " -3 " gives -3. The text is trimmed before
    // toInt, and an overflowing value gives no value.
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// The text of an error: the driver's own text for database errors.
QString errorText(const std::exception &e)
{
    if (const auto *dbError = dynamic_cast<const ado::Error *>(&e))
        return dbError->message();
    return QString::fromUtf8(e.what());
}

void say(const QString &text)
{
    ui::prompter().message(text, kCaption, ui::Icon::Information);
}

// A failure that ends the export with "转换错误！(<label>)" and the reason.
struct ExportError
{
    QString reason;
};

} // namespace

QString settingsFilePath(const QString &programDir)
{
    return paths::resolve(programDir, QStringLiteral("System\\KVQBTran\\TranConfig.ini"));
}

std::optional<CellRef> parseCellRef(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Two bytes of code page 936: one Chinese character or two ASCII ones.
    const int skip = text.at(0).unicode() > 0x7f ? 1 : 2;
    // The search starts after the skipped characters, so a '行' among them is not taken as the
    // mark.
    const int mark = text.indexOf(u'行', skip);
    if (mark < 0)
        return std::nullopt;
    const auto col = digitsValue(text.mid(skip, mark - skip));
    // Exactly two characters follow '行'. Anything after them is ignored, so "列1行123" gives row 12,
    // and "列1行5" fails.
    const QString rowText = text.mid(mark + 1, 2);
    const auto row = rowText.size() == 2 ? digitsValue(rowText) : std::nullopt;
    if (!col || !row)
        return std::nullopt;
    return CellRef{*col, *row};
}

std::optional<std::array<int, 4>> parseDataArea(const QString &text)
{
    // "1, 2,3,4" passes because each part may carry spaces. Three or five parts, or any part that
    // is not an integer, gives no area.
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> area{};
    for (int i = 0; i < 4; ++i) {
        const auto value = integerValue(parts.at(i));
        if (!value)
            return std::nullopt;
        area[size_t(i)] = *value;
    }
    return area;
}

std::optional<QVariant> numericValue(const QString &text)
{
    // Only truly empty text is 0. Whitespace-only text trims to empty, matches neither pattern and
    // has no value.
    if (text.isEmpty())
        return QVariant(qlonglong(0));
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    const QString t = text.trimmed();
    bool ok = false;
    // "12" becomes the qlonglong 12. An integer too large for qlonglong fails toLongLong and falls
    // through to the decimal pattern, so it becomes a double. "1.5e3" gives 1500.0, ".5" gives
    // 0.5, and "1,000" has no value.
    if (integer.match(t).hasMatch()) {
        const qlonglong v = t.toLongLong(&ok);
        if (ok)
            return QVariant(v);
    }
    if (!decimal.match(t).hasMatch())
        return std::nullopt;
    const double v = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return QVariant(v);
}

namespace sql {

QString unitList()
{
    return QStringLiteral("select UnitCode,UnitName from UnitInfo Order by UnitType,PUnitCode desc");
}

QString tableSet()
{
    return QStringLiteral("select TypeNo,SetTableNo from R100");
}

QString dataTableName(const QString &typeNo, const QString &setTableNo, const QString &tableNo)
{
    // The name is put into the statement text rather than bound, so only digit parts reach it.
    // "3", "1" and "12" give "T3_1_12".
    if (!isDigits(typeNo) || !isDigits(setTableNo) || !isDigits(tableNo))
        return QString();
    return QStringLiteral("T%1_%2_%3").arg(typeNo, setTableNo, tableNo);
}

QString selectUnitRows(const QString &table)
{
    // The table name goes in brackets in the text, while the unit code is bound to the one
    // parameter.
    return QStringLiteral("select * from [%1] where Zb0110=?").arg(table);
}

QString deleteUnitRows(const QString &table)
{
    return QStringLiteral("delete from [%1] where Zb0110=?").arg(table);
}

QString insertDataRow(const QString &table, int valueColumns)
{
    // Four fixed columns come first, then C1 to Cn. With valueColumns 3 there are seven columns
    // and seven marks; with 0 there are just the four.
    QStringList columns{QStringLiteral("zb0110"), QStringLiteral("RowID"),
                        QStringLiteral("starttime"), QStringLiteral("zc9993")};
    for (int i = 1; i <= valueColumns; ++i)
        columns << QStringLiteral("C%1").arg(i);
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("insert into [%1] (%2) values (%3)")
        .arg(table, columns.join(u','), marks.join(u','));
}

QString deleteR230()
{
    return QStringLiteral("delete from R230 where typeNo=? and SetTableNo=? and zb0110=? and TableNo=?");
}

QString insertR230()
{
    return QStringLiteral("insert into r230 (TypeNo,SetTableNo,TableNo,Zb0110,Row,Col,sValue,starttime,zc9993)"
                          " values (?,?,?,?,?,?,?,?,?)");
}

QString deleteR220()
{
    return QStringLiteral("delete from R220 where typeNo=? and SetTableNo=? and zb0110=? and TableNo=?");
}

QString insertR220()
{
    return QStringLiteral("insert into r220 (TypeNo,SetTableNo,TableNo,Zb0110,CheckPass,starttime,startdate,enddate,Zc9993)"
                          " values (?,?,?,?,?,?,?,?,?)");
}

} // namespace sql

namespace {

// readTableSet must run first, because every sheet uses the TypeNo and SetTableNo it stores.
// m_deleteAgreed carries one answer across all sheets of the run.
class Exporter
{
public:
    Exporter(ado::Connection &db, TSheetBase &sheet, const QString &unit,
             const QString &settingsFile, const QDate &today)
        : m_db(db), m_sheet(sheet), m_unit(unit), m_ini(settingsFile)
        , m_dashDate(today.toString(QStringLiteral("yyyy-MM-dd")))
        , m_dotDate(today.toString(QStringLiteral("yyyy.MM.dd")))
    {
    }

    ExportResult run();

private:
    bool readTableSet();
    // One sheet; false when the export ends here (message shown or declined).
    ExportResult exportSheet(int s, const QString &label);
    void writeDataRows(int s, const QString &label, const QString &table);
    void writeCells(int s, const QString &label, qlonglong tableNo);
    void writeStatus(qlonglong tableNo);

    ado::Connection &m_db;
    TSheetBase &m_sheet;
    QString m_unit;
    ini::IniFile m_ini;
    QString m_dashDate;
    QString m_dotDate;
    QString m_typeNo;
    QString m_setTableNo;
    qlonglong m_typeValue = 0;
    qlonglong m_setValue = 0;
    bool m_deleteAgreed = false;
};

bool Exporter::readTableSet()
{
    QString reason;
    try {
        // Only the first row of R100 is read; any further rows are ignored.
        ado::Recordset rs = m_db.query(sql::tableSet());
        if (rs.eof()) {
            reason = QStringLiteral("表 R100 中没有记录。");
        } else {
            m_typeNo = rs.fieldByName(QStringLiteral("TypeNo")).asString().trimmed();
            m_setTableNo = rs.fieldByName(QStringLiteral("SetTableNo")).asString().trimmed();
            if (!isDigits(m_typeNo) || !isDigits(m_setTableNo))
                reason = QStringLiteral("表 R100 中的 TypeNo 或 SetTableNo 不是数字：%1, %2")
                             .arg(m_typeNo, m_setTableNo);
            else {
                m_typeValue = m_typeNo.toLongLong();
                m_setValue = m_setTableNo.toLongLong();
            }
        }
    } catch (const std::exception &e) {
        reason = errorText(e);
    }
    if (reason.isEmpty())
        return true;
    say(QStringLiteral("转换错误！\r\n") + reason);
    return false;
}

ExportResult Exporter::run()
{
    if (!readTableSet())
        return ExportResult::Failed;

    // One transaction covers every sheet, and readTableSet runs before it. Any failed or cancelled
    // sheet rolls back the writes of all earlier sheets.
    ado::Transaction transaction(m_db);
    const int sheetCount = m_sheet.GetSheetCount();
    // Sheet 0 is skipped. With a count of 1 nothing is written, yet the commit and the "完毕"
    // message still follow.
    for (int s = 1; s < sheetCount; ++s) {
        const QString label = m_sheet.GetSheetLabel(s);
        ExportResult result = ExportResult::Done;
        try {
            result = exportSheet(s, label);
        } catch (const ExportError &e) {
            say(QStringLiteral("转换错误！(") + label + QStringLiteral(")") + QStringLiteral("\r\n") + e.reason);
            result = ExportResult::Failed;
        } catch (const std::exception &e) {
            say(QStringLiteral("转换错误！(") + label + QStringLiteral(")") + QStringLiteral("\r\n")
                + errorText(e));
            result = ExportResult::Failed;
        }
        if (result != ExportResult::Done) {
            transaction.rollback();
            return result;
        }
    }
    try {
        transaction.commit();
    } catch (const std::exception &e) {
        say(QStringLiteral("转换错误！\r\n") + errorText(e));
        return ExportResult::Failed;
    }
    say(QStringLiteral("数据转换完毕！"));
    return ExportResult::Done;
}

ExportResult Exporter::exportSheet(int s, const QString &label)
{
    // The sheet label is the key in [relation], and its value is the sheet's table number.
    const QString tableNo = m_ini.readString(QStringLiteral("relation"), label);
    if (tableNo.isEmpty()) {
        say(QStringLiteral("配置文件错误或者找不到对应的配置文件！"));
        return ExportResult::Failed;
    }
    const QString table = sql::dataTableName(m_typeNo, m_setTableNo, tableNo);
    if (table.isEmpty()) {
        say(QStringLiteral("配置文件错误！"));
        return ExportResult::Failed;
    }
    bool ok = false;
    // tableNo is already known to be digits, so this fails only on overflow.
    const qlonglong tableValue = tableNo.toLongLong(&ok);
    if (!ok) {
        say(QStringLiteral("配置文件错误！"));
        return ExportResult::Failed;
    }

    // The question is asked at most once per run. After one OK, later sheets lose their existing
    // rows without asking. A sheet with no existing rows neither asks nor sets the flag.
    if (!m_deleteAgreed) {
        const ado::Recordset existing = m_db.query(sql::selectUnitRows(table), {m_unit});
        if (!existing.isEmpty()) {
            const ui::Button answer = ui::prompter().message(
                QStringLiteral("您转换的表中有数据，要删除吗？"), kCaption, ui::Icon::Information,
                ui::Button::Ok | ui::Button::Cancel, ui::Button::Ok);
            if (answer != ui::Button::Ok)
                return ExportResult::Cancelled;
            m_deleteAgreed = true;
        }
    }
    // The delete runs whether or not rows were found.
    m_db.execute(sql::deleteUnitRows(table), {m_unit});

    writeDataRows(s, label, table);
    writeCells(s, label, tableValue);
    writeStatus(tableValue);
    return ExportResult::Done;
}

void Exporter::writeDataRows(int s, const QString &label, const QString &table)
{
    const QString areaText = m_ini.readString(QStringLiteral("DataArea"), label);
    const auto area = parseDataArea(areaText);
    if (!area)
        throw ExportError{QStringLiteral("[DataArea] 中“%1”的数据区域“%2”不是四个以逗号分隔的整数。")
                              .arg(label, areaText)};
    // a and b are offsets, c is the number of value columns and d the number of rows. With
    // 2,5,3,2, sheet columns 3 to 5 of rows 6 and 7 become C1 to C3 of RowID 1 and 2. A negative c
    // writes no value columns, and d of 0 or less writes no rows.
    const auto [a, b, c, d] = *area;
    const int columns = qMax(c, 0);
    const QString statement = sql::insertDataRow(table, columns);
    for (int k = 1; k <= d; ++k) {
        // The values follow the column order of insertDataRow: unit, RowID k, starttime in dash
        // form, then zc9993 "1".
        QVariantList values{m_unit, k, m_dashDate, QStringLiteral("1")};
        for (int i = 1; i <= columns; ++i) {
            const QString text = m_sheet.GetCellText(a + i, b + k, s);
            const auto value = numericValue(text);
            // One non-numeric cell ends the whole run, with a rollback and a message naming the
            // cell.
            if (!value)
                throw ExportError{QStringLiteral("第 %1 列第 %2 行的“%3”不是数字。")
                                      .arg(a + i).arg(b + k).arg(text)};
            values << *value;
        }
        m_db.execute(statement, ado::Params(values));
    }
}

void Exporter::writeCells(int s, const QString &label, qlonglong tableNo)
{
    // Clears this unit's R230 rows for the table first. A missing or empty section therefore
    // leaves none.
    m_db.execute(sql::deleteR230(), {m_typeValue, m_setValue, m_unit, tableNo});
    const auto pairs = m_ini.readSectionPairs(label);
    // Each key is a source cell of the sheet, and its value is the target position stored as Row
    // and Col. sValue is the cell text unconverted, so it is not checked as numeric here.
    for (const auto &[key, value] : pairs) {
        const auto source = parseCellRef(key);
        const auto target = parseCellRef(value);
        if (!source || !target)
            throw ExportError{QStringLiteral("[%1] 中的单元格“%2=%3”格式不正确。").arg(label, key, value)};
        m_db.execute(sql::insertR230(),
                     {m_typeValue, m_setValue, tableNo, m_unit, target->row, target->col,
                      m_sheet.GetCellText(source->col, source->row, s), m_dotDate,
                      QStringLiteral("1")});
    }
}

void Exporter::writeStatus(qlonglong tableNo)
{
    m_db.execute(sql::deleteR220(), {m_typeValue, m_setValue, m_unit, tableNo});
    // The status row has CheckPass "00" and today's dash date in all three date columns.
    m_db.execute(sql::insertR220(),
                 {m_typeValue, m_setValue, tableNo, m_unit, QStringLiteral("00"), m_dashDate,
                  m_dashDate, m_dashDate, QStringLiteral("1")});
}

} // namespace

ExportResult ExportWorkbook(ado::Connection &db, TSheetBase &sheet, const QString &unitCode,
                            const QString &settingsFile, const QDate &today)
{
    // Catches what run itself does not, such as a failure while making the exporter or its
    // transaction, and turns it into Failed.
    try {
        Exporter exporter(db, sheet, unitCode, settingsFile, today);
        return exporter.run();
    } catch (const std::exception &e) {
        say(QStringLiteral("转换错误！\r\n") + errorText(e));
    } catch (...) {
        say(QStringLiteral("转换错误！"));
    }
    // The transaction object has rolled back on the way out.
    return ExportResult::Failed;
}

} // namespace ulmark
