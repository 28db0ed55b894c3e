#include "device/port_access.h"

#include "platform/accounts.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>
#elif defined(Q_OS_WIN)
#include <string>
#include <windows.h>
#endif

namespace {

// "crw-rw----": the form ls shows, which a technician can compare with what
// ls -l says on the machine.
QString mode_text(unsigned mode)
{
    const unsigned type = mode & 0170000u;
    QString text = type == 0020000u ? QStringLiteral("c")
        : type == 0100000u          ? QStringLiteral("-")
                                    : QStringLiteral("?");
    const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text += (mode & (0400u >> i)) ? QLatin1Char(letters[i]) : QLatin1Char('-');
    return text;
}

QString name_or_number(const QString &name, unsigned number)
{
    return name.isEmpty() ? QString::number(number) : name;
}

// The reason, without the port, why this user may not read and write the
// device file; empty when the permission bits do not explain it (an access
// control list, a read-only file system, a security module).
QString permission_reason(const PortAccessFacts &facts)
{
    const QString user = name_or_number(facts.user_name, facts.user_uid);
    const QString group = name_or_number(facts.group_name, facts.group_gid);
    if (facts.user_uid == 0)
        return QString();
    if (facts.user_uid == facts.owner_uid)
        return (facts.mode & 0600u) == 0600u
            ? QString()
            : QStringLiteral("its mode (%1) shuts out even its owner; ask an administrator to "
                             "correct it")
                  .arg(mode_text(facts.mode));
    const QString owner = name_or_number(facts.owner_name, facts.owner_uid);
    if ((facts.mode & 0060u) != 0060u)
        return QStringLiteral("only its owner %1 may (mode %2); ask an administrator to give "
                              "a group of yours access (a udev rule)")
            .arg(owner, mode_text(facts.mode));
    if (facts.process_gids.contains(facts.group_gid))
        return QString();
    if (facts.member_gids.contains(facts.group_gid))
        return QStringLiteral("%2 joined its group %1 after logging in; log out and in again")
            .arg(group, user);
    return QStringLiteral("it belongs to group %1; join that group (sudo usermod -a -G %1 %2), "
                          "then log out and in again")
        .arg(group, user);
}

QString held_reason(const PortAccessFacts &facts)
{
    QString text = QStringLiteral("Port %1 is held by another program").arg(facts.port);
    if (!facts.holders.isEmpty())
        text += QStringLiteral(" (%1)").arg(facts.holders.join(QStringLiteral("; ")));
    return text + QStringLiteral("; close that program and try again");
}

#ifdef Q_OS_UNIX

QString group_name_of(gid_t gid)
{
    std::vector<char> buffer(16384);
    struct group entry;
    struct group *found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(entry.gr_name);
}

QList<unsigned> process_groups()
{
    QList<unsigned> gids {static_cast<unsigned>(getegid())};
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int got = getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            gids << static_cast<unsigned>(groups[static_cast<size_t>(i)]);
    }
    return gids;
}

// The groups the group database gives the user now, which a new login would get.
QList<unsigned> database_groups(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0)
            return {};
    }
    QList<unsigned> gids;
    for (int i = 0; i < count; ++i)
        gids << static_cast<unsigned>(groups[static_cast<size_t>(i)]);
    return gids;
}

// Another process's open files on the device, as far as this user may see
// (every process for root, the user's own otherwise): the process and the
// /proc paths of its descriptors for it.
struct OpenDevice
{
    qint64 pid = 0;
    QStringList fds; // "/proc/812/fd/3"
};

QList<OpenDevice> processes_with_open(const QString &device)
{
    QList<OpenDevice> found;
    const qint64 own = getpid();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool is_number = false;
        const qint64 number = pid.toLongLong(&is_number);
        if (!is_number || number == own)
            continue;
        const QString fd_dir = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        OpenDevice open;
        open.pid = number;
        const QStringList fds =
            QDir(fd_dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            if (QFile::symLinkTarget(fd_dir + QLatin1Char('/') + fd) == device)
                open.fds << fd;
        }
        if (!open.fds.isEmpty())
            found << open;
    }
    return found;
}

