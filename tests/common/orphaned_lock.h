#pragma once

// A lock on a port whose taker has ended: flock(1) takes it and runs a shell
// that leaves a sleep behind with the locked descriptor, and both end. The
// kernel's lock table still names flock's process, which is gone; the sleep
// holds the lock, until the fixture ends it.

#include <QProcess>
#include <QString>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

class OrphanedLock
{
public:
    explicit OrphanedLock(const QString &port)
    {
        QProcess taker;
        taker.start(QStringLiteral("flock"),
                    {port, QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("sleep 60 >/dev/null 2>&1 </dev/null & echo $!")});
        if (!taker.waitForStarted())
            return;
        _taker = taker.processId();
        if (!taker.waitForFinished(10000))
            return;
        _holder = taker.readAllStandardOutput().trimmed().toLongLong();
    }

    ~OrphanedLock()
    {
        if (_holder > 0)
            ::kill(pid_t(_holder), SIGKILL);
    }

    OrphanedLock(const OrphanedLock &) = delete;
    OrphanedLock &operator=(const OrphanedLock &) = delete;

    // The sleep that holds the lock; 0 when flock(1) could not be run.
    qint64 holder() const { return _holder; }
    // flock's process, which took the lock and has ended.
    qint64 taker() const { return _taker; }

private:
    qint64 _taker = 0;
    qint64 _holder = 0;
};
