#pragma once

#include <QString>

namespace testsupport {

// Root of the source tree (for fixtures kept in the repository).
QString sourceDir();
// The built program directory (executables, libraries, demo data).
QString programDir();
// Directory where tests may leave artefacts such as screenshots.
QString artefactDir();

} // namespace testsupport
