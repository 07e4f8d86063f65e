#include "testsupport.h"

#include <QDir>

namespace testsupport {

QString sourceDir()
{
    return qEnvironmentVariable("QUILLON_SOURCE_DIR");
}

QString programDir()
{
    return qEnvironmentVariable("QUILLON_PROGRAM_DIR");
}

QString artefactDir()
{
    QString dir = programDir() + QStringLiteral("/../test-artefacts");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

} // namespace testsupport
