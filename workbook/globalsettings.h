#pragma once

// The global settings file "zorazud.ini" beside the program: the one object
// through which the program reads and writes it.  Every read and write goes
// straight to the file, so another object on the same file (the year dialog
// writes through one of its own) is seen at once.

#include "ini/inifile.h"

#include <QColor>
#include <QString>

#include <memory>

namespace workbook {

// The settings object on "zorazud.ini" in the program directory.
ini::IniFile &GlobalSettings();
// Points the settings object at the program directory again (tests change
// the program directory between cases).
void ResetGlobalSettings();

// [COMMON] 统计时间 with the default "2001".
QString ReadStatYear();

// The password of the Jet databases and of the report workbooks.  It is a
// setting ([COMMON] 数据库密码 and [COMMON] 报表密码) whose default is the
// installation's fixed text, never compiled into the logic.
QString DatabasePassword();
QString WorkbookPassword();

// The six cell colours of section [格子颜色] (24-bit RGB as r + 256*g + 65536*b).
struct CellColours
{
    int DataBackColor = 0;
    int DataFontColor = 0;
    int ErrorBackColor = 0;
    int ErrorFontColor = 0;
    int ReadOnlyBackColor = 0;
    int ReadOnlyFontColor = 0;
};

// Reads "RGB(r,g,b)": the first four characters are dropped, then three
// decimal numbers are read one after the other, each ending at (and
// skipping) the first character that is not part of it.  Missing or empty
// text gives 0; each component is taken modulo 256.
int ParseRgbColour(const QString &text);
CellColours LoadCellColours(const ini::IniFile &settings);

// Converts a colour of the form r + 256*g + 65536*b to a QColor and back.
QColor toQColor(int rgb);
int fromQColor(const QColor &colour);

} // namespace workbook
