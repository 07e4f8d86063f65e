// Tests of the application object: uncaught exceptions shown, Chinese buttons,
// the icon theme.

#include "ui/application.h"
#include "ui/scriptedprompter.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ui;

namespace {
void failTest(const QString &message) { ADD_FAILURE() << message.toStdString(); }
} // namespace

// An exception leaving an event handler reaches the exception display (caption
// the application title, error icon) and the event loop goes on.
TEST(Application, ExceptionFromAnEventHandlerIsShownAndTheProgramGoesOn)
{
    ASSERT_NE(qobject_cast<Application *>(qApp), nullptr);
    ScriptedPrompter p;
    p.setFailureHandler(failTest);
    ScopedPrompter scope(p);
    p.expectMessage(Button::Ok, QStringLiteral("no such table: tempa01"));
    p.expectMessage(Button::Ok, QStringLiteral("未知错误"));
    qApp->setProperty("title", QStringLiteral("Tessaro"));

    bool after = false;
    QTimer::singleShot(0, qApp, [] { throw std::runtime_error("no such table: tempa01"); });
    QTimer::singleShot(0, qApp, [] { throw 42; });
    QTimer::singleShot(0, qApp, [&after] { after = true; });
    QTimer::singleShot(10, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();

    EXPECT_TRUE(after);
    ASSERT_EQ(p.calls().size(), 2);
    EXPECT_EQ(p.calls()[0].caption, QStringLiteral("Tessaro"));
    EXPECT_EQ(p.calls()[0].icon, Icon::Critical);
    EXPECT_TRUE(p.verifyAllUsed());
    qApp->setProperty("title", QVariant());
}

// Qt's own standard buttons speak Chinese whatever the locale.
TEST(Application, StandardButtonsAreChinese)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("信息"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().remove(QLatin1Char('&')), QStringLiteral("确定"));
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")));
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
    EXPECT_TRUE(box.button(QMessageBox::Cancel)->text().startsWith(QStringLiteral("取消")));
}

TEST(Application, IconThemeIsAvailable)
{
    EXPECT_FALSE(themeIcon(QStringLiteral("document-save")).isNull());
    EXPECT_FALSE(themeIcon(QStringLiteral("document-print")).isNull());
}

// Icons are made when first drawn or measured, and then answer as the
// theme's own icon does.
TEST(Application, IconsAreMadeWhenFirstUsed)
{
    int made = 0;
    const QIcon lazy = lazyIcon([&made] {
        ++made;
        return QIcon::fromTheme(QStringLiteral("document-save"));
    });
    const QIcon copy = lazy;
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(copy.pixmap(16, 16).isNull());
    EXPECT_FALSE(lazy.isNull());
    EXPECT_EQ(made, 1);

    EXPECT_TRUE(themeIcon(QStringLiteral("quillon-no-such-icon")).isNull());
    EXPECT_EQ(themeIcon(QStringLiteral("document-save")).name(), QStringLiteral("document-save"));
    EXPECT_EQ(themeIcon(QStringLiteral("document-save")).actualSize(QSize(22, 22)),
              QIcon::fromTheme(QStringLiteral("document-save")).actualSize(QSize(22, 22)));
}
