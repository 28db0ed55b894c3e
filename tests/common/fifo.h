#pragma once

// A FIFO in a file's place, for the readers that must never wait on one: an
// open(2) of a FIFO for reading waits until a writer comes, for ever.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace test_files {

inline bool make_fifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Runs read, which is handed the FIFO at path, and tells whether it came back
// within seconds without a writer. One that does not is let go by a writer
// afterwards, so that the test fails instead of hanging.
template<typename Read> bool returns_without_a_writer(const QString &path, Read read)
{
    std::future<void> done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        done.get();
        return true;
    }
    const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    done.wait();
    if (writer >= 0)
        ::close(writer);
    return false;
}

} // namespace test_files
