// The firmware image as the library gets it: a copy of the file as it was
// read, whatever happens to the file during the call; read whole when it is
// read in parts at once; and its memory given back to the system afterwards.

#include "device/device_operations.h"
#include "device/image_buffer.h"
#include "device/tolviklib.h"

#include "recording_library.h"
#include "resident_memory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// Checks that update_firmware hands the device library the bytes it read at the start, and checks
// the parallel reader and the buffer underneath it. Test images come from image_of, where a
// different seed gives a different image of the same size. The tests of the whole call go through
// a recording library bound once in initTestCase and reset before each row; its hook changes the
// file from inside the call. The other tests call image_readers, read_image and ImageBuffer
// directly.
const QString URL = QStringLiteral("com:///dev/ttyUSB0");

// Every byte differs from its neighbours and from the bytes a page or a
// part away, so that a misplaced part cannot go unnoticed.
QByteArray image_of(int size, uint32_t seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        // Unsigned arithmetic, so the product wraps around by definition. The top byte is kept
        // because the low bits of such a generator repeat quickly: the lowest byte would come
        // round every 256 steps. Seeds 1 and 2 both start with byte 60 and part at the second
        // byte.
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// What the hook does to the file while the library runs.
enum class Change { Rewrite, Shrink, Grow, Replace };
// The hook is a plain function without arguments, so what it should do is passed in these three
// variables. They must be set before the library is called.
QString changed_path;
Change change = Change::Rewrite;
QByteArray changed_to;

void change_the_file()
{
    QFile file(changed_path);
    switch (change) {
    case Change::Rewrite:
        // In place, the same file: what a mapping of it would show.
        if (file.open(QIODevice::ReadWrite))
            file.write(changed_to);
        break;
    case Change::Shrink:
        // Only the length of changed_to counts here: 70000 bytes are cut to 10.
        file.resize(changed_to.size());
        break;
    case Change::Grow:
        if (file.open(QIODevice::Append))
            file.write(changed_to);
        break;
    case Change::Replace:
        QFile::remove(changed_path);
        if (file.open(QIODevice::WriteOnly))
            file.write(changed_to);
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestFirmwareImage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_recording.bind(RECORDING_TOLVIKLIB_PATH), qPrintable(_recording.error()));
    }

    // Runs before every data row as well, which is why a test can expect exactly one call.
    void init() { _recording->reset(); }

    void a_file_changed_during_the_call_changes_nothing_the_call_sends_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<Change>("what");
        QTest::newRow("a small file rewritten in place with other bytes")
            << 70000 << Change::Rewrite;
        // Large enough for two readers where there are two cores: image_readers gives the second
        // one from 32 MiB on.
        QTest::newRow("a file read in parts rewritten in place with other bytes")
            << 40 * 1024 * 1024 + 123 << Change::Rewrite;
        QTest::newRow("a file cut short") << 70000 << Change::Shrink;
        QTest::newRow("a file grown") << 70000 << Change::Grow;
        QTest::newRow("a file replaced by another") << 70000 << Change::Replace;
    }

    void a_file_changed_during_the_call_changes_nothing_the_call_sends()
    {
        QFETCH(int, size);
        QFETCH(Change, what);
        QTemporaryDir dir;
        changed_path = dir.filePath("image.cod");
        const QByteArray original = image_of(size, 1);
        QFile file(changed_path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(original) == size);
        file.close();
        change = what;
        // Ten bytes for the cut; otherwise a second image of the same size, which doubles the file
        // when it is appended.
        changed_to = what == Change::Shrink ? QByteArray(10, 'x') : image_of(size, 2);
        _recording->set_call_hook(&change_the_file);

        update_firmware(URL, changed_path);

        QCOMPARE(_recording->calls(), 1);
        QCOMPARE(_recording->image_length(), size);
        QVERIFY(_recording->image() == original);
        // The hook did change the file, and the buffer still holds the old bytes.
        QFile after(changed_path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QVERIFY(after.readAll() != original);
        QVERIFY(_recording->image_at_return() == original);
    }

    void readers_for_an_image_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("cores");
        QTest::addColumn<int>("readers");
        // A qint64, so that the products below have the type of the "size" column; Qt Test refuses
        // a row whose value has another type.
        const qint64 mib = 1024 * 1024;
        QTest::newRow("an empty image has one reader") << qint64(0) << 16 << 1;
        QTest::newRow("a small image has one reader") << qint64(70000) << 16 << 1;
        // The rows fit one reader for each whole 16 MiB, at least one and at most four or the
        // number of cores: 32 MiB less one byte holds one whole part, 256 MiB holds sixteen and is
        // capped at four.
        QTest::newRow("just under two parts has one reader") << 32 * mib - 1 << 16 << 1;
        QTest::newRow("two whole parts have two readers") << 32 * mib << 16 << 2;
        QTest::newRow("a large image has four readers at most") << 256 * mib << 16 << 4;
        QTest::newRow("no more readers than cores") << 256 * mib << 2 << 2;
        QTest::newRow("a machine that says no cores still reads") << 256 * mib << 0 << 1;
    }

    void readers_for_an_image()
    {
        QFETCH(qint64, size);
        QFETCH(int, cores);
        QFETCH(int, readers);
        QCOMPARE(image_readers(size, cores), readers);
    }

    void an_image_read_in_parts_arrives_whole_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("one part") << 1000;
        QTest::newRow("two parts, the last not on a page boundary") << 32 * 1024 * 1024 + 4097;
        // The odd byte does not divide by four, so a split that only rounds down would lose it.
        QTest::newRow("four parts") << 64 * 1024 * 1024 + 1;
    }

    void an_image_read_in_parts_arrives_whole()
    {
        QFETCH(int, size);
        QTemporaryDir dir;
        QFile file(dir.filePath("image.cod"));
        const QByteArray original = image_of(size, 3);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(original) == size);
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));

        ImageBuffer buffer(static_cast<std::size_t>(size));
        QVERIFY(buffer.data());
        Problem problem;
        QCOMPARE(read_image(file, buffer.data(), size, &problem), qint64(size));
        QCOMPARE(problem.message, QString());
        QVERIFY(std::memcmp(buffer.data(), original.constData(), static_cast<size_t>(size)) == 0);
    }

    void a_file_shorter_than_its_size_gives_what_it_has()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("image.cod"));
        const QByteArray original = image_of(40 * 1024 * 1024, 4);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(original) == original.size());
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));

        const qint64 claimed = 70 * 1024 * 1024;
        ImageBuffer buffer(static_cast<std::size_t>(claimed));
        Problem problem;
        QCOMPARE(read_image(file, buffer.data(), claimed, &problem), qint64(original.size()));
        QVERIFY(std::memcmp(buffer.data(), original.constData(), original.size()) == 0);
    }

    void an_image_buffer_goes_back_to_the_system()
    {
        const std::size_t size = 64 * 1024 * 1024;
        const long before = resident_kib();
        for (int round = 0; round < 3; ++round) {
            ImageBuffer buffer(size);
            QVERIFY(buffer.data());
            // Writing to every page makes the system back the buffer with real memory; untouched
            // pages might not count as resident.
            std::memset(buffer.data(), round + 1, size);
            // 60 of the 64 MiB leaves room for pages the system drops meanwhile. A reading of -1
            // throughout fails here too, as it is below 61439.
            QVERIFY(resident_kib() >= before + 60 * 1024);
        }
        // The last buffer went out of scope with its round. Keeping even one of the three would
        // exceed the 4 MiB allowed here.
        QVERIFY2(
            resident_kib() < before + 4 * 1024,
            qPrintable(
                QStringLiteral("%1 KiB before, %2 KiB after").arg(before).arg(resident_kib())));
    }

private:
    RecordingFixture _recording;
};

QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmware_image.moc"
