// The preview's data grid: the table model over a data set, multi-level
// titles, footers, the filter row and cell editors.

#include "preview/dbgrid.h"

#include "preview/cellcondition.h"

#include "ado/error.h"
#include "text/delphinum.h"
#include "ui/prompter.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QtMath>

namespace preview {

namespace {

QStringList titleLevels(const QString &title)
{
    // Levels are separated by "|" only, so a blank inside a caption stays.
    return title.split(u'|');
}

bool continuesWith(const QString &title, const QString &prefix)
{
    return (title + u'|').startsWith(prefix + u'|');
}

} // namespace

// ---- model -----------------------------------------------------------------

RecordsetModel::RecordsetModel(QObject *parent) : QAbstractTableModel(parent) {}

// Resets the model around the switch so views drop every index into the old data set, and
// disconnects from the old one first so its later signals no longer reach this model. Custom
// titles are cleared here and sized to the field count on the next reset or setTitle.
void RecordsetModel::setDataSet(DataSet *ds)
{
    beginResetModel();
    if (m_ds)
        disconnect(m_ds, nullptr, this, nullptr);
    m_ds = ds;
    m_titles.clear();
    m_hasTitle.clear();
    if (ds) {
        connect(ds, &DataSet::reset, this, &RecordsetModel::onReset);
        // Record numbers are 1-based and model rows 0-based, so record 5 refreshes row 4 across
        // every column. The cached highlight match is dropped because that row's text may have
        // changed.
        connect(ds, &DataSet::rowChanged, this, [this](int recNo) {
            m_lastHighlight = {};
            emit dataChanged(index(recNo - 1, 0), index(recNo - 1, columnCount() - 1));
        });
        // std::max keeps the range from going negative when there are no columns.
        connect(ds, &DataSet::labelsChanged, this, [this] {
            emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount() - 1));
        });
    }
    endResetModel();
}

// Custom titles stay while the field count is unchanged, so sorting, filtering or requerying keeps
// them. A different count, or no data set, replaces them with empty, unused titles. Titles are
// tied to column position, not to field names.
void RecordsetModel::onReset()
{
    beginResetModel();
    m_lastHighlight = {};
    if (!m_ds || m_titles.size() != m_ds->fieldCount()) {
        m_titles = QVector<QString>(m_ds ? m_ds->fieldCount() : 0);
        m_hasTitle = QVector<bool>(m_titles.size(), false);
    }
    endResetModel();
}

int RecordsetModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children. Rows are the data set's records, and
    // recordCount gives zero while it is closed.
    return parent.isValid() || !m_ds ? 0 : m_ds->recordCount();
}

int RecordsetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_ds ? 0 : m_ds->fieldCount();
}

QVariant RecordsetModel::data(const QModelIndex &index, int role) const
{
    if (!m_ds || !index.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        // Display, edit and tooltip all give the grid text; row + 1 turns the model row into the
        // data set's 1-based record number.
        return m_ds->textAt(index.row() + 1, index.column());
    case Qt::TextAlignmentRole:
        // Numbers are right-aligned and everything else left-aligned, both centred vertically; the
        // cell delegate reads this role to place the text.
        if (DataSet::isNumeric(m_ds->fieldType(index.column())))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
    case Qt::BackgroundRole: {
        // Without a highlighter no cell gets its own colours, so the delegate uses the palette.
        if (!m_highlighter)
            return QVariant();
        // Both roles of a cell are asked one after the other: match once.
        if (m_lastHighlight.row != index.row() || m_lastHighlight.column != index.column()) {
            // The highlighter gets the trimmed display text. The result is kept with its row and
            // column, so the second colour role asked for the same cell reuses the match instead
            // of testing again.
            m_lastHighlight = {index.row(), index.column(),
                               m_highlighter(m_ds->textAt(index.row() + 1, index.column()).trimmed())};
        }
        // A hit is drawn as red text on a white background; any other cell gets no colour of its
        // own.
        if (m_lastHighlight.hit)
            return role == Qt::ForegroundRole ? QColor(Qt::red) : QColor(Qt::white);
        return QVariant();
    }
    default:
        return QVariant();
    }
}

bool RecordsetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only edit-role writes to columns the data set does not mark read-only get through;
    // everything else reports failure without touching the data.
    if (!m_ds || !index.isValid() || role != Qt::EditRole || m_ds->isReadOnly(index.column()))
        return false;
    QVariant v = value;
    // An empty text in a non-string field becomes a null value, so clearing a number or date cell
    // stores null. String fields keep the empty string.
    if (v.toString().isEmpty() && !ado::isStringType(m_ds->fieldType(index.column())))
        v = QVariant();
    // A failed post is shown through the prompter and reported as false, so the view does not
    // treat the edit as accepted.
    try {
        m_ds->setFieldValue(index.row() + 1, index.column(), v);
        return true;
    } catch (const ado::Error &e) {
        ui::prompter().information(e.message());
    } catch (const std::exception &e) {
        ui::prompter().information(QString::fromUtf8(e.what()));
    }
    return false;
}

Qt::ItemFlags RecordsetModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Editability follows the data set's read-only flag per column, the same test setData applies.
    if (m_ds && index.isValid() && !m_ds->isReadOnly(index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant RecordsetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The horizontal title may hold "|"-separated levels; TitleHeader splits them when it paints.
    // Tooltips show the whole title.
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
        return title(section);
    // The row header shows no text; it stays a narrow marker strip.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return QString();
    return QVariant();
}

QString RecordsetModel::title(int column) const
{
    if (!m_ds || column < 0 || column >= m_ds->fieldCount())
        return QString();
    // The bound check is needed because m_hasTitle is empty after setDataSet until the next reset
    // or setTitle sizes it.
    if (column < m_hasTitle.size() && m_hasTitle[column])
        return m_titles[column];
    // Without a custom title the column shows the data set's display label.
    return m_ds->displayLabel(column);
}

void RecordsetModel::setTitle(int column, const QString &title)
{
    if (!m_ds || column < 0 || column >= m_ds->fieldCount())
        return;
    // The lists can lag the field count, for example right after setDataSet cleared them, so they
    // are grown before the write.
    if (m_titles.size() != m_ds->fieldCount()) {
        m_titles.resize(m_ds->fieldCount());
        m_hasTitle.resize(m_ds->fieldCount());
    }
    m_titles[column] = title;
    m_hasTitle[column] = true;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

// The stored texts stay but are marked unused, so every column falls back to its display label.
void RecordsetModel::clearTitles()
{
    m_hasTitle.fill(false);
    emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount() - 1));
}

