// The global settings file zorazud.ini beside the program and the cell colours
// it holds.

#include "workbook/globalsettings.h"

#include "text/paths.h"

namespace workbook {

namespace {
std::unique_ptr<ini::IniFile> &settingsSlot()
{
    // A single instance is shared by every caller.
    static std::unique_ptr<ini::IniFile> slot;
    return slot;
}

const QString kCommon = QStringLiteral("COMMON");
const QString kDefaultPassword = QStringLiteral("kilbent");
} // namespace

ini::IniFile &GlobalSettings()
{
    auto &slot = settingsSlot();
    // The instance is built on first use. After ResetGlobalSettings, the next call builds it again
    // from the file.
    if (!slot)
        slot = std::make_unique<ini::IniFile>(paths::programPath(QStringLiteral("zorazud.ini")));
    return *slot;
}

void ResetGlobalSettings()
{
    settingsSlot().reset();
}

QString ReadStatYear()
{
    // The default applies when the key is absent.
    return GlobalSettings().readString(kCommon, QStringLiteral("统计时间"), QStringLiteral("2001"));
}

QString DatabasePassword()
{
    return GlobalSettings().readString(kCommon, QStringLiteral("数据库密码"), kDefaultPassword);
}

QString WorkbookPassword()
{
    return GlobalSettings().readString(kCommon, QStringLiteral("报表密码"), kDefaultPassword);
}

int ParseRgbColour(const QString &text)
{
    if (text.isEmpty())
        return 0;
    // The first four characters are always skipped. The rest is read as three signed numbers, each
    // ended by any single character. For example, "RGB(255,128,0)" gives 255, 128 and 0, which
    // combine to 33023.
    QStringView rest = QStringView(text).mid(qMin<qsizetype>(4, text.size()));
    int components[3] = {0, 0, 0};
    for (int &component : components) {
        qsizetype i = 0;
        qint64 value = 0;
        bool negative = false;
        if (i < rest.size() && (rest[i] == u'-' || rest[i] == u'+')) {
            negative = rest[i] == u'-';
            ++i;
        }
        while (i < rest.size() && rest[i] >= u'0' && rest[i] <= u'9') {
            // The modulus keeps long digit runs from overflowing.
            value = (value * 10 + (rest[i].unicode() - u'0')) % 1000000;
            ++i;
        }
        if (negative)
            value = -value;
        // This wraps into 0..255: "300" gives 44 and "-1" gives 255.
        component = int(((value % 256) + 256) % 256);
        // Skip the character that ended the number.
        rest = rest.mid(qMin(i + 1, rest.size()));
    }
    // Red sits in the low byte, the same layout toQColor and fromQColor use.
    return components[0] + 256 * components[1] + 65536 * components[2];
}

CellColours LoadCellColours(const ini::IniFile &settings)
{
    const QString section = QStringLiteral("格子颜色");
    auto read = [&](const char16_t *key) {
        return ParseRgbColour(settings.readString(section, QString::fromUtf16(key)));
    };
    CellColours c;
    c.DataBackColor = read(u"数据背景");
    c.DataFontColor = read(u"数据前景");
    c.ErrorBackColor = read(u"错误背景");
    c.ErrorFontColor = read(u"错误前景");
    c.ReadOnlyBackColor = read(u"只读背景");
    c.ReadOnlyFontColor = read(u"只读前景");
    return c;
}

QColor toQColor(int rgb)
{
    // Bits above the third byte are ignored.
    return QColor(rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff);
}

int fromQColor(const QColor &colour)
{
    return colour.red() + 256 * colour.green() + 65536 * colour.blue();
}

} // namespace workbook
