// Tests of the GBK conversions.

#include "text/gbk.h"

#include <gtest/gtest.h>

TEST(Gbk, RoundTripsChineseAndEuro)
{
    QString s = QString::fromUtf8("报表\\2024年度工资统计€abc");
    auto bytes = text::toGbk(s);
    ASSERT_TRUE(bytes.has_value());
    // The leading bytes are pinned to fixed values, so a change in the table used shows here and
    // not only as a failed round trip.
    EXPECT_EQ(bytes->left(4), QByteArray::fromHex("b1a8b1ed"));
    EXPECT_EQ(text::fromGbk(*bytes), s);
    EXPECT_TRUE(text::isValidGbk(*bytes));
}

TEST(Gbk, RefusesCharacterWithoutGbkForm)
{
    QString bad;
    // One character with no GBK form fails the whole conversion and is handed back through the out
    // parameter.
    auto bytes = text::toGbk(QString::fromUtf8("表😀x"), &bad);
    EXPECT_FALSE(bytes.has_value());
    EXPECT_EQ(bad, QString::fromUtf8("😀"));
    // A literal question mark is still fine.
    EXPECT_EQ(text::toGbk(QStringLiteral("a?b")).value(), QByteArray("a?b"));
}

TEST(Gbk, DetectsUtf8)
{
    EXPECT_TRUE(text::isValidUtf8(QString::fromUtf8("报表").toUtf8()));
    EXPECT_FALSE(text::isValidUtf8(QByteArray::fromHex("b1a8b1ed")));
}
