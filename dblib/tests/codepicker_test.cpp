// Tests of the code tables of the data dictionary and their floating code
// picker.

#include "serveremu.h"

#include "dblib/qordaima.h"

#include "text/paths.h"
#include "testsupport.h"

#include <QApplication>
#include <QFile>
#include <QListView>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>

using namespace dblib;

namespace {

// A code table of the posing server with its picker.
class CodePickerTest : public serveremu::PosingServerTest
{
protected:
    // Runs the posing server's setup first, so the database and `dir` exist before the program
    // directory is pointed at `dir`.
    void SetUp() override
    {
        PosingServerTest::SetUp();
        paths::setProgramDir(dir.path());
        // Replaces the real program starter with a recorder that appends the program path and then
        // its arguments to `started`, and reports success, so EditCodes never launches a process.
        SetProgramStarter([this](const QString &program, const QStringList &arguments) {
            started << program << arguments;
            return true;
        });
    }
    void TearDown() override
    {
        // Clears the recorder and the program directory before the base teardown, so no later test
        // sees this fixture's starter or directory.
        SetProgramStarter({});
        paths::setProgramDir(QString());
        PosingServerTest::TearDown();
    }
    // Reads the one QORST_CODES row whose CNAME is `name` and loads it as a code table. EXPECT
    // rather than ASSERT lets the helper still return the object if loading fails.
    std::unique_ptr<TQorCodeTableObject> table(const char *name)
    {
        ado::Recordset definition =
            db.query(QStringLiteral("select * from QORST_CODES where CNAME = ?"), {QString::fromLatin1(name)});
        auto object = std::make_unique<TQorCodeTableObject>();
        EXPECT_TRUE(object->LoadDefinition(&db, definition));
        return object;
    }
    // Flattens a model depth first, one string per row, and indents each nesting level by two more
    // spaces. A root "研究生 10" with the child "博士研究生 11" gives "研究生 10" then "  博士研究生 11"; a
    // grandchild would get four spaces.
    static QStringList rows(const QAbstractItemModel *model, const QModelIndex &parent = {})
    {
        QStringList texts;
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            texts << index.data().toString();
            for (const QString &child : rows(model, index))
                texts << QStringLiteral("  ") + child;
        }
        return texts;
    }

    // The recorded launches in call order, each one the program path followed by its arguments;
    // one EditCodes call adds 5 entries, the path and 4 arguments.
    QStringList started;
};

} // namespace

TEST_P(CodePickerTest, CodeQueryFromTheTablesColumns)
{
    auto gb = table("GB2261");
    EXPECT_EQ(gb->BuildQuerySQL(),
              QStringLiteral("select [objid],[parentid], RTRIM(OBJNAME) AS OBJNAME, RTRIM(OBJJC) AS OBJJC,"
                             "[objexplain],[objpy],[AUTOFILL_UNIT]\r\nfrom [GB2261]\r\nwhere objid <> 0\r\n"
                             "order by parentid , objname"));
    // The current code with its autofill values; trailing blanks trimmed.
    std::unique_ptr<TQorCodeItem> item = gb->FindItem(QStringLiteral(" 1 "));
    // ASSERT, because the lines below dereference the item.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Code, QStringLiteral("1"));
    EXPECT_EQ(item->ShortName, QStringLiteral("男"));
    EXPECT_EQ(item->Explanation, QStringLiteral("男性"));
    EXPECT_EQ(item->AutoFill, QStringList{QStringLiteral("UNIT=单位甲")});
    // A code that is not in the table gives a null item, not an empty one.
    EXPECT_EQ(gb->FindItem(QStringLiteral("7")), nullptr);
    // The column is asked for in lower case, "objjc", while the query aliases it as OBJJC.
    EXPECT_EQ(gb->LookupByName(QStringLiteral("2"), QStringLiteral("objjc")).toString(), QStringLiteral("女"));
    EXPECT_TRUE(gb->LocateText(QStringLiteral("未说明的性别"), {}, false));

    // A table that is not on the server, or not a plain name.
    TQorCodeTableObject missing;
    // Only the table name is set. The server has no such table, so opening the query throws
    // ado::Error.
    missing.SetDefinition(QStringLiteral("NOSUCH"), QString(), QString(), QString(), QString(), 0);
    EXPECT_THROW(missing.OpenCodeQuery(), ado::Error);
    TQorCodeTableObject bad;
    // A name carrying a quote and a comment marker is refused while the SQL text is still being
    // built, before anything is sent.
    bad.SetDefinition(QStringLiteral("GB2261') --"), QString(), QString(), QString(), QString(), 0);
    EXPECT_THROW(bad.BuildQuerySQL(), ado::Error);
}

