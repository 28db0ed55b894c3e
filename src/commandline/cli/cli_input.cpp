#include "cli/cli_input.h"

#include "cli/key_file_access.h"
#include "requests/key_file.h"
#include "secrets/secret_memory.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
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
        wipe_secret(*key);
        return std::nullopt;
    }
    return key;
}

#if defined(_WIN32)
constexpr int STANDARD_INPUT = 0;
#else
constexpr int STANDARD_INPUT = STDIN_FILENO;
#endif

// Reads fd to its end with read(2) into locked memory, so that no stdio or
// QIODevice buffer ever holds a copy of the key, and decodes it from there.
// size: what a regular file says it holds, -1 when unknown. The buffer is
// sized by it, one byte more so that a file grown meanwhile shows: locking
// and wiping the largest buffer for every key is most of a station worker's
// time per device.
std::optional<QString> read_secret_input(int fd, const QString &cannot_read, Problem *problem,
                                         qint64 size = -1)
{
    const qint64 capacity = size < 0 ? MAX_KEY_FILE_SIZE + 1 : qMin(size, MAX_KEY_FILE_SIZE) + 1;
    SecretBuffer bytes {std::size_t(capacity)};
    const qint64 got = read_secret(fd, bytes);
    if (got < 0) {
        const QString reason = qt_error_string(errno);
        report(problem, Problem::input(Problem::Kind::FileError, cannot_read + reason, reason));
        return std::nullopt;
    }
    if (got == capacity && capacity <= MAX_KEY_FILE_SIZE) {
        const QString reason = QStringLiteral("the file grew while it was read");
        report(problem, Problem::input(Problem::Kind::FileError, cannot_read + reason, reason));
        return std::nullopt;
    }
    if (got > MAX_KEY_FILE_SIZE) {
        const QString reason = QStringLiteral("more than %1 bytes").arg(MAX_KEY_FILE_SIZE);
        report(problem, Problem::input(Problem::Kind::FileError, cannot_read + reason, reason));
        return std::nullopt;
    }
    return checked(decode_key_bytes(bytes.data(), int(got), problem), problem);
}

// Refused when anyone but the owner may read the key file: on POSIX
// systems by its mode bits, on Windows by its access list.
bool check_key_file_private(QFile &file, const QString &path, Problem *problem)
{
#if defined(_WIN32)
    QString reason;
    const QString native_path = QDir::toNativeSeparators(path);
    const std::optional<KeyFileAccess> access = key_file_access(file, &reason);
    if (!access)
        return report(problem,
                      Problem::input(Problem::Kind::FileError,
                                     QStringLiteral("Cannot read key file: ") + reason, reason));
    const QString refusal = key_file_access_problem(native_path, *access);
    return refusal.isEmpty() || report(problem, Problem::input(Problem::Kind::Exposed, refusal));
#else
    struct stat status
    {
    };
    if (::fstat(file.handle(), &status) != 0) {
        const QString reason = qt_error_string(errno);
        return report(problem,
                      Problem::input(Problem::Kind::FileError,
                                     QStringLiteral("Cannot read key file: ") + reason, reason));
    }
    return check_key_file_mode(path, unsigned(status.st_mode), problem);
#endif
}

// The key file's rules (requests/key_file.h) speak of a key file; these are
// their words for the key on standard input.
Problem on_standard_input(const Problem &problem)
{
    const auto reworded = [&](const QString &message) {
        return Problem::input(problem.kind, message, problem.reason);
    };
    switch (problem.kind) {
    case Problem::Kind::NotUtf8:
        return reworded(QStringLiteral("Key on standard input is not valid UTF-8"));
    case Problem::Kind::NulCharacter:
        return reworded(QStringLiteral("Key on standard input contains a NUL character"));
    case Problem::Kind::TooLong:
        return reworded(QStringLiteral("Key on standard input is too long: the key may have at "
                                       "most %1 characters")
                            .arg(MAX_KEY_LENGTH));
    default:
        return problem;
    }
}

} // namespace

std::optional<QString> read_key_from_file(const QString &path, Problem *problem)
{
    QFile file;
    if (!open_key_file(file, path, problem))
        return std::nullopt;
    if (!check_key_file_private(file, path, problem))
        return std::nullopt;
    return read_secret_input(file.handle(), QStringLiteral("Cannot read key file: "), problem,
                             file.size());
}

std::optional<QString> read_key_from_stdin(Problem *problem)
{
    // A terminal would show the key as it is typed, and keep it in its scrollback.
    if (stdin_is_terminal()) {
        report(problem,
               Problem::input(Problem::Kind::Exposed,
                              QStringLiteral("Standard input is a terminal: give the "
                                             "key through a pipe or with --key-file")));
        return std::nullopt;
    }
    Problem why;
    std::optional<QString> key = read_secret_input(
        STANDARD_INPUT, QStringLiteral("Cannot read the key from standard input: "), &why);
    if (!key)
        report(problem, on_standard_input(why));
    return key;
}

bool check_key_file_mode(const QString &path, unsigned mode, Problem *problem)
{
    // As ssh refuses a private key that others may read: the key is the
    // device's secret, and the file's mode is where the machine keeps it.
    if ((mode & 077) == 0)
        return true;
    return report(
        problem,
        Problem::input(
            Problem::Kind::Exposed,
            QStringLiteral("Permissions %1 for key file %2 are too open: a key "
                           "file must not be readable or writable by group "
                           "or others. Run \"chmod 600 %2\"")
                .arg(QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0')), path)));
}
