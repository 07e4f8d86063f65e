#pragma once

// The error-list window "校核错误列表" that the checks fill: an outline of
// lines, each levelled by its leading tab characters, that can be written
// to a text file.  The main window's list (TWCheckError) and the statistics
// output's list (TfrmCheckError) build on it with their own menus and
// placement.

#include <QStringList>
#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;

namespace workbook {

class TErrorList : public QWidget
{
    Q_OBJECT
public:
    QTreeWidget *OutlineErrors = nullptr;

    void clearLines();
    // Appends a line under the last line of the level above; a line with
    // more tabs than that goes one level below the last line.
    void addLine(const QString &line);
    // Every line in outline order, as it was added (with its leading tabs).
    QStringList lines() const;
    int lineCount() const;
    void fullExpand();
    // The outline item of line i (outline order) and back.
    QTreeWidgetItem *itemAt(int line) const;
    int lineOf(QTreeWidgetItem *item) const;
    // Writes the lines, joined by CR LF, as UTF-8 to file (replacing it
    // whole); false with *error (naming the file and the reason) when it
    // could not be written; true with *error the warning when only the
    // folder could not be synced.
    bool saveLines(const QString &file, QString *error = nullptr) const;

protected:
    TErrorList(QWidget *parent, Qt::WindowFlags flags);

private:
    QList<QTreeWidgetItem *> m_items;   // outline order
    QList<QTreeWidgetItem *> m_levelStack;
};

} // namespace workbook
