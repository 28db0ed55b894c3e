#include "cli/cli_input.h"

#include "device/device_operations.h"
#include "requests/key_file.h"
#include "requests/serial_number.h"

#include <QFile>
#include <QRegExp>

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool stdin_is_terminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return ::isatty(STDIN_FILENO) != 0;
#endif
}

KeyInput checked(KeyFileText text)
{
    if (!text.ok())
        return {QString(), text.error};
    if (text.key.isEmpty())
        return {QString(), QStringLiteral("You must specify key")};
    if (text.key.size() > MAX_KEY_LENGTH) {
        text.key.fill(QChar(0));
        return {QString(),
                QStringLiteral("Key file is too long: the key may have at most %1 "
                               "characters")
                    .arg(MAX_KEY_LENGTH)};
    }
    return {text.key, QString()};
}

} // namespace

bool port_name_acceptable(const QString &text, const QString &system)
{
    // QRegExp, as the selector's validator: \d takes any script's decimal digits.
    QRegExp pattern(system == QLatin1String("windows") ? QStringLiteral("COM\\d+")
                                                       : QStringLiteral("/dev/tty(ACM|S|USB)\\d+"));
    return pattern.exactMatch(text);
}

bool hardware_version_acceptable(const QString &text)
{
    QRegExp pattern(QStringLiteral("\\d+\\.\\d+\\.\\d+"));
    return pattern.exactMatch(text);
}

QString check_serial_number(const QString &text, std::optional<quint64> *serial_number)
{
    if (!QRegExp(QStringLiteral("\\d+")).exactMatch(text))
        return QStringLiteral("You must specify serial number");
    const std::optional<quint64> number = parse_serial_number(text);
    if (!number || *number > MAX_SERIAL_NUMBER)
        return QStringLiteral("Serial number must not exceed %1").arg(MAX_SERIAL_NUMBER);
    *serial_number = number;
    return QString();
}

KeyInput read_key_from_file(const QString &path)
{
    return checked(read_key_file(path));
}

KeyInput read_key_from_stdin()
{
    // A terminal would show the key as it is typed, and keep it in its scrollback.
    if (stdin_is_terminal())
        return {QString(),
                QStringLiteral("Standard input is a terminal: give the key through "
                               "a pipe or with --key-file")};
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {
            QString(),
            QStringLiteral("Cannot read the key from standard input: %1").arg(in.errorString())};
    QByteArray bytes;
    // Room for the largest key at once: a growing buffer would leave copies of
    // the secret behind in memory it has let go.
    bytes.reserve(int(MAX_KEY_FILE_SIZE) + int(sizeof(char[4096])));
    char chunk[4096];
    for (;;) {
        const qint64 got = in.read(chunk, sizeof chunk);
        if (got < 0) {
            bytes.fill('\0');
            return {QString(),
                    QStringLiteral("Cannot read the key from standard input: %1")
                        .arg(in.errorString())};
        }
        if (got == 0)
            break;
        bytes.append(chunk, int(got));
        if (bytes.size() > MAX_KEY_FILE_SIZE) {
            bytes.fill('\0');
            return {QString(),
                    QStringLiteral("Cannot read the key from standard input: more "
                                   "than %1 bytes")
                        .arg(MAX_KEY_FILE_SIZE)};
        }
    }
    volatile char *wipe = chunk;
    for (size_t i = 0; i < sizeof chunk; ++i)
        wipe[i] = 0;
    // The key file's own rules; their messages say "Key file", this is the
    // key on standard input.
    KeyInput key = checked(decode_key_text(bytes));
    key.warning.replace(QLatin1String("Key file"), QLatin1String("Key on standard input"));
    return key;
}
