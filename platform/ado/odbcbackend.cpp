#include "ado/private.h"
namespace ado::detail {
std::unique_ptr<BackendImpl> openOdbc(const QString &, Dialect &)
{
    throw Error(QStringLiteral("ODBC is not available."));
}
}
