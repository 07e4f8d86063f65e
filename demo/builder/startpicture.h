#pragma once

// Writes the start picture prenvald.jpg of the demo installation.

#include <QString>

namespace demo {

// Writes the start picture (and the year dialog's background) "prenvald.jpg":
// a plain banner with the program's name and the set's caption.  Needs a
// QGuiApplication.  Raises std::runtime_error when the file cannot be written.
void writeStartPicture(const QString &path, const QString &caption);

} // namespace demo
