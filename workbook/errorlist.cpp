/*
 * Builds the error list's outline from tab-levelled text lines. addLine puts each line into the
 * QTreeWidget under the latest item one level up, found through m_levelStack, and appends it to
 * m_items, so lines(), itemAt and lineOf can map between outline order and items. Each item keeps
 * the whole line, tabs included, in its user data, so lines() and saveLines give back exactly what
 * was added. clearLines empties the tree and both lists together because the tree's clear deletes
 * the items the lists point to.
 */
#include "workbook/errorlist.h"

#include "text/savefile.h"

#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace workbook {

namespace {

int leadingTabs(const QString &line)
{
    int n = 0;
    while (n < line.size() && line.at(n) == u'\t')
        ++n;
    return n;
}

} // namespace

TErrorList::TErrorList(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setWindowTitle(QStringLiteral("校核错误列表"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    OutlineErrors = new QTreeWidget(this);
    OutlineErrors->setObjectName(QStringLiteral("OutlineErrors"));
    OutlineErrors->setHeaderHidden(true);
    OutlineErrors->setRootIsDecorated(true);
    layout->addWidget(OutlineErrors);
    resize(538, 134);
}

void TErrorList::clearLines()
{
    OutlineErrors->clear();
    m_items.clear();
    m_levelStack.clear();
}

void TErrorList::addLine(const QString &line)
{
    const int tabs = leadingTabs(line);
    // m_levelStack holds the last line of every level down the outline.
    const int level = std::min<int>(tabs, int(m_levelStack.size()));
    QTreeWidgetItem *item;
    if (level == 0)
        item = new QTreeWidgetItem(OutlineErrors);
    else
        item = new QTreeWidgetItem(m_levelStack.at(level - 1));
    item->setText(0, line.mid(tabs));
    item->setData(0, Qt::UserRole, line);
    // Dropping every deeper entry and pushing this item makes it the last line of its level, so a
    // following deeper line hangs under it.
    while (m_levelStack.size() > level)
        m_levelStack.removeLast();
    m_levelStack.append(item);
    m_items.append(item);
}

QStringList TErrorList::lines() const
{
    QStringList out;
    out.reserve(m_items.size());
    for (QTreeWidgetItem *item : m_items)
        out.append(item->data(0, Qt::UserRole).toString());
    return out;
}

int TErrorList::lineCount() const { return int(m_items.size()); }

void TErrorList::fullExpand() { OutlineErrors->expandAll(); }

QTreeWidgetItem *TErrorList::itemAt(int line) const
{
    return line >= 0 && line < m_items.size() ? m_items.at(line) : nullptr;
}

int TErrorList::lineOf(QTreeWidgetItem *item) const { return int(m_items.indexOf(item)); }

bool TErrorList::saveLines(const QString &file, QString *error) const
{
    return text::writeFileWhole(file, lines().join(QStringLiteral("\r\n")).toUtf8(), error);
}

} // namespace workbook
