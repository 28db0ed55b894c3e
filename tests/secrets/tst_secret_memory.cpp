// The key's memory in-process: locked pages that the kernel counts as such,
// reads that take a key in pieces, copies wiped only where they are the sole
// owner, and the process made non-dumpable with no core limit to raise.

#include "address_sanitizer.h"
#include "secrets/secret_memory.h"

#include <QFile>
#include <QtTest>

#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// The kernel's count of this process's locked memory, in KiB.
qint64 locked_kib()
{
    // Returns -1 when the status file cannot be opened or has no VmLck line. A line such as
    // "VmLck:   100 kB" loses its six-character label, is simplified to "100 kB", and its first
    // word gives 100.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmLck:"))
            return line.mid(6).simplified().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class TestSecretMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void a_secret_buffer_is_locked_while_it_lives()
    {
        const qint64 before = locked_kib();
        {
            // The inner block destroys the buffer before the count is taken again. Both QSKIPs
            // leave the whole function, so that last comparison is skipped with them.
            SecretBuffer buffer(100000);
            QVERIFY(buffer.data());
            QCOMPARE(buffer.capacity(), std::size_t(100000));
            if (!buffer.is_locked())
                QSKIP("this account may not lock memory (RLIMIT_MEMLOCK); the buffer works "
                      "unlocked, as it must");
            if (built_with_address_sanitizer)
                QSKIP("AddressSanitizer makes mlock succeed without locking anything");
            // Whole pages: 100000 bytes take 25 pages of 4 KiB.
            QVERIFY(locked_kib() - before >= 100000 / 1024);
        }
        QCOMPARE(locked_kib(), before);
    }

    void a_secret_is_read_whole_from_a_pipe_in_pieces()
    {
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        const QByteArray key(3000, 'q');
        std::thread writer([&] {
            // 3000 bytes in steps of 7 make 428 full pieces and a last one of 4. Closing the write
            // end afterwards gives the reader its end of file.
            for (int at = 0; at < key.size(); at += 7)
                if (::write(ends[1], key.constData() + at, size_t(qMin(7, key.size() - at))) < 0)
                    break;
            ::close(ends[1]);
        });
        SecretBuffer buffer(4096);
        // The capacity of 4096 exceeds the key, so the read has to end at the pipe's end of file,
        // not at a full buffer or after the first short piece.
        const qint64 got = read_secret(ends[0], buffer);
        writer.join();
        ::close(ends[0]);
        QCOMPARE(got, qint64(key.size()));
        QCOMPARE(QByteArray(buffer.data(), int(got)), key);
    }

    void more_than_the_buffer_holds_reads_as_full()
    {
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        QCOMPARE(::write(ends[1], "0123456789", 10), ssize_t(10));
        ::close(ends[1]);
        SecretBuffer buffer(4);
        QCOMPARE(read_secret(ends[0], buffer), qint64(4));
        ::close(ends[0]);
    }

    void a_shared_copy_is_left_to_its_other_owner()
    {
        const QString field = QStringLiteral("key in the window's field");
        // Assignment makes both strings share one block of characters, so overwriting it in place
        // would blank the field as well.
        QString task_copy = field;
        wipe_secret(task_copy);
        QVERIFY(task_copy.isEmpty());
        QCOMPARE(field, QStringLiteral("key in the window's field"));
    }

    void a_buffer_is_wiped_where_the_compiler_would_drop_a_memset()
    {
        char bytes[32];
        // Filled with a non-zero byte first, so that the zeros found below can only come from the
        // wipe.
        std::memset(bytes, 'k', sizeof bytes);
        wipe_secret(bytes, sizeof bytes);
        for (const char byte : bytes)
            QCOMPARE(byte, '\0');
    }

    // Last: it changes this process for good.
    void the_process_is_made_non_dumpable_with_no_core_limit_left()
    {
        keep_memory_private();
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        rlimit core {};
        QVERIFY(::getrlimit(RLIMIT_CORE, &core) == 0);
        QCOMPARE(core.rlim_cur, rlim_t(0));
        // The hard limit matters as much as the soft one: with it at 0, an unprivileged process
        // cannot raise the soft limit again.
        QCOMPARE(core.rlim_max, rlim_t(0));
    }
};

QTEST_GUILESS_MAIN(TestSecretMemory)
#include "tst_secret_memory.moc"
