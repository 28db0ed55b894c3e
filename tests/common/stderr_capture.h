#pragma once

// Redirects the process's standard error stream into a temporary file for the
// lifetime of the object, so that a test can read what the console got.
// Not thread-safe: nothing else may redirect stderr at the same time.

#include <QByteArray>
#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class StderrCapture
{
public:
    StderrCapture()
    {
        _file.open();
        std::fflush(stderr);
        _saved = ::dup(STDERR_FILENO);
        ::dup2(_file.handle(), STDERR_FILENO);
    }

    ~StderrCapture() { restore(); }

    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Everything written to stderr so far, as bytes.
    QByteArray text()
    {
        std::fflush(stderr);
        QFile reader(_file.fileName());
        if (!reader.open(QIODevice::ReadOnly))
            return QByteArray();
        return reader.readAll();
    }

    // Puts the original stream back; later output is no longer captured.
    void restore()
    {
        if (_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(_saved, STDERR_FILENO);
        ::close(_saved);
        _saved = -1;
    }

private:
    QTemporaryFile _file;
    int _saved = -1;
};
