#include "cli/cli_input.h"

#include "cli/key_file_access.h"
#include "device/device_operations.h"
#include "requests/key_file.h"
#include "secrets/secret_memory.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <memory>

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

#if defined(_WIN32)
constexpr int STANDARD_INPUT = 0;
#else
constexpr int STANDARD_INPUT = STDIN_FILENO;
#endif

// Every LF of the key may have come as CR LF: so much input can still be a
// key the library takes, and a byte more cannot.
constexpr std::size_t MAX_KEY_INPUT = 2 * std::size_t(MAX_KEY_SIZE) + 1;

// Reads fd with read(2) into locked memory, so that no stdio or QIODevice
// buffer ever holds a copy of the key, and checks it there. Reads no more
// than a key can be, so that the buffer (two pages) fits the common
// locked-memory limit of 64 KiB (ulimit -l 64) and costs a station worker
// little to lock and wipe for every device.
std::unique_ptr<LockedText> read_secret_input(int fd, const QString &cannot_read, Problem *problem)
{
    auto key = std::make_unique<LockedText>(MAX_KEY_INPUT);
    const qint64 got = read_secret(fd, *key);
    if (got < 0) {
        const QString reason = qt_error_string(errno);
        report(problem, Problem::input(Problem::Kind::FileError, cannot_read + reason, reason));
        return nullptr;
    }
    if (std::size_t(got) >= MAX_KEY_INPUT) {
        report(problem,
               Problem::input(
                   Problem::Kind::TooLarge,
                   QStringLiteral("Key must not exceed %1 bytes in UTF-8").arg(MAX_KEY_SIZE)));
        return nullptr;
    }
    if (!check_key_text(*key, problem))
        return nullptr;
    return key;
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

std::unique_ptr<LockedText> read_key_from_file(const QString &path, Problem *problem)
{
    QFile file;
    if (!open_key_file(file, path, problem))
        return nullptr;
    if (!check_key_file_private(file, path, problem))
        return nullptr;
    return read_secret_input(file.handle(), QStringLiteral("Cannot read key file: "), problem);
}

std::unique_ptr<LockedText> read_key_from_stdin(Problem *problem)
{
    // A terminal would show the key as it is typed, and keep it in its scrollback.
    if (stdin_is_terminal()) {
        report(problem,
               Problem::input(Problem::Kind::Exposed,
                              QStringLiteral("Standard input is a terminal: give the "
                                             "key through a pipe or with --key-file")));
        return nullptr;
    }
    Problem why;
    std::unique_ptr<LockedText> key = read_secret_input(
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