void RecordsetModel::setHighlighter(Highlighter highlighter)
{
    // The cache is dropped so the new test runs for every cell, and all rows are repainted because
    // any cell's colours may change.
    m_highlighter = std::move(highlighter);
    m_lastHighlight = {};
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// ---- title row -------------------------------------------------------------

TitleHeader::TitleHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    // Clickable sections feed onSectionClicked for sort markers; movable sections let the user
    // reorder columns.
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignCenter);
}

void TitleHeader::setMultiTitle(bool on)
{
    // The header's height depends on levelCount, so its geometry is recomputed and it is
    // repainted.
    m_multiTitle = on;
    updateGeometry();
    viewport()->update();
}

// The depth is the largest level count among visible columns, so a hidden column with a deep title
// adds no empty bands. Titles "A", "B|C" and "D|E|F" give 3. With multi-level titles off, the
// depth is always 1.
int TitleHeader::levelCount() const
{
    if (!m_multiTitle || !model())
        return 1;
    int levels = 1;
    for (int c = 0; c < count(); ++c) {
        if (isSectionHidden(c))
            continue;
        levels = std::max(levels, int(titleLevels(model()->headerData(c, Qt::Horizontal).toString()).size()));
    }
    return levels;
}

QSize TitleHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    // Each level is one text line plus 6 pixels. With a font height of 12 and two levels the
    // header is 36 pixels; the filter row adds one more line and 2 pixels, 56 in all.
    const int line = fontMetrics().height() + 6;
    s.setHeight(line * levelCount());
    if (auto *grid = qobject_cast<DBGridEh *>(parentWidget()); grid && grid->filterRowVisible())
        s.setHeight(s.height() + line + 2);
    return s;
}

// Each level band of a section is drawn over the whole run of neighbouring columns that share the
// same title prefix, but clipped to this section's own width. Adjacent sections therefore piece
// together one caption spanning the group. The last level reaches down to the full depth, so
// shallower titles fill the header.
void TitleHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid() || !model())
        return;
    const QString title = model()->headerData(logicalIndex, Qt::Horizontal).toString();
    const int line = fontMetrics().height() + 6;
    const int depth = levelCount();
    const QStringList levels = m_multiTitle ? titleLevels(title) : QStringList{title};

    // Neighbouring visible columns in display order.
    auto neighbour = [this](int logical, int step) {
        // Walks display order from the column, skipping hidden sections, and gives -1 past either
        // edge.
        for (int v = visualIndex(logical) + step; v >= 0 && v < count(); v += step) {
            const int l = this->logicalIndex(v);
            if (!isSectionHidden(l))
                return l;
        }
        return -1;
    };
    auto titleOf = [this](int logical) {
        return logical < 0 ? QString() : model()->headerData(logical, Qt::Horizontal).toString();
    };

    painter->save();
    for (int i = 0; i < levels.size(); ++i) {
        // The prefix of level i joins levels 0 to i: for "A|B|C" at level 1 it is "A|B".
        const QString prefix = levels.mid(0, i + 1).join(u'|');
        const bool last = i + 1 == levels.size();
        int left = logicalIndex, right = logicalIndex;
        // The last level never spans: the leaf caption belongs to its own column only.
        if (!last) {
            for (int l = neighbour(left, -1); l >= 0 && continuesWith(titleOf(l), prefix); l = neighbour(l, -1))
                left = l;
            for (int l = neighbour(right, 1); l >= 0 && continuesWith(titleOf(l), prefix); l = neighbour(l, 1))
                right = l;
        }
        const int x0 = sectionViewportPosition(left);
        const int x1 = sectionViewportPosition(right) + sectionSize(right);
        const int y0 = i * line;
        // With depth 3, a title "A|B" paints level 0 from 0 to one line and level 1, its last,
        // from one line down to three.
        const int y1 = last ? depth * line : (i + 1) * line;
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = QRect(x0, y0, x1 - x0, y1 - y0);
        opt.section = logicalIndex;
        opt.text = levels[i];
        opt.textAlignment = Qt::AlignCenter;
        opt.position = QStyleOptionHeader::Middle;
        // Only this section's own horizontal range is drawn, so the spanning caption is not
        // painted over a neighbour's area twice.
        painter->setClipRect(QRect(rect.left(), y0, rect.width(), y1 - y0));
        bool marked = false;
        // Sort markers go on the last level only. The marker's 1-based position is shown only when
        // more than one column is marked; order 0 means no number.
        if (auto *grid = qobject_cast<DBGridEh *>(parentWidget()); grid && last) {
            const auto markers = grid->sortMarkers();
            for (int k = 0; k < markers.size() && !marked; ++k)
                if (markers[k].column == logicalIndex) {
                    drawSortedTitle(painter, opt, markers[k].descending, markers.size() > 1 ? k + 1 : 0);
                    marked = true;
                }
        }
        if (!marked)
            style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    }
    painter->restore();
}