// Whether one of the process's descriptors for the device carries a lock: the
// kernel lists each lock of an open file in its fdinfo ("lock:\t1: FLOCK ...").
bool holds_lock(const OpenDevice &open)
{
    for (const QString &fd : open.fds) {
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(open.pid).arg(fd));
        if (info.open(QIODevice::ReadOnly) && info.readAll().contains("\nlock:"))
            return true;
    }
    return false;
}

bool is_alive(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// "minicom, process 812"
QString process_label(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString name;
    if (comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.readAll()).trimmed();
    // Any program may name itself anything, a line break included: it must
    // not forge a line of the log.
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char('?');
    }
    return QStringLiteral("%1, process %2")
        .arg(name.isEmpty() ? QStringLiteral("?") : name, QString::number(pid));
}

// Who holds the port, naming only processes that hold it still. The lock
// table names the process that took a lock, which may have ended while a
// child it started keeps the lock; so a process whose descriptors can be read
// counts only when one of them carries the lock, and one whose descriptors
// cannot be read (another user's) only when the lock table names it and it
// still runs. A process that merely has the port open, as the simulator
// keeps its terminal, holds nothing; only an exclusive open (exclusive set)
// leaves no lock to see, and then whoever else has the port open is named.
QStringList holders_of(const QString &port, const struct stat &st, bool exclusive)
{
    QList<qint64> locked;
    QFile locks(QStringLiteral("/proc/locks"));
    if (locks.open(QIODevice::ReadOnly))
        locked = lock_owners(QString::fromLatin1(locks.readAll()), major(st.st_dev),
                             minor(st.st_dev), static_cast<quint64>(st.st_ino));
    locked.removeAll(getpid());
    const QList<OpenDevice> open = processes_with_open(QFileInfo(port).canonicalFilePath());
    QList<qint64> pids;
    for (const OpenDevice &process : open) {
        if (exclusive || holds_lock(process))
            pids << process.pid;
    }
    for (qint64 pid : locked) {
        const bool seen = std::any_of(open.begin(), open.end(), [pid](const OpenDevice &process) {
            return process.pid == pid;
        });
        const bool readable = QFileInfo(QStringLiteral("/proc/%1/fd").arg(pid)).isReadable();
        if (!seen && !readable && !pids.contains(pid) && is_alive(pid))
            pids << pid;
    }
    QStringList holders;
    for (qint64 pid : pids)
        holders << process_label(pid);
    return holders;
}

// How another program keeps the port from this one.
enum class Hold { None, Exclusive, Locked };

// Opens the port as the device library does, without waiting for a carrier:
// an exclusive open elsewhere answers EBUSY, a lock elsewhere fails flock.
Hold probe_hold(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY ? Hold::Exclusive : Hold::None;
    Hold hold = Hold::None;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        hold = errno == EWOULDBLOCK ? Hold::Locked : Hold::None;
    else
        flock(fd, LOCK_UN);
    ::close(fd);
    return hold;
}

// Without opening the port: whether the kernel's lock table lists a lock on
// it that another process took.
Hold listed_hold(const struct stat &st)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return Hold::None;
    QList<qint64> owners = lock_owners(QString::fromLatin1(locks.readAll()), major(st.st_dev),
                                       minor(st.st_dev), static_cast<quint64>(st.st_ino));
    owners.removeAll(getpid());
    return owners.isEmpty() ? Hold::None : Hold::Locked;
}

#endif

} // namespace

QList<qint64> lock_owners(const QString &locks, unsigned major, unsigned minor, quint64 inode)
{
    QList<qint64> owners;
    const QStringList lines = locks.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // "1: FLOCK  ADVISORY  WRITE 812 00:1b:4 0 EOF"; a request still
        // waiting for the lock is marked "->" and holds nothing.
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 6 || fields.contains(QLatin1String("->")))
            continue;
        const QStringList file = fields.at(5).split(QLatin1Char(':'));
        bool ok_pid = false, ok_major = false, ok_minor = false, ok_inode = false;
        const qint64 pid = fields.at(4).toLongLong(&ok_pid);
        if (file.size() != 3 || file.at(0).toUInt(&ok_major, 16) != major
            || file.at(1).toUInt(&ok_minor, 16) != minor
            || file.at(2).toULongLong(&ok_inode) != inode || !ok_pid || !ok_major || !ok_minor
            || !ok_inode || pid <= 0)
            continue;
        if (!owners.contains(pid))
            owners << pid;
    }
    return owners;
}

