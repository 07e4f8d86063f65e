#pragma once

// The preview's data grid over a data set: model, titles, footers, filter row
// and in-cell lookups.

#include "preview/dataset.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPointer>
#include <QTableView>

#include <functional>

class QComboBox;
class QStyleOptionHeader;
class QHBoxLayout;

namespace preview {

// Table model straight over a data set: rows are the visible records, columns
// the fields; nothing is copied per cell.  Titles default to the fields'
// display labels; a title with "|" is a multi-level title.
class RecordsetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit RecordsetModel(QObject *parent = nullptr);

    void setDataSet(DataSet *ds);
    DataSet *dataSet() const { return m_ds; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The column's title: its own when set, else the field's display label.
    QString title(int column) const;
    void setTitle(int column, const QString &title);
    void clearTitles();

    // Cells whose text the predicate accepts are drawn red on white.
    using Highlighter = std::function<bool(const QString &text)>;
    void setHighlighter(Highlighter highlighter);
    bool hasHighlighter() const { return bool(m_highlighter); }

private:
    void onReset();
    QPointer<DataSet> m_ds;
    QVector<QString> m_titles;   // empty: the display label
    QVector<bool> m_hasTitle;
    Highlighter m_highlighter;
    struct LastHighlight { int row = -1, column = -1; bool hit = false; };
    mutable LastHighlight m_lastHighlight;
};

// The title row: multi-level titles drawn merged where neighbouring visible
// columns share their upper levels, sort markers with their order.
class TitleHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit TitleHeader(QWidget *parent = nullptr);
    void setMultiTitle(bool on);
    bool multiTitle() const { return m_multiTitle; }
    QSize sizeHint() const override;
    int levelCount() const;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    // A title cell with its sort arrow (and its order among several), the
    // arrow placed where it leaves the title readable.
    void drawSortedTitle(QPainter *painter, const QStyleOptionHeader &opt, bool descending, int order) const;
    bool m_multiTitle = true;
};

// Footer value types, as the footer setup dialog offers them.
enum class FooterType { None, Sum, Average, Count, FieldValue, StaticText };

struct ColumnFooter
{
    FooterType type = FooterType::None;
    QString text;        // static text
    QString fieldName;   // field whose values are summed, counted or shown
};

class FooterBar;
class FilterRow;

// The data grid: a table view over a data set with multi-level titles, sort
// markers (Ctrl+click adds a column), a footer row, a filter row, frozen
// columns and Enter-to-next.  The grid follows the data set's cursor and
// moves it when the user moves.
class DBGridEh : public QTableView
{
    Q_OBJECT
public:
    explicit DBGridEh(QWidget *parent = nullptr);
    ~DBGridEh() override;

    void setDataSet(DataSet *ds);
    DataSet *dataSet() const { return m_model->dataSet(); }
    RecordsetModel *recordModel() const { return m_model; }
    TitleHeader *titleHeader() const { return m_header; }

    bool hasActiveData() const { return dataSet() && dataSet()->isOpen(); }

    // Columns are the fields by index; positions count visible columns in
    // the order shown.
    int columnCountAll() const;
    QList<int> visibleColumns() const;
    int visiblePosition(int column) const;   // -1 when hidden
    bool isColumnVisible(int column) const { return !isColumnHidden(column); }
    // Shows or hides a column.  The choice holds until it is changed again,
    // through sorting, filtering and re-reading the same fields; a column
    // nobody chose for follows its field's visibility.
    void setColumnVisible(int column, bool visible);
    QString columnFieldName(int column) const;
    int findColumn(const QString &fieldName) const;   // ignoring case; -1 when none
    int selectedColumn() const;                       // current column, -1 when none

    // Sort markers in marking order: (column, descending).
    struct SortMarker { int column; bool descending; };
    QList<SortMarker> sortMarkers() const { return m_sortMarkers; }
    void setSortMarkers(const QList<SortMarker> &markers);
    void clearSortMarkers();

    // Footer row.
    int footerRowCount() const { return m_footerRows; }
    void setFooterRowCount(int rows);
    ColumnFooter footer(int column) const;
    void setFooter(int column, const ColumnFooter &footer);
    // The footer's text of a column, computed over every visible record.
    QString footerText(int column) const;

    // Filter row.
    bool filterRowVisible() const;
    void setFilterRowVisible(bool visible);
    void applyFilterRow();
    // Ends the filter row's condition: its boxes emptied and the records it
    // held back shown again (a filter text stays in force).
    void clearFilterRow();
    QStringList filterRowTexts() const;
    // The distinct texts a column's filter drop-down offers.
    QStringList filterValues(int column) const;
    void setFilterRowText(int column, const QString &text);

    // Columns frozen at the left (kept in view while scrolling sideways).
    int frozenColumns() const { return m_frozen; }
    void setFrozenColumns(int count);

    bool autoFitColWidths() const { return m_autoFit; }
    void setAutoFitColWidths(bool on);

    // Row resizing and row highlight.
    void setRowSizingAllowed(bool on);
    bool rowSizingAllowed() const { return m_rowSizing; }
    void setRowHighlight(bool on);
    bool rowHighlight() const { return m_rowHighlight; }
    void setFlat(bool flat);
    bool flat() const { return m_flat; }
    void setMemoTextShown(bool on) { m_memoText = on; viewport()->update(); }
    bool memoTextShown() const { return m_memoText; }

    // Width a text takes in the grid's font.
    int textWidth(const QString &text) const;

    void beginColumnsUpdate();
    void endColumnsUpdate();

signals:
    void sortMarkingChanged();
    void columnMoved(int column, int oldVisual, int newVisual);
    void doubleClickedRow();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void onReset();
    void applyColumnVisibility();
    void onCurrentChanged();
    void onSectionClicked(int logicalIndex);
    void syncFrozenView();
    void layoutBars();
    void fitColumnsToWidth();

    RecordsetModel *m_model;
    TitleHeader *m_header;
    QList<SortMarker> m_sortMarkers;
    QVector<ColumnFooter> m_footers;
    int m_footerRows = 0;
    FooterBar *m_footerBar = nullptr;
    FilterRow *m_filterRow = nullptr;
    QTableView *m_frozenView = nullptr;
    int m_frozen = 0;
    bool m_autoFit = false;
    bool m_rowSizing = true;
    bool m_rowHighlight = true;
    bool m_flat = true;
    bool m_memoText = true;
    bool m_following = false;
    int m_columnBeforeReset = -1;
    QStringList m_fieldNames;          // the fields the columns were laid out for
    QVector<signed char> m_shown;      // per column: -1 follows its field, 0 hidden, 1 shown
    int m_batch = 0;
    friend class FooterBar;
    friend class FilterRow;
};

} // namespace preview
