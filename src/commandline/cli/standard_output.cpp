#include "cli/standard_output.h"

#include "logs/logger.h"

#include <cerrno>
#include <cstdio>

bool write_standard_output(const QByteArray &bytes)
{
    errno = 0;
    const size_t size = size_t(bytes.size());
    // stdio keeps the bytes in its buffer until the flush, where a full disk
    // shows; the error flag also catches an earlier write that failed.
    const bool written = std::fwrite(bytes.constData(), 1, size, stdout) == size
        && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!written) {
        const int error = errno;
        log_error(QStringLiteral("Cannot write to standard output: %1")
                      .arg(error != 0 ? qt_error_string(error) : QStringLiteral("write error")));
    }
    return written;
}
