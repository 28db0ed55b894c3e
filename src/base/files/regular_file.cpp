#include "files/regular_file.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
#endif

namespace {

// The reason alone is the message: each reader frames it ("Cannot read key
// file: ...").
bool refuse(Problem::Kind kind, const QString &reason, Problem *problem)
{
    return report(problem, Problem::failure(kind, reason, reason));
}

// QFile's own words for a folder, so that every reader says the same.
QString folder_reason()
{
    return QStringLiteral("file to open is a directory");
}

QString not_regular_reason()
{
    return QStringLiteral("not a regular file");
}

#ifdef Q_OS_UNIX
bool refuse_unless_regular(mode_t mode, Problem *problem)
{
    if (S_ISREG(mode))
        return true;
    return S_ISDIR(mode) ? refuse(Problem::Kind::Folder, folder_reason(), problem)
                         : refuse(Problem::Kind::NotRegular, not_regular_reason(), problem);
}
#endif

} // namespace

bool open_regular_file(QFile &file, const QString &path, Problem *problem)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat status
    {
    };
    // What is plainly no file is never opened: opening a serial port, for
    // one, can reset the device behind it.
    if (::stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return refuse_unless_regular(status.st_mode, problem);
    // O_NONBLOCK lets the open return at once should a FIFO have taken the
    // file's place since; a regular file reads the same with it. What was
    // opened is checked again, so nothing put there in between slips through.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return refuse(missing ? Problem::Kind::NotFound : Problem::Kind::FileError,
                      qt_error_string(error), problem);
    }
    const bool stated = ::fstat(fd, &status) == 0;
    const int error = errno;
    if (!stated || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return stated ? refuse_unless_regular(status.st_mode, problem)
                      : refuse(Problem::Kind::FileError, qt_error_string(error), problem);
    }
    // From here on the descriptor is the file's, and closes with it.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(Problem::Kind::FileError, file.errorString(), problem);
    }
    return true;
#else
    // No FIFOs in the file system here; a device name such as CON opens as a
    // sequential device and is refused once open.
    const QFileInfo info(path);
    if (info.isDir())
        return refuse(Problem::Kind::Folder, folder_reason(), problem);
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return refuse(info.exists() ? Problem::Kind::FileError : Problem::Kind::NotFound,
                      file.errorString(), problem);
    if (file.isSequential()) {
        file.close();
        return refuse(Problem::Kind::NotRegular, not_regular_reason(), problem);
    }
    return true;
#endif
}
