#include "cli/cli_input.h"

#include "requests/key_file.h"

#include <QFile>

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

std::optional<QString> checked(std::optional<QString> key, Problem *problem)
{
    if (key && (!check_key_fits(*key, MAX_KEY_LENGTH, problem) || !check_key(*key, problem))) {
        key->fill(QChar(0));
        return std::nullopt;
    }
    return key;
}

std::optional<QString> cannot_read_stdin(const QString &reason, Problem *problem)
{
    report(problem,
           Problem::warning(QStringLiteral("Cannot read the key from standard input: ") + reason));
    return std::nullopt;
}

} // namespace

std::optional<QString> read_key_from_file(const QString &path, Problem *problem)
{
    return checked(read_key_file(path, problem), problem);
}

std::optional<QString> read_key_from_stdin(Problem *problem)
{
    // A terminal would show the key as it is typed, and keep it in its scrollback.
    if (stdin_is_terminal()) {
        report(problem,
               Problem::warning(QStringLiteral("Standard input is a terminal: give the "
                                               "key through a pipe or with --key-file")));
        return std::nullopt;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return cannot_read_stdin(in.errorString(), problem);
    QByteArray bytes;
    // Room for the largest key at once: a growing buffer would leave copies of
    // the secret behind in memory it has let go.
    bytes.reserve(int(MAX_KEY_FILE_SIZE) + int(sizeof(char[4096])));
    char chunk[4096];
    for (;;) {
        const qint64 got = in.read(chunk, sizeof chunk);
        if (got < 0) {
            bytes.fill('\0');
            return cannot_read_stdin(in.errorString(), problem);
        }
        if (got == 0)
            break;
        bytes.append(chunk, int(got));
        if (bytes.size() > MAX_KEY_FILE_SIZE) {
            bytes.fill('\0');
            return cannot_read_stdin(QStringLiteral("more than %1 bytes").arg(MAX_KEY_FILE_SIZE),
                                     problem);
        }
    }
    volatile char *wipe = chunk;
    for (size_t i = 0; i < sizeof chunk; ++i)
        wipe[i] = 0;
    // The key file's own rules; their messages say "Key file", this is the
    // key on standard input.
    Problem why;
    std::optional<QString> key = checked(decode_key_text(bytes, &why), &why);
    if (!key) {
        why.message.replace(QLatin1String("Key file"), QLatin1String("Key on standard input"));
        report(problem, why);
    }
    return key;
}
