#pragma once

// A network namespace of the test's own, joined to this one by a pair of
// virtual Ethernet links, whose kernel can be made to drop everything on the
// link, silently: the namespace's neighbour entry for this side is replaced
// by an address nobody has, and its own link's address changed, so that the
// frames either way reach the link and are thrown away, and no error comes
// back. A program run in the namespace (prefix())
// sees a peer gone silent, as behind a cut cable or a firewall that drops.
// Needs root and the ip program; everything is removed again at the end.

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

class DroppingLink
{
public:
    DroppingLink()
    {
        static int made = 0;
        const QString id =
            QStringLiteral("%1%2").arg(QCoreApplication::applicationPid() % 100000).arg(made);
        _subnet = 16 + (QCoreApplication::applicationPid() + made) % 200;
        ++made;
        _namespace = QStringLiteral("tolvik-drop-") + id;
        _here = QStringLiteral("tvd") + id + QStringLiteral("a");
        _there = QStringLiteral("tvd") + id + QStringLiteral("b");
        _made = ip({"netns", "add", _namespace})
            && ip({"link", "add", _here, "type", "veth", "peer", "name", _there})
            && ip({"link", "set", _there, "netns", _namespace})
            && ip({"addr", "add", server_address() + "/30", "dev", _here})
            && ip({"link", "set", _here, "up"})
            && in_namespace({"ip", "addr", "add", address(2) + "/30", "dev", _there})
            && in_namespace({"ip", "link", "set", _there, "up"})
            && in_namespace({"ip", "link", "set", "lo", "up"});
    }
    ~DroppingLink()
    {
        ip({"link", "del", _here});
        ip({"netns", "del", _namespace});
    }
    DroppingLink(const DroppingLink &) = delete;
    DroppingLink &operator=(const DroppingLink &) = delete;

    bool made() const { return _made; }
    // This side's address, where a server here listens for the namespace.
    QString server_address() const { return address(1); }
    QString subnet() const { return address(0) + QStringLiteral("/30"); }
    // What runs a program in the namespace.
    QStringList prefix() const { return {"ip", "netns", "exec", _namespace}; }

    // From now on the packets between the namespace and this side are
    // dropped, both ways: the namespace's go to an address nobody has, and
    // this side's to the address its link no longer has.
    bool drop()
    {
        // In this order: a new address flushes the link's neighbour entries.
        return in_namespace({"ip", "link", "set", "dev", _there, "address", "02:00:00:00:00:98"})
            && in_namespace({"ip", "neigh", "replace", server_address(), "lladdr",
                             "02:00:00:00:00:99", "dev", _there, "nud", "permanent"});
    }

private:
    QString address(int host) const
    {
        return QStringLiteral("10.251.%1.%2").arg(_subnet).arg(host);
    }

    static bool ip(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("ip"), arguments);
        const bool ok = process.waitForFinished(10000)
            && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!ok)
            qWarning("ip %s: %s", qPrintable(arguments.join(' ')), process.readAll().constData());
        return ok;
    }
    bool in_namespace(const QStringList &command) const
    {
        return ip(QStringList {"netns", "exec", _namespace} + command);
    }

    QString _namespace;
    QString _here;
    QString _there;
    int _subnet = 0;
    bool _made = false;
};
