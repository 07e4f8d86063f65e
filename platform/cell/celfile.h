#pragma once

// The .cel workbook file format: loading and saving a workbook, with or
// without a password.

#include <QByteArray>
#include <QString>

namespace cell {

class Workbook;

// The .cel workbook format (docs/cel-format.md): a small header with a
// password verifier, then the zlib-compressed workbook.
namespace celfile {

// 2 added the charts of each sheet; version 1 files still open.
constexpr quint32 FormatVersion = 2;
// PBKDF2-HMAC-SHA256 iterations of the password verifier.
constexpr int PasswordIterations = 4096;
// The most a reader accepts: what the writer uses and a little margin.  A
// file that claims more is refused as damaged before any derivation runs
// (a count of millions would keep every attempt to open it busy for many
// seconds).
constexpr quint32 MaxPasswordIterations = 4 * PasswordIterations;

// The workbook as file bytes; an empty password writes an unprotected file.
// compress false stores the body as it is (faster; for memory images).
QByteArray write(const Workbook &workbook, const QString &password, bool compress = true);
// Starts checking `password` against the protected workbook file at path on
// another thread, so a later read of the file with it need not wait for
// the slow derivation.  Nothing happens for a missing, unprotected or
// damaged file; read() checks everything itself as always.
void prepareOpen(const QString &path, const QString &password);
// Reads file bytes into workbook (replacing its content only on success).
bool read(Workbook &workbook, const QByteArray &bytes, const QString &password, QString *error);
// True when bytes start like a .cel file.
bool looksLikeCel(const QByteArray &bytes);
// True when the file is protected by a password.
bool isProtected(const QByteArray &bytes);

} // namespace celfile
} // namespace cell
