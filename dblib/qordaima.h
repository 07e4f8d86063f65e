#pragma once

// One code table of the data dictionary (a row of QORST_CODES) and its small
// floating picker: a tree of the codes by parent or, while the user types, a
// filtered flat list.

#include "ado/recordset.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class QListView;
class QMenu;
class QModelIndex;
class QStandardItemModel;
class QTreeView;
class QWidget;

namespace ado { class Connection; }

namespace dblib {

// A chosen code; the caller owns it.
struct TQorCodeItem
{
    QStringList AutoFill;   // "column=value" of the AUTOFILL_ columns
    QString Code;           // objname
    QString ShortName;      // objjc
    QString Explanation;    // objexplain
};

class TQorCodeTableObject
{
public:
    TQorCodeTableObject();
    virtual ~TQorCodeTableObject();
    TQorCodeTableObject(const TQorCodeTableObject &) = delete;
    TQorCodeTableObject &operator=(const TQorCodeTableObject &) = delete;

    // ---- definition ----
    QString Name;             // cname, also the table holding the codes
    QString ShortName;        // cjc
    QString CodeLength;       // clen
    QString Explanation;      // cexplain
    QString StandardCode;     // cgb
    int ShortNameLength = 0;  // cjclen
    bool Reverse = false;     // short name shown first
    int UserCount() const { return m_userCount; }
    ado::Connection *connection() const { return m_connection; }

    virtual bool BuildPicker();
    virtual bool Locate(const QString &KeyFields, const QVariantList &KeyValues,
                        ado::LocateOptions Options = {});
    virtual QVariant Lookup(const QString &KeyFields, const QVariant &KeyValue,
                            const QString &ResultField);
    virtual QWidget *GetPickerWindow();
    // Reads the definition from the current row (columns that exist only);
    // true when the name is not empty.
    virtual bool LoadDefinition(ado::Connection *ADOConnection, const ado::Recordset &DataSet);
    virtual bool SetDefinition(const QString &Name, const QString &ShortName,
                               const QString &CodeLength, const QString &Explanation,
                               const QString &StandardCode, int ShortNameLength);
    // Makes Form the picker's parent and the pick callback its receiver.
    using PickCallback = std::function<void()>;
    virtual QWidget *AttachToForm(QWidget *Form, PickCallback OnPick);
    virtual void DetachFromForm();
    virtual bool PickerVisible() const;
    // Shows the picker under the edit control's screen rectangle.
    virtual void ShowPicker(const QRect &Rect);
    virtual void HidePicker();
    virtual void PickerKeyPress(QChar &Key);
    virtual void PickerKeyDown(int &Key);
    virtual void FilterByText(const QString &Text);
    // The current code, or none on an empty code query.
    virtual std::unique_ptr<TQorCodeItem> GetCurrentItem();
    virtual std::unique_ptr<TQorCodeItem> FindItem(const QString &Text, ado::LocateOptions Options = {});
    virtual bool LocateText(const QString &Text, ado::LocateOptions Options, bool ByCode);
    virtual QVariant LookupByName(const QString &Code, const QString &ResultField);

    // Starts the code-table maintenance program on this table.
    void EditCodes();
    void Pick();
    void ShowList();
    void ShowTree();
    void OpenCodeQuery();
    bool IsCodeQueryOpen() const;
    QString BuildQuerySQL();

    // The code query's rows (open after OpenCodeQuery).
    ado::Recordset &codeQuery() { return m_codeQuery; }
    QTreeView *treeView() const { return m_tree; }
    QListView *listBox() const { return m_list; }
    QMenu *contextMenu() const { return m_menu; }

private:
    void fillTree();
    void fillList();
    void syncFromView(const QModelIndex &index);

    int m_userCount = 0;
    ado::Connection *m_connection = nullptr;
    ado::Recordset m_codeQuery;
    QString m_codeSql;
    QPointer<QWidget> m_window;
    QTreeView *m_tree = nullptr;
    QListView *m_list = nullptr;
    QStandardItemModel *m_treeModel = nullptr;
    QStandardItemModel *m_listModel = nullptr;
    QMenu *m_menu = nullptr;
    PickCallback m_onPick;
    QPointer<QWidget> m_form;
};

// The program file of the code-table maintenance program in the program
// directory, and the arguments it is started with (connection string
// without its password, table name, 0).
QString VeddixProgramPath();
QStringList VeddixArguments(const QString &ConnectionString, const QString &Table);
// Starts a program detached; replaceable for tests.
using ProgramStarter = std::function<bool(const QString &program, const QStringList &arguments)>;
void SetProgramStarter(ProgramStarter starter);

} // namespace dblib
