#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Sends everything this process writes to its standard error stream into a
// temporary file while the capture lives, at the descriptor level, so that it sees
// what the console handler writes through stdio as well as raw writes to fd 2.
// One capture at a time; the previous stream comes back on destruction.
class StderrCapture
{
public:
    StderrCapture()
    {
        if (!_file.open())
            return;
        std::fflush(stderr);
        _saved = ::dup(STDERR_FILENO);
        if (_saved >= 0 && ::dup2(_file.handle(), STDERR_FILENO) < 0) {
            ::close(_saved);
            _saved = -1;
        }
    }

    ~StderrCapture() { restore(); }

    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // False when the stream could not be redirected; check it before relying on text().
    bool is_valid() const { return _saved >= 0; }

    // Puts the previous stream back early; text() still gives what was captured.
    void restore()
    {
        if (_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(_saved, STDERR_FILENO);
        ::close(_saved);
        _saved = -1;
        // A failed write (a full device in a test) must not mark the real stream too.
        std::clearerr(stderr);
    }

    // Everything written so far, as raw bytes.
    QByteArray bytes() const
    {
        std::fflush(stderr);
        // Through a handle of its own, so that the position where the
        // redirected stream writes stays where it is.
        QFile file(_file.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString text() const { return QString::fromUtf8(bytes()); }

private:
    QTemporaryFile _file;
    int _saved = -1;
};
