#include "requests/key_file.h"

#include "device/device_operations.h"
#include "files/regular_file.h"

#include <QFile>
#include <QTextCodec>
#include <QTextDecoder>

#include <cstring>

namespace {

bool cannot_read(const QString &reason, Problem *problem)
{
    return report(problem,
                  Problem::input(Problem::Kind::FileError,
                                 QStringLiteral("Cannot read key file: ") + reason, reason));
}

// The length of text's UTF-8 encoding, counted without making one: the
// encoding would be one more copy of the secret.
qint64 utf8_size(const QString &text)
{
    qint64 size = 0;
    for (int i = 0; i < text.size(); ++i) {
        const ushort unit = text.at(i).unicode();
        if (unit < 0x80) {
            size += 1;
        } else if (unit < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size()
                   && text.at(i + 1).isLowSurrogate()) {
            size += 4;
            ++i;
        } else {
            size += 3;
        }
    }
    return size;
}

// The length of the well-formed UTF-8 sequence at bytes[0..size), or 0: no
// overlong form, no surrogate, nothing past U+10FFFF, as Qt's decoder takes it.
std::size_t utf8_sequence(const unsigned char *bytes, std::size_t size)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (length > size)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (bytes[i] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// The same rule for a key held as text and one held in locked bytes.
bool check_key_size(std::size_t utf8_bytes, Problem *problem)
{
    if (utf8_bytes == 0)
        return report(
            problem,
            Problem::input(Problem::Kind::Missing, QStringLiteral("You must specify key")));
    // The library refuses a longer key with "Fail", after the record has spent
    // a serial number on it.
    if (utf8_bytes > std::size_t(MAX_KEY_SIZE))
        return report(
            problem,
            Problem::input(
                Problem::Kind::TooLarge,
                QStringLiteral("Key must not exceed %1 bytes in UTF-8").arg(MAX_KEY_SIZE)));
    return true;
}

} // namespace

bool open_key_file(QFile &file, const QString &path, Problem *problem)
{
    Problem why;
    if (open_regular_file(file, path, &why))
        return true;
    return report(problem,
                  Problem::input(why.kind, QStringLiteral("Cannot read key file: ") + why.reason,
                                 why.reason));
}

std::optional<QString> read_key_file(const QString &path, Problem *problem)
{
    // Picked on the window's interface thread: a FIFO, a device or a huge
    // file picked through "All files" must not freeze the window.
    QFile file;
    if (!open_key_file(file, path, problem))
        return std::nullopt;
    // Bounded, even if the file grows while it is read.
    QByteArray bytes = file.read(MAX_KEY_FILE_SIZE + 1);
    if (file.error() != QFileDevice::NoError) {
        bytes.fill('\0');
        cannot_read(file.errorString(), problem);
        return std::nullopt;
    }
    if (bytes.size() > MAX_KEY_FILE_SIZE) {
        bytes.fill('\0');
        cannot_read(QStringLiteral("the file is larger than %1 bytes").arg(MAX_KEY_FILE_SIZE),
                    problem);
        return std::nullopt;
    }
    return decode_key_text(bytes, problem);
}

std::optional<QString> decode_key_text(QByteArray &bytes, Problem *problem)
{
    std::optional<QString> key = decode_key_bytes(bytes.constData(), bytes.size(), problem);
    // The raw bytes are the secret too; only the field keeps the key.
    bytes.fill('\0');
    return key;
}

std::optional<QString> decode_key_bytes(const char *bytes, int size, Problem *problem)
{
    // QString::fromUtf8 would drop a byte-order mark and quietly replace bad
    // bytes; the key must arrive exactly as the file holds it, or not at all.
    QTextDecoder decoder(QTextCodec::codecForName("UTF-8"), QTextCodec::IgnoreHeader);
    QString key = decoder.toUnicode(bytes, size);
    if (decoder.hasFailure() || decoder.needsMoreData()) {
        key.fill(QChar(0));
        report(
            problem,
            Problem::input(Problem::Kind::NotUtf8, QStringLiteral("Key file is not valid UTF-8")));
        return std::nullopt;
    }
    // The device library takes the key as a NUL-terminated string: a NUL
    // inside would silently cut the key short on its way to the device.
    if (key.contains(QChar(0))) {
        key.fill(QChar(0));
        report(problem,
               Problem::input(Problem::Kind::NulCharacter,
                              QStringLiteral("Key file contains a NUL character")));
        return std::nullopt;
    }
    key.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    key.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return key;
}

bool check_key_fits(const QString &key, int max_length, Problem *problem)
{
    // setText would silently cut a longer key to the field's capacity.
    if (key.size() <= max_length)
        return true;
    return report(problem,
                  Problem::input(Problem::Kind::TooLong,
                                 QStringLiteral("Key file is too long: the key may have at "
                                                "most %1 characters")
                                     .arg(max_length)));
}

bool check_key(const QString &key, Problem *problem)
{
    return check_key_size(std::size_t(utf8_size(key)), problem);
}

bool check_key_text(LockedText &key, Problem *problem)
{
    unsigned char *bytes = reinterpret_cast<unsigned char *>(key.data());
    if (!bytes)
        return report(
            problem,
            Problem::input(Problem::Kind::Missing, QStringLiteral("You must specify key")));
    const std::size_t size = key.size();
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = utf8_sequence(bytes + i, size - i);
        if (length == 0)
            return report(problem,
                          Problem::input(Problem::Kind::NotUtf8,
                                         QStringLiteral("Key file is not valid UTF-8")));
        i += length;
    }
    if (std::memchr(bytes, 0, size))
        return report(problem,
                      Problem::input(Problem::Kind::NulCharacter,
                                     QStringLiteral("Key file contains a NUL character")));
    // CR LF and a lone CR become LF, in place: the text only shrinks.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\r') {
            bytes[kept++] = '\n';
            if (i + 1 < size && bytes[i + 1] == '\n')
                ++i;
        } else {
            bytes[kept++] = bytes[i];
        }
    }
    wipe_secret(bytes + kept, size - kept);
    key.set_size(kept);
    return check_key_size(kept, problem);
}
