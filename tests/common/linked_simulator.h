#pragma once

// The simulator behind a link named /dev/ttyUSB<n>, so that its terminal
// passes the port name rule as a real port does; making the link takes root.
// The one helper for every test that needs a simulator under a port's name.

#include "simulator.h"
#include "test_files.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Links target under a free name /dev/ttyUSB<n>; the name, or empty when none
// could be had. The link is made under a temporary name of this process's
// own and then renamed into place without replacing anything
// (RENAME_NOREPLACE), so that the free name is claimed in the same step that
// finds it free: two test runs at once never share a link. Checking that a
// name is free and then linking leaves a moment in which another run takes the
// same name; a plain rename() into place would silently take another run's
// port away from it.
inline QString link_under_a_port_name(const QString &target)
{
    const QByteArray temporary =
        QFile::encodeName(QStringLiteral("/dev/.tolvik-test-link-%1").arg(::getpid()));
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) != 0)
        return QString();
    QString name;
    for (int attempt = 0; attempt < 50 && name.isEmpty(); ++attempt) {
        const QString candidate =
            QStringLiteral("/dev/ttyUSB%1").arg(QRandomGenerator::global()->bounded(2000, 60000));
        if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD,
                        QFile::encodeName(candidate).constData(), RENAME_NOREPLACE)
            == 0)
            name = candidate;
    }
    if (name.isEmpty())
        ::unlink(temporary.constData());
    return name;
}

class LinkedSimulator
{
public:
    // Starts the simulator with options beyond --pty and --store, and links its
    // terminal; true once both are done.
    bool start(const QStringList &options = {})
    {
        if (!_simulator.start(options))
            return false;
        _port = link_under_a_port_name(_simulator.path());
        return !_port.isEmpty();
    }

    // Ends it as Ctrl-C would and removes the link; true when it ended cleanly.
    bool stop()
    {
        const bool ended = _simulator.stop();
        remove_link();
        return ended;
    }

    ~LinkedSimulator()
    {
        _simulator.stop();
        remove_link();
    }

    // The link, the port's name as a user would enter it.
    QString port() const { return _port; }
    Simulator &simulator() { return _simulator; }
    const Simulator &simulator() const { return _simulator; }
    // The device loses its power at once: its line hangs up, its link stays.
    bool kill_device() { return _simulator.kill(); }

    // What the simulated device stored, as Simulator::stored names it.
    QByteArray stored(const char *name) const
    {
        return test_files::read_file(_simulator.stored(name));
    }
    bool has_stored(const char *name) const { return QFile::exists(_simulator.stored(name)); }
    bool received_nothing() const
    {
        return !has_stored("firmware.bin") && !has_stored("key.bin") && !has_stored("ident.json");
    }
    // The serial number of the stored identity.
    quint64 ident_serial() const { return identity_serial(stored("ident.json")); }

private:
    // Only while it is still this simulator's link.
    void remove_link()
    {
        if (!_port.isEmpty() && QFileInfo(_port).symLinkTarget() == _simulator.path())
            QFile::remove(_port);
        _port.clear();
    }

    Simulator _simulator;
    QString _port;
};

inline bool have_root()
{
    return ::geteuid() == 0;
}

// Skips the test that calls it, from its init, unless this is root: a
// simulator's port must be a link named /dev/ttyUSB<n> to pass the port
// check. True when it skipped.
inline bool skip_unless_root()
{
    if (have_root())
        return false;
    // QSKIP's own expansion trips clang's -Wpedantic; this is what it does.
    QTest::qSkip("needs root: a simulator's port must be a link named /dev/ttyUSB<n> to pass "
                 "the port check",
                 __FILE__, __LINE__);
    return true;
}
