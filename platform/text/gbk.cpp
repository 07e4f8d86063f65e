// Converts between Unicode and code page 936 (GBK).

#include "text/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace text {

namespace {
constexpr const char *kCodec = "GBK";
}

std::optional<QByteArray> toGbk(QStringView text, QString *badCharacter)
{
    QStringEncoder encoder(kCodec, QStringConverter::Flag::Stateless);
    QByteArray out;
    out.reserve(text.size() * 2);
    // Encode per character so the first one without a GBK form can be named.
    qsizetype i = 0;
    while (i < text.size()) {
        // A high surrogate with a following unit is taken as a pair, so a character outside the
        // BMP is encoded whole.
        qsizetype len = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        QStringView ch = text.mid(i, len);
        // ASCII stays one identical byte in GBK, so it is copied without the encoder.
        if (ch.at(0).unicode() < 0x80) {
            out.append(char(ch.at(0).unicode()));
        } else {
            QByteArray bytes = encoder.encode(ch);
            // Besides the error flag, an empty result or a lone "?" counts as having no GBK form.
            // A real '?' is ASCII and never reaches this test.
            if (encoder.hasError() || bytes.isEmpty() || bytes == "?") {
                if (badCharacter)
                    *badCharacter = ch.toString();
                return std::nullopt;
            }
            out.append(bytes);
        }
        i += len;
    }
    return out;
}

QString fromGbk(QByteArrayView bytes)
{
    QStringDecoder decoder(kCodec, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

bool isValidGbk(QByteArrayView bytes)
{
    QStringDecoder decoder(kCodec, QStringConverter::Flag::Stateless);
    QString s = decoder.decode(bytes);
    // A U+FFFD in the decoded text also counts as malformed, in addition to the decoder's error
    // flag.
    return !decoder.hasError() && !s.contains(QChar::ReplacementCharacter);
}

bool isValidUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString s = decoder.decode(bytes);
    // Only the decoder's error flag decides. The decoded text is not inspected.
    return !decoder.hasError();
}

} // namespace text
