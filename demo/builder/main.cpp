// Builds the demo installation from its readable sources:
//   demo_builder --units <units.json> --settings <zorazud.ini template>
//                --set <set.json> [--set <set.json> ...]
//                --workbook-password <password> --output <program directory>
// writes zorazud.ini, unitdata.mdf and the start picture prenvald.jpg into
// the program directory and one directory per report set under "报表"
// (Reports.cel, SumReports.cel, Cover.cel, Config.ini, data.mdf).  The first
// set becomes the current one.

#include "databasewriter.h"
#include "figures.h"
#include "reportset.h"
#include "startpicture.h"
#include "workbookwriter.h"

#include "ini/inifile.h"

#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <stdexcept>

namespace {

using namespace demo;

struct Options
{
    QString units;
    QString settings;
    QStringList sets;
    QString password;
    QString output;
};

Options parseArguments(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (i + 1 >= args.size())
            throw std::runtime_error(("missing value after " + a).toStdString());
        const QString value = args.at(++i);
        if (a == QLatin1String("--units"))
            o.units = value;
        else if (a == QLatin1String("--settings"))
            o.settings = value;
        else if (a == QLatin1String("--set"))
            o.sets << value;
        else if (a == QLatin1String("--workbook-password"))
            o.password = value;
        else if (a == QLatin1String("--output"))
            o.output = value;
        else
            throw std::runtime_error(("unknown option " + a).toStdString());
    }
    if (o.units.isEmpty() || o.settings.isEmpty() || o.sets.isEmpty() || o.output.isEmpty())
        throw std::runtime_error("usage: demo_builder --units FILE --settings FILE --set FILE... "
                                 "--workbook-password TEXT --output DIR");
    if (o.password.isEmpty())
        throw std::runtime_error("the workbook password must not be empty");
    return o;
}

void ensureDirectory(const QString &path)
{
    if (!QDir().mkpath(path))
        throw std::runtime_error(("cannot create " + path).toStdString());
}

void writeIni(ini::IniFile &file, const QString &section, const QString &key, const QString &value)
{
    if (!file.writeString(section, key, value))
        throw std::runtime_error(QStringLiteral("cannot write [%1] %2 into %3: %4")
                                     .arg(section, key, file.fileName(), file.lastError())
                                     .toStdString());
}

void writeGlobalSettings(const Options &o, const ReportSet &current)
{
    const QString target = QDir(o.output).absoluteFilePath(QStringLiteral("zorazud.ini"));
    QFile::remove(target);
    if (!QFile::copy(o.settings, target))
        throw std::runtime_error(("cannot copy the settings to " + target).toStdString());
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    ini::IniFile settings(target);
    writeIni(settings, QStringLiteral("COMMON"), QStringLiteral("Recent"), current.name);
    writeIni(settings, QStringLiteral("COMMON"), QStringLiteral("统计时间"), current.year);
    writeIni(settings, QStringLiteral("COMMON"), QStringLiteral("统计时间范围"), current.years);
}

void writeSetConfig(const ReportSet &set, const QString &path)
{
    QFile::remove(path);
    ini::IniFile config(path);
    QStringList order;
    for (const SheetDef &s : set.sheets)
        order << s.label;
    writeIni(config, QStringLiteral("system"), QStringLiteral("sort"), order.join(QLatin1Char(',')));
    for (const auto &[key, value] : set.config)
        writeIni(config, QStringLiteral("system"), key, value);
    if (!set.allowance.sheet.isEmpty())   // column first
        writeIni(config, QStringLiteral("system"), QStringLiteral("津补贴") + set.allowance.sheet,
                 QStringLiteral("%1,%2")
                     .arg(SheetGeometry::ColumnOffset + set.allowance.column)
                     .arg(SheetGeometry::RowOffset + set.allowance.row));
    for (const SheetDef &s : set.sheets)  // row first
        writeIni(config, QStringLiteral("year"), s.label,
                 QStringLiteral("%1,%2").arg(SheetGeometry::yearRow()).arg(SheetGeometry::yearColumn(s)));
    if (!set.cover.title.isEmpty())
        writeIni(config, QStringLiteral("year"), QStringLiteral("cover"),
                 QStringLiteral("%1,%2").arg(Cover::YearRow).arg(Cover::YearColumn));
}

void buildSet(const Options &o, const ReportSet &set, const UnitTree &units)
{
    const QString dir = QDir(o.output).absoluteFilePath(QStringLiteral("报表/") + set.name);
    ensureDirectory(dir);
    const QMap<int, UnitFigures> figures = generateFigures(set, units);
    writeWorkbook(set, WorkbookKind::Reports, dir + QStringLiteral("/Reports.cel"), o.password);
    if (set.sumWorkbook)
        writeWorkbook(set, WorkbookKind::SumReports, dir + QStringLiteral("/SumReports.cel"), o.password);
    else
        QFile::remove(dir + QStringLiteral("/SumReports.cel"));
    if (!set.cover.title.isEmpty())
        writeCover(set, dir + QStringLiteral("/Cover.cel"));
    else
        QFile::remove(dir + QStringLiteral("/Cover.cel"));
    writeSetConfig(set, dir + QStringLiteral("/Config.ini"));
    writeSetDatabase(set, units, figures, dir + QStringLiteral("/data.mdf"));
}

} // namespace

int main(int argc, char **argv)
{
    // Drawing the start picture needs fonts, hence a GUI application; a
    // build step never needs a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    try {
        Options o = parseArguments(app.arguments());
        o.output = QDir(o.output).absolutePath();
        ensureDirectory(o.output);
        const UnitTree units = loadUnitTree(o.units);
        QList<ReportSet> sets;
        for (const QString &path : o.sets)
            sets << loadReportSet(path);
        writeGlobalSettings(o, sets.first());
        writeUnitDatabase(units, QDir(o.output).absoluteFilePath(QStringLiteral("unitdata.mdf")));
        writeStartPicture(QDir(o.output).absoluteFilePath(QStringLiteral("prenvald.jpg")),
                          QStringLiteral("演示数据：") + sets.first().name);
        for (const ReportSet &set : sets)
            buildSet(o, set, units);
    } catch (const std::exception &e) {
        err << "demo_builder: " << QString::fromUtf8(e.what()) << Qt::endl;
        return 1;
    }
    return 0;
}