void TitleHeader::drawSortedTitle(QPainter *painter, const QStyleOptionHeader &opt, bool descending, int order) const
{
    constexpr int arrowWidth = 7, arrowHeight = 4, gap = 3;
    // The section background is drawn first, then the label in a possibly narrowed rectangle, then
    // the arrow and the number on top.
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.75);
    const QString number = order > 0 ? QString::number(order) : QString();
    const int numberWidth = number.isEmpty() ? 0 : QFontMetrics(small).horizontalAdvance(number) + 1;
    const int block = numberWidth + arrowWidth + gap;
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, &opt, this);
    const int titleWidth = fontMetrics().horizontalAdvance(opt.text);
    // The title keeps its whole width: the marker goes beside it (the title
    // moved left when the room right of it is short) or, in a cell too
    // narrow for both, as a small arrow alone in the top margin.
    QStyleOptionHeader label = opt;
    label.rect = opt.rect.adjusted(margin, 0, -margin, 0);
    bool beside = true;
    // The marker block needs room on the right of a centred title. With a label width of 100 and a
    // block of 20, a title of 60 leaves 20 on each side and stays centred. A title of 70 leaves
    // 15, and since 100 ≥ 90 the label loses 20 on the right and the title centres in 80. A title
    // of 90 does not fit beside it, so the arrow goes in the top margin.
    if ((label.rect.width() - titleWidth) / 2 < block) {
        beside = label.rect.width() >= titleWidth + block;
        if (beside)
            label.rect.setRight(label.rect.right() - block);
    }
    style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);

    // In the top margin the arrow is one pixel flatter and sits 1 pixel from the section's right
    // edge.
    const int height = beside ? arrowHeight : arrowHeight - 1;
    const qreal right = opt.rect.right() - (beside ? margin : 1);
    const qreal top = beside ? opt.rect.center().y() - arrowHeight / 2 : opt.rect.top();
    // Descending puts the tip below the base, so the arrow points down; ascending points up.
    const qreal tip = descending ? top + height : top;
    const qreal base = descending ? top : top + height;
    const QPolygonF arrow{QPointF(right - arrowWidth, base), QPointF(right, base),
                          QPointF(right - arrowWidth / 2.0, tip)};
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette().color(QPalette::ButtonText));
    painter->drawPolygon(arrow);
    // The order number is drawn only beside the title; in the narrow case the arrow stands alone.
    if (beside && !number.isEmpty()) {
        painter->setFont(small);
        painter->setPen(palette().color(QPalette::ButtonText));
        painter->drawText(QRect(int(right) - arrowWidth - numberWidth, opt.rect.top(), numberWidth, opt.rect.height()),
                          Qt::AlignRight | Qt::AlignVCenter, number);
    }
    painter->restore();
}

// ---- footer row ------------------------------------------------------------

class FooterBar : public QWidget
{
public:
    // A child of the grid that layoutBars places in the bottom viewport margin. It paints per
    // column, following the horizontal header's positions.
    explicit FooterBar(DBGridEh *grid) : QWidget(grid), m_grid(grid)
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));   // the colour of tool tips
        setPalette(p);
    }
    // Drops every cached footer text; each is computed again on the next paint.
    void invalidate()
    {
        m_cache.clear();
        update();
    }
    // Field-value footers follow the current record.
    void currentMoved()
    {
        // Only field-value footers depend on the current record; sums, averages and counts keep
        // their cached text.
        for (int c = 0; c < m_grid->columnCountAll(); ++c)
            if (m_grid->footer(c).type == FooterType::FieldValue)
                m_cache.remove(c);
        update();
    }
    QString text(int column)
    {
        // Texts are computed lazily on first paint, so an aggregate scans the records once per
        // invalidation, not once per repaint.
        if (!m_cache.contains(column))
            m_cache.insert(column, m_grid->footerText(column));
        return m_cache.value(column);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(0, 0, width(), 0);
        QHeaderView *h = m_grid->horizontalHeader();
        for (int c = 0; c < h->count(); ++c) {
            if (h->isSectionHidden(c))
                continue;
            // Section positions come from the header's viewport coordinates, so the footer cells
            // scroll with the columns. Sections wholly outside the bar are skipped.
            const int x = h->sectionViewportPosition(c);
            const QRect r(x, 1, h->sectionSize(c), height() - 1);
            if (r.right() < 0 || r.left() > width())
                continue;
            p.setPen(palette().color(QPalette::Mid));
            p.drawLine(r.topRight(), r.bottomRight());
            const QString t = text(c);
            if (t.isEmpty())
                continue;
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(r.adjusted(2, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter, t);
        }
    }

private:
    DBGridEh *m_grid;
    QHash<int, QString> m_cache;
};

// ---- filter row ------------------------------------------------------------

// One editable drop-down per column, in the title row's bottom band.  A value
// picked from the list filters at once; typed text filters on Enter.  The
// list (the column's distinct texts) is read when it is first opened.
class ValueListBox : public QComboBox
{
public:
    ValueListBox(QWidget *parent, std::function<QStringList()> values)
        : QComboBox(parent), m_values(std::move(values)) {}
    // The list is filled once, on first opening, from the column's values at that moment. The edit
    // text is kept across the fill so what the user typed stays.
    void showPopup() override
    {
        if (!m_filled) {
            m_filled = true;
            const QString text = currentText();
            addItems(m_values());
            setEditText(text);
        }
        QComboBox::showPopup();
    }

private:
    std::function<QStringList()> m_values;
    bool m_filled = false;
};

class FilterRow : public QObject
{
public:
    explicit FilterRow(DBGridEh *grid) : QObject(grid), m_grid(grid) {}

