#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Why a port cannot be opened for reading and writing, told from the device
// file and the user rather than guessed. The facts are gathered on the machine;
// what they mean is decided by pure functions that take the facts and the
// system name, so that every case can be tested on any machine. Safe on any
// thread: nothing here touches a widget or keeps state.

// What the system says about one port and the user asking for it.
struct PortAccessFacts
{
    QString port; // as the technician names it: "/dev/ttyUSB0", "COM3"

    bool exists = true; // the device file is there (a dangling link is not)
    // The kernel's answer for this process, access control lists included;
    // std::nullopt where the system cannot tell without opening the port.
    std::optional<bool> can_read_write;

    // The device file's type and permission bits (st_mode), owner and group (Unix).
    unsigned mode = 0;
    unsigned owner_uid = 0;
    QString owner_name;
    unsigned group_gid = 0;
    QString group_name;

    // Who asks: the effective user, the groups this process runs with, and
    // the groups the group database gives the user now. The last two differ
    // when the user joined a group after logging in.
    unsigned user_uid = 0;
    QString user_name;
    QList<unsigned> process_gids;
    QList<unsigned> member_gids;

    // Another program holds the port (an exclusive open or a lock), and which
    // programs hold it, as "name, process N", where they can be seen: the
    // processes whose descriptors for the port carry the lock, never one that
    // has ended or merely has the port open; after an exclusive open, which
    // leaves no lock to see, whoever else has the port open.
    bool held = false;
    QStringList holders;
};

// One line for the log after a failed device operation: the cause and the
// mend, or an empty text when the facts show no cause. system: the system name
// in lower case ("linux", "windows", ...).
QString port_access_hint(const PortAccessFacts &facts, const QString &system);

// For the port list: whether this user can open the port for reading and
// writing, and, where not, why (another program holding it among the
// reasons). Empty where the system cannot tell.
QString port_access_summary(const PortAccessFacts &facts, const QString &system);

// The processes that hold a lock on the file with this device number
// (major, minor) and inode, as the kernel's lock table (/proc/locks, given
// as text) lists them, in its order.
QList<qint64> lock_owners(const QString &locks, unsigned major, unsigned minor, quint64 inode);

// Whether this process may open path for reading and writing, asked of the
// kernel without opening it (an open can reset a device). std::nullopt on a
// system where only an open tells.
std::optional<bool> can_open_read_write(const QString &path);

// Gathers the facts for port from the running system. With probe set, it also
// opens the port briefly, as the device library does, to see whether another
// program holds it; without it, nothing is opened, and only a lock that the
// kernel's lock table lists shows the port as held.
PortAccessFacts gather_port_access_facts(const QString &port, bool probe);

// The hint for port on the running system, after a failed operation; empty
// when there is none. Probes the port.
QString port_access_hint_for(const QString &port);
