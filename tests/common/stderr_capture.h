#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <qt_windows.h>

#include <vector>
#else
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
namespace stderr_capture_detail {

// spdlog's console sink on Windows writes with WriteFile to the standard error
// handle it found when logging was set up, not through descriptor 2, so a
// redirection made later never reaches it. Instead this process's standard
// error is a file from before main on, for the sink and stdio alike, and a
// capture reads what was appended to it while the capture lived. The file is
// gone when the process ends.
class ProcessStderrFile
{
public:
    static ProcessStderrFile &instance()
    {
        static ProcessStderrFile file;
        return file;
    }

    bool is_valid() const { return _handle != INVALID_HANDLE_VALUE; }

    qint64 size() const
    {
        std::fflush(stderr);
        LARGE_INTEGER size {};
        return is_valid() && GetFileSizeEx(_handle, &size) ? qint64(size.QuadPart) : 0;
    }

    // Through a handle of its own, so that the position where standard error
    // writes stays where it is.
    QByteArray read(qint64 from, qint64 to) const
    {
        std::fflush(stderr);
        if (!is_valid() || to <= from)
            return QByteArray();
        const HANDLE reader = CreateFileW(_name.data(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (reader == INVALID_HANDLE_VALUE)
            return QByteArray();
        QByteArray bytes(int(to - from), Qt::Uninitialized);
        LARGE_INTEGER offset {};
        offset.QuadPart = from;
        DWORD done = 0;
        const bool ok = SetFilePointerEx(reader, offset, nullptr, FILE_BEGIN)
            && ReadFile(reader, bytes.data(), DWORD(bytes.size()), &done, nullptr);
        CloseHandle(reader);
        bytes.truncate(ok ? int(done) : 0);
        return bytes;
    }

private:
    ProcessStderrFile() : _name(MAX_PATH + 1)
    {
        std::vector<wchar_t> dir(MAX_PATH + 1);
        if (!GetTempPathW(DWORD(dir.size()), dir.data())
            || !GetTempFileNameW(dir.data(), L"err", 0, _name.data()))
            return;
        _handle = CreateFileW(_name.data(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                              nullptr);
        if (_handle == INVALID_HANDLE_VALUE)
            return;
        // Text mode, as the C runtime's own standard error has.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(_handle), _O_TEXT);
        std::fflush(stderr);
        if (fd < 0 || _dup2(fd, 2) != 0) {
            _handle = INVALID_HANDLE_VALUE;
            return;
        }
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
        // fd, and with it _handle, stays open for the reads; descriptor 2 holds
        // a handle of its own to the same file.
    }

    std::vector<wchar_t> _name;
    HANDLE _handle = INVALID_HANDLE_VALUE;
};

// Before main, and so before anything sets up logging.
inline const bool stderr_is_a_file = ProcessStderrFile::instance().is_valid();

} // namespace stderr_capture_detail
#endif

// Collects everything this process writes to its standard error stream while
// the capture lives, at the descriptor level (on Windows at the handle's),
// so that it sees what the console handler writes as well as raw writes to
// descriptor 2. One capture at a time; on Unix the previous stream comes back
// on destruction.
class StderrCapture
{
public:
    StderrCapture()
    {
#ifdef Q_OS_WIN
        _start = file().size();
#else
        if (!_file.open())
            return;
        std::fflush(stderr);
        _saved = ::dup(STDERR_FILENO);
        if (_saved >= 0 && ::dup2(_file.handle(), STDERR_FILENO) < 0) {
            ::close(_saved);
            _saved = -1;
        }
#endif
    }

    ~StderrCapture()
    {
        restore();
    }

    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // False when the stream could not be redirected; check it before relying on text().
    bool is_valid() const
    {
#ifdef Q_OS_WIN
        return file().is_valid();
#else
        return _saved >= 0;
#endif
    }

    // Puts the previous stream back early; text() still gives what was captured.
    void restore()
    {
#ifdef Q_OS_WIN
        if (_end < 0)
            _end = file().size();
#else
        if (_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(_saved, STDERR_FILENO);
        ::close(_saved);
        _saved = -1;
        // A failed write (a full device in a test) must not mark the real stream too.
        std::clearerr(stderr);
#endif
    }

    // Everything written so far, as raw bytes.
    QByteArray bytes() const
    {
#ifdef Q_OS_WIN
        return file().read(_start, _end < 0 ? file().size() : _end);
#else
        std::fflush(stderr);
        // Through a handle of its own, so that the position where the
        // redirected stream writes stays where it is.
        QFile file(_file.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
#endif
    }

    QString text() const
    {
        return QString::fromUtf8(bytes());
    }

    // The text with the system's console line end (CR LF on Windows) read as
    // a line feed; a lone line feed on Windows is marked "<lone LF>", so that
    // no comparison with the lines expected passes with one.
    QString lines() const
    {
        QString lines = text();
#ifdef Q_OS_WIN
        lines.replace(QLatin1String("\r\n"), QLatin1String("\x1f"));
        lines.replace(QLatin1Char('\n'), QLatin1String("<lone LF>"));
        lines.replace(QLatin1Char('\x1f'), QLatin1Char('\n'));
#endif
        return lines;
    }

private:
#ifdef Q_OS_WIN
    static stderr_capture_detail::ProcessStderrFile &file()
    {
        return stderr_capture_detail::ProcessStderrFile::instance();
    }

    qint64 _start = 0;
    qint64 _end = -1;
#else
    QTemporaryFile _file;
    int _saved = -1;
#endif
};
