// The special qorsc_ query columns of the layout protocol: block columns and
// the queries they open.

#include "statout/querycolumns.h"

#include "sheet/sheetbase.h"
#include "text/commatext.h"
#include "text/paths.h"

#include <QDir>
#include <QFileInfo>

bool IsSpecialColumn(const QString &FieldName)
{
    // Field names are compared without regard to case, so "QORSC_LAYOUT" counts as special too.
    static const char *const names[] = {"qorsc_Layout", "qorsc_return", "qorsc_sdfsadf"};
    for (const char *n : names)
        if (FieldName.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The four read steps each load a different column into the one shared list m_list. If a column is
// missing, the list keeps the previous text and the keys are looked up there. m_imageFields is
// parsed only after readImage has set ImageField.
TSpecialQuery::TSpecialQuery(TAdoQuery &DataSet, TSheetBase &Sheet)
    : m_data(DataSet), m_sheet(Sheet), m_query(DataSet.Connection)
{
    readStatistics();
    readForce();
    readForceBefore();
    readImage();
    m_imageFields = text::parseCommaText(ImageField);
}

TSpecialQuery::~TSpecialQuery() = default;

void TSpecialQuery::LoadSpecialColumn(const QString &ColumnName)
{
    ado::Recordset &rs = m_data.Data();
    if (!rs.isOpen())
        return;
    // A recNo() of 0 is treated as no current record, so the list is left untouched.
    const int i = rs.fieldIndex(ColumnName);
    if (i < 0 || rs.recNo() == 0)
        return;
    m_list.SetText(rs.field(i).asString().trimmed());
}

void TSpecialQuery::readStatistics()
{
    // The column is looked up before loading, so a dataset without it keeps every statistics field
    // at 0.
    if (!m_data.HasField(QStringLiteral("QORSC_Sta")))
        return;
    LoadSpecialColumn(QStringLiteral("QORSC_Sta"));
    if (m_list.Count() < 1)
        return;
    Sta_Page = m_list.IntValue(QStringLiteral("Sta_Page"));
    Sta_StartRow = m_list.IntValue(QStringLiteral("Sta_StartRow"));
    Sta_StartCol = m_list.IntValue(QStringLiteral("Sta_StartCol"));
    Sta_TotalRowCount = m_list.IntValue(QStringLiteral("Sta_TotalRowCount"));
    Sta_TotalColCount = m_list.IntValue(QStringLiteral("Sta_TotalColCount"));
    Sta_RowAreaCount = m_list.IntValue(QStringLiteral("Sta_RowAreaCount"));
    // As many blocks per band as the sheet is wide; a block of no width
    // gives none rather than a division by zero.
    const int cols = m_sheet.GetColCount(-1);
    if (cols - Sta_StartCol < Sta_RowAreaCount * Sta_TotalColCount)
        Sta_RowAreaCount = Sta_TotalColCount > 0 ? (cols - Sta_StartCol) / Sta_TotalColCount : 0;
}

// This writes "0" back into m_list for a missing or empty key, so later lookups in the same list
// see 0 as well.
int TSpecialQuery::keyOrZero(const QString &Key)
{
    if (m_list.Value(Key).isEmpty())
        m_list.SetValue(Key, QStringLiteral("0"));
    return m_list.IntValue(Key);
}

void TSpecialQuery::readForce()
{
    LoadSpecialColumn(QStringLiteral("QORSC_Sta_Force"));
    Sta_ForceReturn = m_list.Value(QStringLiteral("Sta_ForceReturn"));
    Sta_ForceRefPage = keyOrZero(QStringLiteral("Sta_ForceRefPage"));
    Sta_ForceRefstartRow = keyOrZero(QStringLiteral("Sta_ForceRefstartRow"));
    Sta_ForceRefstartCol = keyOrZero(QStringLiteral("Sta_ForceRefstartCol"));
    Sta_ForceRefTotalRowCount = keyOrZero(QStringLiteral("Sta_ForceRefTotalRowCount"));
    Sta_ForceRefTotalColCount = keyOrZero(QStringLiteral("Sta_ForceRefTotalColCount"));
}

void TSpecialQuery::readForceBefore()
{
    LoadSpecialColumn(QStringLiteral("QORSC_Sta_ForceBefore"));
    Sta_ForceBefRefPage = keyOrZero(QStringLiteral("Sta_ForceBefRefPage"));
    Sta_ForceBefRefstartRow = keyOrZero(QStringLiteral("Sta_ForceBefRefstartRow"));
    Sta_ForceBefRefstartCol = keyOrZero(QStringLiteral("Sta_ForceBefRefstartCol"));
    Sta_ForceBefRefTotalRowCount = keyOrZero(QStringLiteral("Sta_ForceBefRefTotalRowCount"));
    Sta_ForceBefRefTotalColCount = keyOrZero(QStringLiteral("Sta_ForceBefRefTotalColCount"));
}

void TSpecialQuery::readImage()
{
    LoadSpecialColumn(QStringLiteral("QORSC_Image"));
    const QString display = m_list.Value(QStringLiteral("ImageDisplayInCell")).trimmed();
    // An empty or blank value gives 0; any other text goes through StrToIntChecked.
    ImageDisplayInCell = display.isEmpty() ? 0 : StrToIntChecked(display);
    ImageField = m_list.Value(QStringLiteral("ImageField"));
}

QString TSpecialQuery::GetForceSQL()
{
    // The column is reloaded because m_list may hold another column's text after the other reads
    // or loads.
    LoadSpecialColumn(QStringLiteral("QORSC_Sta_Force"));
    return m_list.Value(QStringLiteral("Sta_ForceData"));
}

QString TSpecialQuery::GetForceBeforeSQL()
{
    LoadSpecialColumn(QStringLiteral("QORSC_Sta_ForceBefore"));
    return m_list.Value(QStringLiteral("Sta_ForceBefData"));
}

// With an empty statement the owned query is returned as it stands, either still closed or still
// holding its last statement and records.
TAdoQuery &TSpecialQuery::openOwned(const QString &Sql)
{
    if (!Sql.isEmpty()) {
        m_query.Close();
        m_query.SQL = Sql;
        m_query.Open();
    }
    return m_query;
}

TAdoQuery &TSpecialQuery::OpenForceQuery() { return openOwned(GetForceSQL()); }
TAdoQuery &TSpecialQuery::OpenForceBeforeQuery() { return openOwned(GetForceBeforeSQL()); }

QString TSpecialQuery::GetForceReturnValue()
{
    ado::Recordset &rs = m_data.Data();
    // Sta_ForceReturn names a field of the main dataset; its value is read from the record the
    // dataset stands on.
    if (Sta_ForceReturn.isEmpty() || !rs.isOpen() || rs.recNo() == 0)
        return {};
    const int i = rs.fieldIndex(Sta_ForceReturn);
    return i < 0 ? QString() : rs.field(i).asString();
}

bool TSpecialQuery::IsImageField(const QString &FieldName) const
{
    return m_imageFields.contains(FieldName, Qt::CaseInsensitive);
}

QString TSpecialQuery::GetImagePath(const QString &FieldName)
{
    LoadSpecialColumn(QStringLiteral("QORSC_Image"));
    return m_list.Value(QStringLiteral("ImagePath_") + FieldName);
}

QString TSpecialQuery::GetImageNoneText(const QString &FieldName)
{
    LoadSpecialColumn(QStringLiteral("QORSC_Image"));
    return m_list.Value(QStringLiteral("Image_NoneText_") + FieldName);
}

QString TSpecialQuery::FindImageFile(const QString &FieldName, const QString &Value)
{
    QString dir = GetImagePath(FieldName).trimmed();
    if (dir.isEmpty())
        return {};
    // Backslashes become forward slashes, and a relative directory is resolved through
    // paths::programPath.
    dir.replace(u'\\', u'/');
    if (QDir::isRelativePath(dir))
        dir = paths::programPath(dir);
    QDir d(dir);
    if (dir.isEmpty() || !d.exists())
        return {};
    // Each mask is a prefix match. For example, Value "A12" matches "A12.jpg" and "A12_b.gif". An
    // empty Value matches every picture in the directory.
    const QStringList masks{Value + QStringLiteral("*.jpg"), Value + QStringLiteral("*.bmp"),
                            Value + QStringLiteral("*.gif")};
    const QFileInfoList files = d.entryInfoList(masks, QDir::Files, QDir::Name);
    return files.isEmpty() ? QString() : files.first().absoluteFilePath();
}

QString TSpecialQuery::GetImageFileName(const QString &FieldName)
{
    ado::Recordset &rs = m_data.Data();
    // When the field is missing, an empty Value is used, so the first picture of the directory is
    // returned.
    const int i = rs.fieldIndex(FieldName);
    return FindImageFile(FieldName, i < 0 ? QString() : rs.field(i).asString());
}
