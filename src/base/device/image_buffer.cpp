#include "device/image_buffer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// A part smaller than this costs more in thread start-up than it saves.
constexpr qint64 MIN_PART = 16 * 1024 * 1024;
// Beyond this the parts contend for memory bandwidth and gain nothing.
constexpr int MAX_READERS = 4;

unsigned char *system_pages(std::size_t size)
{
#ifdef Q_OS_WIN
    return static_cast<unsigned char *>(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
    void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // Fewer, larger page faults while the image is read in: a hint only.
    madvise(pages, size, MADV_HUGEPAGE);
#endif
    return static_cast<unsigned char *>(pages);
#endif
}

void release_pages(unsigned char *pages, std::size_t size)
{
#ifdef Q_OS_WIN
    Q_UNUSED(size);
    VirtualFree(pages, 0, MEM_RELEASE);
#else
    munmap(pages, size);
#endif
}

// One read at an offset that leaves the file's position alone, so that
// several can run on the one open file at once. Returns the bytes read, 0 at
// the end of the file, -1 on failure with errno set.
qint64 read_at(QFile &file, unsigned char *into, qint64 size, qint64 offset)
{
#ifdef Q_OS_WIN
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<qint64>(size, 1 << 30));
    if (!ReadFile(handle, into, wanted, &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : (errno = EIO, -1);
    return got;
#else
    const std::size_t wanted = static_cast<std::size_t>(std::min<qint64>(size, 1 << 30));
    ssize_t got;
    do {
        got = pread(file.handle(), into, wanted, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
#endif
}

struct Part
{
    qint64 begin = 0;
    qint64 end = 0;
    qint64 done = 0; // bytes read from begin on
    int error = 0;
};

void read_part(QFile &file, unsigned char *buffer, Part &part)
{
    while (part.begin + part.done < part.end) {
        const qint64 at = part.begin + part.done;
        const qint64 got = read_at(file, buffer + at, part.end - at, at);
        if (got < 0) {
            part.error = errno;
            return;
        }
        if (got == 0)
            return;
        part.done += got;
    }
}

void fail(const QString &reason, Problem *problem)
{
    report(problem, Problem::failure(Problem::Kind::FileError, reason, reason));
}

} // namespace

ImageBuffer::ImageBuffer(std::size_t size) : _size(std::max<std::size_t>(size, 1))
{
    _bytes = system_pages(_size);
    if (!_bytes)
        _size = 0;
}

ImageBuffer::~ImageBuffer()
{
    if (_bytes)
        release_pages(_bytes, _size);
}

ImageBuffer::ImageBuffer(ImageBuffer &&other) noexcept : _bytes(other._bytes), _size(other._size)
{
    other._bytes = nullptr;
    other._size = 0;
}

ImageBuffer &ImageBuffer::operator=(ImageBuffer &&other) noexcept
{
    if (this != &other) {
        if (_bytes)
            release_pages(_bytes, _size);
        _bytes = other._bytes;
        _size = other._size;
        other._bytes = nullptr;
        other._size = 0;
    }
    return *this;
}

QByteArray FirmwareImage::sha256_hex() const
{
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data()),
                                                    bytes.data() ? length : 0);
    return QCryptographicHash::hash(view, QCryptographicHash::Sha256).toHex();
}

int image_readers(qint64 size, int cores)
{
    const qint64 by_size = std::max<qint64>(1, size / MIN_PART);
    return static_cast<int>(std::min<qint64>({by_size, std::max(cores, 1), MAX_READERS}));
}

qint64 read_image(QFile &file, unsigned char *buffer, qint64 size, Problem *problem)
{
    const int readers = image_readers(size, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<Part> parts(static_cast<std::size_t>(readers));
    // Parts on 2 MiB boundaries, so that no two readers share a large page.
    const qint64 step = ((size / readers) + (2 << 20) - 1) & ~qint64((2 << 20) - 1);
    for (int i = 0; i < readers; ++i) {
        parts[i].begin = std::min(size, i * step);
        parts[i].end = i + 1 == readers ? size : std::min(size, (i + 1) * step);
    }
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < parts.size(); ++i)
        helpers.emplace_back(read_part, std::ref(file), buffer, std::ref(parts[i]));
    read_part(file, buffer, parts[0]);
    for (std::thread &helper : helpers)
        helper.join();

    // The file's start is every part up to the first one cut short by its
    // end; a later part that still found bytes saw the file grow again.
    qint64 length = 0;
    bool ended = false;
    for (const Part &part : parts) {
        if (part.error != 0) {
            fail(QString::fromLocal8Bit(std::strerror(part.error)), problem);
            return -1;
        }
        if (ended && part.done > 0) {
            fail(QStringLiteral("the file changed while it was read"), problem);
            return -1;
        }
        length += part.done;
        ended = ended || part.begin + part.done < part.end;
    }
    return length;
}
