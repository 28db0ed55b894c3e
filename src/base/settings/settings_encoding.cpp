#include "settings/settings_encoding.h"

#include <QTextCodec>

namespace {

bool is_windows(const QString &system)
{
    return system.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0;
}

QTextCodec *utf8()
{
    return QTextCodec::codecForMib(106);
}

std::optional<QString> decode_with(QTextCodec *codec, const QByteArray &bytes)
{
    // IgnoreHeader keeps a leading byte-order mark as U+FEFF.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // A sequence cut off at the end of the file shows only as remainingChars.
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QByteArray> encode_settings(const QString &text, const QString &system,
                                          QTextCodec *locale)
{
    QTextCodec *codec = is_windows(system) ? utf8() : locale;
    if (!codec->canEncode(text))
        return std::nullopt;
    // A converter state without IgnoreHeader would put a byte-order mark first.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QByteArray bytes = codec->fromUnicode(text.constData(), text.size(), &state);
    // Qt's UTF-8 encoder writes a lone low surrogate as three bytes that are
    // no UTF-8; only text that reads back as it was is written at all.
    if (state.invalidChars != 0 || decode_with(codec, bytes) != text)
        return std::nullopt;
    return bytes;
}

std::optional<QString> decode_settings(const QByteArray &bytes, const QString &system,
                                       QTextCodec *locale)
{
    if (is_windows(system)) {
        if (const std::optional<QString> text = decode_with(utf8(), bytes))
            return text;
    }
    return decode_with(locale, bytes);
}
