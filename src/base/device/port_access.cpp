#include "device/port_access.h"

#include "device/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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

QString user_name_of(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(entry.pw_name);
}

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

// Other processes that have the device open, as far as this user may see:
// every process for root, the user's own otherwise.
QList<qint64> processes_with_open(const QString &device)
{
    QList<qint64> found;
    const qint64 own = getpid();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool is_number = false;
        const qint64 number = pid.toLongLong(&is_number);
        if (!is_number || number == own)
            continue;
        const QString fd_dir = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        const QStringList fds =
            QDir(fd_dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            if (QFile::symLinkTarget(fd_dir + QLatin1Char('/') + fd) == device) {
                found << number;
                break;
            }
        }
    }
    return found;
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
        .arg(name.isEmpty() ? QStringLiteral("?") : name)
        .arg(pid);
}

// Who holds the port: the owners of a lock on it where the kernel lists one;
// else (an exclusive open leaves no record) whoever else has it open.
QStringList holders_of(const QString &port, const struct stat &st)
{
    QList<qint64> pids;
    QFile locks(QStringLiteral("/proc/locks"));
    if (locks.open(QIODevice::ReadOnly))
        pids = lock_owners(QString::fromLatin1(locks.readAll()), major(st.st_dev), minor(st.st_dev),
                           static_cast<quint64>(st.st_ino));
    pids.removeAll(getpid());
    if (pids.isEmpty())
        pids = processes_with_open(QFileInfo(port).canonicalFilePath());
    QStringList holders;
    for (qint64 pid : pids)
        holders << process_label(pid);
    return holders;
}

// Opens the port as the device library does, without waiting for a carrier:
// an exclusive open elsewhere answers EBUSY, a lock elsewhere fails flock.
bool probe_held(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    bool held = false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        held = errno == EWOULDBLOCK;
    else
        flock(fd, LOCK_UN);
    ::close(fd);
    return held;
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
    if (probe && *facts.can_read_write) {
        facts.held = probe_held(path);
        if (facts.held)
            facts.holders = holders_of(port, st);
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
