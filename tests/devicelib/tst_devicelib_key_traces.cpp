// Whether the device library leaves copies of the key in memory it gives back.
// This executable replaces the global allocator, which the library uses too,
// and looks into every block released while a call runs.

#include "simulator.h"
#include "test_files.h"
#include "tolviklib.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t NEEDLE_SIZE = 16;

// Set only while a call runs on the test's thread; what Qt frees meanwhile
// holds no key.
std::atomic<bool> g_watching {false};
std::atomic<int> g_traces {0};
// The key's first and last bytes: a copy cut short still shows one of them.
char g_head[NEEDLE_SIZE];
char g_tail[NEEDLE_SIZE];

// Each block keeps its size in front of what the caller gets, so even an
// unsized release knows how much to look at.
constexpr std::size_t HEADER_SIZE = alignof(std::max_align_t);

void *allocate(std::size_t size)
{
    void *block = std::malloc(HEADER_SIZE + size);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t *>(block) = size;
    return static_cast<char *>(block) + HEADER_SIZE;
}

void release(void *pointer) noexcept
{
    if (pointer == nullptr)
        return;
    char *block = static_cast<char *>(pointer) - HEADER_SIZE;
    const std::size_t size = *reinterpret_cast<std::size_t *>(block);
    if (g_watching.load()
        && (memmem(pointer, size, g_head, NEEDLE_SIZE) != nullptr
            || memmem(pointer, size, g_tail, NEEDLE_SIZE) != nullptr))
        g_traces.fetch_add(1);
    std::free(block);
}

using test_files::read_file;

// Letters and digits that no frame header, CRC or file name would spell by chance.
QByteArray key_of(int size)
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray key(size, '\0');
    QRandomGenerator generator(7);
    for (char &c : key)
        c = ALPHABET[generator.bounded(int(sizeof ALPHABET - 1))];
    return key;
}

} // namespace

void *operator new(std::size_t size)
{
    return allocate(size);
}

void *operator new[](std::size_t size)
{
    return allocate(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void *pointer) noexcept
{
    release(pointer);
}

void operator delete[](void *pointer) noexcept
{
    release(pointer);
}

void operator delete(void *pointer, std::size_t) noexcept
{
    release(pointer);
}

void operator delete[](void *pointer, std::size_t) noexcept
{
    release(pointer);
}

void operator delete(void *pointer, const std::nothrow_t &) noexcept
{
    release(pointer);
}

void operator delete[](void *pointer, const std::nothrow_t &) noexcept
{
    release(pointer);
}

class TestDeviceLibKeyTraces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void no_copy_of_the_key_is_left_in_released_memory_data()
    {
        QTest::addColumn<bool>("identity");
        QTest::addColumn<int>("key_size");
        QTest::newRow("a key write leaves no copy") << false << 64;
        QTest::newRow("a key write of the longest key leaves no copy") << false << 4000;
        QTest::newRow("an identity write leaves no copy") << true << 64;
        QTest::newRow("an identity write of the longest key leaves no copy") << true << 4000;
    }

    void no_copy_of_the_key_is_left_in_released_memory()
    {
        QFETCH(bool, identity);
        QFETCH(int, key_size);
        const QByteArray key = key_of(key_size);
        std::memcpy(g_head, key.constData(), NEEDLE_SIZE);
        std::memcpy(g_tail, key.constData() + key.size() - int(NEEDLE_SIZE), NEEDLE_SIZE);
        Simulator simulator;
        QVERIFY(simulator.start({}));
        const QByteArray url = simulator.url();

        g_traces = 0;
        g_watching = true;
        const int32_t result = identity
            ? qarn_write_ident(url.constData(), key.constData(), 42, "rev C")
            : qarn_write_key(url.constData(), key.constData());
        g_watching = false;

        QCOMPARE(result, TOLVIKLIB_OK);
        QCOMPARE(g_traces.load(), 0);
        // The key did travel, so there was something to leave behind.
        if (identity) {
            const QJsonObject ident =
                QJsonDocument::fromJson(read_file(simulator.stored("ident.json"))).object();
            QCOMPARE(ident.value("key_hex").toString().toLatin1(), key.toHex());
        } else {
            QCOMPARE(read_file(simulator.stored("key.bin")), key);
        }
        QVERIFY(simulator.stop());
    }
};

QTEST_GUILESS_MAIN(TestDeviceLibKeyTraces)
#include "tst_devicelib_key_traces.moc"
