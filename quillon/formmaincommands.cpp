// The main window's commands of the unit, print, delete, office, report and
// help menus.

#include "quillon/formmaincommands.h"

#include "ado/recordset.h"
#include "ini/inifile.h"
#include "sheet/cellsheet.h"
#include "text/paths.h"
#include "ui/prompter.h"
#include "quillon/formabout.h"
#include "quillon/formfengmian.h"
#include "quillon/formmain.h"
#include "quillon/formunitsystem.h"
#include "quillon/frmselyear.h"
#include "workbook/globalsettings.h"
#include "workbook/paramsheet.h"
#include "quillon/reportoutput.h"
#include "workbook/reportset.h"
#include "quillon/unitinfo.h"
#include "quillon/unitsave.h"
#include "workbook/unittree.h"
#include "workbook/wordoutput.h"
#include "quillon/zerodata.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace workbook {

namespace {

const QString kInfo = QStringLiteral("信息");

// Re-reads the unit tree after the units changed, keeping the current unit
// when it is still there (else its nearest parent still there, else the
// root) and loading it.  Edits the user wanted saved that could not be
// saved stay on screen with their unit, which is then not loaded again.
void reloadUnits(TFormMain &main)
{
    const bool load = main.DBTreeViewUnitChanging();
    main.OpenQueryTree();
    main.QueryNote.reread(main.ADOConnection);
    if (load)
        main.QueryTreeAfterScroll();
}

QString treeText(TFormMain &main, const char *field)
{
    return main.QueryTree.value(QString::fromLatin1(field)).toString().trimmed();
}

// The cover and feedback window lives as long as the main window, so the
// set of the last cover command is kept.
TFormFengMian *coverWindow(TFormMain &main)
{
    auto *window = main.findChild<TFormFengMian *>(QString(), Qt::FindDirectChildrenOnly);
    if (!window)
        window = new TFormFengMian(&main);
    window->YearText = CurrentYearText().isEmpty() ? ReadStatYear() : CurrentYearText();
    return window;
}

bool loadWorkbookFile(TFormFengMian &window, const QString &file)
{
    // Files are stored without password or with the installation's workbook password.
    return window.LoadSheet(file) || window.sheet().OpenFile(file, WorkbookPassword());
}

} // namespace

// ---------------------------------------------------------------- units

bool RefusedWhileUnitSavePending(const QString &command)
{
    if (!UnitSavePending())
        return false;
    ui::prompter().message(UnitSavePendingRefusal(command), kInfo, ui::Icon::Warning);
    return true;
}

void ShowUnitInfo(TFormMain &main)
{
    if (main.CurrentObjid() == 0 || !main.QueryTree.locate(QStringLiteral("objid"), main.CurrentObjid()))
        return;
    TFormInfo info(&main);
    info.setWindowTitle(QStringLiteral("当前单位信息"));
    info.setConnection(&main.ADOConnection);
    // The lengths limit typing only: stored texts are shown whole.
    for (QLineEdit *e : info.findChildren<QLineEdit *>())
        e->setMaxLength(32767);
    info.edtForder->setText(treeText(main, "forder"));
    info.edtobjjc->setText(treeText(main, "objjc"));
    info.edtFuZeRen->setText(treeText(main, "FuZeRen"));
    info.edtTianBaoRen->setText(treeText(main, "TianBaoRen"));
    info.edtAddress->setText(treeText(main, "Address"));
    info.edtZipCode->setText(treeText(main, "ZipCode"));
    info.edtEMail->setText(treeText(main, "EMail"));
    info.edtPhone->setText(treeText(main, "Phone"));
    const bool kinds = main.QueryTree.fieldIndex(QStringLiteral("DWXZ")) >= 0;
    info.ComboBox1->clear();
    info.ComboBox2->clear();
    info.ComboBox1->addItem(kinds ? treeText(main, "DWXZ") : QString());
    info.ComboBox2->addItem(kinds ? treeText(main, "HYFL") : QString());
    info.ComboBox1->setCurrentIndex(0);
    info.ComboBox2->setCurrentIndex(0);
    info.exec();
}