    void rebuild()
    {
        // Old boxes are deleted and one box is made per logical column, parented to the horizontal
        // header so they sit in its bottom band.
        qDeleteAll(m_boxes);
        m_boxes.clear();
        const int n = m_grid->columnCountAll();
        for (int c = 0; c < n; ++c) {
            // Each box captures its column index; its values are read only when its list is first
            // opened.
            auto *box = new ValueListBox(m_grid->horizontalHeader(), [this, c] { return distinctTexts(c); });
            box->setEditable(true);
            // Enter applies the typed condition once (eventFilter below);
            // typed conditions do not join the list of the column's values.
            box->setInsertPolicy(QComboBox::NoInsert);
            box->lineEdit()->installEventFilter(this);
            box->setObjectName(QStringLiteral("filter_") + m_grid->columnFieldName(c));
            // The empty first item lets the user pick a blank entry, which removes that column's
            // condition.
            box->addItem(QString());
            box->setCurrentIndex(0);
            // Picking a list entry applies every box's condition at once.
            connect(box, &QComboBox::activated, m_grid, [this] { m_grid->applyFilterRow(); });
            connect(box->lineEdit(), &QLineEdit::returnPressed, m_grid, [this] { m_grid->applyFilterRow(); });
            m_boxes.append(box);
        }
        place();
    }
    // The box's line edit passes Enter on to the box, which hands it back
    // to the line edit: taken here, it applies the conditions once.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only Return and Enter are taken; every other key goes on to the line edit as usual.
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_grid->applyFilterRow();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
    QStringList distinctTexts(int column) const
    {
        // Gives the first 1000 distinct non-empty trimmed texts in record order. Blob columns and
        // a closed or missing data set give an empty list.
        QStringList values;
        DataSet *ds = m_grid->dataSet();
        if (!ds || !ds->isOpen() || DataSet::isBlob(ds->fieldType(column)))
            return values;
        QSet<QString> seen;
        const int n = ds->recordCount();
        for (int r = 1; r <= n && seen.size() < 1000; ++r) {
            const QString t = ds->textAt(r, column).trimmed();
            if (!t.isEmpty() && !seen.contains(t)) {
                seen.insert(t);
                values << t;
            }
        }
        return values;
    }
    void place()
    {
        QHeaderView *h = m_grid->horizontalHeader();
        const int line = h->fontMetrics().height() + 6;
        // The boxes go just below the title levels, in the band sizeHint adds when the filter row
        // is visible.
        const int y = line * m_grid->titleHeader()->levelCount();
        // The boxes of frozen columns sit in the frozen columns' own title row.
        QHeaderView *frozenHeader = m_grid->m_frozenView && m_grid->m_frozen > 0 && m_grid->m_frozenView->isVisible()
                                        ? m_grid->m_frozenView->horizontalHeader()
                                        : nullptr;
        // The frozen columns are the first m_frozen visible columns in display order; their boxes
        // are moved into the frozen view's header so they stay over those columns.
        const QList<int> frozen = frozenHeader ? m_grid->visibleColumns().mid(0, m_grid->m_frozen) : QList<int>();
        for (int c = 0; c < m_boxes.size(); ++c) {
            QComboBox *box = m_boxes[c];
            QHeaderView *host = frozen.contains(c) ? frozenHeader : h;
            if (box->parentWidget() != host)
                box->setParent(host);
            // A box is hidden when the row is off, its column is hidden, or its index is beyond
            // the header's sections.
            const bool show = m_visible && c < h->count() && !h->isSectionHidden(c);
            box->setVisible(show);
            if (show)
                box->setGeometry(host->sectionViewportPosition(c), y + 1, host->sectionSize(c), line);
        }
    }
    void setVisible(bool on)
    {
        m_visible = on;
        // Turning the row on rebuilds the boxes when the column count changed since the last
        // build.
        if (on && m_boxes.size() != m_grid->columnCountAll())
            rebuild();
        place();
    }
    bool visible() const { return m_visible; }
    QStringList texts() const
    {
        // One text per box, indexed by logical column; applyFilterRow pairs them with fields by
        // that index.
        QStringList t;
        for (QComboBox *box : m_boxes)
            t << box->currentText();
        return t;
    }
    void clearTexts()
    {
        // Only the edit texts are cleared; the data set's condition is left to clearFilterRow.
        for (QComboBox *box : m_boxes)
            box->setEditText(QString());
    }
    void setText(int column, const QString &text)
    {
        if (column >= 0 && column < m_boxes.size())
            m_boxes[column]->setEditText(text);
    }

private:
    DBGridEh *m_grid;
    QList<QComboBox *> m_boxes;
    bool m_visible = false;
};

// ---- cells -----------------------------------------------------------------

// Draws a cell's text in one line, cut at the cell's edge as the system's
// grids always drew it (no ellipsis), laid out once per cell: the style's
// item drawing lays each text out three times (size, elision, drawing),
// which at a screen of thirty columns costs a frame.  Editing stays the
// styled delegate's.
class CellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QAbstractItemModel *model = index.model();
        // Text, alignment and colours all come from the model roles, so highlight colours reach
        // the cell without the style's item drawing.
        const QString text = model->data(index, Qt::DisplayRole).toString();
        const int alignment = model->data(index, Qt::TextAlignmentRole).toInt();
        const QVariant foreground = model->data(index, Qt::ForegroundRole);
        const QVariant background = model->data(index, Qt::BackgroundRole);
        const bool selected = option.state & QStyle::State_Selected;
        // The colour group follows the cell's state: disabled first, then active or inactive
        // window.
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                                   : QPalette::Inactive;
        // Selection colour wins over any background the model gives.
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        else if (background.isValid())
            painter->fillRect(option.rect, qvariant_cast<QBrush>(background));
        if (!text.isEmpty()) {
            const QRect r = option.rect.adjusted(kMargin, 0, -kMargin, 0);
            const int width = textWidth(text, option.font);
            int x = r.left();
            // Right alignment ends the text at the rectangle's right edge: with a right edge at
            // 100 and a width of 40, x is 61.
            if (alignment & Qt::AlignRight)
                x = r.right() + 1 - width;
            else if (alignment & Qt::AlignHCenter)
                x = r.left() + (r.width() - width) / 2;
            const QFontMetrics &fm = option.fontMetrics;
            // The baseline centres one line of the font vertically in the cell.
            const int y = r.top() + (r.height() - fm.height()) / 2 + fm.ascent();
            const bool cut = width > r.width();
            // The painter is saved and clipped only when the text is wider than the cell, so most
            // cells skip the extra state change.
            if (cut) {
                painter->save();
                painter->setClipRect(r, Qt::IntersectClip);
            }
            // Selected text uses the highlighted-text colour; otherwise the model's foreground, if
            // any, is used, else the palette's text colour.
            painter->setPen(selected ? option.palette.color(group, QPalette::HighlightedText)
                            : foreground.isValid() ? qvariant_cast<QColor>(foreground)
                                                   : option.palette.color(group, QPalette::Text));
            painter->drawText(QPoint(x, y), text);
            if (cut)
                painter->restore();
        }
        // The focus frame is drawn by the widget's style, with the focused cell's background
        // passed in.
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.state |= QStyle::State_KeyboardFocusChange;
            focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            const QWidget *widget = option.widget;
            QStyle *style = widget ? widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    }