TEST_P(CodePickerTest, TypingFiltersAndClearingReturnsToTheTree)
{
    auto zb = table("ZB01");
    int picked = 0;
    QWidget form;
    // Attaching counts one user of the table and stores the pick callback; `picked` counts how
    // often the callback runs.
    zb->AttachToForm(&form, [&] { ++picked; });
    EXPECT_EQ(zb->UserCount(), 1);
    QWidget *window = zb->GetPickerWindow();
    // The title is the table name in brackets, followed by the table's caption.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("[ZB01]学历"));

    // Showing the picker does not show the tree yet; the tree appears only once a filter is
    // applied, even an empty one.
    zb->ShowPicker(QRect(10, 10, 80, 20));
    EXPECT_TRUE(zb->PickerVisible());
    EXPECT_FALSE(zb->treeView()->isVisible());
    // An empty filter switches the picker to the tree of all codes.
    zb->FilterByText(QString());
    ASSERT_TRUE(zb->treeView()->isVisible());
    // Reverse display: short name first; children under their parent.
    EXPECT_EQ(rows(zb->treeView()->model()),
              (QStringList{QStringLiteral("研究生 10"), QStringLiteral("  博士研究生 11"), QStringLiteral("大学本科 20")}));

    // A non-empty filter swaps the tree for a flat list of matches. "研究" matches 研究生 and 博士研究生 but
    // not 大学本科, so 2 rows remain.
    zb->FilterByText(QStringLiteral("研究"));
    EXPECT_TRUE(zb->listBox()->isVisible());
    EXPECT_FALSE(zb->treeView()->isVisible());
    EXPECT_EQ(rows(zb->listBox()->model()), (QStringList{QStringLiteral("研究生 10"), QStringLiteral("博士研究生 11")}));
    // Selects row 1, "博士研究生 11", so that Enter picks code 11.
    zb->listBox()->setCurrentIndex(zb->listBox()->model()->index(1, 0));
    // Character 13 is carriage return, the Enter key.
    QChar enter(13);
    zb->PickerKeyPress(enter);
    EXPECT_EQ(picked, 1);
    EXPECT_EQ(zb->GetCurrentItem()->Code, QStringLiteral("11"));

    // Nothing matches: Enter picks nothing.
    zb->FilterByText(QStringLiteral("zzz"));
    // "zzz" matches nothing, so the list is empty and Enter has no row to pick: the callback count
    // stays at 1.
    EXPECT_EQ(zb->listBox()->model()->rowCount(), 0);
    zb->PickerKeyPress(enter);
    EXPECT_EQ(picked, 1);

    zb->FilterByText(QString());
    EXPECT_TRUE(zb->treeView()->isVisible());
    EXPECT_FALSE(zb->listBox()->isVisible());
    // Filtering changes only the view; the code query still holds all 3 records.
    EXPECT_EQ(zb->codeQuery().recordCount(), 3);

    // Saves a picture of the picker to the artefact directory for inspection.
    window->grab().save(testsupport::artefactDir() + QStringLiteral("/code_picker.png"));
    // Detaching undoes AttachToForm: the user count goes back to 0 and the picker is hidden.
    zb->DetachFromForm();
    EXPECT_EQ(zb->UserCount(), 0);
    EXPECT_FALSE(zb->PickerVisible());
}