void FindUnits(TFormMain &main)
{
    // The search marks the found units in the set's unit table.
    if (RefusedWhileUnitSavePending(QStringLiteral("查找单位")))
        return;
    TFormSearch search(&main);
    if (search.exec() != QDialog::Accepted)
        return;
    MarkFoundUnits(main.ADOConnection, search.edtobjjc->text());
    main.OpenQueryTree();
}

void MaintainUnits(TFormMain &main)
{
    // The cell editor was settled before (the window's commands enter its
    // text first), so the figures changed are all in the sheet now.
    TFormUnitSystem window(&main);
    window.setMainConnection(&main.ADOConnection, main.ReportSetName);
    window.exec();
    const bool changed = window.Changed;
    window.ADOConnection.close();
    window.ConnectionReport.close();
    if (!changed)
        return;
    try {
        // The unsaved figures of a unit that is no longer in the set are
        // dropped with it: nothing may be stored for a unit missing from A01.
        if (main.CurrentObjid() != 0 && !main.currentUnitInSet())
            main.sheet().SetModified(false);
        reloadUnits(main);
    } catch (const std::exception &e) {
        // A save the window could not finish (a set that cannot be written)
        // has been told there, and the set fails here the same way; any
        // other failure is told once.  The window keeps what it showed.
        if (!QFileInfo::exists(UnitSavePlanFile()))
            ui::prompter().error(
                QStringLiteral("单位信息已经修改，但无法重新读取报表“%1”的单位：%2").arg(main.ReportSetName, ChineseReason(e)),
                kInfo);
    }
}

void ActNewSubStat(TFormMain &main)
{
    if (main.CurrentObjid() == 0 || RefusedWhileUnitSavePending(QStringLiteral("新增下级单位")))
        return;
    TFormInfo info(&main);
    info.setWindowTitle(QStringLiteral("新增下级单位"));
    info.setConnection(&main.ADOConnection);
    if (info.exec() != QDialog::Accepted)
        return;
    AddUnit(main.ADOConnection, false, -1, main.CurrentObjid(), ReadStatYear(), info.edtobjjc->text(),
            info.edtFuZeRen->text(), info.edtTianBaoRen->text(), info.edtPhone->text(), info.edtAddress->text(),
            info.edtZipCode->text(), info.edtEMail->text(), info.edtForder->text(), info.ComboBox1->currentText(),
            info.ComboBox2->currentText(), main.sheet().GetSheetCount() - 1);
    main.OpenQueryTree();
}

// ---------------------------------------------------------------- deleting

void DeleteSheetData(TFormMain &main)
{
    DeleteDataCommand(ZeroScope::CurrentSheet, main.ADOConnection, main.sheet(), main.CurrentObjid(), ReadStatYear());
}

void DeleteAllSheetsData(TFormMain &main)
{
    DeleteDataCommand(ZeroScope::AllSheets, main.ADOConnection, main.sheet(), main.CurrentObjid(), ReadStatYear());
}

void DeleteAllUnitsData(TFormMain &main)
{
    if (RefusedWhileUnitSavePending(QStringLiteral("删除所有单位的数据")))
        return;
    DeleteDataCommand(ZeroScope::AllUnits, main.ADOConnection, main.sheet(), main.CurrentObjid(), ReadStatYear());
}

void HideZeroFigures(TFormMain &main)
{
    HideZeroCells(main.sheet(), 1);
    main.sheet().ReDraw();
}

// ---------------------------------------------------------------- printing

void PrintCurrentSheet(TFormMain &main)
{
    main.sheet().PrintSheet(true, main.sheet().GetCurSheet());
}

void ShowPrintPreview(TFormMain &main)
{
    main.sheet().PrintPreview();
}

void PrintAllSheets(TFormMain &main)
{
    if (ui::prompter().message(QStringLiteral("将要打印所有报表，是否继续？"), kInfo, ui::Icon::Question,
                               ui::Button::Yes | ui::Button::No)
        == ui::Button::Yes)
        main.sheet().PrintAllSheetsExcept(0);
}