private:
    static constexpr int kMargin = 3;

    // The width of a text from the advances of its characters, kept per
    // font: placing a right-aligned number needs no layout of its own.
    int textWidth(const QString &text, const QFont &font) const
    {
        // A different font resets the cached advances, since they hold only for the font they were
        // measured in.
        if (font != m_font) {
            m_font = font;
            m_metrics = QFontMetricsF(font);
            m_advances.clear();
        }
        qreal width = 0;
        for (QChar c : text) {
            auto it = m_advances.constFind(c.unicode());
            if (it == m_advances.constEnd())
                it = m_advances.insert(c.unicode(), m_metrics.horizontalAdvance(c));
            width += *it;
        }
        // The sum is rounded up to whole pixels.
        return qCeil(width);
    }

    mutable QFont m_font;
    mutable QFontMetricsF m_metrics{QFont()};
    mutable QHash<char16_t, qreal> m_advances;
};

// ---- grid ------------------------------------------------------------------

DBGridEh::DBGridEh(QWidget *parent) : QTableView(parent)
{
    // The bars are made before the header and model are set: updateGeometries runs layoutBars,
    // which returns early only while the bars are missing.
    m_footerBar = new FooterBar(this);
    m_footerBar->hide();
    m_filterRow = new FilterRow(this);
    m_model = new RecordsetModel(this);
    m_header = new TitleHeader(this);
    setHorizontalHeader(m_header);
    setModel(m_model);
    setItemDelegate(new CellDelegate(this));
    // The font is set before the row height below, which is derived from its metrics.
    setFont(QFont(QStringLiteral("宋体"), 9));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // Typing or the edit key starts editing, as does clicking a cell that is already selected; a
    // double click does not open an editor and only emits doubleClickedRow.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    setTabKeyNavigation(true);
    verticalHeader()->setMinimumSectionSize(8);
    // Rows are one text line plus 6 pixels, the same line height the header, footer and filter row
    // use.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setFixedWidth(12);
    horizontalHeader()->setMinimumSectionSize(10);
    // A reset (sort, filter, requery) keeps the user in the column they were in.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (currentIndex().isValid())
            m_columnBeforeReset = currentIndex().column();
    });
    connect(m_header, &QHeaderView::sectionClicked, this, &DBGridEh::onSectionClicked);
    // Moving a column relays the move and repositions the filter boxes, footer and frozen view.
    connect(m_header, &QHeaderView::sectionMoved, this, [this](int logical, int oldVisual, int newVisual) {
        emit columnMoved(logical, oldVisual, newVisual);
        layoutBars();
    });
    connect(m_header, &QHeaderView::sectionResized, this, [this] { layoutBars(); });
    // New titles may change the level count and so the header's height.
    connect(m_model, &QAbstractItemModel::headerDataChanged, this, [this] {
        updateGeometries();
        m_header->viewport()->update();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutBars(); });
}

DBGridEh::~DBGridEh() = default;

void DBGridEh::setDataSet(DataSet *ds)
{
    // Only this grid's connections to the old data set are dropped; the model disconnects its own
    // in setDataSet.
    if (dataSet())
        disconnect(dataSet(), nullptr, this, nullptr);
    m_model->setDataSet(ds);
    if (ds) {
        connect(ds, &DataSet::reset, this, &DBGridEh::onReset);
        connect(ds, &DataSet::currentChanged, this, &DBGridEh::onCurrentChanged);
        // A changed row can change sums, averages and field values, so every footer text is
        // computed again.
        connect(ds, &DataSet::rowChanged, this, [this] { m_footerBar->invalidate(); });
        connect(ds, &DataSet::labelsChanged, this, [this] {
            applyColumnVisibility();
            m_footerBar->invalidate();
        });
    }
    // Builds the column state for the new data set at once, without waiting for its first reset.
    onReset();
}

void DBGridEh::onReset()
{
    const int n = columnCountAll();
    QStringList names;
    for (int c = 0; c < n; ++c)
        names << columnFieldName(c);
    // Other fields: the columns start afresh.  The same fields (sorted,
    // filtered or read again) keep what the user set.
    if (names != m_fieldNames || m_footers.size() != n) {
        m_fieldNames = names;
        m_footers = QVector<ColumnFooter>(n);
        m_shown = QVector<signed char>(n, -1);
        m_sortMarkers.clear();
        m_filterRow->rebuild();
    }
    // Visibility is applied before the cursor is followed, so onCurrentChanged can avoid a column
    // that has just been hidden.
    applyColumnVisibility();
    m_footerBar->invalidate();
    onCurrentChanged();
    syncFrozenView();
    layoutBars();
}

// Moves the grid's current cell to the data set's cursor. m_following stops currentChanged from
// writing the move back to the recordset. Nothing happens while controls are disabled.
void DBGridEh::onCurrentChanged()
{
    DataSet *ds = dataSet();
    if (!ds || !ds->isOpen() || ds->controlsDisabled())
        return;
    const int recNo = ds->rs().recNo();
    // A record number below 1 means there is no current record, as in an empty result.
    if (recNo < 1)
        return;
    m_following = true;
    int column = currentIndex().isValid() ? currentIndex().column() : m_columnBeforeReset;
    // Without a usable column, the cursor goes to the first visible column, or column 0 when none
    // is visible.
    if (column < 0 || isColumnHidden(column)) {
        const QList<int> visible = visibleColumns();
        column = visible.isEmpty() ? 0 : visible.first();
    }
    // NoUpdate moves only the current index and leaves the user's selection as it is.
    selectionModel()->setCurrentIndex(m_model->index(recNo - 1, column), QItemSelectionModel::NoUpdate);
    m_following = false;
    m_footerBar->currentMoved();
}

