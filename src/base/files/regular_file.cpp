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

OpenedFile refuse(OpenedFile found, const QString &reason, Problem *problem)
{
    report(problem, Problem::failure(reason));
    return found;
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

} // namespace

OpenedFile open_regular_file(QFile &file, const QString &path, Problem *problem)
{
#ifdef Q_OS_UNIX
    // O_NONBLOCK lets the open return at once where a FIFO stands; a regular
    // file reads the same with it. The checks below are made on what was
    // opened, so nothing put in the file's place in between slips through.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return refuse(missing ? OpenedFile::Missing : OpenedFile::Unreadable,
                      qt_error_string(error), problem);
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(OpenedFile::Unreadable, qt_error_string(error), problem);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return S_ISDIR(status.st_mode)
            ? refuse(OpenedFile::Folder, folder_reason(), problem)
            : refuse(OpenedFile::NotRegular, not_regular_reason(), problem);
    }
    // From here on the descriptor is the file's, and closes with it.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(OpenedFile::Unreadable, file.errorString(), problem);
    }
    return OpenedFile::Regular;
#else
    // No FIFOs in the file system here; a device name such as CON opens as a
    // sequential device and is refused once open.
    const QFileInfo info(path);
    if (info.isDir())
        return refuse(OpenedFile::Folder, folder_reason(), problem);
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return refuse(info.exists() ? OpenedFile::Unreadable : OpenedFile::Missing,
                      file.errorString(), problem);
    if (file.isSequential()) {
        file.close();
        return refuse(OpenedFile::NotRegular, not_regular_reason(), problem);
    }
    return OpenedFile::Regular;
#endif
}