TEST_P(CodePickerTest, PickerStaysOnTheScreen)
{
    auto gb = table("GB2261");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget *window = gb->GetPickerWindow();
    // The anchor starts 40 pixels before the right edge and is 30 wide. The window is pulled left
    // to stay on screen, and it opens below the anchor: top = 100 + 20 = 120.
    gb->ShowPicker(QRect(screen.right() - 40, 100, 30, 20));
    EXPECT_LE(window->frameGeometry().right(), screen.right());
    EXPECT_EQ(window->frameGeometry().top(), 120);

    // There is no room below an anchor whose top is bottom − 30, so the window opens above it: its
    // bottom is the anchor's top minus 1, bottom − 31, and its left stays at 100.
    gb->ShowPicker(QRect(100, screen.bottom() - 30, 60, 20));
    EXPECT_EQ(window->frameGeometry().bottom(), screen.bottom() - 31);
    EXPECT_EQ(window->frameGeometry().left(), 100);
}

TEST_P(CodePickerTest, EditingCodesStartsTheMaintenanceProgramWithoutThePassword)
{
    auto zb = table("ZB01");
    // No code query is open yet, so no message is expected and nothing starts.
    zb->EditCodes();   // no code query yet: nothing
    zb->OpenCodeQuery();
    // The query is open but the maintenance program file does not exist, so the user is told and
    // no launch is recorded.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("没有找到代码维护程序："));
    zb->EditCodes();
    EXPECT_TRUE(started.isEmpty());

    // Creates an executable file at the maintenance program's path so that it is found. The
    // recorder means the script itself never runs.
    QFile program(VeddixProgramPath());
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    program.setPermissions(program.permissions() | QFile::ExeOwner);
    // Code 10's UseTable names ZB01A, so ZB01A rather than ZB01 goes into the arguments: "1",
    // "ZB01A", "0".
    ASSERT_TRUE(zb->LocateText(QStringLiteral("10"), {}, true));   // its UseTable names another table
    zb->EditCodes();
    ASSERT_EQ(started.size(), 5);
    EXPECT_EQ(started[0], VeddixProgramPath());
    EXPECT_EQ(started.mid(2), (QStringList{QStringLiteral("1"), QStringLiteral("ZB01A"), QStringLiteral("0")}));
    // The second entry is the connection string, and it must carry no password.
    EXPECT_EQ(started[1], db.connectionString());
    EXPECT_FALSE(started[1].contains(QStringLiteral("assword")));

    started.clear();
    // Code 20 names no other table, so the table's own name, ZB01, is passed.
    ASSERT_TRUE(zb->LocateText(QStringLiteral("20"), {}, true));
    zb->EditCodes();
    EXPECT_EQ(started.value(3), QStringLiteral("ZB01"));
}

TEST(CodePicker, ConnectionStringWithoutPasswords)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.db"));
    ado::Connection::createDatabase(file);
    // Adds a Jet database password, a user and a PWD key to an otherwise plain connection string.
    ado::Connection db(ado::Connection::jetConnectionString(file)
                       + QStringLiteral(";Jet OLEDB:Database Password=kilbent;User ID=u;PWD=p"));
    // The string the connection reports drops both passwords and the PWD key, but keeps User ID
    // and the Jet provider.
    EXPECT_FALSE(db.connectionString().contains(QStringLiteral("kilbent")));
    EXPECT_FALSE(db.connectionString().contains(QStringLiteral("PWD")));
    EXPECT_TRUE(db.connectionString().contains(QStringLiteral("User ID=u")));
    EXPECT_TRUE(db.connectionString().startsWith(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0")));
}

// Each CodePickerTest runs twice: param false is named "Direct", true is named "Odbc".
INSTANTIATE_TEST_SUITE_P(DirectAndOdbc, CodePickerTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Odbc" : "Direct"; });
