#pragma once

// The special query columns of the layout protocol: columns whose names
// begin with "qorsc_" carry rendering instructions as name=value lines.
// TSpecialQuery reads the block columns for the block renderer and opens the
// secondary statements of the forced blocks.

#include "statout/adoquery.h"
#include "statout/namevaluelist.h"

#include <QStringList>

class TSheetBase;

// True for the columns the query-out engine gives no cell.
bool IsSpecialColumn(const QString &FieldName);

class TSpecialQuery
{
public:
    // Reads the statistics, forced, forced-before and picture columns of the
    // record the dataset stands on.
    TSpecialQuery(TAdoQuery &DataSet, TSheetBase &Sheet);
    ~TSpecialQuery();
    TSpecialQuery(const TSpecialQuery &) = delete;
    TSpecialQuery &operator=(const TSpecialQuery &) = delete;

    // The trimmed text of that column in the current record becomes the list;
    // a dataset without the column leaves the list as it is.
    void LoadSpecialColumn(const QString &ColumnName);

    QString GetForceSQL();
    QString GetForceBeforeSQL();
    // The owned query, reopened with the statement when that is not empty.
    TAdoQuery &OpenForceQuery();
    TAdoQuery &OpenForceBeforeQuery();
    QString GetForceReturnValue();

    bool IsImageField(const QString &FieldName) const;
    QString GetImagePath(const QString &FieldName);
    QString GetImageNoneText(const QString &FieldName);
    // The first picture file (name order) of the field's directory whose
    // name begins with Value and ends in .jpg, .bmp or .gif; empty when none.
    QString FindImageFile(const QString &FieldName, const QString &Value);
    QString GetImageFileName(const QString &FieldName);

    // Statistics block.
    int Sta_Page = 0;
    int Sta_StartRow = 0;
    int Sta_StartCol = 0;
    int Sta_TotalRowCount = 0;
    int Sta_TotalColCount = 0;
    int Sta_RowAreaCount = 0;
    // Forced block.
    QString Sta_ForceReturn;
    int Sta_ForceRefPage = 0;
    int Sta_ForceRefstartRow = 0;
    int Sta_ForceRefstartCol = 0;
    int Sta_ForceRefTotalRowCount = 0;
    int Sta_ForceRefTotalColCount = 0;
    // Forced-before block (always one row high).
    int Sta_ForceBefRefPage = 0;
    int Sta_ForceBefRefstartRow = 0;
    int Sta_ForceBefRefstartCol = 0;
    int Sta_ForceBefRefTotalRowCount = 0;
    int Sta_ForceBefRefTotalColCount = 0;
    // Pictures.
    int ImageDisplayInCell = 0;
    QString ImageField;

private:
    void readStatistics();
    void readForce();
    void readForceBefore();
    void readImage();
    int keyOrZero(const QString &Key);
    TAdoQuery &openOwned(const QString &Sql);

    TAdoQuery &m_data;
    TSheetBase &m_sheet;
    TAdoQuery m_query;
    TNameValueList m_list;
    QStringList m_imageFields;
};