QString port_access_hint(const PortAccessFacts &facts, const QString &system)
{
    // A port that is gone was unplugged, which the technician sees; the hint is
    // for what the port's owner and mode, or another program, keep hidden.
    if (!facts.exists)
        return QString();
    if (system != QLatin1String("windows") && facts.can_read_write == false) {
        const QString reason = permission_reason(facts);
        if (!reason.isEmpty())
            return QStringLiteral("Port %1 cannot be opened for reading and writing by user %2: %3")
                .arg(facts.port, name_or_number(facts.user_name, facts.user_uid), reason);
    }
    if (facts.held)
        return held_reason(facts);
    return QString();
}

QString port_access_summary(const PortAccessFacts &facts, const QString &system)
{
    // Windows answers only to an open, which the port list must not make.
    if (system == QLatin1String("windows"))
        return QString();
    if (!facts.exists)
        return QStringLiteral("The device file is not there.");
    if (facts.held && facts.can_read_write != false) {
        QString text = QStringLiteral("Another program holds it");
        if (!facts.holders.isEmpty())
            text += QStringLiteral(" (%1)").arg(facts.holders.join(QStringLiteral("; ")));
        return text + QStringLiteral(": it cannot be opened until that program lets it go.");
    }
    if (!facts.can_read_write)
        return QString();
    if (*facts.can_read_write)
        return QStringLiteral("This user can open it for reading and writing.");
    QString text = QStringLiteral("This user cannot open it for reading and writing.");
    const QString reason = permission_reason(facts);
    if (!reason.isEmpty())
        text.replace(text.size() - 1, 1, QStringLiteral(": ") + reason + QLatin1Char('.'));
    return text;
}

std::optional<bool> can_open_read_write(const QString &path)
{
#ifdef Q_OS_UNIX
    // The effective ids, as open() uses them, not the real ones of plain access().
    return faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | W_OK, AT_EACCESS) == 0;
#else
    Q_UNUSED(path)
    return std::nullopt;
#endif
}

PortAccessFacts gather_port_access_facts(const QString &port, bool probe)
{
    PortAccessFacts facts;
    facts.port = port;
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(port);
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        facts.exists = errno != ENOENT && errno != ENOTDIR;
        return facts;
    }
    facts.can_read_write = can_open_read_write(port);
    facts.mode = static_cast<unsigned>(st.st_mode);
    facts.owner_uid = static_cast<unsigned>(st.st_uid);
    facts.owner_name = user_name_of(st.st_uid);
    facts.group_gid = static_cast<unsigned>(st.st_gid);
    facts.group_name = group_name_of(st.st_gid);
    facts.user_uid = static_cast<unsigned>(geteuid());
    facts.user_name = user_name_of(geteuid());
    facts.process_gids = process_groups();
    facts.member_gids = database_groups(geteuid());
    if (*facts.can_read_write) {
        const Hold hold = probe ? probe_hold(path) : listed_hold(st);
        facts.held = hold != Hold::None;
        if (facts.held)
            facts.holders = holders_of(port, st, hold == Hold::Exclusive);
        // The holder may have let go while it was looked for: then nothing
        // holds the port now, and a name would send the technician after the
        // wrong program. Asked again where the names are no proof of a hold:
        // none found, or whoever has an exclusively opened port open.
        if (facts.held && (facts.holders.isEmpty() || hold == Hold::Exclusive)
            && (probe ? probe_hold(path) : listed_hold(st)) == Hold::None) {
            facts.held = false;
            facts.holders.clear();
        }
    }
#elif defined(Q_OS_WIN)
    // Windows keeps no owner or mode to read on a port, and opening it is the
    // only question it answers: a port in use elsewhere is refused outright.
    if (probe) {
        const std::wstring path = (QStringLiteral("\\\\.\\") + port).toStdWString();
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        } else {
            const DWORD error = GetLastError();
            facts.exists = error != ERROR_FILE_NOT_FOUND;
            facts.held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        }
    }
#else
    Q_UNUSED(probe)
#endif
    return facts;
}

QString port_access_hint_for(const QString &port)
{
    if (port.isEmpty())
        return QString();
    return port_access_hint(gather_port_access_facts(port, true), system_name());
}
