// The authoring tool of report sets.  It builds the demo installation from
// its readable sources (unit tree, report sets, settings template) and packs
// a set directory into a distribution file (.EXR) for 接收报表; `--help`
// explains both.

#include "databasewriter.h"
#include "distribution.h"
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

// Printed unchanged for --help.
const char kUsage[] = R"(Usage:
  demo_builder --units FILE --settings FILE --set FILE [--set FILE ...]
               --workbook-password TEXT --output DIR
  demo_builder --pack SETDIR --exr FILE [--description FILE]
  demo_builder --help

Building an installation (the first form) writes into DIR (created when
missing) zorazud.ini, unitdata.mdf and the start picture prenvald.jpg, and
one directory per set under DIR/报表 with Reports.cel, SumReports.cel,
Cover.cel, Config.ini and data.mdf.  The first set becomes the current one.
  --units FILE              the unit tree (JSON, as demo/src/units.json)
  --settings FILE           the template of zorazud.ini; [COMMON] Recent,
                            统计时间 and 统计时间范围 are filled from the first set
  --set FILE                a report set (JSON, as demo/src/wage2024.json);
                            repeat for more sets
  --workbook-password TEXT  the password the workbooks are saved with; the
                            receiving program opens them with [COMMON] 报表密码
  --output DIR              the program directory to write

Packing a distribution file (the second form) writes FILE (.EXR) from the
set directory SETDIR for 接收报表: every file at the top of SETDIR except
data.mdf and hidden files, plus memo_vnqpls.txt naming the set (the name of
SETDIR) and its description, in code page 936.  SETDIR must hold Reports.cel;
sub-directories are not packed.
  --pack SETDIR             the report-set directory, e.g. DIR/报表/<set>
  --exr FILE                the distribution file to write (replaced when it exists)
  --description FILE        a UTF-8 text file whose lines describe the set; the
                            receiving user reads them before accepting

docs/authoring-report-sets.md describes the JSON files and the set layout.
)";

// One field per option. sets collects every --set in order.
struct Options
{
    QString units;
    QString settings;
    QStringList sets;
    QString password;
    QString output;
    QString pack;
    QString exr;
    QString description;
    bool help = false;
};

// args[0] is skipped. Every option except --help takes the next argument as its value, even one
// starting with "--", and a later repeat overrides an earlier one. --help returns at once,
// ignoring anything after it. Any packing option selects packing mode and rules out every build
// option. Otherwise all four build options plus a non-empty password are required.
Options parseArguments(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
            return o;
        }
        // An option in last place has no value and throws.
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
        else if (a == QLatin1String("--pack"))
            o.pack = value;
        else if (a == QLatin1String("--exr"))
            o.exr = value;
        else if (a == QLatin1String("--description"))
            o.description = value;
        else
            throw std::runtime_error(("unknown option " + a + " (see --help)").toStdString());
    }
    const bool building = !o.units.isEmpty() || !o.settings.isEmpty() || !o.sets.isEmpty() || !o.output.isEmpty()
                          || !o.password.isEmpty();
    if (!o.pack.isEmpty() || !o.exr.isEmpty() || !o.description.isEmpty()) {
        if (building)
            throw std::runtime_error("--pack does not go with the options that build an installation (see --help)");
        if (o.pack.isEmpty() || o.exr.isEmpty())
            throw std::runtime_error("usage: demo_builder --pack SETDIR --exr FILE [--description FILE] (see --help)");
        return o;
    }
    if (o.units.isEmpty() || o.settings.isEmpty() || o.sets.isEmpty() || o.output.isEmpty())
        throw std::runtime_error("usage: demo_builder --units FILE --settings FILE --set FILE... "
                                 "--workbook-password TEXT --output DIR (see --help)");
    if (o.password.isEmpty())
        throw std::runtime_error("the workbook password must not be empty");
    return o;
}

// An empty path means no description. A leading UTF-8 byte-order mark is removed so it does not
// become part of the first memo line.
QString readDescription(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("cannot read " + path).toStdString());
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

void ensureDirectory(const QString &path)
{
    // mkpath creates any missing parents and also succeeds when the directory already exists.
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

// Any existing zorazud.ini is removed before the copy. The owner gets write access so the three
// writes below can change the copy.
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
    // Removing the old file leaves only the keys written here.
    QFile::remove(path);
    ini::IniFile config(path);
    QStringList order;
    for (const SheetDef &s : set.sheets)
        order << s.label;
    // sort lists the sheet labels in workbook order, separated by commas.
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
    // Each set's files go to DIR/报表/<set name>.
    const QString dir = QDir(o.output).absoluteFilePath(QStringLiteral("报表/") + set.name);
    ensureDirectory(dir);
    // The figures are generated before any file of the set is written, so a shape error stops the
    // build before the workbooks.
    const QMap<int, UnitFigures> figures = generateFigures(set, units);
    writeWorkbook(set, WorkbookKind::Reports, dir + QStringLiteral("/Reports.cel"), o.password);
    // Optional workbooks that are not wanted are removed, so files from an earlier build do not
    // stay in the directory.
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
        if (o.help) {
            QTextStream(stdout) << QString::fromUtf8(kUsage);
            return 0;
        }
        // Packing mode returns before anything under --output is touched.
        if (!o.pack.isEmpty()) {
            const QStringList packed = packDistribution(o.pack, readDescription(o.description), o.exr);
            QTextStream(stdout) << "demo_builder: " << QFileInfo(o.exr).absoluteFilePath() << ": "
                                << packed.join(QStringLiteral(", ")) << Qt::endl;
            return 0;
        }
        o.output = QDir(o.output).absolutePath();
        ensureDirectory(o.output);
        const UnitTree units = loadUnitTree(o.units);
        QList<ReportSet> sets;
        for (const QString &path : o.sets)
            sets << loadReportSet(path);
        // parseArguments guarantees at least one set, so sets.first() exists. The first set is
        // used for the settings and the start picture.
        writeGlobalSettings(o, sets.first());
        writeUnitDatabase(units, QDir(o.output).absoluteFilePath(QStringLiteral("unitdata.mdf")));
        writeStartPicture(QDir(o.output).absoluteFilePath(QStringLiteral("prenvald.jpg")),
                          QStringLiteral("演示数据：") + sets.first().name);
        // Sets are built in command-line order.
        for (const ReportSet &set : sets)
            buildSet(o, set, units);
    } catch (const std::exception &e) {
        // Every failure is reported as "demo_builder: message" with exit code 1.
        err << "demo_builder: " << QString::fromUtf8(e.what()) << Qt::endl;
        return 1;
    }
    return 0;
}
