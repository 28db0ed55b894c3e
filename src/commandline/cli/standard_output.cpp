/*
 * Converts bytes to the system's line ends, writes them through stdio and reports whether they got
 * out.
 */
#include "cli/standard_output.h"

#include "logs/logger.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#if defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#endif

QByteArray text_lines_for(const QByteArray &bytes, const QString &system)
{
    if (system != QLatin1String("windows"))
        return bytes;
    QByteArray text;
    text.reserve(bytes.size() + bytes.count('\n'));
    for (int i = 0; i < bytes.size(); ++i) {
        // Looks at the source bytes, not at the text built so far: "a\nb\r\n" becomes
        // "a\r\nb\r\n". A line feed at the very start counts as having no CR before it.
        if (bytes.at(i) == '\n' && (i == 0 || bytes.at(i - 1) != '\r'))
            text.append('\r');
        text.append(bytes.at(i));
    }
    return text;
}

bool write_standard_output(const QByteArray &bytes)
{
#if defined(Q_OS_WIN)
    static std::once_flag binary;
    std::call_once(binary, [] {
        // Flushed first, so that what is already buffered goes out in the mode it was written for.
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY);
    });
#endif
    const QByteArray text = text_lines_for(bytes, system_name());
    // Cleared so that an older error is not reported as the reason.
    errno = 0;
    const size_t size = size_t(text.size());
    // stdio keeps the bytes in its buffer until the flush, where a full disk
    // shows; the error flag also catches an earlier write that failed.
    const bool written = std::fwrite(text.constData(), 1, size, stdout) == size
        && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!written) {
        // Saved before the calls that build and log the message can change it.
        const int error = errno;
        log_error(QStringLiteral("Cannot write to standard output: %1")
                      .arg(error != 0 ? qt_error_string(error) : QStringLiteral("write error")));
    }
    return written;
}
