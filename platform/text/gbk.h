#pragma once

// Code page 936 (GBK) conversions, used at file-format boundaries only.

#include <QByteArray>
#include <QString>

#include <optional>

namespace text {

// Code page 936 (GBK as Windows defines it, 0x80 = euro sign), used only at
// file-format boundaries: legacy INI files and names inside archives.

// Encodes text as code page 936.  A character with no code page 936 form is
// reported instead of being replaced: the result is empty and, when given,
// *badCharacter receives the first such character.
std::optional<QByteArray> toGbk(QStringView text, QString *badCharacter = nullptr);

// Decodes code page 936 bytes.  Malformed sequences become U+FFFD.
QString fromGbk(QByteArrayView bytes);

// True when the bytes decode as code page 936 without a malformed sequence.
bool isValidGbk(QByteArrayView bytes);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(QByteArrayView bytes);

} // namespace text