void DBGridEh::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    DataSet *ds = dataSet();
    // Only moves made in the grid reach the recordset; moves that follow the data set's cursor are
    // skipped through m_following.
    if (m_following || !ds || !ds->isOpen() || !current.isValid())
        return;
    // Already on that record: the cursor is not set again.
    if (ds->rs().recNo() == current.row() + 1)
        return;
    try {
        // A failed move is shown to the user; the grid keeps the cell it moved to.
        ds->rs().setRecNo(current.row() + 1);
    } catch (const ado::Error &e) {
        ui::prompter().information(e.message());
    }
    if (m_footerRows > 0)
        m_footerBar->currentMoved();
}

int DBGridEh::columnCountAll() const { return m_model->columnCount(); }

// Logical indexes of the shown columns, in display order.
QList<int> DBGridEh::visibleColumns() const
{
    QList<int> out;
    for (int v = 0; v < m_header->count(); ++v) {
        const int l = m_header->logicalIndex(v);
        if (!m_header->isSectionHidden(l))
            out << l;
    }
    return out;
}

// Gives -1 for a hidden column.
int DBGridEh::visiblePosition(int column) const { return visibleColumns().indexOf(column); }

void DBGridEh::setColumnVisible(int column, bool visible)
{
    // The user's choice is stored so later resets over the same fields keep it.
    if (column >= 0 && column < m_shown.size())
        m_shown[column] = visible ? 1 : 0;
    setColumnHidden(column, !visible);
    layoutBars();
}

void DBGridEh::applyColumnVisibility()
{
    DataSet *ds = dataSet();
    for (int c = 0; c < columnCountAll(); ++c) {
        const int chosen = c < m_shown.size() ? m_shown[c] : -1;
        // 1 shows the column and 0 hides it; -1 follows the data set's visibility flag, and
        // without a data set the column is shown.
        setColumnHidden(c, chosen >= 0 ? chosen == 0 : ds && !ds->isVisible(c));
    }
}

QString DBGridEh::columnFieldName(int column) const
{
    return dataSet() ? dataSet()->fieldName(column) : QString();
}

