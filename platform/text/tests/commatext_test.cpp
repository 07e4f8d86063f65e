// Tests of comma texts and delimited texts.

#include "text/commatext.h"

#include <gtest/gtest.h>

namespace {

struct CommaCase
{
    const char *text;            // comma text (UTF-8)
    QStringList items;           // what it parses to
    const char *composed;        // what composing the items gives (nullptr: same as text)
};

QString u8(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

TEST(CommaText, ParsesAndComposesLikeTStringList)
{
    const CommaCase cases[] = {
        {"", {}, nullptr},
        {"\"\"", {""}, nullptr},
        {"a,b,c", {"a", "b", "c"}, nullptr},
        {"a b,c", {"a", "b", "c"}, "a,b,c"},              // blanks separate too
        {"  a ,  b", {"a", "b"}, "a,b"},                   // blanks around items skipped
        {"a,,b", {"a", "", "b"}, nullptr},                  // empty middle item unquoted
        {"a,", {"a", ""}, nullptr},                          // trailing comma: empty last item
        {"a, ", {"a"}, "a"},                                // a blank after the last comma: no empty item
        {"\"a b\",c", {"a b", "c"}, nullptr},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}, nullptr},
        {"\"x,y\",z", {"x,y", "z"}, nullptr},
        {"\"a\"b,c", {"a", "b", "c"}, "a,b,c"},             // text after a closing quote starts a new item
        {"2008, 2009,2010", {"2008", "2009", "2010"}, "2008,2009,2010"},
        {"报表,单位 名册", {u8("报表"), u8("单位"), u8("名册")}, "报表,单位,名册"},
        {"\"tab\there\"", {"tab\there"}, nullptr},
        {"\"open", {"open"}, "open"},                       // unterminated quote keeps the rest
    };
    for (const CommaCase &c : cases) {
        const QString text = u8(c.text);
        EXPECT_EQ(text::parseCommaText(text), c.items) << c.text;
        EXPECT_EQ(text::commaText(c.items), c.composed ? u8(c.composed) : text) << c.text;
        // Composing then parsing always gives the items back.
        EXPECT_EQ(text::parseCommaText(text::commaText(c.items)), c.items) << c.text;
    }
}

TEST(CommaText, RoundTripsAwkwardItems)
{
    const QStringList items = {" lead", "trail ", "", "\"", "a,b", u8("中 文"), "x\"y\"z", ","};
    EXPECT_EQ(text::parseCommaText(text::commaText(items)), items);
}

TEST(DelimitedText, OtherDelimiterAndQuote)
{
    // '|' delimiter with single quotes: blanks still separate unless strict.
    EXPECT_EQ(text::parseDelimitedText(u"a b|'c|d'|'it''s'", u'|', u'\''),
              QStringList({"a", "b", "c|d", "it's"}));
    EXPECT_EQ(text::delimitedText({"a b", "c|d", "it's"}, u'|', u'\''), "'a b'|'c|d'|'it''s'");
}

TEST(DelimitedText, StrictDelimiterKeepsBlanks)
{
    EXPECT_EQ(text::parseDelimitedText(u" a b , c,", u',', u'"', true), QStringList({" a b ", " c", ""}));
    EXPECT_EQ(text::delimitedText({" a b ", "c,d", "\""}, u',', u'"', true), " a b ,\"c,d\",\"\"\"\"");
    EXPECT_EQ(text::parseDelimitedText(u"\"q\"\" x\", y", u',', u'"', true), QStringList({"q\" x", " y"}));
}
