#pragma once

// A FIFO in a file's place, for the readers that must never wait on one: an
// open(2) of a FIFO for reading waits until a writer comes, for ever.

#include <QFile>
#include <QString>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace test_files {

// False where the file system has no FIFOs (Windows): a test skips there.
inline bool make_fifo(const QString &path)
{
#ifdef Q_OS_UNIX
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

// The reason a test gives for skipping where make_fifo cannot work.
constexpr char NO_FIFOS[] = "This system's file system has no FIFOs";

inline bool have_fifos()
{
#ifdef Q_OS_UNIX
    return true;
#else
    return false;
#endif
}

// Lets a writer into the FIFO at path unless released within seconds, so
// that a reader stuck in its open comes back and the test fails instead of
// hanging. Given text, the writer hands it over and leaves, so that a reader
// stuck reading to the end gets it and its end.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &path, const QByteArray &text = QByteArray(),
                       std::chrono::seconds wait = std::chrono::seconds(10))
        : _path(QFile::encodeName(path))
    {
        _thread = std::thread([this, text, wait] {
            std::unique_lock<std::mutex> lock(_mutex);
            if (_changed.wait_for(lock, wait, [this] { return _released; }))
                return;
#ifdef Q_OS_UNIX
            // Without a reader waiting, the open fails at once instead of waiting.
            _writer = ::open(_path.constData(), O_WRONLY | O_NONBLOCK);
            if (_writer >= 0 && !text.isEmpty()) {
                const ssize_t written =
                    ::write(_writer, text.constData(), static_cast<size_t>(text.size()));
                Q_UNUSED(written)
                ::close(_writer);
                _writer = -1;
            }
#else
            Q_UNUSED(text)
#endif
            _had_to_open = true;
        });
    }

    ~FifoWatch()
    {
        release();
    }

    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    // True when the reader came back by itself, without a writer.
    bool release()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _released = true;
        }
        _changed.notify_all();
        if (_thread.joinable())
            _thread.join();
#ifdef Q_OS_UNIX
        if (_writer >= 0)
            ::close(_writer);
#endif
        _writer = -1;
        return !_had_to_open;
    }

private:
    QByteArray _path;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _released = false;
    bool _had_to_open = false;
    int _writer = -1;
};

// Runs read, which is handed the FIFO at path, on this thread; true when it
// came back without a writer.
template<typename Read> bool returns_without_a_writer(const QString &path, Read read)
{
    FifoWatch watch(path);
    read();
    return watch.release();
}

} // namespace test_files
