#pragma once

// The program directory and paths resolved as on a case-insensitive file
// system.

#include <QString>

namespace paths {

// The directory of the running executable: absolute, '/' separators, no
// trailing slash.  Tests may point it elsewhere with setProgramDir(); an
// empty argument goes back to the executable's directory.
QString programDir();
void setProgramDir(const QString &dir);

// Resolves a Windows-style relative path ("System\KVQBTran\TranConfig.ini",
// "报表/甲/Reports.cel") under base.  Components are separated by '\' or '/';
// empty and "." components are skipped.  Each component that exists is
// matched without regard to letter case (an exact match wins; among several
// case-insensitive matches the first in name order); from the first
// component that does not exist on, the given spelling is kept.  The result
// is absolute, with '/' separators, and need not exist.
//
// Refused (empty result): a relative or empty base, a ".." component, a
// drive ("C:") or a NUL character.  An empty relative path gives base.
QString resolve(const QString &base, const QString &windowsRelativePath);

// resolve(programDir(), windowsRelativePath).
QString programPath(const QString &windowsRelativePath);

} // namespace paths
