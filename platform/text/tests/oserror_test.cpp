// System error texts reach the user with a Chinese explanation around them.

#include "text/oserror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

TEST(OsError, SystemErrorsAreToldInChineseOnly)
{
    const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
    EXPECT_EQ(text::systemErrorText(ENOSPC), QStringLiteral("磁盘空间不足"));
    EXPECT_EQ(text::systemErrorText(EROFS), QStringLiteral("磁盘是只读的"));
    EXPECT_EQ(text::describeSystemError(full), QStringLiteral("磁盘空间不足"));
    EXPECT_EQ(text::describeSystemError(QString::fromLocal8Bit(std::strerror(EROFS))), QStringLiteral("磁盘是只读的"));
    // An error without a text of its own is named by its number; any text
    // the system gave is recognised, so no English reaches the user.
    EXPECT_EQ(text::systemErrorText(EPROTO), QStringLiteral("系统错误（错误号 %1）").arg(EPROTO));
    EXPECT_EQ(text::describeSystemError(QString::fromLocal8Bit(std::strerror(EPROTO))),
              QStringLiteral("系统错误（错误号 %1）").arg(EPROTO));
    for (int err = 1; err < 134; ++err) {
        const QString told = text::systemErrorText(err);
        EXPECT_TRUE(told.front().unicode() >= 0x2E80) << err << told.toStdString();
    }
    // Texts that are not the system's pass unchanged.
    EXPECT_EQ(text::describeSystemError(QStringLiteral("Unknown error")), QStringLiteral("Unknown error"));
}

TEST(OsError, TheChineseExplanationAloneWhenAMessageWantsIt)
{
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {text::systemErrorText(ENOSPC), QStringLiteral("磁盘空间不足")},
        {QStringLiteral("无法打开数据库 '/a/数据.mdf'：数据库文件已经损坏（database disk image is malformed）"),
         QStringLiteral("无法打开数据库 '/a/数据.mdf'：数据库文件已经损坏")},
        {QStringLiteral("Unknown error"), QStringLiteral("Unknown error")},
        {QStringLiteral("（only English）"), QStringLiteral("（only English）")},
        {QStringLiteral("报表（第二套）"), QStringLiteral("报表（第二套）")},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text::withoutSystemWords(c.in), c.out) << c.in.toStdString();
}
