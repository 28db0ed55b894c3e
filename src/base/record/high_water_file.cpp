#include "record/high_water_file.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr char MAGIC[] = "tolvik-high-water 1";

QByteArray checksum_of(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16);
}

QString system_error(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

bool damaged(const QString &reason, Problem *problem)
{
    return report(problem, Problem::failure(Problem::Kind::Damaged, reason, reason));
}

bool cannot_write(const QString &reason, Problem *problem)
{
    return report(problem, Problem::failure(Problem::Kind::FileError, reason, reason));
}

// The platform's file calls, each the least that the two slots need: an open
// that never blocks on a FIFO, a whole-file lock, positioned reads and writes,
// and a sync that returns once the bytes are on the disk.
#if defined(_WIN32)
int open_file(const QString &path, bool create)
{
    return ::_wopen(reinterpret_cast<const wchar_t *>(path.utf16()),
                    (create ? _O_RDWR | _O_CREAT : _O_RDONLY) | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}
bool is_regular(int fd)
{
    struct _stat64 st;
    return ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFREG);
}
bool lock_file(int fd, bool exclusive)
{
    OVERLAPPED overlapped {};
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return ::LockFileEx(handle, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD,
                        &overlapped)
        != 0;
}
qint64 read_at(int fd, char *bytes, int size, qint64 offset)
{
    if (::_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return ::_read(fd, bytes, unsigned(size));
}
qint64 write_at(int fd, const char *bytes, int size, qint64 offset)
{
    if (::_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return ::_write(fd, bytes, unsigned(size));
}
bool sync_file(int fd)
{
    return ::_commit(fd) == 0;
}
void close_file(int fd)
{
    ::_close(fd); // also releases the lock
}
#else
int open_file(const QString &path, bool create)
{
    return ::open(QFile::encodeName(path).constData(),
                  (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
}
bool is_regular(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
bool lock_file(int fd, bool exclusive)
{
    int result;
    do
        result = ::flock(fd, exclusive ? LOCK_EX : LOCK_SH);
    while (result != 0 && errno == EINTR);
    return result == 0;
}
qint64 read_at(int fd, char *bytes, int size, qint64 offset)
{
    return ::pread(fd, bytes, size_t(size), off_t(offset));
}
qint64 write_at(int fd, const char *bytes, int size, qint64 offset)
{
    return ::pwrite(fd, bytes, size_t(size), off_t(offset));
}
bool sync_file(int fd)
{
    return ::fsync(fd) == 0;
}
void close_file(int fd)
{
    ::close(fd); // also releases the lock
}
#endif

// A file just created exists after a power cut only once its folder's entry
// is on the disk too.
bool sync_folder_of(const QString &path)
{
#if defined(_WIN32)
    Q_UNUSED(path);
    return true;
#else
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".")
        : slash == 0                 ? QStringLiteral("/")
                                     : path.left(slash);
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
#endif
}

// Closes the file, with its lock, however the caller leaves.
struct HeldFile
{
    int fd = -1;
    ~HeldFile()
    {
        if (fd >= 0)
            close_file(fd);
    }
};

struct Slots
{
    QList<HighWaterSlot> valid;
    bool any_bytes = false;
};

Slots read_slots(int fd)
{
    Slots found;
    for (int index = 0; index < 2; ++index) {
        char bytes[HIGH_WATER_SLOT_SIZE];
        const qint64 got =
            read_at(fd, bytes, HIGH_WATER_SLOT_SIZE, qint64(index) * HIGH_WATER_SLOT_SIZE);
        if (got > 0)
            found.any_bytes = true;
        HighWaterSlot slot;
        if (got == HIGH_WATER_SLOT_SIZE
            && parse_high_water_slot(QByteArray(bytes, HIGH_WATER_SLOT_SIZE), &slot))
            found.valid << slot;
    }
    return found;
}

} // namespace

QByteArray format_high_water_slot(const HighWaterSlot &slot)
{
    const QByteArray text = QByteArray(MAGIC) + " sequence " + QByteArray::number(slot.sequence)
        + " floor " + QByteArray::number(slot.floor);
    QByteArray bytes = text + " sum " + checksum_of(text) + '\n';
    // The rest of the sector: spaces, so that the file reads as text.
    bytes.append(QByteArray(HIGH_WATER_SLOT_SIZE - 1 - bytes.size(), ' '));
    bytes.append('\n');
    return bytes;
}

bool parse_high_water_slot(const QByteArray &bytes, HighWaterSlot *slot)
{
    const int end = bytes.indexOf('\n');
    if (end < 0)
        return false;
    const QList<QByteArray> words = bytes.left(end).split(' ');
    // "tolvik-high-water 1 sequence S floor F sum C"
    if (words.size() != 8 || words.at(0) + ' ' + words.at(1) != MAGIC || words.at(2) != "sequence"
        || words.at(4) != "floor" || words.at(6) != "sum")
        return false;
    const QByteArray text = bytes.left(bytes.indexOf(" sum "));
    if (checksum_of(text) != words.at(7))
        return false;
    bool sequence_ok = false;
    bool floor_ok = false;
    slot->sequence = words.at(3).toULongLong(&sequence_ok);
    slot->floor = words.at(5).toULongLong(&floor_ok);
    return sequence_ok && floor_ok;
}

HighWaterFile::HighWaterFile(const QString &record_path) : _path(path_for(record_path)) { }

QString HighWaterFile::path_for(const QString &record_path)
{
    return record_path + QStringLiteral(".high-water");
}

HighWaterFile::Reading HighWaterFile::read(Problem *problem) const
{
    Reading reading;
    HeldFile file {open_file(_path, false)};
    if (file.fd < 0) {
        if (errno == ENOENT)
            return reading;
        // Unreadable is no damage: its bytes may be whole. Still no floor to
        // go by, so it refuses as damage does, with its own reason.
        reading.state = State::Damaged;
        cannot_write(system_error("cannot open it"), problem);
        return reading;
    }
    if (!is_regular(file.fd) || !lock_file(file.fd, false)) {
        reading.state = State::Damaged;
        damaged(QStringLiteral("it is not a regular file that can be locked"), problem);
        return reading;
    }
    const Slots found = read_slots(file.fd);
    // Empty: made by a process that stopped before its first write, which
    // is no floor yet; the record's mark tells whether one was ever kept.
    if (!found.any_bytes)
        return reading;
    if (found.valid.isEmpty()) {
        reading.state = State::Damaged;
        damaged(QStringLiteral("neither of its two copies is intact"), problem);
        return reading;
    }
    reading.state = State::Valid;
    for (const HighWaterSlot &slot : found.valid)
        reading.floor = qMax(reading.floor, slot.floor);
    return reading;
}

bool HighWaterFile::raise_to(quint64 floor, Problem *problem) const
{
    HeldFile file {open_file(_path, true)};
    if (file.fd < 0) {
        return cannot_write(system_error("cannot open it"), problem);
    }
    if (!is_regular(file.fd) || !lock_file(file.fd, true)) {
        return cannot_write(QStringLiteral("it is not a regular file that can be locked"), problem);
    }
    const Slots found = read_slots(file.fd);
    // Writing over a damaged file would hide what it last knew.
    if (found.valid.isEmpty() && found.any_bytes) {
        return damaged(QStringLiteral("neither of its two copies is intact"), problem);
    }
    HighWaterSlot newest;
    for (const HighWaterSlot &slot : found.valid)
        if (slot.sequence >= newest.sequence)
            newest = slot;
    quint64 highest = 0;
    for (const HighWaterSlot &slot : found.valid)
        highest = qMax(highest, slot.floor);
    if (!found.valid.isEmpty() && highest >= floor)
        return true;
    // Into the slot the newest is not in, so that the newest survives a torn write.
    const HighWaterSlot next {newest.sequence + 1, qMax(highest, floor)};
    const QByteArray bytes = format_high_water_slot(next);
    const qint64 offset = qint64(next.sequence % 2) * HIGH_WATER_SLOT_SIZE;
    if (write_at(file.fd, bytes.constData(), bytes.size(), offset) != bytes.size()) {
        return cannot_write(system_error("cannot write it"), problem);
    }
    // A new file gets both slots, so that its size says it is whole.
    if (found.valid.isEmpty()) {
        const qint64 other = qint64((next.sequence + 1) % 2) * HIGH_WATER_SLOT_SIZE;
        if (write_at(file.fd, bytes.constData(), bytes.size(), other) != bytes.size()) {
            return cannot_write(system_error("cannot write it"), problem);
        }
    }
    if (!sync_file(file.fd) || (found.valid.isEmpty() && !sync_folder_of(_path))) {
        return cannot_write(system_error("cannot sync it to the disk"), problem);
    }
    return true;
}
