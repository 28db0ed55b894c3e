#include "secrets/secret_memory.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

void keep_memory_private()
{
#if !defined(_WIN32)
    const rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
#endif
}

void wipe_secret(void *bytes, std::size_t size)
{
    if (!bytes || size == 0)
        return;
#if defined(_WIN32)
    ::SecureZeroMemory(bytes, size);
#else
    ::explicit_bzero(bytes, size);
#endif
}

void wipe_secret(QString &text)
{
    // isDetached: this copy is the only one; data() then hands out the
    // characters themselves rather than making a copy to write into.
    if (!text.isEmpty() && text.isDetached())
        wipe_secret(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

SecretBuffer::SecretBuffer(std::size_t capacity) : _capacity(capacity)
{
#if defined(_WIN32)
    _mapped = capacity == 0 ? 1 : capacity;
    _bytes = static_cast<char *>(
        ::VirtualAlloc(nullptr, _mapped, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!_bytes) {
        _capacity = 0;
        return;
    }
    _locked = ::VirtualLock(_bytes, _mapped) != 0;
#else
    // Whole pages of its own, so that locking and unlocking them touch
    // nothing else.
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    _mapped = ((capacity == 0 ? 1 : capacity) + page - 1) / page * page;
    void *mapped =
        ::mmap(nullptr, _mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        _capacity = 0;
        _mapped = 0;
        return;
    }
    _bytes = static_cast<char *>(mapped);
#if defined(MADV_DONTDUMP)
    ::madvise(mapped, _mapped, MADV_DONTDUMP);
#endif
    _locked = ::mlock(mapped, _mapped) == 0;
#endif
}

SecretBuffer::~SecretBuffer()
{
    if (!_bytes)
        return;
    wipe_secret(_bytes, _mapped);
#if defined(_WIN32)
    if (_locked)
        ::VirtualUnlock(_bytes, _mapped);
    ::VirtualFree(_bytes, 0, MEM_RELEASE);
#else
    if (_locked)
        ::munlock(_bytes, _mapped);
    ::munmap(_bytes, _mapped);
#endif
}

void LockedText::set_size(std::size_t size)
{
    if (!data())
        return;
    _size = size < capacity() ? size : capacity();
    data()[_size] = '\0';
}

namespace {

qint64 read_into(int fd, char *bytes, std::size_t capacity)
{
    if (!bytes) {
        errno = ENOMEM;
        return -1;
    }
    std::size_t filled = 0;
    while (filled < capacity) {
#if defined(_WIN32)
        const int got =
            ::_read(fd, bytes + filled, unsigned(qMin<std::size_t>(capacity - filled, 1 << 20)));
#else
        const ssize_t got = ::read(fd, bytes + filled, capacity - filled);
#endif
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    return qint64(filled);
}

} // namespace

qint64 read_secret(int fd, SecretBuffer &buffer)
{
    return read_into(fd, buffer.data(), buffer.capacity());
}

qint64 read_secret(int fd, LockedText &text)
{
    const qint64 got = read_into(fd, text.data(), text.capacity());
    text.set_size(got < 0 ? 0 : std::size_t(got));
    return got;
}