void ShowPageSetup(TFormMain &main)
{
    main.sheet().PageSetup();
}

void PrintCover(TFormMain &main)
{
    TFormFengMian *window = coverWindow(main);
    window->setWindowTitle(QStringLiteral("打印封面"));
    loadWorkbookFile(*window, SetFile(main.ReportSetName, QStringLiteral("Cover.cel")));
    window->SetName = main.ReportSetName;
    window->exec();
}

void SendFeedback(TFormMain &main)
{
    TFormFengMian *window = coverWindow(main);
    window->setWindowTitle(QStringLiteral("发送反馈意见"));
    const QString name = GlobalSettings().readString(QStringLiteral("其他"), QStringLiteral("反馈CELL文件名"));
    if (name.trimmed().isEmpty() || !loadWorkbookFile(*window, paths::programPath(name))) {
        // Without a feedback form: an empty sheet named for what it is for.
        window->sheet().ResetWorkbook();
        window->sheet().RenameSheet(0, QStringLiteral("反馈意见"));
        window->sheet().SetModified(false);
    }
    window->exec();
}

void SaveWorkbookAs(TFormMain &main)
{
    ui::FileDialogOptions options;
    options.caption = QStringLiteral("另存为");
    const QString file = ui::prompter().saveFile(options);
    if (!file.isEmpty())
        main.sheet().SaveFile(file, 0);
}

// ---------------------------------------------------------------- office

void ExportToExcel(TFormMain &main)
{
    main.sheet().ExportWithDialog(0);
}

void BuildDocumentMenu(TFormMain &main, QMenu *menuDoc)
{
    menuDoc->clear();
    const QString folder = paths::resolve(main.SetDirectory().chopped(1), QStringLiteral("doc"));
    const QStringList templates = QFileInfo(folder).isDir() ? DocumentTemplates(folder) : QStringList();
    for (const QString &name : templates) {
        QAction *item = menuDoc->addAction(name);
        item->setStatusTip(QDir::toNativeSeparators(folder));
        QObject::connect(item, &QAction::triggered, &main,
                         [&main, folder, name]() {
                             if (main.commitCellEdit())
                                 DocMenuItemClick(main.ADOConnection, folder, name);
                         });
    }
    // The menu stays hidden as the window has always had it; its items work.
    menuDoc->menuAction()->setVisible(false);
}

// ---------------------------------------------------------------- reports

void BuildReportOutputMenu(TFormMain &main, QMenu *NReport)
{
    NReport->clear();
    BuildReportOutputMenu(NReport, [&main](const QString &sqlPath) {
        if (!main.commitCellEdit())
            return;
        const QString year = CurrentYearText().isEmpty() ? ReadStatYear() : CurrentYearText();
        ReportOutputMenuItemClick(&main, main.ADOConnection, sqlPath, year, main.CurrentObjid(),
                                  main.DBTreeViewUnit->topLevelItemCount() > 0);
    });
}

void SumMenuClick(TFormMain &main)
{
    TfrmSumReportOut window(&main.ADOConnection, &main);
    window.SetDirectory = main.SetDirectory();
    window.exec();
}

// ---------------------------------------------------------------- help

void ShowHelpIndex(TFormMain &)
{
    // A missing help file shows nothing.
    if (QFileInfo::exists(HelpIndexFile()))
        ui::prompter().shellOpenOrTell(HelpIndexFile());
}

void OpenHomePage(TFormMain &)
{
    ui::prompter().shellOpenOrTell(HomePageAddress());
}

void OpenOnlineSupport(TFormMain &)
{
    ui::prompter().shellOpenOrTell(SupportAddress());
}

void ShowAbout(TFormMain &main)
{
    TFormAbout about(&main);
    about.exec();
}

void AViewNoteExecute(TFormMain &main)
{
    TCellSheet &sheet = main.sheet();
    TFormNote note(&main);
    note.Memo1->setPlainText(sheet.GetCellNote(sheet.GetCurSheet(), sheet.GetCurCol(), sheet.GetCurRow()));
    note.exec();
}

} // namespace workbook
