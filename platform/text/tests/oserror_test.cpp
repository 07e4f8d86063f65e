// System error texts reach the user with a Chinese explanation around them.

#include "text/oserror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

TEST(OsError, CommonCausesAreExplainedInChineseAndKeepTheSystemText)
{
    const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
    EXPECT_EQ(text::systemErrorText(ENOSPC), QStringLiteral("磁盘空间不足（") + full + QStringLiteral("）"));
    EXPECT_EQ(text::describeSystemError(full), text::systemErrorText(ENOSPC));
    EXPECT_TRUE(text::systemErrorText(ENOTDIR).startsWith(QStringLiteral("路径中有一项不是文件夹（")));
    // Anything else passes unchanged.
    EXPECT_EQ(text::describeSystemError(QStringLiteral("Unknown error")), QStringLiteral("Unknown error"));
    EXPECT_EQ(text::systemErrorText(EXDEV), QString::fromLocal8Bit(std::strerror(EXDEV)));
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
