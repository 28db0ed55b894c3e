#pragma once

// A stable name of a test's own under /dev/serial/by-id, where udev links a
// plugged-in device: the folders made when they are not there, and the name
// and the folders it made removed at the end. Making them takes root.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

class StableName
{
public:
    // /dev/serial/by-id/name, which nothing makes yet.
    explicit StableName(const QString &name) : _path(folder() + QLatin1Char('/') + name) { }

    ~StableName()
    {
        QFile::remove(_path);
        if (_made_folders)
            QDir().rmpath(folder());
    }

    StableName(const StableName &) = delete;
    StableName &operator=(const StableName &) = delete;

    // Makes the folders that are not there yet; false when they cannot be made.
    bool make_folders()
    {
        _made_folders = !QFileInfo::exists(QStringLiteral("/dev/serial"));
        return QDir().mkpath(folder());
    }

    QString path() const { return _path; }

private:
    static QString folder() { return QStringLiteral("/dev/serial/by-id"); }

    QString _path;
    bool _made_folders = false;
};