int DBGridEh::findColumn(const QString &fieldName) const
{
    // The first column whose field name matches ignoring case, or -1.
    for (int c = 0; c < columnCountAll(); ++c)
        if (columnFieldName(c).compare(fieldName, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

int DBGridEh::selectedColumn() const
{
    // Gives -1 when there is no current cell.
    return currentIndex().isValid() ? currentIndex().column() : -1;
}

void DBGridEh::setSortMarkers(const QList<SortMarker> &markers)
{
    m_sortMarkers = markers;
    m_header->viewport()->update();
}

void DBGridEh::clearSortMarkers() { setSortMarkers({}); }

void DBGridEh::onSectionClicked(int logicalIndex)
{
    // Ctrl-click adds the column to the markers or flips its direction. A plain click leaves a
    // single ascending marker, or descending when this column was the only marker and was
    // ascending. Clicks on column 2 give ascending, descending, ascending. With columns 1 and 2
    // marked, a plain click on 2 gives column 2 ascending alone.
    const bool add = QApplication::keyboardModifiers() & Qt::ControlModifier;
    QList<SortMarker> markers = m_sortMarkers;
    int at = -1;
    for (int i = 0; i < markers.size(); ++i)
        if (markers[i].column == logicalIndex)
            at = i;
    if (add) {
        if (at >= 0)
            markers[at].descending = !markers[at].descending;
        else
            markers.append({logicalIndex, false});
    } else {
        const bool desc = at >= 0 && markers.size() == 1 && !markers[at].descending;
        markers = {{logicalIndex, desc}};
    }
    setSortMarkers(markers);
    // Only the markers change here; listeners of sortMarkingChanged reorder the rows.
    emit sortMarkingChanged();
}

void DBGridEh::setFooterRowCount(int rows)
{
    // Any positive count gives one footer row.
    m_footerRows = rows > 0 ? 1 : 0;
    m_footerBar->invalidate();
    // updateGeometries reserves the footer's space at the bottom of the viewport.
    updateGeometries();
}

ColumnFooter DBGridEh::footer(int column) const
{
    return column >= 0 && column < m_footers.size() ? m_footers[column] : ColumnFooter();
}

void DBGridEh::setFooter(int column, const ColumnFooter &footer)
{
    if (column >= 0 && column < m_footers.size()) {
        m_footers[column] = footer;
        m_footerBar->invalidate();
    }
}

QString DBGridEh::footerText(int column) const
{
    // Static text needs no data; the other footer types need an open data set and a field. An
    // empty field name means the column's own field.
    const ColumnFooter f = footer(column);
    DataSet *ds = dataSet();
    if (f.type == FooterType::None)
        return QString();
    if (f.type == FooterType::StaticText)
        return f.text;
    if (!ds || !ds->isOpen())
        return QString();
    const int field = ds->fieldIndex(f.fieldName.isEmpty() ? columnFieldName(column) : f.fieldName);
    if (field < 0)
        return QString();
    if (f.type == FooterType::FieldValue)
        return ds->currentText(field);
    // Sums, averages and counts cover every record the grid holds; under a
    // filter they cover the filtered records only, and say so.
    const int n = ds->recordCount();
    double sum = 0;
    int count = 0;
    for (int r = 1; r <= n; ++r) {
        const QVariant v = ds->valueAt(r, field);
        if (!v.isValid() || v.isNull())
            continue;
        ++count;
        if (f.type != FooterType::Count)
            sum += v.toDouble();
    }
    QString out;
    if (f.type == FooterType::Count)
        out = QString::number(count);
    else if (f.type == FooterType::Sum)
        out = text::floatToStr(sum);
    else
        out = count ? text::floatToStr(sum / count) : QString();
    // A filtered recordset gets a prefix, so totals over filtered records are not taken for totals
    // over all of them.
    if (ds->rs().isFiltered())
        out = QStringLiteral("(筛选) ") + out;
    return out;
}

bool DBGridEh::filterRowVisible() const { return m_filterRow->visible(); }

void DBGridEh::setFilterRowVisible(bool visible)
{
    // Hiding the row first clears its texts and condition, so hidden boxes leave no rows filtered.
    if (!visible)
        clearFilterRow();
    m_filterRow->setVisible(visible);
    // The header's height depends on whether the row is visible, so geometry is updated before the
    // boxes are placed.
    updateGeometries();
    m_filterRow->place();
}

QStringList DBGridEh::filterRowTexts() const { return m_filterRow->texts(); }

QStringList DBGridEh::filterValues(int column) const { return m_filterRow->distinctTexts(column); }

void DBGridEh::setFilterRowText(int column, const QString &text) { m_filterRow->setText(column, text); }

void DBGridEh::applyFilterRow()
{
    DataSet *ds = dataSet();
    if (!ds || !ds->isOpen())
        return;
    // Every box's condition is read first: one the row cannot use is told
    // and leaves the grid as it was, the texts kept for correcting.
    QList<QPair<int, CellTest>> tests;
    const QStringList texts = m_filterRow->texts();
    // Boxes past the data set's field count are ignored.
    for (int c = 0; c < texts.size() && c < ds->fieldCount(); ++c) {
        if (texts[c].trimmed().isEmpty())
            continue;
        try {
            // Each text is parsed against its field's definition before anything changes; a text
            // that cannot be used throws and stops the apply.
            tests.append({c, FilterRowCellTest(texts[c], ds->rs().fieldDef(c))});
        } catch (const CellConditionError &e) {
            // A multi-level label has its "|" replaced with "/", so the message names the column
            // on one line.
            ui::prompter().information(QStringLiteral("筛选行中“%1”的条件“%2”无法使用：%3")
                                           .arg(ds->displayLabel(c).replace(u'|', u'/'), texts[c].trimmed(), e.reason),
                                       QStringLiteral("信息"));
            return;
        }
    }
    try {
        if (tests.isEmpty()) {
            // No texts left means no condition: the row's test is removed and every record can
            // show again.
            ds->setRecordCondition(DataSet::RecordCondition::FilterRow, nullptr);
        } else {
            // The closure holds its own copy of the tests and runs once per record; a record
            // passes only when every column's test passes.
            ds->setRecordCondition(DataSet::RecordCondition::FilterRow, [tests, ds](const ado::Recordset &rs) {
                for (const auto &[column, test] : tests) {
                    const QVariant value = rs.value(column);
                    // Each test gets both the raw value and the trimmed text as the grid shows it.
                    if (!test(value, DataSet::displayText(value, ds->fieldType(column)).trimmed()))
                        return false;
                }
                return true;
            });
        }
    } catch (const ado::Error &e) {
        ui::prompter().information(e.message());
    }
    // The views are told in every case, including after an error, so they show whatever condition
    // the data set holds.
    ds->notifyReset();
}

void DBGridEh::clearFilterRow()
{
    // The texts are always cleared; the data set is touched only when a filter-row condition is
    // set, so no needless reset is sent.
    m_filterRow->clearTexts();
    DataSet *ds = dataSet();
    if (!ds || !ds->isOpen() || !ds->hasRecordCondition(DataSet::RecordCondition::FilterRow))
        return;
    try {
        ds->setRecordCondition(DataSet::RecordCondition::FilterRow, nullptr);
    } catch (const ado::Error &e) {
        ui::prompter().information(e.message());
    }
    ds->notifyReset();
}

void DBGridEh::setFrozenColumns(int count)
{
    // A negative count means no frozen columns.
    m_frozen = std::max(0, count);
    syncFrozenView();
}

void DBGridEh::syncFrozenView()
{
    // With no frozen columns the overlay is only hidden, kept for later use.
    if (m_frozen <= 0) {
        if (m_frozenView)
            m_frozenView->hide();
        return;
    }
    if (!m_frozenView) {
        // The frozen columns are an overlay table over the grid's left edge. It shares the model
        // and selection model, so the current cell and the selection match. NoFocus and no edit
        // triggers leave keyboard and editing to the grid.
        m_frozenView = new QTableView(this);
        m_frozenView->setObjectName(QStringLiteral("FrozenColumns"));
        m_frozenView->setFocusPolicy(Qt::NoFocus);
        m_frozenView->verticalHeader()->hide();
        m_frozenView->setHorizontalHeader(new TitleHeader(m_frozenView));
        m_frozenView->horizontalHeader()->setSectionsMovable(false);
        m_frozenView->setModel(m_model);
        m_frozenView->setItemDelegate(new CellDelegate(m_frozenView));
        m_frozenView->setSelectionModel(selectionModel());
        m_frozenView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_frozenView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_frozenView->setVerticalScrollMode(verticalScrollMode());
        m_frozenView->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
        m_frozenView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The vertical scroll bars are linked both ways so the two tables scroll together;
        // setValue emits only on a change, so the pair does not loop.
        connect(verticalScrollBar(), &QScrollBar::valueChanged, m_frozenView->verticalScrollBar(),
                &QScrollBar::setValue);
        connect(m_frozenView->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(),
                &QScrollBar::setValue);
    }
    m_frozenView->setFont(font());
    m_frozenView->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    const QList<int> visible = visibleColumns();
    // The frozen columns are the first visible ones in display order; all others are hidden in the
    // overlay, and all widths are copied.
    const QList<int> frozen = visible.mid(0, m_frozen);
    for (int c = 0; c < columnCountAll(); ++c) {
        m_frozenView->setColumnHidden(c, !frozen.contains(c));
        m_frozenView->setColumnWidth(c, columnWidth(c));
    }
    // Show the frozen columns in the same order as the grid.
    for (int i = 0; i < frozen.size(); ++i) {
        QHeaderView *fh = m_frozenView->horizontalHeader();
        // Moving each frozen column to position i gives the overlay the grid's display order.
        fh->moveSection(fh->visualIndex(frozen[i]), i);
    }
    m_frozenView->show();
    // layoutBars sizes and places the overlay.
    layoutBars();
}

void DBGridEh::setAutoFitColWidths(bool on)
{
    m_autoFit = on;
    // Switching fit off leaves the current widths as they are.
    if (on)
        fitColumnsToWidth();
}

void DBGridEh::fitColumnsToWidth()
{
    const QList<int> visible = visibleColumns();
    if (visible.isEmpty())
        return;
    int total = 0;
    for (int c : visible)
        total += columnWidth(c);
    const int avail = viewport()->width();
    if (total <= 0 || avail <= 0)
        return;
    int used = 0;
    // Columns keep their proportions and the last takes the remainder: widths 100, 50 and 50 in
    // 300 pixels become 150, 75 and 75. No column goes below 10 pixels.
    for (int i = 0; i < visible.size(); ++i) {
        const int w = i + 1 == visible.size() ? avail - used
                                              : std::max(10, columnWidth(visible[i]) * avail / total);
        setColumnWidth(visible[i], std::max(10, w));
        used += w;
    }
}

void DBGridEh::setRowSizingAllowed(bool on)
{
    m_rowSizing = on;
    // Fixed mode stops the user from resizing rows; interactive allows it.
    verticalHeader()->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void DBGridEh::setRowHighlight(bool on)
{
    m_rowHighlight = on;
    setSelectionBehavior(QAbstractItemView::SelectItems);
    viewport()->update();
}

void DBGridEh::setFlat(bool flat)
{
    m_flat = flat;
    // Flat gives a plain box frame, otherwise a sunken styled panel.
    setFrameShape(flat ? QFrame::Box : QFrame::StyledPanel);
    setFrameShadow(flat ? QFrame::Plain : QFrame::Sunken);
}

int DBGridEh::textWidth(const QString &text) const { return fontMetrics().horizontalAdvance(text); }

void DBGridEh::beginColumnsUpdate()
{
    // Calls nest: only the outermost begin stops painting.
    if (m_batch++ == 0)
        setUpdatesEnabled(false);
}

void DBGridEh::endColumnsUpdate()
{
    // An unmatched end is ignored. Only the outermost end repaints and does the deferred geometry,
    // frozen-view and bar layout.
    if (m_batch > 0 && --m_batch == 0) {
        setUpdatesEnabled(true);
        updateGeometries();
        syncFrozenView();
        layoutBars();
        viewport()->update();
    }
}

void DBGridEh::keyPressEvent(QKeyEvent *event)
{
    // Plain Enter outside editing moves to the next record instead of the table's default. While
    // an editor is open, Enter goes to the base class to finish the edit.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0
        && state() != QAbstractItemView::EditingState) {
        DataSet *ds = dataSet();
        if (ds && ds->isOpen()) {
            try {
                ds->rs().next();
                // The grid's cell follows through currentChanged and onCurrentChanged.
                ds->notifyCurrentChanged();
            } catch (const ado::Error &e) {
                ui::prompter().information(e.message());
            }
        }
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void DBGridEh::keyReleaseEvent(QKeyEvent *event) { QTableView::keyReleaseEvent(event); }

void DBGridEh::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    // Double clicks on empty space below the rows emit nothing.
    if (indexAt(event->position().toPoint()).isValid())
        emit doubleClickedRow();
}

void DBGridEh::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // Fitted widths are recomputed for the new width before the bars are placed.
    if (m_autoFit)
        fitColumnsToWidth();
    layoutBars();
}

void DBGridEh::updateGeometries()
{
    QTableView::updateGeometries();
    // One line is reserved below the viewport for the footer bar. It is set only when it differs,
    // avoiding a needless relayout.
    if (m_footerRows > 0) {
        QMargins m = viewportMargins();
        const int h = fontMetrics().height() + 6;
        if (m.bottom() != h) {
            m.setBottom(h);
            setViewportMargins(m);
        }
    }
    layoutBars();
}

void DBGridEh::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // Only horizontal scrolling moves the filter boxes, footer cells and overlay; vertical
    // scrolling does not.
    if (dx)
        layoutBars();
}

void DBGridEh::layoutBars()
{
    if (!m_footerBar || !m_filterRow)
        return;   // still being built
    const QRect vp = viewport()->geometry();
    // The footer sits directly under the viewport, in the bottom margin updateGeometries reserved.
    if (m_footerRows > 0) {
        const int h = fontMetrics().height() + 6;
        m_footerBar->setGeometry(vp.left(), vp.bottom() + 1, vp.width(), h);
        m_footerBar->show();
        m_footerBar->update();
    } else {
        m_footerBar->hide();
    }
    m_filterRow->place();
    if (m_frozenView && m_frozen > 0) {
        int w = 0;
        for (int c : visibleColumns().mid(0, m_frozen))
            w += columnWidth(c);
        // The overlay runs from the header's top to the viewport's bottom, with the header's own
        // height, so its rows line up with the grid's. Its width is the frozen columns' widths
        // plus one pixel.
        const int top = horizontalHeader()->isVisible() ? horizontalHeader()->geometry().top() : vp.top();
        m_frozenView->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
        m_frozenView->horizontalHeader()->setVisible(horizontalHeader()->isVisible());
        m_frozenView->setGeometry(vp.left(), top, w + 1, vp.bottom() - top + 1);
        // The scroll position is copied so the overlay shows the same rows after a relayout.
        m_frozenView->verticalScrollBar()->setValue(verticalScrollBar()->value());
    }
}

} // namespace preview
