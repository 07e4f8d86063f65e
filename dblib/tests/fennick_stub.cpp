// A stand-in for the audit-log library: appends its arguments as one line to
// the file named by FENNICK_STUB_LOG and reports failure for the user "fail".
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace ado { class Connection; }

extern "C" __attribute__((visibility("default"))) bool
InsertLogRec(ado::Connection *connection, const char16_t *userName, int operaType, const char16_t *cardNo,
             const char16_t *value5, const char16_t *programFile, const char16_t *computerName, int number8,
             int number9, const char16_t *fileName, const char16_t *value11)
{
    auto text = [](const char16_t *s) { return QString::fromUtf16(s); };
    const QString file = text(fileName);
    const QStringList fields{
        text(userName), QString::number(operaType), text(cardNo), text(value5), text(programFile),
        text(computerName), QString::number(number8), QString::number(number9),
        file.isEmpty() ? QString() : QString::number(QFileInfo(file).size()), text(value11),
        connection ? QStringLiteral("connection") : QStringLiteral("none")};
    QFile log(qEnvironmentVariable("FENNICK_STUB_LOG"));
    if (log.open(QIODevice::Append | QIODevice::Text))
        log.write((fields.join(QLatin1Char('|')) + QLatin1Char('\n')).toUtf8());
    return text(userName) != QLatin1String("fail");
}
