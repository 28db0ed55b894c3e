#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>

// The key's memory: what keeps it out of core dumps, swap and memory handed
// back to the allocator. Every call is the system's own where it has one, and
// does nothing where it has none; none of them ever fails the caller.

// Makes this process keep its memory to itself for the rest of its life: not
// dumpable (no core file, no ptrace by the same user, /proc/PID/mem closed)
// and a core size limit of 0, soft and hard, so nothing it starts can raise
// it again. Called first thing in main(), before any key exists. Linux; the
// core limit on any POSIX system; nothing on Windows, whose error reporting
// is the machine owner's setting.
void keep_memory_private();

// Zeroes size bytes at bytes in a way the compiler may not leave out because
// the memory is not read again (explicit_bzero, SecureZeroMemory).
void wipe_secret(void *bytes, std::size_t size);

// Zeroes the text's characters where this copy alone holds them, and empties
// it. A text shared with another copy (Qt shares on assignment) is left to
// that copy's owner, since wiping it here would garble the other.
void wipe_secret(QString &text);

// Memory for a secret, from the system directly: locked into RAM where the
// system allows (mlock, VirtualLock; over RLIMIT_MEMLOCK it is not, and that
// is no failure), left out of core dumps where the system can (MADV_DONTDUMP),
// and wiped before it goes back.
class SecretBuffer
{
public:
    explicit SecretBuffer(std::size_t capacity);
    ~SecretBuffer();
    SecretBuffer(const SecretBuffer &) = delete;
    SecretBuffer &operator=(const SecretBuffer &) = delete;

    // Null when the system has no memory to give.
    char *data() const { return _bytes; }
    std::size_t capacity() const { return _capacity; }
    bool is_locked() const { return _locked; }

private:
    char *_bytes = nullptr;
    std::size_t _capacity = 0;
    std::size_t _mapped = 0;
    bool _locked = false;
};

// A secret text as C takes it: its bytes, then a NUL, in a SecretBuffer of
// its own that holds capacity bytes of text.
class LockedText
{
public:
    explicit LockedText(std::size_t capacity) : _buffer(capacity + 1) { }

    // Null when the system had no memory to give.
    char *data() const { return _buffer.data(); }
    std::size_t capacity() const { return _buffer.capacity() == 0 ? 0 : _buffer.capacity() - 1; }
    std::size_t size() const { return _size; }
    // Puts the NUL after the first size bytes (at most capacity()).
    void set_size(std::size_t size);
    bool is_locked() const { return _buffer.is_locked(); }

private:
    SecretBuffer _buffer;
    std::size_t _size = 0;
};

// Reads file descriptor fd to its end into buffer, with the system's read()
// and no buffer of its own between. The bytes read; capacity() when the input
// goes on beyond it (the caller refuses that); -1 on a read error, errno set.
qint64 read_secret(int fd, SecretBuffer &buffer);

// The same into text, up to its capacity(), with its size set to what was
// read.
qint64 read_secret(int fd, LockedText &text);
