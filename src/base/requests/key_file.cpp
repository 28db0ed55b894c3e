#include "requests/key_file.h"

#include <QFile>
#include <QTextCodec>
#include <QTextDecoder>

namespace {

KeyFileText cannot_read(const QString &reason)
{
    return {QString(), QStringLiteral("Cannot read key file: ") + reason};
}

} // namespace

KeyFileText read_key_file(const QString &path)
{
    QFile file(path);
    // QFile refuses a directory here ("file to open is a directory"), so a
    // folder never passes for an empty key.
    if (!file.open(QIODevice::ReadOnly))
        return cannot_read(file.errorString());
    // The file is read on the interface thread: a pipe, a device or a huge
    // file picked through "All files" must not freeze the window.
    if (file.isSequential())
        return cannot_read(QStringLiteral("not a regular file"));
    // Bounded, even if the file grows while it is read.
    QByteArray bytes = file.read(MAX_KEY_FILE_SIZE + 1);
    if (file.error() != QFileDevice::NoError)
        return cannot_read(file.errorString());
    if (bytes.size() > MAX_KEY_FILE_SIZE) {
        bytes.fill('\0');
        return cannot_read(
            QStringLiteral("the file is larger than %1 bytes").arg(MAX_KEY_FILE_SIZE));
    }

    return decode_key_text(bytes);
}

KeyFileText decode_key_text(QByteArray &bytes)
{
    // QString::fromUtf8 would drop a byte-order mark and quietly replace bad
    // bytes; the key must arrive exactly as the file holds it, or not at all.
    QTextDecoder decoder(QTextCodec::codecForName("UTF-8"), QTextCodec::IgnoreHeader);
    QString key = decoder.toUnicode(bytes);
    // The raw bytes are the secret too; only the field keeps the key.
    bytes.fill('\0');
    if (decoder.hasFailure() || decoder.needsMoreData())
        return {QString(), QStringLiteral("Key file is not valid UTF-8")};

    // The device library takes the key as a NUL-terminated string: a NUL
    // inside would silently cut the key short on its way to the device.
    if (key.contains(QChar(0)))
        return {QString(), QStringLiteral("Key file contains a NUL character")};

    key.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    key.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return {key, QString()};
}
