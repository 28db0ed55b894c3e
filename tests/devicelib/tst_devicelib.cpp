// The device library against the device simulator (and against fake devices
// that misbehave), each over a pseudo-terminal: what reaches the device byte
// for byte, and every way a call can fail without hanging.

#include "fake_device.h"
#include "simulator.h"
#include "test_files.h"
#include "tolviklib.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

// A call may wait a few seconds for a silent device, never much more.
constexpr qint64 LONGEST_CALL_MS = 6000;

QByteArray random_bytes(int size)
{
    QByteArray data(size, '\0');
    QRandomGenerator generator(42);
    for (char &c : data)
        c = static_cast<char>(generator.bounded(256));
    return data;
}

// Every printable ASCII character in turn: no terminator inside, and still
// valid text for the stored JSON.
QByteArray printable_bytes(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(' ' + i % 95);
    return data;
}

using test_files::read_file;

// Whether this process holds a lock on the port, as the kernel lists it: a
// probe that took the lock to see whether it was free would, for that moment,
// itself be the holder that makes a call find the port busy.
bool port_locked_here(const QString &path)
{
    struct stat port
    {
    };
    if (stat(QFile::encodeName(path).constData(), &port) != 0)
        return false;
    // A line reads "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF",
    // major and minor in hex; a waiter's line has "->" after the number.
    const QByteArray file_id = QByteArray::number(major(port.st_dev), 16).rightJustified(2, '0')
        + ':' + QByteArray::number(minor(port.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(static_cast<qulonglong>(port.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[3] == "WRITE"
            && fields[4] == QByteArray::number(getpid()) && fields[5] == file_id)
            return true;
    }
    return false;
}

// Opens the simulator's terminal and takes its lock, as another program
// holding the port would; the descriptor, or -1 when either failed.
int hold_lock(const Simulator &simulator)
{
    const int fd =
        ::open(QFile::encodeName(simulator.path()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int32_t write_firmware(const QByteArray &url, const QByteArray &image)
{
    return qarn_firmware_update(
        url.constData(), reinterpret_cast<const unsigned char *>(image.constData()), image.size());
}

} // namespace

class TestDeviceLib : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firmware_reaches_the_device_byte_for_byte_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("an empty image") << QByteArray();
        QTest::newRow("an image of zero bytes") << QByteArray(5000, '\0');
        QTest::newRow("an image one byte longer than a chunk") << random_bytes(4097);
        QTest::newRow("an image of 16 MiB") << random_bytes(16 * 1024 * 1024);
    }

    void firmware_reaches_the_device_byte_for_byte()
    {
        QFETCH(QByteArray, image);
        Simulator simulator;
        QVERIFY(simulator.start({}));
        QCOMPARE(write_firmware(simulator.url(), image), TOLVIKLIB_OK);
        QVERIFY(read_file(simulator.stored("firmware.bin")) == image);
        struct stat st
        {
        };
        QCOMPARE(stat(QFile::encodeName(simulator.stored("firmware.bin")).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QVERIFY(simulator.stop());
    }

    void key_reaches_the_device_byte_for_byte_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("an ASCII key") << QByteArray("0123456789abcdef");
        QTest::newRow("a key outside ASCII as UTF-8")
            << QStringLiteral("Schl\u00fcssel \u2013 \u043a\u043b\u044e\u0447 \U0001F511").toUtf8();
        QTest::newRow("a key over several lines") << QByteArray("line one\r\nline two\n");
        QTest::newRow("an empty key") << QByteArray("");
    }

    void key_reaches_the_device_byte_for_byte()
    {
        QFETCH(QByteArray, key);
        Simulator simulator;
        QVERIFY(simulator.start({}));
        QCOMPARE(qarn_write_key(simulator.url().constData(), key.constData()), TOLVIKLIB_OK);
        QCOMPARE(read_file(simulator.stored("key.bin")), key);
        QVERIFY(simulator.stop());
    }

    void identity_reaches_the_device_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<quint32>("serial_number");
        QTest::addColumn<QString>("hardware_version");
        QTest::newRow("serial number zero") << QByteArray("k") << quint32(0) << "1.0";
        QTest::newRow("the largest serial number")
            << QByteArray("key") << quint32(0xFFFFFFFF) << "rev B";
        QTest::newRow("a hardware version with quotes and umlauts")
            << QStringLiteral("\u00e4\u00f6\u00fc").toUtf8() << quint32(20240001)
            << QStringLiteral("\"M\u00fcnchen\" \\ 2");
        QTest::newRow("the longest key with the longest hardware version")
            << printable_bytes(4000) << quint32(123456789)
            << QString::fromLatin1(printable_bytes(255));
    }

    void identity_reaches_the_device()
    {
        QFETCH(QByteArray, key);
        QFETCH(quint32, serial_number);
        QFETCH(QString, hardware_version);
        Simulator simulator;
        QVERIFY(simulator.start({}));
        QCOMPARE(qarn_write_ident(simulator.url().constData(), key.constData(), serial_number,
                                  hardware_version.toUtf8().constData()),
                 TOLVIKLIB_OK);
        const QJsonObject ident =
            QJsonDocument::fromJson(read_file(simulator.stored("ident.json"))).object();
        QCOMPARE(ident.value("serial_number").toDouble(), double(serial_number));
        QCOMPARE(ident.value("hardware_version").toString(), hardware_version);
        QCOMPARE(ident.value("key_hex").toString().toLatin1(), key.toHex());
        QVERIFY(simulator.stop());
    }

    void many_calls_in_a_row_all_succeed()
    {
        Simulator simulator;
        QVERIFY(simulator.start({}));
        for (int i = 0; i < 20; ++i) {
            const QByteArray key = "key " + QByteArray::number(i);
            QCOMPARE(qarn_write_key(simulator.url().constData(), key.constData()), TOLVIKLIB_OK);
            QCOMPARE(write_firmware(simulator.url(), key.repeated(1000)), TOLVIKLIB_OK);
            QCOMPARE(
                qarn_write_ident(simulator.url().constData(), key.constData(), quint32(i), "2"),
                TOLVIKLIB_OK);
        }
        QCOMPARE(read_file(simulator.stored("key.bin")), QByteArray("key 19"));
        QVERIFY(simulator.stop());
    }

    void a_device_refuses_only_what_it_rejects_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("firmware");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("ident");
        QTest::newRow("a device rejecting firmware still takes keys and identities")
            << "firmware" << TOLVIKLIB_E_REFUSED << TOLVIKLIB_OK << TOLVIKLIB_OK;
        QTest::newRow("a device rejecting keys still takes firmware and identities")
            << "key" << TOLVIKLIB_OK << TOLVIKLIB_E_REFUSED << TOLVIKLIB_OK;
        QTest::newRow("a device rejecting identities still takes firmware and keys")
            << "ident" << TOLVIKLIB_OK << TOLVIKLIB_OK << TOLVIKLIB_E_REFUSED;
    }

    void a_device_refuses_only_what_it_rejects()
    {
        QFETCH(QString, kind);
        QFETCH(int, firmware);
        QFETCH(int, key);
        QFETCH(int, ident);
        Simulator simulator;
        QVERIFY(simulator.start({"--reject", kind}));
        QCOMPARE(write_firmware(simulator.url(), random_bytes(10000)), firmware);
        QCOMPARE(qarn_write_key(simulator.url().constData(), "k"), key);
        QCOMPARE(qarn_write_ident(simulator.url().constData(), "k", 7, "1"), ident);
        QCOMPARE(QFile::exists(simulator.stored("firmware.bin")), firmware == TOLVIKLIB_OK);
        QVERIFY(simulator.stop());
    }

    void a_device_that_stops_answering_times_out_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("firmware");
        QTest::newRow("a key write to a device that answers too late")
            << QStringList {"--delay-ms", "3000"} << false;
        QTest::newRow("a firmware update to a device pulled out mid-transfer")
            << QStringList {"--drop-after", "100000"} << true;
    }

    void a_device_that_stops_answering_times_out()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, firmware);
        Simulator simulator;
        QVERIFY(simulator.start(options));
        QElapsedTimer timer;
        timer.start();
        if (firmware)
            QCOMPARE(write_firmware(simulator.url(), random_bytes(1024 * 1024)),
                     TOLVIKLIB_E_TIMEOUT);
        else
            QCOMPARE(qarn_write_key(simulator.url().constData(), "k"), TOLVIKLIB_E_TIMEOUT);
        QVERIFY(timer.elapsed() < LONGEST_CALL_MS);
        QVERIFY(!QFile::exists(simulator.stored("firmware.bin")));
        QVERIFY(simulator.stop());
    }

    void a_misbehaving_device_ends_the_call_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<int>("result");
        QTest::newRow("a terminal nobody serves times out")
            << int(FakeDevice::Silent) << TOLVIKLIB_E_TIMEOUT;
        QTest::newRow("random bytes on the line are a broken frame")
            << int(FakeDevice::Noise) << TOLVIKLIB_E_FRAME;
        QTest::newRow("an answer with a wrong CRC is a broken frame")
            << int(FakeDevice::BrokenAnswer) << TOLVIKLIB_E_FRAME;
        QTest::newRow("an answer of the wrong kind is a broken frame")
            << int(FakeDevice::WrongAnswer) << TOLVIKLIB_E_FRAME;
        QTest::newRow("a device that vanishes loses the line")
            << int(FakeDevice::HangUp) << TOLVIKLIB_E_LINE_LOST;
    }

    void a_misbehaving_device_ends_the_call()
    {
        QFETCH(int, behaviour);
        QFETCH(int, result);
        FakeDevice device(static_cast<FakeDevice::Behaviour>(behaviour));
        QVERIFY(device.is_open());
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(write_firmware(url_of(device.path()), random_bytes(100000)), result);
        QVERIFY(timer.elapsed() < LONGEST_CALL_MS);
    }

    void noise_sent_to_the_simulator_does_not_harm_it()
    {
        Simulator simulator;
        QVERIFY(simulator.start({}));
        const int fd = ::open(QFile::encodeName(simulator.path()).constData(), O_WRONLY | O_NOCTTY);
        QVERIFY(fd >= 0);
        const QByteArray noise = random_bytes(200000);
        QCOMPARE(::write(fd, noise.constData(), static_cast<size_t>(noise.size())),
                 ssize_t(noise.size()));
        ::close(fd);
        QCOMPARE(qarn_write_key(simulator.url().constData(), "after the noise"), TOLVIKLIB_OK);
        QCOMPARE(read_file(simulator.stored("key.bin")), QByteArray("after the noise"));
        QVERIFY(simulator.stop());
    }

    void a_port_locked_by_another_program_is_busy()
    {
        Simulator simulator;
        QVERIFY(simulator.start({}));
        const int fd = hold_lock(simulator);
        QVERIFY(fd >= 0);
        QCOMPARE(qarn_write_key(simulator.url().constData(), "k"), TOLVIKLIB_E_BUSY);
        ::close(fd);
        QCOMPARE(qarn_write_key(simulator.url().constData(), "k"), TOLVIKLIB_OK);
        QVERIFY(simulator.stop());
    }

    void a_second_call_on_a_port_in_use_is_busy()
    {
        // Each answer comes 750 ms late, so the update of one chunk (greeting,
        // begin, chunk, end) holds the port for three seconds from taking its
        // lock, while no single answer comes near the library's time limit.
        Simulator simulator;
        QVERIFY(simulator.start({"--delay-ms", "750"}));
        const QByteArray url = simulator.url();
        const QByteArray image = random_bytes(4096);
        std::atomic<int32_t> first {1};
        struct Joiner
        {
            std::thread thread;
            ~Joiner()
            {
                if (thread.joinable())
                    thread.join();
            }
        } caller {std::thread([&] { first = write_firmware(url, image); })};
        // The lock is taken before the greeting goes out: from here on the
        // first call is inside its session.
        QTRY_VERIFY_WITH_TIMEOUT(port_locked_here(simulator.path()), 5000);
        QCOMPARE(qarn_write_key(url.constData(), "k"), TOLVIKLIB_E_BUSY);
        caller.thread.join();
        QCOMPARE(first.load(), TOLVIKLIB_OK);
        QVERIFY(read_file(simulator.stored("firmware.bin")) == image);
        QVERIFY(simulator.stop());
    }

    void a_port_that_cannot_be_opened_fails_to_open_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("a serial port that does not exist") << "/dev/ttyUSB-does-not-exist";
        QTest::newRow("a file that is no terminal") << "/dev/null";
        QTest::newRow("a directory") << "/tmp";
    }

    void a_port_that_cannot_be_opened_fails_to_open()
    {
        QFETCH(QString, path);
        QCOMPARE(qarn_write_key(url_of(path).constData(), "k"), TOLVIKLIB_E_OPEN);
    }

    void a_malformed_url_is_refused_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::newRow("an empty URL") << QByteArray("");
        QTest::newRow("a bare port name") << QByteArray("/dev/ttyUSB0");
        QTest::newRow("another scheme") << QByteArray("tty:///dev/ttyUSB0");
        QTest::newRow("the prefix alone") << QByteArray("com://");
        QTest::newRow("a relative path") << QByteArray("com://dev/ttyUSB0");
        QTest::newRow("a Windows URL on Linux") << QByteArray("com:\\\\.\\COM3");
        QTest::newRow("an upper-case prefix") << QByteArray("COM:///dev/ttyUSB0");
    }

    void a_malformed_url_is_refused()
    {
        QFETCH(QByteArray, url);
        QCOMPARE(qarn_write_key(url.constData(), "k"), TOLVIKLIB_E_URL);
        QCOMPARE(write_firmware(url, "image"), TOLVIKLIB_E_URL);
        QCOMPARE(qarn_write_ident(url.constData(), "k", 1, "1"), TOLVIKLIB_E_URL);
    }

    void bad_arguments_are_refused_before_the_port_is_touched()
    {
        // A port that is locked would answer BUSY: ARGUMENT shows the check came first.
        Simulator simulator;
        QVERIFY(simulator.start({}));
        const int fd = hold_lock(simulator);
        QVERIFY(fd >= 0);
        const QByteArray url = simulator.url();
        const unsigned char image[4] = {1, 2, 3, 4};
        const QByteArray long_key(5000, 'k');
        const QByteArray long_version(300, 'v');

        QCOMPARE(qarn_firmware_update(nullptr, image, 4), TOLVIKLIB_E_ARGUMENT);
        QCOMPARE(qarn_firmware_update(url.constData(), nullptr, 4), TOLVIKLIB_E_ARGUMENT);
        QCOMPARE(qarn_firmware_update(url.constData(), image, -1), TOLVIKLIB_E_ARGUMENT);
        QCOMPARE(qarn_write_key(nullptr, "k"), TOLVIKLIB_E_ARGUMENT);
        QCOMPARE(qarn_write_key(url.constData(), nullptr), TOLVIKLIB_E_ARGUMENT);
        QCOMPARE(qarn_write_key(url.constData(), long_key.constData()), TOLVIKLIB_E_ARGUMENT);
        QCOMPARE(qarn_write_ident(nullptr, "k", 1, "1"), TOLVIKLIB_E_ARGUMENT);
        QCOMPARE(qarn_write_ident(url.constData(), nullptr, 1, "1"), TOLVIKLIB_E_ARGUMENT);
        QCOMPARE(qarn_write_ident(url.constData(), "k", 1, nullptr), TOLVIKLIB_E_ARGUMENT);
        QCOMPARE(qarn_write_ident(url.constData(), "k", 1, long_version.constData()),
                 TOLVIKLIB_E_ARGUMENT);
        ::close(fd);

        // An empty image needs no buffer.
        QCOMPARE(qarn_firmware_update(url.constData(), nullptr, 0), TOLVIKLIB_OK);
        QCOMPARE(read_file(simulator.stored("firmware.bin")), QByteArray());
        QVERIFY(simulator.stop());
    }

    void the_simulator_counts_what_crossed_the_line()
    {
        Simulator simulator;
        QVERIFY(simulator.start({}));
        QCOMPARE(qarn_write_key(simulator.url().constData(), "k"), TOLVIKLIB_OK);
        const QJsonObject stats =
            QJsonDocument::fromJson(read_file(simulator.stored("stats.json"))).object();
        // Greeting, key frame and their answers: 12 + 9 bytes out, 13 + 13 back.
        QCOMPARE(stats.value("bytes_received").toInt(), 21);
        QCOMPARE(stats.value("bytes_sent").toInt(), 26);
        QCOMPARE(stats.value("sessions").toInt(), 1);
        QVERIFY(simulator.stop());
    }
};

QTEST_GUILESS_MAIN(TestDeviceLib)
#include "tst_devicelib.moc"
