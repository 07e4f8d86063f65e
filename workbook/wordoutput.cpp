// Fills the Word templates of a report set from the texts the set table A05
// names.

#include "workbook/wordoutput.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "office/docxtemplate.h"
#include "office/xlsxbook.h"
#include "text/savefile.h"
#include "ui/prompter.h"
#include "workbook/readonlyquery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace workbook {

QStringList DocumentTemplates(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.doc"), QStringLiteral("*.docx")}, QDir::Files, QDir::Name);
}

void FillWordDocument(ado::Connection &connection, const QString &templatePath, const QString &docName,
                      const QString &target)
{
    office::DocxDocument doc(templatePath);
    if (connection.tableExists(QStringLiteral("A05"))) {
        ado::Recordset rows = connection.query(
            QStringLiteral("select * from A05 where X001 = ? COLLATE NOCASE"), {docName});
        try {
            for (rows.first(); !rows.eof(); rows.next()) {
                const QString bookmark = rows.value(QStringLiteral("X002")).toString();
                if (bookmark.isEmpty() || !doc.hasBookmark(bookmark))
                    continue;
                const QString fixed = rows.value(QStringLiteral("X003")).toString();
                if (!fixed.trimmed().isEmpty()) {
                    doc.setBookmarkText(bookmark, fixed);
                    continue;
                }
                ado::Recordset value = QueryReadOnly(connection, rows.value(QStringLiteral("X004")).toString());
                if (!value.isEmpty() && value.fieldCount() > 0)
                    doc.setBookmarkText(bookmark, value.value(0).toString());
            }
        } catch (...) {
            doc.save(target);
            throw;
        }
    }
    doc.save(target);
}

QString DocMenuItemClick(ado::Connection &connection, const QString &folder, const QString &docName)
{
    const QString templatePath = QDir(folder).filePath(docName);
    // A folder of this user alone: a name in a shared folder could be a
    // link another user planted.
    QString error;
    const QDir dir(text::privateTempFolder(&error));
    if (!error.isEmpty()) {
        ui::prompter().message(error, QStringLiteral("信息"), ui::Icon::Warning);
        return QString();
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    const QString target = dir.filePath(QFileInfo(docName).completeBaseName() + QLatin1Char('-') + stamp
                                        + QStringLiteral(".docx"));
    auto open = [&]() {
        if (!ui::prompter().shellOpen(target))
            ui::prompter().message(QStringLiteral("连接word失败，请确认已安装Word后重试！"), QStringLiteral("信息"),
                                   ui::Icon::Warning);
    };
    try {
        FillWordDocument(connection, templatePath, docName, target);
    } catch (const office::Error &) {
        ui::prompter().message(
            QStringLiteral("打开模板文件失败，请确认当前使用的模板文件能使用word正确打开后重试！"),
            QStringLiteral("信息"), ui::Icon::Warning);
        return QString();
    } catch (const std::exception &e) {
        // A statement the user stopped: told as cancelled, and the document
        // filled only so far is not shown for a finished one.
        if (IsCancelledStatement(e)) {
            QFile::remove(target);
            ui::prompter().message(QStringLiteral("生成文档已取消。"), QStringLiteral("信息"), ui::Icon::Information);
            return QString();
        }
        // A failing statement: the document as far as it was filled is shown,
        // and the error reaches the exception display.
        if (QFileInfo::exists(target))
            open();
        throw;
    }
    open();
    return target;
}

} // namespace workbook
